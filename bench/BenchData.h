#pragma once
// What the benchmarks share: the generated benchmark file and the process's memory figures.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace BenchData {

// lines lines of ten comma-separated fields, each written by field(f, line, r) from the next
// number r of a generator started at seed; the same seed gives the same file.
template <typename Field> void writeLines(const std::string &path, long lines, unsigned seed, Field field)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror("fopen");
        std::exit(1);
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (long i = 0; i < lines; ++i) {
        for (int c = 0; c < 10; ++c) {
            if (c)
                std::fputc(',', f);
            field(f, i, next() >> 8);
        }
        std::fputs("\r\n", f);
    }
    std::fclose(f);
}

// A fifth of the fields quoted; some of those hold the delimiter, doubled quotes or a line end.
inline void generate(const std::string &path, long lines)
{
    writeLines(path, lines, 12345, [](std::FILE *f, long i, unsigned r) {
        if (r % 5 == 0) {
            switch ((r / 5) % 4) {
            case 0: std::fprintf(f, "\"text, with comma %ld\"", i); break;
            case 1: std::fprintf(f, "\"say \"\"hi\"\" %u\"", r % 1000); break;
            case 2: std::fprintf(f, "\"two\r\nlines %ld\"", i); break;
            default: std::fprintf(f, "\"plain quoted %u\"", r % 100000); break;
            }
        } else {
            std::fprintf(f, "v%u", r % 10000000);
        }
    });
}

// Text with accents (two- and three-byte characters), quoted fields with doubled quotes and
// delimiters, and a quarter of the fields empty.
inline void generateAccented(const std::string &path, long lines)
{
    static const char *const words[] = {"caf\xC3\xA9", "Zo\xC3\xAB", "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9",
                                        "Stra\xC3\x9F" "e", "\xC3\x85ngstr\xC3\xB6m", "\xE2\x82\xAC 12,50",
                                        "\xC5\x81\xC3\xB3" "d\xC5\xBA", "se\xC3\xB1or"};
    writeLines(path, lines, 54321, [](std::FILE *f, long i, unsigned r) {
        const char *w = words[r % 8];
        switch ((r / 8) % 8) {
        case 0:
        case 1: break; // empty
        case 2: std::fprintf(f, "\"%s, %ld\"", w, i); break;
        case 3: std::fprintf(f, "\"\"\"%s\"\" said %u\"", w, r % 1000); break;
        default: std::fprintf(f, "%s %u", w, r % 100000); break;
        }
    });
}

inline long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Starts the peak (VmHWM) afresh from the current resident size.
inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace BenchData
