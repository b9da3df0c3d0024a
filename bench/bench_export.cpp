// Export benchmark: generates a CSV file (default 1,000,000 lines of 10 fields) and, each in its
// own process so that peak memory is its own, measures
//   (a) the export (WorkbookWriter::Write on a loaded reader),
//   (b) a plain libxlsxwriter program in constant-memory mode writing the same cells, prepared
//       in memory beforehand, split into cell writing and closing (compression),
//   (c) Python's xlsxwriter in constant-memory mode, where /usr/bin/python3 has it.
// Usage: bench_export [lines] [export|plain|python] (default: all three)
#include "BenchData.h"
#include "Deflater.h"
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
#include <vector>

namespace {

using BenchData::generate;
using BenchData::resetPeak;
using BenchData::statusKiB;

double seconds(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

long fileBytes(const std::string &path)
{
    return static_cast<long>(QFile(QString::fromStdString(path)).size());
}

// Runs a measurement in a child process and waits for it.
void inChild(const std::function<void()> &work)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("   (measurement failed, status %d)\n", status);
}

void exportRun(const std::string &csv, const std::string &out)
{
    QElapsedTimer t;
    t.start();
    tqCSVIn reader;
    reader.setInFile(QString::fromStdString(csv));
    const double load = seconds(t);
    const long loadPeak = statusKiB("VmHWM:");

    // The split alone, to see what the reader's share of the export is.
    t.restart();
    std::vector<std::string_view> fields;
    std::string scratch;
    size_t bytes = 0;
    for (qint64 i = 0; i < reader.NumberLines(); ++i) {
        reader.FieldsUtf8(i, fields, scratch);
        bytes += fields.size();
    }
    const double split = seconds(t);

    const long readerResident = statusKiB("VmRSS:");
    resetPeak();
    t.restart();
    const WorkbookWriter::Report report = WorkbookWriter::Write(reader, QString::fromStdString(out));
    const double write = seconds(t);
    const long peak = statusKiB("VmHWM:");
    std::printf("(a) export            %7.2f s   peak %6ld MiB = reader %ld MiB + %ld MiB   %ld bytes\n", write,
                peak / 1024, readerResident / 1024, (peak - readerResident) / 1024, fileBytes(out));
    std::printf("    load %.2f s (peak while loading %ld MiB), field split alone %.2f s (%zu fields)%s\n", load,
                loadPeak / 1024, split, bytes, report.IsEmpty() ? "" : "  [report not empty]");
}

void plainRun(const std::string &csv, const std::string &out)
{
    // The same cells as NUL-terminated strings, prepared before the clock starts.
    std::vector<char> text;
    std::vector<size_t> starts;
    std::vector<size_t> lineStarts;
    {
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
        lineStarts.push_back(starts.size());
    }
    const long before = statusKiB("VmRSS:");
    resetPeak();

    QElapsedTimer t;
    t.start();
    lxw_workbook_options options{};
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
    const long sheetXml = static_cast<long>(::ftello(sheet->file));
    t.restart();
    const lxw_error err = workbook_close(workbook);
    const double close = seconds(t);
    const long peak = statusKiB("VmHWM:");
    std::printf("(b) plain libxlsxwriter %5.2f s   peak +%ld MiB over its prepared cells   %ld bytes%s\n", cells + close,
                (peak - before) / 1024, fileBytes(out), err ? "  [close failed]" : "");
    std::printf("    cells and XML %.2f s, close (copy and deflate %ld MiB of sheet XML) %.2f s\n", cells,
                sheetXml / (1024 * 1024), close);
}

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

void pythonRun(const std::string &csv, const std::string &out)
{
    const std::string script = out + ".py";
    {
        std::ofstream s(script);
        s << kPython;
    }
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
    if (const char *choice = std::getenv("BENCH_DEFLATE")) {
        const std::string c = choice;
        const auto colon = c.find(':');
        const int level = colon == std::string::npos ? 1 : std::atoi(c.c_str() + colon + 1);
        Deflater::setDefault(c.rfind("isal", 0) == 0 ? Deflater::Engine::Isal : Deflater::Engine::Zlib, level);
    }
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::string base = dir.path().toStdString();
    const std::string csv = base + "/bench.csv";
    generate(csv, lines);
    std::printf("%ld lines x 10 fields, %.1f MiB of CSV\n", lines, static_cast<double>(fileBytes(csv)) / (1 << 20));

    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "export")
        inChild([&] { exportRun(csv, base + "/a.xlsx"); });
    if (only.empty() || only == "plain")
        inChild([&] { plainRun(csv, base + "/b.xlsx"); });
    if (only.empty() || only == "python")
        pythonRun(csv, base + "/c.xlsx");
    return 0;
}
