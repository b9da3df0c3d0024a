// The workbook writer, checked by reading the workbooks back with openpyxl, LibreOffice and the
// sheet XML, and against libxlsxwriter as the reference: layout and widths, formats, text cells,
// what does not fit into a sheet, characters XML cannot hold, the archive, and failures that must
// stop the export and leave the destination as it was.
#include "CSVListSource.h"
#include "Deflater.h"
#include "RuntimeException.h"
#include "TestFiles.h"
#include "TestParts.h"
#include "Utf8.h"
#include "WorkbookFile.h"
#include "WorkbookWriter.h"
#include "tqCSVIn.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <grp.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Cells = QMap<QString, QString>; // "row,column" -> text

namespace {

// Prints, per workbook, the sheet names, zoom, every cell that has a value or a style (value,
// type, bold, solid fill colour, alignments, wrap), the column ranges with widths, the sheet XML
// whether the archive's entries carry zip64 extra fields, and whether every local header gives the
// CRC and sizes of the central directory.
const char *const kReadBack = R"PY(
import json, re, struct, sys, zipfile, openpyxl
out = []
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            cells["%d,%d" % (c.row - 1, c.column - 1)] = [
                c.value, c.data_type, bool(c.font.b),
                c.fill.fgColor.rgb if c.fill.fill_type == "solid" else "",
                c.alignment.horizontal or "", c.alignment.vertical or "", bool(c.alignment.wrap_text)]
    z = zipfile.ZipFile(path)
    sheet = z.read("xl/worksheets/sheet1.xml").decode("utf-8")
    cols = [[int(a), int(b), float(w)] for a, b, w in
            re.findall(r'<col min="(\d+)" max="(\d+)" width="([0-9.]+)"', sheet)]
    zip64 = False
    agree = True
    with open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset + 14)
            crc, csize, usize, name_len, extra_len = struct.unpack("<IIIHH", f.read(16))
            f.seek(name_len, 1)
            extra = f.read(extra_len)
            while len(extra) >= 4:
                tag, size = struct.unpack("<HH", extra[:4])
                zip64 = zip64 or tag == 1
                if tag == 1 and size >= 16:
                    usize, csize = struct.unpack("<QQ", extra[4:20])
                extra = extra[4 + size:]
            agree = agree and (crc, csize, usize) == (info.CRC, info.compress_size, info.file_size)
    out.append({"sheets": wb.sheetnames, "zoom": ws.sheet_view.zoomScale, "cells": cells,
                "cols": cols, "xml": sheet, "zip64": zip64, "headersAgree": agree})
print(json.dumps(out))
)PY";

// A quicker look for sheets too large for openpyxl: per workbook the number of cells, a digest of
// their references and texts in order, the column ranges and the zoom, read from the sheet XML.
const char *const kCellDigest = R"PY(
import hashlib, json, re, sys, zipfile
cell = re.compile(rb'<c r="([A-Z]+[0-9]+)" s="[0-9]+"(?:/>| t="inlineStr"><is><t(?: xml:space="preserve")?>(.*?)</t></is></c>)', re.S)
out = []
for path in sys.argv[1:]:
    sheet = zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml")
    digest = hashlib.sha256()
    count = 0
    for m in cell.finditer(sheet):
        digest.update(m.group(1) + b"\0" + (m.group(2) or b"") + b"\1")
        count += 1
    cols = re.findall(rb'<col min="(\d+)" max="(\d+)" width="([0-9.]+)"', sheet)
    zoom = re.search(rb'zoomScale="(\d+)"', sheet)
    out.append({"count": count, "digest": digest.hexdigest(), "cols": [[c.decode() for c in t] for t in cols],
                "zoom": zoom.group(1).decode() if zoom else ""})
print(json.dumps(out))
)PY";

// For sheets too large to read back whole: the sheet XML parsed by Python's own XML parser (so it
// must be well formed), the number of cells, and the texts of the cells asked for
// ("row,column", 0-based), read in one pass without keeping the sheet.
const char *const kCellsAt = R"PY(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
wanted = set(json.loads(sys.argv[1]))
out = []
for path in sys.argv[2:]:
    found, count = {}, 0
    with zipfile.ZipFile(path).open("xl/worksheets/sheet1.xml") as sheet:
        for event, el in ET.iterparse(sheet):
            if not el.tag.endswith("}c"):
                continue
            text = "".join(t.text or "" for t in el.iter() if t.tag.endswith("}t"))
            count += 1
            letters, digits = re.match("([A-Z]+)([0-9]+)$", el.get("r")).groups()
            column = 0
            for ch in letters:
                column = column * 26 + ord(ch) - 64
            key = "%d,%d" % (int(digits) - 1, column - 1)
            if key in wanted:
                found[key] = text
            el.clear()
    out.append({"count": count, "cells": found})
print(json.dumps(out))
)PY";

// The width the writer stores for 20.0 (it adds the cell padding).
constexpr double kStoredWidth = 20.7109375;

