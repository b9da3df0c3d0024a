// Export benchmark. By default prints, side by side in one run, for two generated files (plain
// fields with a fifth quoted; accents, quotes and a quarter of the fields empty) at 100,000,
// 250,000, 500,000 and 1,000,000 lines of 10 fields:
//   the export (WorkbookWriter::Write on a loaded reader; the best and the median of three runs),
//   its time per million lines (linearity), its peak memory against the reader's, the workbook's
//   size, and at 1,000,000 lines plain libxlsxwriter in constant-memory mode writing the same cells
//   (prepared in memory beforehand): its time and size, and the ratios.
// Each measurement runs in a process of its own, so that peak memory is its own. The machine may
// be shared: run it more than once.
// Usage: bench_export                      the table above
//        bench_export LINES [export|plain|python]   one measurement on the plain file
// BENCH_DEFLATE=zlib:N or isal:N, BENCH_THREADS=N try another compressor or thread count.
#include "BenchData.h"
#include "Deflater.h"
#include "SheetPieces.h"
#include "WorkbookWriter.h"
#include "tqCSVIn.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

using BenchData::generate;
using BenchData::resetPeak;
using BenchData::statusKiB;

// Nanosecond clock readings turned into fractional seconds, so runs well under a second still
// compare usefully.
double seconds(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Gives 0 for a file that does not exist. Callers ask before they unlink the workbook.
long fileBytes(const std::string &path)
{
    return static_cast<long>(QFile(QString::fromStdString(path)).size());
}

// Runs a measurement in a child process and waits for it.
void inChild(const std::function<void()> &work)
{
    // Text still in the stdio buffer would be copied into the child by fork and printed a second
    // time by the child's own flush.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        // _exit does not flush stdio, so without this line whatever the measurement printed would
        // be lost when stdout is a pipe or a file.
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Also catches a child ended by a signal. The number printed is the raw wait status, not the
    // exit code: an exit code of 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("   (measurement failed, status %d)\n", status);
}

// The same, handing a result of plain data back through a pipe.
template <typename Result>
Result measured(const std::function<Result()> &work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    // Flushed for the same reason as in inChild; this child leaves by _exit without a flush, so
    // work passed here should return its figures rather than print them.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The result crosses the pipe as its raw bytes, so Result must be trivially copyable: a
        // std::string or a pointer to the child's heap would mean nothing in the parent.
        const Result r = work();
        const ssize_t w = ::write(fds[1], &r, sizeof r);
        ::_exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    // Zeroed first, so that a child that dies before writing leaves zeros rather than
    // indeterminate values.
    Result r{};
    // The parent has closed its own write end above; otherwise a child that died without writing
    // would leave this read waiting for ever instead of seeing end of file.
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        std::printf("   (measurement failed)\n");
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return r;
}

// Goes through the pipe of measured(), so it holds numbers only.
struct ExportFigures
{
    double seconds;
    // Resident size with the file loaded, just before the export starts.
    long readerKiB;
    // Absolute peak during the export, reader included; the export's own share is peakKiB -
    // readerKiB.
    long peakKiB;
    long bytes;
};

// One timed export, run in a child by table(). Loading comes before the clock starts, so only
// WorkbookWriter::Write is timed.
ExportFigures exportFigures(const std::string &csv, const std::string &out, const WorkbookWriter::Options &options)
{
    tqCSVIn reader;
    reader.setInFile(QString::fromStdString(csv));
    // The baseline is read and the peak reset after loading; otherwise a higher peak from loading
    // would be counted as the export's.
    const long readerResident = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    WorkbookWriter::Write(reader, QString::fromStdString(out), options);
    const double write = seconds(t);
    // Braced initialisers are evaluated left to right and after Write has returned, so the peak
    // covers the whole export. The size has to be taken before the unlink below.
    const ExportFigures f{write, readerResident, statusKiB("VmHWM:"), fileBytes(out)};
    ::unlink(out.c_str());
    return f;
}

struct PlainFigures
{
    double seconds;
    long bytes;
};

// The detailed single measurement: load, field split and export are timed one after the other in
// the same process, and the result is printed instead of returned.
void exportRun(const std::string &csv, const std::string &out, const WorkbookWriter::Options &options)
{
    QElapsedTimer t;
    t.start();
    tqCSVIn reader;
    reader.setInFile(QString::fromStdString(csv));
    const double load = seconds(t);
    // No reset comes before this reading, so it covers the process up to the end of loading.
    const long loadPeak = statusKiB("VmHWM:");

    // The split alone, to see what the reader's share of the export is.
    t.restart();
    std::vector<std::string_view> fields;
    std::string scratch;
    // Counts fields, not bytes: 1,000 lines of 10 fields give 10,000. It is printed below as the
    // number of fields.
    size_t bytes = 0;
    for (qint64 i = 0; i < reader.NumberLines(); ++i) {
        reader.FieldsUtf8(i, fields, scratch);
        bytes += fields.size();
    }
    const double split = seconds(t);

    // Read after the split loop, so the loop's small buffers belong to the baseline and not to the
    // export.
    const long readerResident = statusKiB("VmRSS:");
    resetPeak();
    t.restart();
    const WorkbookWriter::Report report = WorkbookWriter::Write(reader, QString::fromStdString(out), options);
    const double write = seconds(t);
    const long peak = statusKiB("VmHWM:");
    std::printf("(a) export            %7.2f s   peak %6ld MiB = reader %ld MiB + %ld MiB   %ld bytes\n", write,
                peak / 1024, readerResident / 1024, (peak - readerResident) / 1024, fileBytes(out));
    std::printf("    load %.2f s (peak while loading %ld MiB), field split alone %.2f s (%zu fields)%s\n", load,
                loadPeak / 1024, split, bytes, report.IsEmpty() ? "" : "  [report not empty]");
}

// The yardstick: libxlsxwriter writes the same cells with the reader's work already done. With
// quiet set it only returns the figures, for table(); otherwise it prints them too.
PlainFigures plainRun(const std::string &csv, const std::string &out, bool quiet = false)
{
    // The same cells as NUL-terminated strings, prepared before the clock starts.
    std::vector<char> text;
    // Offsets into text rather than pointers, because text reallocates as it grows.
    std::vector<size_t> starts;
    // Index in starts of each line's first field, plus one closing entry: lines of 2 and 3 fields
    // give 0, 2, 5.
    std::vector<size_t> lineStarts;
    {
        // The reader lives in this block only, so that it is destroyed before the memory baseline
        // is read.
        tqCSVIn reader;
        reader.setInFile(QString::fromStdString(csv));
        std::vector<std::string_view> fields;
        std::string scratch;
        for (qint64 i = 0; i < reader.NumberLines(); ++i) {
            reader.FieldsUtf8(i, fields, scratch);
            lineStarts.push_back(starts.size());
            for (const auto &f : fields) {
                starts.push_back(text.size());
                text.insert(text.end(), f.begin(), f.end());
                text.push_back('\0');
            }
        }
        // The closing entry gives the last line an end, so the loop below needs no special case
        // for it.
        lineStarts.push_back(starts.size());
    }
    const long before = statusKiB("VmRSS:");
    resetPeak();

    QElapsedTimer t;
    t.start();
    lxw_workbook_options options{};
    // In this mode the library keeps only the current row in memory and writes earlier ones to a
    // temporary file, so cells must come in ascending row order, as the loop below gives them.
    options.constant_memory = LXW_TRUE;
    lxw_workbook *workbook = workbook_new_opt(out.c_str(), &options);
    lxw_format *format = workbook_add_format(workbook);
    format_set_text_wrap(format);
    format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    worksheet_set_zoom(sheet, 125);
    for (size_t line = 0; line + 1 < lineStarts.size(); ++line)
        for (size_t k = lineStarts[line]; k < lineStarts[line + 1]; ++k)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(line + 1), static_cast<lxw_col_t>(k - lineStarts[line]),
                                   text.data() + starts[k], format);
    worksheet_set_column(sheet, 0, 9, 20.0, nullptr);
    const double cells = seconds(t);
    // The position in the sheet's temporary file tells how much XML was written. It must be read
    // before workbook_close, which frees the sheet.
    const long sheetXml = static_cast<long>(::ftello(sheet->file));
    t.restart();
    const lxw_error err = workbook_close(workbook);
    const double close = seconds(t);
    const long peak = statusKiB("VmHWM:");
    // The workbook file is assembled by workbook_close, so its size is known only now. The time is
    // the sum of both phases.
    const PlainFigures figures{cells + close, fileBytes(out)};
    ::unlink(out.c_str());
    if (quiet)
        return figures;
    std::printf("(b) plain libxlsxwriter %5.2f s   peak +%ld MiB over its prepared cells   %ld bytes%s\n", cells + close,
                (peak - before) / 1024, figures.bytes, err ? "  [close failed]" : "");
    std::printf("    cells and XML %.2f s, close (copy and deflate %ld MiB of sheet XML) %.2f s\n", cells,
                sheetXml / (1024 * 1024), close);
    return figures;
}

