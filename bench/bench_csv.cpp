// Reader benchmark: loads a generated CSV and reads every line's fields, printing time, speed and
// peak memory. Usage: bench_csv [lines] (default 1,000,000 lines of 10 fields, about 100 MB).
#include "BenchData.h"
#include "tqCSVIn.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.csv").toStdString();
    BenchData::generate(path, lines);
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the file size; MB here means 10^6 bytes.
    const double mb = double(probe.tellg()) / 1e6;

    // Generating the file has already raised the peak. Resetting it first makes the later
    // difference the growth caused by loading alone.
    BenchData::resetPeak();
    const long baseKiB = BenchData::statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    tqCSVIn reader;
    // Returns only once the whole file is read and its lines are located, so the time below covers
    // the full load.
    reader.setInFile(QString::fromStdString(path));
    const double loadS = timer.nsecsElapsed() / 1e9;
    // Taken before the field loops: the peak never falls by itself, and their memory would count
    // as the load's.
    const double loadPeakMB = (BenchData::statusKiB("VmHWM:") - baseKiB) / 1024.0;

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
        // The views hold only until the next call with the same scratch, so their lengths are
        // summed at once.
        reader.FieldsUtf8(i, views, scratch);
        for (auto v : views)
            bytes += long(v.size());
    }
    const double utf8S = timer.nsecsElapsed() / 1e9;

    const double n = double(reader.NumberLines());
    std::printf("file: %.1f MB, %lld lines, %ld fields\n", mb, (long long)reader.NumberLines(), fields);
    std::printf("load:              %.3f s  %.0f MB/s  %.0f lines/s  peak +%.0f MB (%.2f x file), reader holds %.0f MB\n",
                loadS, mb / loadS, n / loadS, loadPeakMB, loadPeakMB / mb, reader.MemoryBytes() / 1e6);
    // Speeds are relative to the file's size, not the field bytes: 100 MB in 0.5 s prints 200
    // MB/s.
    std::printf("FieldsInLine all:  %.3f s  %.0f MB/s  %.0f lines/s\n", fieldsS, mb / fieldsS, n / fieldsS);
    std::printf("FieldsUtf8 all:    %.3f s  %.0f MB/s  %.0f lines/s  (%ld field bytes)\n", utf8S, mb / utf8S,
                n / utf8S, bytes);
    return 0;
}