// What a reader of the format makes of "_xHHHH_" escapes.
QString decodeEscapes(const QString &text)
{
    // The scan moves past each match before looking for the next, so decoded text is not decoded a
    // second time: "_x005F_x0041_" gives "_" from the first seven characters, and the rest,
    // "x0041_", lacks its leading underscore and stays as it is.
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype from = 0;
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        out += QChar(static_cast<char16_t>(m.captured(1).toUInt(nullptr, 16)));
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

// The workbook as libxlsxwriter writes it from the same reader, with the report the program gave
// while it wrote through that library: the reference the program's own writer is held to.
namespace Reference {

// Takes an unsigned byte and compares plain ASCII ranges, so neither the locale nor a byte above
// 0x7F can change the answer.
bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// NUL, the two non-characters and an underscore that reads as an escape, escaped; bytes that are
// not UTF-8 replaced; cut at the cell's limit. The library escapes the other control characters.
std::string prepare(std::string_view field, bool &cut, bool &repaired)
{
    // Read as unsigned bytes, because where plain char is signed the test c >= 0x80 below would
    // not hold for a byte such as 0xE2.
    const auto *p = reinterpret_cast<const unsigned char *>(field.data());
    const size_t n = field.size();
    std::string text;
    // Two lengths are kept against the same limit. One counts the characters as stored, where an
    // escape takes 7; the other counts UTF-16 units, where a four-byte sequence takes 2. With a
    // limit of 32,767, 4,681 NULs fill a cell exactly (4,681 * 7), and 16,383 emoji leave room for
    // one unit, too little for another.
    qint64 written = 0;
    qint64 units = 0;
    cut = repaired = false;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::string piece(1, static_cast<char>(c));
        size_t consumed = 1;
        qint64 characters = 1;
        qint64 pieceUnits = 1;
        if (c == 0) {
            // The text later goes to the library through c_str(), which ends at the first NUL, so
            // a raw NUL would silently drop the rest of the field.
            piece = "_x0000_";
            characters = 7;
        } else if (c == '_' && n - i >= 7 && (p[i + 1] == 'x' || p[i + 1] == 'X') && isHex(p[i + 2]) &&
                   isHex(p[i + 3]) && isHex(p[i + 4]) && isHex(p[i + 5]) && p[i + 6] == '_') {
            // Only the underscore is replaced; the following "x0041_" is copied by the next passes
            // as ordinary characters. In "__x0041__" the first underscore is not followed by x and
            // is kept, the second starts the escape form, and the result is "__x005F_x0041__".
            piece = "_x005F_";
            characters = 7;
        } else if (c >= 0x80) {
            const int len = Utf8::SequenceLength(p + i, n - i);
            if (len == 0) {
                // One byte is consumed here, so a run of bad bytes gives one replacement character
                // per byte: "bad\xFF\xC0end" gets two of them.
                piece = "\xEF\xBF\xBD";
                repaired = true;
            } else if (len == 3 && c == 0xEF && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
                // EF BF BE and EF BF BF are well-formed UTF-8 for U+FFFE and U+FFFF, so the length
                // check lets them pass, yet XML 1.0 does not allow either character.
                piece = p[i + 2] == 0xBE ? "_xFFFE_" : "_xFFFF_";
                characters = 7;
                consumed = 3;
            } else {
                piece.assign(field.substr(i, static_cast<size_t>(len)));
                consumed = static_cast<size_t>(len);
                pieceUnits = len == 4 ? 2 : 1;
            }
        }
        // The check comes before the piece is appended, so neither an escape nor a multi-byte
        // character is stored in part. Text that reaches the limit exactly is not a cut; that
        // takes one more piece. Bytes after the cut are not looked at.
        if (written + characters > WorkbookWriter::kMaxCellCharacters ||
            units + pieceUnits > WorkbookWriter::kMaxCellCharacters) {
            cut = true;
            break;
        }
        text += piece;
        written += characters;
        units += pieceUnits;
        i += consumed;
    }
    return text;
}

WorkbookWriter::Report write(const tqCSVIn &csv, const QString &destination)
{
    // Filled with the same calls the program's own report is compared against, so positions here
    // are 0-based sheet rows and columns, with row 0 belonging to the headings.
    WorkbookWriter::Report report;
    lxw_workbook_options options{};
    // In this mode the library keeps just the current row in memory and writes it out once a later
    // row begins, so the code below must go through the rows in ascending order. Texts are stored
    // in the cells themselves instead of a shared table.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    const QByteArray path = QFile::encodeName(destination);
    lxw_workbook *workbook = workbook_new_opt(path.constData(), &options);
    lxw_format *f[7];
    for (auto &format : f)
        format = workbook_add_format(workbook);
    // f[0] is the heading format: bold, centred, coloured background. f[1] is the data format:
    // wrapped and vertically centred. formatsAndTextCells checks the same properties on the
    // program's own output.
    format_set_bold(f[0]);
    format_set_align(f[0], LXW_ALIGN_CENTER);
    format_set_bg_color(f[0], 0xFFFFD2);
    format_set_text_wrap(f[1]);
    format_set_align(f[1], LXW_ALIGN_VERTICAL_CENTER);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    worksheet_set_zoom(sheet, 125);

    // The flags come from prepare, which resets both at its start, so nothing carries over from
    // the cell before. A cell can be counted as cut, repaired and refused at once, since the three
    // checks are independent.
    auto cell = [&](qint64 row, qint64 column, std::string_view field, lxw_format *format) {
        bool cut, repaired;
        const std::string text = prepare(field, cut, repaired);
        if (cut)
            report.cutCells.add(row, column);
        if (repaired)
            report.repairedCells.add(row, column);
        if (worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), text.c_str(),
                                   format) != LXW_NO_ERROR)
            report.refusedCells.add(row, column);
    };
    // Highest 0-based column seen so far, -1 while there is none. The header's size counts here
    // even if no heading line is written.
    qint64 widest = csv.Header.size() - 1;
    if (csv.FirstLineHeader()) {
        const qint64 kept = qMin<qint64>(csv.Header.size(), WorkbookWriter::kMaxColumns);
        for (qint64 k = 0; k < kept; ++k) {
            // The view handed to cell points into this array, so the array has to be a named
            // variable that lives until the call returns.
            const QByteArray heading = csv.Header.at(k).toUtf8();
            cell(0, k, std::string_view(heading.constData(), static_cast<size_t>(heading.size())), f[0]);
        }
        // The position is that of the first column left out and the amount is how many were:
        // 16,385 headings with room for 16,384 add 1 at column 16384.
        if (csv.Header.size() > kept)
            report.columnsPastEnd.add(0, WorkbookWriter::kMaxColumns, csv.Header.size() - kept);
    }
    // Both are declared outside the loop so that their storage is reused from line to line. The
    // views in fields are used up within the pass that filled them, before the next FieldsUtf8
    // call.
    std::vector<std::string_view> fields;
    std::string scratch;
    for (qint64 line = 0; line < csv.NumberLines(); ++line) {
        const qint64 row = line + 1;
        if (row >= WorkbookWriter::kMaxRows) {
            report.rowsPastEnd.add(row, -1, csv.NumberLines() - line);
            break;
        }
        csv.FieldsUtf8(line, fields, scratch);
        const qint64 count = static_cast<qint64>(fields.size());
        // Taken from the full field count, not from the part that is kept; the limit is applied
        // once, when the widths are set.
        widest = qMax(widest, count - 1);
        const qint64 kept = qMin(count, WorkbookWriter::kMaxColumns);
        for (qint64 j = 0; j < kept; ++j)
            cell(row, j, fields[static_cast<size_t>(j)], f[1]);
        if (count > kept)
            report.columnsPastEnd.add(row, WorkbookWriter::kMaxColumns, count - kept);
    }
    // With no column at all the width must not be set: -1 converted to the library's unsigned
    // column type would become a huge index. The "empty sheet, no widths" row of sheetLayout
    // expects the same of the program.
    if (widest >= 0)
        worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(qMin(widest, WorkbookWriter::kMaxColumns - 1)), 20.0,
                             nullptr);
    // Closing is what assembles the file and releases the workbook, so errors in writing the
    // archive appear here. Without a reference there is nothing to compare with, hence the abort.
    if (workbook_close(workbook) != LXW_NO_ERROR)
        qFatal("the reference writer failed");
    return report;
}

} // namespace Reference

bool sameCount(const WorkbookWriter::Count &a, const WorkbookWriter::Count &b)
{
    return a.number == b.number && a.firstRow == b.firstRow && a.firstColumn == b.firstColumn;
}

bool sameReport(const WorkbookWriter::Report &a, const WorkbookWriter::Report &b)
{
    // The texts are compared besides the counts, so a difference in a field that only the message
    // uses shows up too.
    return sameCount(a.cutCells, b.cutCells) && sameCount(a.columnsPastEnd, b.columnsPastEnd) &&
           sameCount(a.rowsPastEnd, b.rowsPastEnd) && sameCount(a.repairedCells, b.repairedCells) &&
           sameCount(a.refusedCells, b.refusedCells) && a.Text() == b.Text();
}

// unzip's own test of every entry; "" when it passes, else what it said.
QString unzipTest(const QString &path)
{
    QProcess unzip;
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-tq"), path});
    // False covers both a program that could not be started and one still running after two
    // minutes, so a missing unzip is reported as a failure, not taken for a pass.
    if (!unzip.waitForFinished(120000))
        return QStringLiteral("unzip did not finish");
    if (unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0)
        return {};
    return QString::fromLocal8Bit(unzip.readAllStandardOutput() + unzip.readAllStandardError());
}

// Converts a workbook to CSV with LibreOffice's calc and returns the text ("" when it could not).
QByteArray convertedByLibreOffice(const QString &soffice, const QString &workbook)
{
    // Both folders are removed when the function returns, which is why the result is read into
    // memory here and no path is handed back.
    QTemporaryDir converted;
    // A profile of its own: nothing is written into the home folder, and an office program already
    // running for the user is not handed the conversion.
    QTemporaryDir profile;
    QProcess office;
    office.start(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(profile.path()).toString(), "--headless",
                           "--convert-to", "csv", "--outdir", converted.path(), workbook});
    if (!office.waitForFinished(240000))
        return {};
    // LibreOffice names the result after the workbook without its last extension: out3.xlsx
    // becomes out3.csv in the output folder.
    QFile csv(QDir(converted.path()).filePath(QFileInfo(workbook).completeBaseName() + ".csv"));
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    return csv.readAll().replace("\r\n", "\n");
}