void table(const std::string &base, const WorkbookWriter::Options &options)
{
    const char *engine = options.compressor == Deflater::Engine::Isal ? "ISA-L" : "zlib";
    // A thread count of zero or less is shown as the number SheetPieces chooses by itself.
    std::printf("writer: %s level %d, %d worker threads; %ld cores online\n", engine, options.compressionLevel,
                options.threads > 0 ? options.threads : SheetPieces::AutomaticThreads(), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-9s %9s %7s %8s %9s %7s %9s %7s %9s | %9s %9s %7s %6s\n", "file", "lines", "CSV MiB", "best s",
                "median s", "s/1M", "reader MiB", "+peak", "size MB", "lxw s", "lxw MB", "speed", "size");
    const long sizes[] = {100000, 250000, 500000, 1000000};
    for (int kind = 0; kind < 2; ++kind) {
        for (const long lines : sizes) {
            const std::string csv = base + "/table.csv";
            if (kind == 0)
                generate(csv, lines);
            else
                BenchData::generateAccented(csv, lines);
            std::vector<ExportFigures> runs;
            // Each run has a fresh process, so neither heap growth nor peak memory carries over
            // from one run to the next.
            for (int k = 0; k < 3; ++k)
                runs.push_back(measured<ExportFigures>([&] { return exportFigures(csv, base + "/t.xlsx", options); }));
            std::vector<double> times;
            for (const ExportFigures &f : runs)
                times.push_back(f.seconds);
            std::sort(times.begin(), times.end());
            // Memory and workbook size come from the last run, while the times come from all
            // three.
            const ExportFigures &f = runs.back();
            // With three sorted times, front() is the best and times[1] the median. The time per
            // million lines uses the median: 0.5 s for 250,000 lines gives 2.0. The CSV size is in
            // MiB, the workbook's in units of 1,000,000 bytes.
            std::printf("%-9s %9ld %7.1f %8.3f %9.3f %7.3f %9ld %7ld %9.1f |", kind == 0 ? "plain" : "accented", lines,
                        static_cast<double>(fileBytes(csv)) / (1 << 20), times.front(), times[1],
                        times[1] * 1e6 / static_cast<double>(lines), f.readerKiB / 1024, (f.peakKiB - f.readerKiB) / 1024,
                        static_cast<double>(f.bytes) / 1e6);
            if (lines == 1000000) {
                const PlainFigures p = measured<PlainFigures>([&] { return plainRun(csv, base + "/p.xlsx", true); });
                // Speed is the library's time over the export's median, so 6 s against 1.5 s
                // prints 4.0x and more than 1 means the export is faster. Size is the other way
                // round, export over library, so less than 1 means a smaller workbook.
                std::printf(" %9.2f %9.1f %6.1fx %6.3f\n", p.seconds, static_cast<double>(p.bytes) / 1e6,
                            p.seconds / times[1], static_cast<double>(f.bytes) / static_cast<double>(p.bytes));
            } else {
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
}

// Mirrors plainRun: same format, zoom, column widths and empty first row, with the rows read
// before the clock starts. The one line it prints, seconds and then peak memory (KiB on Linux), is
// what pythonRun parses, so the two must change together.
const char *const kPython = R"PY(
import csv, resource, sys, time
import xlsxwriter
rows = [[f.replace("\r\n", "\n") for f in r] for r in csv.reader(open(sys.argv[1], newline="", encoding="utf-8"))]
start = time.perf_counter()
wb = xlsxwriter.Workbook(sys.argv[2], {"constant_memory": True})
fmt = wb.add_format({"text_wrap": True, "valign": "vcenter"})
ws = wb.add_worksheet()
ws.set_zoom(125)
for i, r in enumerate(rows):
    for j, f in enumerate(r):
        ws.write_string(i + 1, j, f, fmt)
ws.set_column(0, 9, 20.0)
wb.close()
print("%.2f %d" % (time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
)PY";

// Needs no inChild, since the interpreter is a process of its own and reports its own peak.
void pythonRun(const std::string &csv, const std::string &out)
{
    const std::string script = out + ".py";
    {
        // The block closes the stream, so the script is complete on disk before the interpreter
        // opens it.
        std::ofstream s(script);
        s << kPython;
    }
    // Error output is merged in, so that a missing module or interpreter shows up in the "not
    // measured" message.
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + csv + "' '" + out + "' 2>&1";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    char line[512] = {0};
    std::string all;
    while (p && std::fgets(line, sizeof line, p))
        all += line;
    if (p)
        ::pclose(p);
    double secs = 0;
    long kib = 0;
    // Both numbers must parse. A Python traceback starts with text, matches nothing and is printed
    // instead, cut to 200 characters.
    if (std::sscanf(all.c_str(), "%lf %ld", &secs, &kib) == 2) {
        std::printf("(c) Python xlsxwriter  %6.2f s   peak %6ld MiB (rows held in lists)   %ld bytes\n", secs,
                    kib / 1024, fileBytes(out));
    } else {
        std::printf("(c) Python xlsxwriter: not measured (%s)\n", all.substr(0, 200).c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // BENCH_DEFLATE=zlib:N or isal:N tries another compressor than the writer's own choice.
    WorkbookWriter::Options options;
    if (const char *choice = std::getenv("BENCH_DEFLATE")) {
        const std::string c = choice;
        const auto colon = c.find(':');
        // "isal:2" gives level 2; a name without a colon gives level 1.
        options.compressionLevel = colon == std::string::npos ? 1 : std::atoi(c.c_str() + colon + 1);
        // A test for the prefix "isal"; any other name selects zlib.
        options.compressor = c.rfind("isal", 0) == 0 ? Deflater::Engine::Isal : Deflater::Engine::Zlib;
    }
    if (const char *threads = std::getenv("BENCH_THREADS"))
        options.threads = std::atoi(threads);
    // Holds the generated CSV files and workbooks and is removed when main returns. The forked
    // children leave by _exit, so they do not run its destructor and delete the directory under
    // the parent.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::string base = dir.path().toStdString();
    if (argc < 2) {
        table(base, options);
        return 0;
    }
    const long lines = std::atol(argv[1]);
    const std::string csv = base + "/bench.csv";
    generate(csv, lines);
    std::printf("%ld lines x 10 fields, %.1f MiB of CSV\n", lines, static_cast<double>(fileBytes(csv)) / (1 << 20));

    // Without a second argument all three measurements run, on the same CSV file.
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "export")
        inChild([&] { exportRun(csv, base + "/a.xlsx", options); });
    if (only.empty() || only == "plain")
        inChild([&] { plainRun(csv, base + "/b.xlsx"); });
    if (only.empty() || only == "python")
        pythonRun(csv, base + "/c.xlsx");
    return 0;
}
