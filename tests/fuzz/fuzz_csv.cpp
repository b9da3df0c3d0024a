// Fuzz target: loading plus field access. The first byte picks the options (header flag, a typed
// delimiter or detection); the rest is the file. Both ways of reading fields must agree.
#include "tqCSVIn.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One scratch file for the whole run, in TMPDIR, removed when the run ends.
    static const std::string path = [] {
        const char *folder = std::getenv("TMPDIR");
        std::string name = std::string(folder && *folder ? folder : "/tmp") + "/fuzz_csv_XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return name;
    }();
    // Registered once path is whole, so that it runs before path is destroyed.
    [[maybe_unused]] static const int removal = std::atexit([] { unlink(path.c_str()); });
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    static const char *typed[] = {"", ",", "\t", "||", "\"", "ab"};
    tqCSVIn reader;
    reader.setFirstLineHeader(options & 1);
    reader.setDelimiter(QString::fromLatin1(typed[(options >> 1) % 6]));
    reader.setInFile(QString::fromStdString(path));

    std::vector<std::string_view> views;
    std::string scratch;
    for (qint64 i = 0; i < reader.NumberLines(); ++i) {
        const QStringList fields = reader.FieldsInLine(i);
        reader.FieldsUtf8(i, views, scratch);
        if (views.size() != size_t(fields.size()))
            std::abort();
        for (size_t k = 0; k < views.size(); ++k)
            if (QString::fromUtf8(views[k].data(), qsizetype(views[k].size())) != fields[qsizetype(k)])
                std::abort();
    }
    reader.FieldsInLine(reader.NumberLines() + 5);
    reader.FieldsInLine(-1);
    if (options & 0x80) { // fields with the delimiter changed after loading
        reader.setDelimiter(QStringLiteral(";"));
        for (qint64 i = 0; i < reader.NumberLines(); ++i)
            reader.FieldsInLine(i);
    }
    return 0;
}