// Rows of a reader, counting the reads and calling a hook once a given row is read: a stand-in
// for whatever happens to the disk while the workers run.
class WatchedRows final : public ListSource
{
public:
    // The reader is kept by reference and has to outlive this object. A hookRow of -1 matches no
    // row and so turns the hook off, leaving just the counting.
    WatchedRows(const tqCSVIn &reader, qint64 hookRow, std::function<void()> hook)
        : reader(reader), hookRow(hookRow), hook(std::move(hook))
    {
    }
    qint64 RowCount() const override { return reader.NumberLines(); }
    void RowUtf8(qint64 row, std::vector<std::string_view> &cells, std::string &scratch) const override
    {
        // Called from several worker threads at once, hence the atomics. The exchange lets the
        // hook run a single time even if the row is read again. The hook runs on the reading
        // thread, before that row's fields are handed over.
        reads.fetch_add(1);
        if (row == hookRow && !hooked.exchange(true))
            hook();
        reader.FieldsUtf8(row, cells, scratch);
    }
    qint64 Reads() const { return reads.load(); }

private:
    const tqCSVIn &reader;
    qint64 hookRow;
    std::function<void()> hook;
    // Mutable because the interface makes RowUtf8 const while the counting has to change state.
    mutable std::atomic<qint64> reads{0};
    mutable std::atomic<bool> hooked{false};
};

struct ChildOutcome
{
    // The message is empty when the export went through; after an error it holds the exception's
    // text as sent through the pipe.
    bool threw = false;
    QString message;
};

// The writer's options for an export in a forked child: ThreadSanitizer cannot follow threads
// started after a fork.
WorkbookWriter::Options afterFork()
{
    WorkbookWriter::Options options;
#if defined(__SANITIZE_THREAD__)
    options.threads = 1;
#endif
    return options;
}

// Runs an export in a child process, as the unprivileged user when asked (CI runs as root) and
// with a limit on file size that stands for a full disk; work writes with the options it is given.
ChildOutcome exportInChild(const std::function<void(const WorkbookWriter::Options &)> &work, bool unprivileged,
                           rlim_t fileSizeLimit)
{
    // The pipe carries the outcome back, as an exception cannot cross from the child into the
    // parent.
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first and the user last: once the user ID has changed, the process no longer
        // has the right to change its groups. When the tests do not run as root, this step is
        // skipped and the current user is used.
        if (unprivileged && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // A limit of 0 means none. Ignoring SIGXFSZ matters, because by default the signal kills
        // the process at the limit; ignored, the write fails with EFBIG, which the writer can turn
        // into an exception with "File too large".
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // "OK" or "ERR" followed by the message is the whole protocol; the parent tells them apart
        // by the prefix.
        QByteArray answer = "OK";
        try {
            work(afterFork());
        } catch (const RuntimeException &e) {
            answer = "ERR" + e.Message().toUtf8();
        }
        // The child leaves through _exit, not by returning, so the destructors of objects copied
        // from the parent do not run. Otherwise the QTemporaryDir objects would delete folders
        // that the parent still needs.
        const ssize_t written = ::write(fds[1], answer.constData(), static_cast<size_t>(answer.size()));
        ::_exit(written == answer.size() ? 0 : 4);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end above, or this loop would wait forever for the end
    // of the data. Reading comes before waitpid, so a child with a long message cannot block on a
    // full pipe while the parent waits for it.
    QByteArray answer;
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fds[0], buf, sizeof buf)) > 0)
        answer.append(buf, r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed, could not change its user (3) or could not send its whole answer (4)
    // says nothing about the writer, so the run is aborted and not counted as a thrown error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("export child failed (status %d)", status);
    // mid(3) drops "ERR"; for "OK" it is past the end and gives an empty message.
    return {answer.startsWith("ERR"), QString::fromUtf8(answer.mid(3))};
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one without the suffix. The tests share the temporary folder and the file counter below;
// otherwise every one builds its own input.
class TestWorkbookWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Raised before each use and not reset between tests, so a workbook of an earlier test is not
    // overwritten by chance. One exportBytes call uses two numbers, for example in1.csv and
    // out2.xlsx.
    int fileNumber = 0;

    QString writeCsv(const QByteArray &bytes)
    {
        return TestFiles::Write(dir.filePath(QStringLiteral("in%1.csv").arg(++fileNumber)), bytes);
    }

    void load(tqCSVIn &reader, const QByteArray &bytes, bool header)
    {
        // Tests that need another delimiter set it on the reader before calling this, so that it
        // is in place when the file is named.
        reader.setFirstLineHeader(header);
        reader.setInFile(writeCsv(bytes));
    }

    // Exports bytes read as CSV into a fresh workbook and returns its path.
    QString exportBytes(const QByteArray &bytes, bool header, WorkbookWriter::Report *report = nullptr,
                        const WorkbookWriter::Options &options = {})
    {
        // A new reader for each export, so no setting or content of an earlier file can leak into
        // the next workbook. The writer's exceptions are not caught here and end the test that did
        // not expect them.
        tqCSVIn reader;
        load(reader, bytes, header);
        const QString out = dir.filePath(QStringLiteral("out%1.xlsx").arg(++fileNumber));
        const WorkbookWriter::Report r = WorkbookWriter::Write(reader, out, options);
        if (report)
            *report = r;
        return out;
    }

    // The JSON array a script prints about the workbooks at paths.
    static QJsonArray runOver(const char *script, const QStringList &paths)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + paths);
        // A failing script gives a warning with Python's own error text and, as its output is then
        // no valid JSON, an empty array. Callers therefore check the size before they use an
        // element.
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            qWarning("%s", python.readAllStandardError().constData());
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }

    static QJsonArray readBack(const QStringList &paths) { return runOver(kReadBack, paths); }

    static QJsonArray cellDigests(const QStringList &paths) { return runOver(kCellDigest, paths); }

    // Per workbook: {"count": cells, "cells": {"row,column": text}} for the cells asked for.
    static QJsonArray cellsAt(const QStringList &keys, const QStringList &paths)
    {
        // The keys travel as one JSON argument ahead of the paths, because the script takes its
        // first argument as the wanted set and the rest as workbooks.
        return runOver(kCellsAt, QStringList{QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact))} + paths);
    }

    static QJsonObject readBack(const QString &path)
    {
        const QJsonArray all = readBack(QStringList{path});
        // An empty object stands for a workbook that could not be read, and values() turns it into
        // an empty map.
        return all.isEmpty() ? QJsonObject() : all.first().toObject();
    }

    static Cells values(const QJsonObject &book)
    {
        Cells out;
        const QJsonObject cells = book.value(QStringLiteral("cells")).toObject();
        // toString gives "" for anything that is not a JSON string, so both an empty styled cell
        // and a cell stored as a number appear here as an empty text under their key. Tests that
        // care about the difference look at the raw array.
        for (auto it = cells.begin(); it != cells.end(); ++it)
            out.insert(it.key(), it.value().toArray().at(0).toString());
        return out;
    }

    QStringList filesIn(const QString &folder) const
    {
        // Hidden files are included so that a temporary file whose name begins with a dot is
        // noticed. Folders and named pipes are not listed, and the order by name lets callers
        // compare with a fixed list.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void matchesReferenceWriter_data();
    void matchesReferenceWriter();
    void compressorsAndThreadsGiveTheSameSheet();
    void longLinesBetweenTheSampledOnes();
    void sheetLayout_data();
    void sheetLayout();
    void formatsAndTextCells();
    void longFieldsAreCut_data();
    void longFieldsAreCut();
    void lineWiderThanSheet();
    void linesBeyondLastRow();
    void charactersXmlCannotHold();
    void bytesThatAreNotUtf8();
    void zip64SwitchTakesEffect_data();
    void zip64SwitchTakesEffect();
    void destinationKeptAsChosen();
    void unwritableDestination_data();
    void unwritableDestination();
    void fullDiskKeepsExistingFile_data();
    void fullDiskKeepsExistingFile();
    void writeErrorStopsTheWorkers_data();
    void writeErrorStopsTheWorkers();
    void killedExportLeavesNothing();
    void readByLibreOffice_data();
    void readByLibreOffice();
};

