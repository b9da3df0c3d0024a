// Reader benchmark: loads a generated CSV and reads every line's fields, printing time, speed and
// peak memory. Usage: bench_csv [lines] (default 1,000,000 lines of 10 fields, about 100 MB).
#include "tqCSVIn.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A fifth of the fields quoted; some of those hold the delimiter, doubled quotes or a line end.
void generate(const std::string &path, long lines)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror("fopen");
        std::exit(1);
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (long i = 0; i < lines; ++i) {
        for (int c = 0; c < 10; ++c) {
            if (c)
                std::fputc(',', f);
            const unsigned r = next() >> 8;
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
        }
        std::fputs("\r\n", f);
    }
    std::fclose(f);
}

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char **argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.csv").toStdString();
    generate(path, lines);
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const double mb = double(probe.tellg()) / 1e6;

    resetPeak();
    const long baseKiB = peakKiB();
    QElapsedTimer timer;
    timer.start();
    tqCSVIn reader;
    reader.setInFile(QString::fromStdString(path));
    const double loadS = timer.nsecsElapsed() / 1e9;
    const double loadPeakMB = (peakKiB() - baseKiB) / 1024.0;

    timer.restart();
    long fields = 0;
    for (qint64 i = 0; i < reader.NumberLines(); ++i)
        fields += reader.FieldsInLine(i).size();
    const double fieldsS = timer.nsecsElapsed() / 1e9;

    timer.restart();
    std::vector<std::string_view> views;
    std::string scratch;
    long bytes = 0;
    for (qint64 i = 0; i < reader.NumberLines(); ++i) {
        reader.FieldsUtf8(i, views, scratch);
        for (auto v : views)
            bytes += long(v.size());
    }
    const double utf8S = timer.nsecsElapsed() / 1e9;

    const double n = double(reader.NumberLines());
    std::printf("file: %.1f MB, %lld lines, %ld fields\n", mb, (long long)reader.NumberLines(), fields);
    std::printf("load:              %.3f s  %.0f MB/s  %.0f lines/s  peak +%.0f MB (%.2f x file), reader holds %.0f MB\n",
                loadS, mb / loadS, n / loadS, loadPeakMB, loadPeakMB / mb, reader.MemoryBytes() / 1e6);
    std::printf("FieldsInLine all:  %.3f s  %.0f MB/s  %.0f lines/s\n", fieldsS, mb / fieldsS, n / fieldsS);
    std::printf("FieldsUtf8 all:    %.3f s  %.0f MB/s  %.0f lines/s  (%ld field bytes)\n", utf8S, mb / utf8S,
                n / utf8S, bytes);
    return 0;
}