void TestWorkbookWriter::matchesReferenceWriter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("delimiter");

    QByteArray wide;
    // The bound is inclusive: fields 0 to 16384 make 16,385, one more than a sheet has columns.
    for (int j = 0; j <= 16384; ++j)
        wide += (j ? "," : "") + QByteArray::number(j);
    QByteArray manyLines;
    manyLines.reserve(2 * 1048600);
    // With the "last" line added below this makes 1,048,578 lines, while 1,048,575 fit under the
    // empty heading row.
    for (int i = 0; i < 1048577; ++i)
        manyLines += "r\n";
    const QString utf16Text = QString::fromUtf8("h1,\u00e4\n\u00fc,\u20ac x\n");
    QByteArray utf16("\xFF\xFE");
    // Low byte first, matching the byte-order mark FF FE put in front.
    for (const QChar ch : utf16Text) {
        utf16 += static_cast<char>(ch.unicode() & 0xFF);
        utf16 += static_cast<char>(ch.unicode() >> 8);
    }

    QTest::newRow("empty file") << QByteArray() << false << "";
    QTest::newRow("header only") << QByteArray("h1,h2,h3\n") << true << "";
    QTest::newRow("no header line") << QByteArray("a,b\nc,d\n") << false << "";
    QTest::newRow("ragged lines") << QByteArray("h1,h2\na\nb,c,d,e\n,f\n") << true << "";
    QTest::newRow("16,385 columns in the heading and a line") << QByteArray(wide + "\n" + wide + "\nx,y\n") << true << "";
    QTest::newRow("1,048,577 lines") << QByteArray(manyLines + "last\n") << false << "";
    QTest::newRow("a 40,000-character field") << QByteArray("a," + QByteArray(40000, 'x') + ",b\n") << false << "";
    // The literal is split after \x01 because the b would otherwise be read as a further hex
    // digit. It ends with a written NUL, which is a field of its own; sizeof minus 1 removes just
    // the terminator the compiler adds.
    static const char controls[] = "a\x01" "b|nul\0inside|\x1f\x0b|tab\tin|\0";
    QTest::newRow("control characters and NUL")
        << QByteArray(controls, sizeof controls - 1) << false << "|";
    QTest::newRow("literal escape forms") << QByteArray("_x0041_,_X00e9_ and _x12_,__x0041__,x_\n") << false << "";
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xEF\xBB\xBFok,bad\xFF\xC0" "end,\xE2\x82\n") << false << "";
    QTest::newRow("CR LF inside fields")
        << QByteArray("\"two\r\nlines\",\"three\r\nlines\r\nhere\"\r\nx,y\r\n") << false << "";
    QTest::newRow("UTF-16 input") << utf16 << true << "";
    QTest::newRow("4 MiB of one field") << QByteArray(QByteArray(4 << 20, 'z') + ",tail\n") << false << "";
    QTest::newRow("accents, quotes and empty fields")
        << QByteArray("caf\xC3\xA9,\"say \"\"hi\"\"\",,\"\",\xC3\x9F\n,,\n\xF0\x9F\x98\x80\n") << false << "";
    QTest::newRow("space at the ends and markup")
        << QByteArray(" padded ,\ttab\t,<a href=\"x\">&amp;</a>,>\n") << false << "";
}

void TestWorkbookWriter::matchesReferenceWriter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(QString, delimiter);

    tqCSVIn reader;
    // An empty delimiter in a row means that the reader keeps its own default.
    if (!delimiter.isEmpty())
        reader.setDelimiter(delimiter);
    load(reader, bytes, header);
    const QString ours = dir.filePath(QStringLiteral("ours%1.xlsx").arg(++fileNumber));
    // Uses the number just given to the other file, so the two workbooks of a row can be found as
    // a pair.
    const QString theirs = dir.filePath(QStringLiteral("reference%1.xlsx").arg(fileNumber));
    const WorkbookWriter::Report report = WorkbookWriter::Write(reader, ours);
    const WorkbookWriter::Report expected = Reference::write(reader, theirs);
    QVERIFY2(sameReport(report, expected), qPrintable(report.Text() + " / expected: " + expected.Text()));
    QCOMPARE(unzipTest(ours), QString());
    if (reader.NumberLines() > 100000) {
        // openpyxl takes minutes over a million cells; their texts are compared in order instead.
        const QJsonArray digests = cellDigests({ours, theirs});
        // Checked first because a script that failed returns an empty array. Comparing the whole
        // objects then covers the number of cells, the digest of references and texts, the column
        // widths and the zoom.
        QCOMPARE(digests.size(), 2);
        QCOMPARE(digests.at(0), digests.at(1));
        return;
    }

    const QJsonArray books = readBack({ours, theirs});
    QCOMPARE(books.size(), 2);
    QJsonObject mine = books.at(0).toObject();
    QJsonObject reference = books.at(1).toObject();
    for (const char *key : {"xml", "zip64"}) {
        mine.remove(key);
        reference.remove(key);
    }
    QCOMPARE(mine.value("sheets"), reference.value("sheets"));
    QCOMPARE(mine.value("zoom"), reference.value("zoom"));
    QCOMPARE(mine.value("cols"), reference.value("cols"));
    const QJsonObject cells = mine.value("cells").toObject();
    const QJsonObject expectedCells = reference.value("cells").toObject();
    // The loop below goes through the expected cells only; equal sizes are what rules out
    // additional cells in the program's workbook.
    QCOMPARE(cells.size(), expectedCells.size());
    for (auto it = expectedCells.begin(); it != expectedCells.end(); ++it)
        QVERIFY2(cells.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + QJsonDocument(QJsonArray{cells.value(it.key())}).toJson(QJsonDocument::Compact) +
                            " / expected: " + QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact)));
}

void TestWorkbookWriter::compressorsAndThreadsGiveTheSameSheet()
{
    // Enough lines for many pieces, with fields that compress badly and well.
    QByteArray bytes;
    // The multiplication is unsigned and wraps at 2^32, which scatters the values; written in base
    // 36 they compress badly, while "same text" compresses well. The numbers are the same on every
    // run.
    for (int i = 0; i < 60000; ++i)
        bytes += QByteArray::number(i) + ",\"" + QByteArray::number(i * 2654435761u, 36) + "\",same text\n";
    using Engine = Deflater::Engine;
    // The first two leave the compressor at its default and differ in threads; the others change
    // engine, level and threads together. The cells must not depend on where the sheet is divided
    // or on which worker finishes first.
    const WorkbookWriter::Options variants[] = {
        {.threads = 1}, // the program's compressor
        {.threads = 8},
        {.threads = 4, .compressor = Engine::Zlib, .compressionLevel = 1},
        {.threads = 3, .compressor = Engine::Zlib, .compressionLevel = 6},
        {.threads = 4, .compressor = Engine::Isal, .compressionLevel = 0},
        {.threads = 16, .compressor = Engine::Isal, .compressionLevel = 3}};
    QStringList outs;
    for (const WorkbookWriter::Options &options : variants)
        outs << exportBytes(bytes, false, nullptr, options);

    for (const QString &out : outs)
        QCOMPARE(unzipTest(out), QString());
    const QJsonArray digests = cellDigests(outs);
    QCOMPARE(digests.size(), outs.size());
    // Comparing the digests with one another would also pass if all the workbooks lacked the same
    // cells, so the count is tied to the input: three fields in 60,000 lines.
    QCOMPARE(digests.at(0).toObject().value("count").toInt(), 3 * 60000);
    for (const QJsonValue &d : digests)
        QCOMPARE(d, digests.at(0));
    const QJsonObject first = cellsAt({"1,0", "60000,1", "33333,2"}, {outs.first()}).at(0).toObject();
    QCOMPARE(first.value("count").toInt(), 3 * 60000);
    const QJsonObject cells = first.value("cells").toObject();
    QCOMPARE(cells.value("1,0").toString(), "0");
    QCOMPARE(cells.value("60000,1").toString(), QString::number(59999 * 2654435761u, 36));
    QCOMPARE(cells.value("33333,2").toString(), "same text");
}

void TestWorkbookWriter::longLinesBetweenTheSampledOnes()
{
    // 1,200 lines of 30,000 characters that compress badly, between two of the lines the piece
    // length is taken from: their piece grows far past its share and is handed over in parts.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    QByteArray bytes;
    // A fixed seed gives the same text on every run. The character is chosen from bits 16 and up
    // because the low bits of such a generator repeat after a short cycle; the 64 letters need no
    // quoting in CSV and no escaping in XML.
    quint32 seed = 1;
    for (int i = 0; i < 100000; ++i) {
        bytes += QByteArray::number(i) + ',';
        if (i >= 1700 && i < 2900)
            for (int k = 0; k < 30000; ++k) {
                seed = seed * 1103515245u + 12345u;
                bytes += letters[(seed >> 16) % 64];
            }
        else
            bytes += 's';
        bytes += '\n';
    }
    QStringList outs;
    for (int threads : {1, 2, 16})
        outs << exportBytes(bytes, false, nullptr, {.threads = threads});

    for (const QString &out : outs)
        QCOMPARE(unzipTest(out), QString());
    const QJsonArray digests = cellDigests(outs);
    QCOMPARE(digests.size(), outs.size());
    QCOMPARE(digests.at(0).toObject().value("count").toInt(), 2 * 100000);
    for (const QJsonValue &d : digests)
        QCOMPARE(d, digests.at(0));
    // Every workbook through an XML parser of its own, with a long line and the first short one after.
    const QJsonArray spots = cellsAt({"2300,1", "2901,1"}, outs);
    QCOMPARE(spots.size(), outs.size());
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QJsonValue &spot : spots) {
        const QJsonObject cells = spot.toObject().value("cells").toObject();
        QCOMPARE(spot.toObject().value("count").toInt(), 2 * 100000);
        QCOMPARE(cells.value("2300,1").toString(), QString::fromLatin1(lines.at(2299).mid(5)));
        QCOMPARE(cells.value("2901,1").toString(), "s");
    }
}

void TestWorkbookWriter::sheetLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("header");
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<int>("lastWidthColumn"); // 1-based, 0 for none

    QTest::newRow("no header line: row 0 empty, data from row 1")
        << QByteArray("a,b\nc,d\n") << false << Cells{{"1,0", "a"}, {"1,1", "b"}, {"2,0", "c"}, {"2,1", "d"}} << 2;
    QTest::newRow("four headings over two-field lines: widths on columns 0 to 3")
        << QByteArray("h1,h2,h3,h4\na,b\nc,d\n") << true
        << Cells{{"0,0", "h1"}, {"0,1", "h2"}, {"0,2", "h3"}, {"0,3", "h4"},
                 {"1,0", "a"}, {"1,1", "b"}, {"2,0", "c"}, {"2,1", "d"}}
        << 4;
    QTest::newRow("two headings and a five-field line: widths on columns 0 to 4")
        << QByteArray("h1,h2\n1,2,3,4,5\n") << true
        << Cells{{"0,0", "h1"}, {"0,1", "h2"}, {"1,0", "1"}, {"1,1", "2"}, {"1,2", "3"}, {"1,3", "4"}, {"1,4", "5"}}
        << 5;
    QTest::newRow("a shorter line leaves the cells to its right empty")
        << QByteArray("a,b,c\nd\n") << false << Cells{{"1,0", "a"}, {"1,1", "b"}, {"1,2", "c"}, {"2,0", "d"}} << 3;
    QTest::newRow("header line without data lines")
        << QByteArray("h1,h2,h3\n") << true << Cells{{"0,0", "h1"}, {"0,1", "h2"}, {"0,2", "h3"}} << 3;
    // A line holding just a space gives no cell either, so the sheet stays empty and the writer
    // has no column to set a width for.
    QTest::newRow("no header and no data line: empty sheet, no widths") << QByteArray("\n \n") << false << Cells{} << 0;
}

void TestWorkbookWriter::sheetLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(Cells, cells);
    QFETCH(int, lastWidthColumn);

    WorkbookWriter::Report report;
    const QJsonObject book = readBack(exportBytes(bytes, header, &report));
    QVERIFY(report.IsEmpty());
    QCOMPARE(book.value("zoom").toInt(), 125);
    // The whole maps are compared, so a cell too many fails as well as a missing or wrong one.
    QCOMPARE(values(book), cells);
    const QJsonArray cols = book.value("cols").toArray();
    if (lastWidthColumn == 0) {
        QVERIFY(cols.isEmpty());
        return;
    }
    // One range has to cover all the columns; the sheet XML counts them from 1, so four headings
    // give min 1 and max 4.
    QCOMPARE(cols.size(), 1);
    QCOMPARE(cols.at(0).toArray().at(0).toInt(), 1);
    QCOMPARE(cols.at(0).toArray().at(1).toInt(), lastWidthColumn);
    QCOMPARE(cols.at(0).toArray().at(2).toDouble(), kStoredWidth);
}

void TestWorkbookWriter::formatsAndTextCells()
{
    const QJsonObject book = readBack(exportBytes(
        "h1,h2,h3\n007,=1+1,\"two\r\nlines\"\n, padded ,TRUE\n1.5,2024-01-31,-3\n", true));
    QCOMPARE(book.value("sheets").toArray(), QJsonArray{"Sheet1"});
    QCOMPARE(book.value("zoom").toInt(), 125);

    const QJsonObject cells = book.value("cells").toObject();
    for (int k = 0; k < 3; ++k) {
        // The positions follow the list the script prints per cell: 0 value, 1 type, 2 bold, 3
        // fill colour, 4 horizontal and 5 vertical alignment, 6 wrap.
        const QJsonArray heading = cells.value(QStringLiteral("0,%1").arg(k)).toArray();
        QVERIFY2(heading.at(2).toBool(), "heading bold");
        // openpyxl gives colours as alpha, red, green, blue; the first FF is the alpha before the
        // background FFFFD2.
        QCOMPARE(heading.at(3).toString(), "FFFFFFD2");
        QCOMPARE(heading.at(4).toString(), "center");
        QVERIFY(!heading.at(6).toBool());
    }

    // The line break inside the quoted field was CR LF in the file and is a single LF in the cell.
    // The spaces around "padded" have to survive, too.
    const Cells texts{{"1,0", "007"}, {"1,1", "=1+1"}, {"1,2", "two\nlines"}, {"2,1", " padded "},
                      {"2,2", "TRUE"}, {"3,0", "1.5"}, {"3,1", "2024-01-31"}, {"3,2", "-3"}};
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        const QJsonArray cell = cells.value(it.key()).toArray();
        QCOMPARE(cell.at(0).toString(), it.value());
        QCOMPARE(cell.at(1).toString(), "s"); // text, never a number, date, formula or boolean
        QVERIFY(!cell.at(2).toBool());
        QCOMPARE(cell.at(3).toString(), "");
        QCOMPARE(cell.at(5).toString(), "center");
        QVERIFY2(cell.at(6).toBool(), "data cells wrap");
    }
    // The empty field is still a cell in the data format.
    const QJsonArray empty = cells.value("2,0").toArray();
    // Null is not the same as absent: for a missing cell at(0) would be undefined and isNull
    // false, so this line also proves that the cell exists.
    QVERIFY(empty.at(0).isNull());
    QVERIFY(empty.at(6).toBool());
}

void TestWorkbookWriter::longFieldsAreCut_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("stored");

    QTest::newRow("40,000 characters cut to 32,767") << QString(40000, u'x') << QString(32767, u'x');
    QTest::newRow("32,767 characters kept whole") << QString(32767, u'y') << QString(32767, u'y');
    QTest::newRow("two-byte characters count once") << QString(40000, u'\u00e9') << QString(32767, u'\u00e9');
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 16,383 emoji take 32,766 units. One more would need 32,768, and half of it would be an
    // unpaired surrogate, so one unit stays free.
    QTest::newRow("characters outside the BMP count twice and are never split")
        << emoji.repeated(20000) << emoji.repeated(16383);
}

void TestWorkbookWriter::longFieldsAreCut()
{
    QFETCH(QString, field);
    QFETCH(QString, stored);

    WorkbookWriter::Report report;
    const QJsonObject book = readBack(exportBytes("a," + field.toUtf8() + ",b\nc,d\n", false, &report));
    const Cells cells = values(book);
    // The sizes go first, so a cut at the wrong place is reported as two numbers before the long
    // texts are compared.
    QCOMPARE(cells.value("1,1").size(), stored.size());
    QCOMPARE(cells.value("1,1"), stored);
    QCOMPARE(cells.value("1,2"), "b");
    QCOMPARE(cells.value("2,1"), "d");
    const bool cut = field != stored;
    // The count is of cells, not of lost characters, and it is 0 for the row whose field just
    // fits.
    QCOMPARE(report.cutCells.number, cut ? 1 : 0);
    QCOMPARE(report.IsEmpty(), !cut);
    if (cut)
        QVERIFY2(report.Text().contains("cell B2"), qPrintable(report.Text()));
}

void TestWorkbookWriter::lineWiderThanSheet()
{
    QByteArray wide;
    for (int j = 0; j <= 16384; ++j)
        wide += (j ? "," : "") + QByteArray::number(j);
    WorkbookWriter::Report report;
    const QJsonObject book = readBack(exportBytes(wide + "\nx,y\n", false, &report));

    QCOMPARE(report.columnsPastEnd.number, 1);
    QCOMPARE(report.columnsPastEnd.firstRow, 1);
    QCOMPARE(report.columnsPastEnd.firstColumn, 16384);
    // Position 1, 16384 written as a reference: the last column, index 16383, is XFD, so the first
    // one left out is XFE, and row 1 is shown as 2.
    QVERIFY2(report.Text().contains("cell XFE2"), qPrintable(report.Text()));
    const Cells cells = values(book);
    // The wide line fills all 16,384 columns and the short one adds two cells.
    QCOMPARE(cells.size(), 16384 + 2);
    QCOMPARE(cells.value("1,16383"), "16383");
    QCOMPARE(cells.value("2,1"), "y");
    const QJsonArray cols = book.value("cols").toArray();
    QCOMPARE(cols.at(0).toArray().at(1).toInt(), 16384);
}

void TestWorkbookWriter::linesBeyondLastRow()
{
    // Data starts in row 1, so the last row takes data line 1,048,574 and two lines are left.
    QByteArray bytes;
    bytes.reserve(4 * 1048600);
    for (int i = 0; i < 1048577; ++i)
        bytes += "r\n";
    bytes += "last\n";
    WorkbookWriter::Report report;
    const QString out = exportBytes(bytes, false, &report);
    QCOMPARE(report.rowsPastEnd.number, 3);
    QCOMPARE(report.rowsPastEnd.firstRow, 1048576);
    QVERIFY2(report.Text().contains("3 line(s) beyond row 1,048,576"), qPrintable(report.Text()));
    QCOMPARE(report.columnsPastEnd.number + report.cutCells.number + report.refusedCells.number, 0);

    QProcess unzip;
    // The entry is printed raw, as openpyxl would need minutes for this many cells and the exact
    // bytes at both ends matter here.
    unzip.start("/usr/bin/unzip", {"-p", out, "xl/worksheets/sheet1.xml"});
    QVERIFY(unzip.waitForFinished(60000));
    const QByteArray sheet = unzip.readAllStandardOutput();
    // The range starts at A2 because the heading row holds no cell without a header line.
    QVERIFY(sheet.contains("<dimension ref=\"A2:A1048576\"/>"));
    // The last stored text is "r" and not "last", and the sheet is closed properly although the
    // lines were cut off.
    QVERIFY(sheet.endsWith(QByteArray("<row r=\"1048576\"><c r=\"A1048576\" s=\"2\" t=\"inlineStr\"><is><t>r</t></is></c></row>"
                                      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                                      "header=\"0.3\" footer=\"0.3\"/></worksheet>")));
}

void TestWorkbookWriter::charactersXmlCannotHold()
{
    // Each field must come back exactly from a reader that decodes the format's escapes.
    const QList<QByteArray> fields{
        QByteArray("a\x01" "b\x1f" "c\x0b"), QByteArray("nul\0inside", 10), QByteArray("\0", 1),
        QByteArray("_x0041_ looks like an escape"), QByteArray("non\xEF\xBF\xBE" "char\xEF\xBF\xBF"),
        QByteArray("tab\tand <tag> & \"quotes\"")};
    QByteArray line;
    for (const QByteArray &f : fields)
        line += (line.isEmpty() ? "" : "|") + f;
    tqCSVIn reader;
    reader.setDelimiter("|");
    load(reader, line + "\n", false);
    const QString out = dir.filePath("control.xlsx");
    QVERIFY(WorkbookWriter::Write(reader, out).IsEmpty());

    const QJsonObject book = readBack(out);
    QVERIFY2(!book.isEmpty(), "openpyxl could not read the workbook");
    const Cells cells = values(book);
    // Decoding once must restore the field. The text "_x0041_ looks like an escape" tests the
    // other direction: without its underscore escaped it would come back as "A looks like an
    // escape".
    for (int j = 0; j < fields.size(); ++j)
        QCOMPARE(decodeEscapes(cells.value(QStringLiteral("1,%1").arg(j))), QString::fromUtf8(fields[j]));
    QVERIFY(book.value("xml").toString().contains("nul_x0000_inside"));
}

void TestWorkbookWriter::bytesThatAreNotUtf8()
{
    // A UTF-8 byte-order mark lets the reader hand bytes through unchecked; the workbook must
    // still hold only UTF-8, or it does not open.
    tqCSVIn reader;
    load(reader, "\xEF\xBB\xBFok,bad\xFF\xC0" "end\n", false);
    std::vector<std::string_view> fields;
    std::string scratch;
    // The reader is asked first what it hands over, because the expectation depends on it: if it
    // delivers valid UTF-8 itself, the writer has nothing to repair and its report must be empty.
    reader.FieldsUtf8(0, fields, scratch);
    const QByteArray field(fields.at(1).data(), static_cast<qsizetype>(fields.at(1).size()));
    // Decoding replaces invalid bytes with U+FFFD, so encoding the result again differs from the
    // original exactly when something was invalid.
    const bool invalid = QString::fromUtf8(field).toUtf8() != field;

    const QString out = dir.filePath("notutf8.xlsx");
    const WorkbookWriter::Report report = WorkbookWriter::Write(reader, out);
    const Cells cells = values(readBack(out));
    QCOMPARE(cells.value("1,0"), "ok");
    if (!invalid) {
        QVERIFY(report.IsEmpty());
        return;
    }
    QCOMPARE(cells.value("1,1"), QString::fromUtf8("bad\xEF\xBF\xBD\xEF\xBF\xBD" "end"));
    // Two bytes were replaced but one cell is counted, as the report counts cells.
    QCOMPARE(report.repairedCells.number, 1);
    QVERIFY(report.Text().contains("cell B2"));
}

void TestWorkbookWriter::zip64SwitchTakesEffect_data()
{
    QTest::addColumn<qint64>("threshold");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("entryZip64");

    // The small parts end near 2,800 bytes: the sheet's offset stays below 3,000.
    QByteArray badlyCompressed;
    for (int i = 0; i < 300; ++i)
        badlyCompressed += "a," + QByteArray::number(i * 2654435761u, 36) + "\n";
    QByteArray wellCompressed;
    for (int i = 0; i < 5000; ++i)
        wellCompressed += "a,same text\n";
    QTest::newRow("nothing reaches the threshold") << qint64(0xFFFFFFFFLL) << QByteArray("a,b\n") << false;
    QTest::newRow("every size and offset") << qint64(0) << QByteArray("a,b\n") << true;
    // The script looks at the local headers alone, and there nothing reaches 3,500, so false is
    // expected although the directory's offset does. That the archive is still readable is shown
    // by unzip and openpyxl.
    QTest::newRow("only the central directory's offset") << qint64(3500) << QByteArray("a,b\n") << false;
    QTest::newRow("the sheet's two sizes, not its offset") << qint64(3000) << badlyCompressed << true;
    // Repeated lines make a sheet whose uncompressed size passes the threshold while its
    // compressed size stays far below, so one size alone has to be enough for the switch.
    QTest::newRow("the sheet's uncompressed size alone") << qint64(500000) << wellCompressed << true;
}

void TestWorkbookWriter::zip64SwitchTakesEffect()
{
    QFETCH(qint64, threshold);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, entryZip64);

    const QString out = exportBytes(bytes, false, nullptr, {.zip64Threshold = threshold});

    QCOMPARE(unzipTest(out), QString());
    const QJsonObject book = readBack(out);
    QCOMPARE(book.value("zip64").toBool(), entryZip64);
    // The CRC and sizes in front of an entry must equal those in the directory, whichever of the
    // two places holds the 32-bit or the 64-bit form.
    QVERIFY(book.value("headersAgree").toBool());
    const QList<QByteArray> lines = bytes.split('\n');
    const Cells cells = values(book);
    QCOMPARE(cells.size(), 2 * (lines.size() - 1));
    // The input ends with a line break, so split adds an empty last element. For "a,b\n" there are
    // two elements: the last data row is 1, its line is element 0, and mid(2) drops "a," to leave
    // "b".
    QCOMPARE(cells.value(QStringLiteral("%1,1").arg(lines.size() - 1)), QString::fromLatin1(lines.at(lines.size() - 2).mid(2)));
}

void TestWorkbookWriter::destinationKeptAsChosen()
{
    QTemporaryDir folder;
    tqCSVIn reader;
    load(reader, "a,b\n", false);

    // No extension is added, and nothing but the workbook is left in the folder.
    const QString plain = folder.filePath("plain name");
    WorkbookWriter::Write(reader, plain);
    QCOMPARE(filesIn(folder.path()), QStringList{"plain name"});
    const QString readable = dir.filePath("plain-copy.xlsx"); // openpyxl goes by the extension
    QVERIFY(QFile::copy(plain, readable));
    QCOMPARE(values(readBack(readable)).value("1,1"), "b");

    // An existing file is replaced and keeps its mode.
    const QString existing = folder.filePath("existing.xlsx");
    QFile old(existing);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // A mode unlikely to result from a usual umask, so finding it afterwards shows that it was
    // taken over from the old file.
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0640) == 0);
    WorkbookWriter::Write(reader, existing);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(existing).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0640u);
    QCOMPARE(values(readBack(existing)).value("1,0"), "a");

    // Through a symbolic link the link stays and its target gets the workbook.
    const QString link = folder.filePath("link.xlsx");
    QVERIFY(QFile::link(existing, link));
    // New content for the same reader, so that reading "c" from the target proves this export
    // arrived there and not the one before.
    load(reader, "c,d\n", false);
    WorkbookWriter::Write(reader, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(values(readBack(existing)).value("1,0"), "c");
    QCOMPARE(filesIn(folder.path()), (QStringList{"existing.xlsx", "link.xlsx", "plain name"}));

    // A link whose target does not exist yet is followed as well: the target gets the workbook.
    const QString dangling = folder.filePath("dangling.xlsx");
    const QString target = folder.filePath("new target.xlsx");
    // The link is made while its target is missing; the export has to create the file at the
    // target's path and leave the link in place.
    QVERIFY(QFile::link(target, dangling));
    WorkbookWriter::Write(reader, dangling);
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(values(readBack(target)).value("1,1"), "d");
    QCOMPARE(filesIn(folder.path()), (QStringList{"dangling.xlsx", "existing.xlsx", "link.xlsx", "new target.xlsx", "plain name"}));

    // The temporary file beside a name at the file system's length limit still fits.
    QTemporaryDir other;
    // 255 bytes is the longest file name on common Linux file systems, so a temporary name made by
    // adding to this one would be refused.
    const QString longest = other.filePath(QString(255, u'n'));
    WorkbookWriter::Write(reader, longest);
    QCOMPARE(filesIn(other.path()), QStringList{QString(255, u'n')});
}

void TestWorkbookWriter::unwritableDestination_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder does not exist") << "missing/out.xlsx" << false << "No such file or directory";
    QTest::newRow("parent is a file") << "file.txt/out.xlsx" << false << "Not a directory";
    QTest::newRow("destination is a folder") << "sub" << false << "Is a directory";
    // This row and the next need the unprivileged user, because root may write regardless of the
    // permission bits.
    QTest::newRow("folder without write permission") << "readonly/out.xlsx" << true << "Permission denied";
    // Replacing a file by renaming needs write permission on the folder alone, so the system would
    // allow it here. The refusal has to come from the writer looking at the file itself.
    QTest::newRow("read-only file in a writable folder") << "writable/old.xlsx" << true << "Permission denied";
    // Opening a pipe for writing can block until somebody reads from it, and a rename would
    // replace it with a regular file. It has to be left as it is.
    QTest::newRow("destination is a named pipe") << "writable/pipe" << false << "not an ordinary file";
}

void TestWorkbookWriter::unwritableDestination()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, unprivileged);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    // QTemporaryDir makes a folder for its owner only; without this the unprivileged child could
    // not even enter it, and the rows would fail for the wrong reason.
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    QFile file(folder.filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(folder.path()).mkdir("sub"));
    QVERIFY(QDir(folder.path()).mkdir("readonly"));
    QVERIFY(::chmod(QFile::encodeName(folder.filePath("readonly")).constData(), 0555) == 0);
    ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);
    QVERIFY(QDir(folder.path()).mkdir("writable"));
    // Open to everybody, so that the row with old.xlsx depends on the mode of the file and not on
    // that of the folder.
    QVERIFY(::chmod(QFile::encodeName(folder.filePath("writable")).constData(), 0777) == 0);
    QFile old(folder.filePath("writable/old.xlsx"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(::chmod(QFile::encodeName(old.fileName()).constData(), 0444) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath("writable/pipe")).constData(), 0666) == 0);

    tqCSVIn reader;
    load(reader, "a,b\n", false);
    const QString destination = folder.filePath(relativePath);
    const ChildOutcome outcome =
        exportInChild([&](const WorkbookWriter::Options &options) { WorkbookWriter::Write(reader, destination, options); },
                      unprivileged, 0);

    QVERIFY2(outcome.threw, "the export reported success");
    // The user has to learn both which file and why, so the path and the system's reason must be
    // in the message.
    QVERIFY2(outcome.message.contains(destination) && outcome.message.contains(reason), qPrintable(outcome.message));
    QCOMPARE(filesIn(folder.path()), QStringList{"file.txt"});
    QVERIFY(filesIn(folder.filePath("sub")).isEmpty());
    QVERIFY(filesIn(folder.filePath("readonly")).isEmpty());
    // The pipe is not in the list because filesIn leaves out special files; a left-over temporary
    // file would be.
    QCOMPARE(filesIn(folder.filePath("writable")), QStringList{"old.xlsx"});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "old");
}

void TestWorkbookWriter::fullDiskKeepsExistingFile_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("existing");

    QTest::newRow("disk full while rows are stored, old file kept") << 20000 << 256 * 1024 << true;
    QTest::newRow("disk full while rows are stored, no file left") << 20000 << 256 * 1024 << false;
    QTest::newRow("disk full while the archive is written, old file kept") << 3 << 4096 << true;
    // Below 0: that many bytes under the size of the finished workbook, so only the last write
    // (the archive's directory) fails.
    QTest::newRow("disk full at the archive's last write, old file kept") << 20000 << -50 << true;
}

void TestWorkbookWriter::fullDiskKeepsExistingFile()
{
    QFETCH(int, lines);
    QFETCH(int, limit);
    QFETCH(bool, existing);

    QByteArray bytes;
    for (int i = 0; i < lines; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"quoted, " + QByteArray::number(i * 7919) + "\",x\n";
    tqCSVIn reader;
    load(reader, bytes, false);

    QTemporaryDir folder;
    const QString destination = folder.filePath("keep.xlsx");
    // A trial export measures the finished size: at 400,000 bytes, -50 would become a limit of
    // 399,950. This relies on the child's export coming out at the same size. The trial file is
    // removed so that the folder checks below see just the destination.
    if (limit < 0) {
        const QString reference = folder.filePath("reference.xlsx");
        WorkbookWriter::Write(reader, reference);
        limit += static_cast<int>(QFileInfo(reference).size());
        QVERIFY(limit > 0);
        QVERIFY(QFile::remove(reference));
    }
    if (existing) {
        // The block closes the file and so writes out its buffer before the fork; the child must
        // find the old content on disk.
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous workbook");
    }
    const ChildOutcome outcome =
        exportInChild([&](const WorkbookWriter::Options &options) { WorkbookWriter::Write(reader, destination, options); },
                      false, static_cast<rlim_t>(limit));

    QVERIFY2(outcome.threw, "the export reported success");
    // The text the system has for EFBIG, the error of a write past the size limit set in the
    // child.
    QVERIFY2(outcome.message.contains(destination) && outcome.message.contains("File too large"),
             qPrintable(outcome.message));
    if (existing) {
        QCOMPARE(filesIn(folder.path()), QStringList{"keep.xlsx"});
        QFile old(destination);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), "previous workbook");
    } else {
        QVERIFY(filesIn(folder.path()).isEmpty());
    }
}

void TestWorkbookWriter::writeErrorStopsTheWorkers_data()
{
    QTest::addColumn<bool>("fullDisk"); // else the folder is removed
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("small file system fills up, unnamed file") << true << true << "No space left on device";
    QTest::newRow("small file system fills up, named file") << true << false << "No space left on device";
    QTest::newRow("folder removed during the write, unnamed file") << false << true << "No such file or directory";
    QTest::newRow("folder removed during the write, named file") << false << false << "No such file or directory";
}

void TestWorkbookWriter::writeErrorStopsTheWorkers()
{
    QFETCH(bool, fullDisk);
    QFETCH(bool, unnamed);
    QFETCH(QString, reason);

    QByteArray bytes;
    const int lines = 300000;
    for (int i = 0; i < lines; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"quoted, " + QByteArray::number(i * 2654435761u, 36) + "\",x\n";
    tqCSVIn reader;
    load(reader, bytes, false);

    QTemporaryDir parent;
    const QString folder = parent.filePath("target");
    QVERIFY(QDir().mkdir(folder));
    // Unmounts on every way out, including a failed QVERIFY, which returns from the function. It
    // is declared after parent and therefore destroyed before it, so the folder is free again when
    // QTemporaryDir deletes it. The path stays empty until the mount has worked.
    struct Unmount
    {
        QByteArray path;
        ~Unmount()
        {
            if (!path.isEmpty())
                ::umount2(path.constData(), MNT_DETACH);
        }
    } unmount;
    if (fullDisk) {
        const QByteArray path = QFile::encodeName(folder);
        if (::mount("tolvaro-test", path.constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
            QSKIP("mounting a small tmpfs needs root");
        unmount.path = path;
    }
    const QString destination = QDir(folder).filePath("keep.xlsx");
    // Written after the mount, as a file put into the folder earlier would be hidden by the new
    // file system.
    TestFiles::Write(destination, "previous workbook");

    // Row -1 is not read, so the hook stays silent when the disk fills up by itself. Otherwise the
    // folder disappears when row 20,000 is read, while later rows are still to come.
    WatchedRows rows(reader, fullDisk ? -1 : 20000, [&] { std::filesystem::remove_all(QFile::encodeName(folder).toStdString()); });
    QString message;
    try {
        WorkbookWriter::Write(rows, false, {}, destination, {.threads = 2, .unnamedFile = unnamed});
    } catch (const IOException &e) {
        // The message stays empty if nothing was thrown, and the check below then fails.
        message = e.Message();
    }

    QVERIFY2(message.contains(destination) && message.contains(reason), qPrintable(message));
    // The workers stopped with the writing: only the lines of the pieces in flight were read on.
    QVERIFY2(rows.Reads() < lines / 2, qPrintable(QString::number(rows.Reads())));
    if (fullDisk) {
        // Checked while the small file system is still mounted; unmount takes it away at the end
        // of the function.
        QCOMPARE(filesIn(folder), QStringList{"keep.xlsx"});
        QCOMPARE(TestFiles::Read(destination), "previous workbook");
    } else {
        // The writer must not have created the folder again to save its result.
        QVERIFY(!QFileInfo::exists(folder));
    }
}

void TestWorkbookWriter::killedExportLeavesNothing()
{
    QTemporaryDir folder;
    // Opens an unnamed file in the very folder that is used below, as support for O_TMPFILE
    // depends on the file system.
    const int probe = ::open(QFile::encodeName(folder.path()).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0)
        QSKIP("this file system has no unnamed files");
    ::close(probe);
    QByteArray bytes;
    for (int i = 0; i < 400000; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"" + QByteArray::number(i * 2654435761u, 36) + "\",x,y,z\n";
    const QString csv = writeCsv(bytes);
    const QString destination = folder.filePath("killed.xlsx");

    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        tqCSVIn reader;
        reader.setInFile(csv);
        // Sent after the reader has been given its file and right before the export, so the
        // parent's waiting time does not include the start of the process. The result is looked at
        // only in the exit code.
        const ssize_t w = ::write(fds[1], "go", 2);
        WorkbookWriter::Write(reader, destination, afterFork());
        ::_exit(w == 2 ? 0 : 1);
    }
    ::close(fds[1]);
    char go[2];
    // A child that died before it got this far closes the pipe, and the read returns 0 instead of
    // blocking.
    QCOMPARE(::read(fds[0], go, 2), ssize_t(2));
    ::close(fds[0]);
    QTest::qSleep(40); // well inside the writing of the sheet
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without this check an export that had finished, or failed on its own, could be mistaken for
    // one that was interrupted.
    QVERIFY2(WIFSIGNALED(status), "the export ended before it was killed; the test needs a larger file");
    // SIGKILL leaves the process no chance to clean up, so an empty folder shows that the
    // unfinished workbook had no name there; the system frees such a file when its last descriptor
    // closes.
    QVERIFY2(filesIn(folder.path()).isEmpty(), qPrintable(filesIn(folder.path()).join(", ")));
}

void TestWorkbookWriter::readByLibreOffice_data()
{
    QTest::addColumn<QByteArray>("source");

    QTest::newRow("headings, quotes and a formula-like text")
        << QByteArray("h1,h2\n007,\"with, comma\"\n=1+1,plain\n");
    // Far more lines than one piece takes, written by several workers.
    QByteArray many = "a,b,c\n";
    for (int i = 0; i < 200000; ++i)
        many += "r" + QByteArray::number(i) + ",\"q, " + QByteArray::number(i) + "\"," + QByteArray::number(i * 7) +
                "x\n";
    QTest::newRow("many pieces") << many;
}

void TestWorkbookWriter::readByLibreOffice()
{
    QFETCH(QByteArray, source);
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed (scripts/test installs it)");
    const QString out = exportBytes(source, true, nullptr, {.threads = 4});
    // Equality needs a source written the way LibreOffice writes CSV, with quotes just around the
    // fields that contain a comma. Trimming removes the line break at the end.
    QCOMPARE(convertedByLibreOffice(soffice, out).trimmed(), source.trimmed());
}

// The longest functions run as parts of their own beside the rest (see tests/CMakeLists.txt).
int main(int argc, char *argv[])
{
    // The names are plain strings that have to match the slots above, so renaming a test function
    // means changing it here, too.
    return TestParts::run<TestWorkbookWriter>(argc, argv,
                                              {{"longLinesBetweenTheSampledOnes"},
                                               {"matchesReferenceWriter"},
                                               {"readByLibreOffice", "compressorsAndThreadsGiveTheSameSheet"}});
}
#include "tst_workbookwriter.moc"
