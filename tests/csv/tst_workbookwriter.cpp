// The workbook writer, checked by reading the workbooks back with openpyxl and the sheet XML:
// layout and widths, formats, text cells, what does not fit into a sheet, characters XML cannot
// hold, and failures that must leave the destination as it was.
#include "RuntimeException.h"
#include "TestFiles.h"
#include "WorkbookWriter.h"
#include "tqCSVIn.h"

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

#include <csignal>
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
// and whether the archive's entries carry zip64 extra fields.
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
    with open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset + 26)
            name_len, extra_len = struct.unpack("<HH", f.read(4))
            f.seek(name_len, 1)
            extra = f.read(extra_len)
            while len(extra) >= 4:
                tag, size = struct.unpack("<HH", extra[:4])
                zip64 = zip64 or tag == 1
                extra = extra[4 + size:]
    out.append({"sheets": wb.sheetnames, "zoom": ws.sheet_view.zoomScale, "cells": cells,
                "cols": cols, "xml": sheet, "zip64": zip64})
print(json.dumps(out))
)PY";

// The width the writer stores for 20.0 (it adds the cell padding).
constexpr double kStoredWidth = 20.7109375;

// What a reader of the format makes of "_xHHHH_" escapes.
QString decodeEscapes(const QString &text)
{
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

struct ChildOutcome
{
    bool threw = false;
    QString message;
};

// Runs an export in a child process, as the unprivileged user when asked (CI runs as root) and
// with a limit on file size that stands for a full disk.
ChildOutcome exportInChild(const std::function<void()> &work, bool unprivileged, rlim_t fileSizeLimit)
{
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (unprivileged && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        QByteArray answer = "OK";
        try {
            work();
        } catch (const RuntimeException &e) {
            answer = "ERR" + e.Message().toUtf8();
        }
        const ssize_t written = ::write(fds[1], answer.constData(), static_cast<size_t>(answer.size()));
        ::_exit(written == answer.size() ? 0 : 4);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fds[0], buf, sizeof buf)) > 0)
        answer.append(buf, r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("export child failed (status %d)", status);
    return {answer.startsWith("ERR"), QString::fromUtf8(answer.mid(3))};
}

} // namespace

class TestWorkbookWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int fileNumber = 0;

    QString writeCsv(const QByteArray &bytes)
    {
        return TestFiles::Write(dir.filePath(QStringLiteral("in%1.csv").arg(++fileNumber)), bytes);
    }

    void load(tqCSVIn &reader, const QByteArray &bytes, bool header)
    {
        reader.setFirstLineHeader(header);
        reader.setInFile(writeCsv(bytes));
    }

    // Exports bytes read as CSV into a fresh workbook and returns its path.
    QString exportBytes(const QByteArray &bytes, bool header, WorkbookWriter::Report *report = nullptr)
    {
        tqCSVIn reader;
        load(reader, bytes, header);
        const QString out = dir.filePath(QStringLiteral("out%1.xlsx").arg(++fileNumber));
        const WorkbookWriter::Report r = WorkbookWriter::Write(reader, out);
        if (report)
            *report = r;
        return out;
    }

    static QJsonArray readBack(const QStringList &paths)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(kReadBack)} + paths);
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            qWarning("%s", python.readAllStandardError().constData());
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }

    static QJsonObject readBack(const QString &path)
    {
        const QJsonArray all = readBack(QStringList{path});
        return all.isEmpty() ? QJsonObject() : all.first().toObject();
    }

    static Cells values(const QJsonObject &book)
    {
        Cells out;
        const QJsonObject cells = book.value(QStringLiteral("cells")).toObject();
        for (auto it = cells.begin(); it != cells.end(); ++it)
            out.insert(it.key(), it.value().toArray().at(0).toString());
        return out;
    }

    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void sheetLayout_data();
    void sheetLayout();
    void formatsAndTextCells();
    void longFieldsAreCut_data();
    void longFieldsAreCut();
    void lineWiderThanSheet();
    void linesBeyondLastRow();
    void charactersXmlCannotHold();
    void bytesThatAreNotUtf8();
    void zip64SwitchTakesEffect();
    void destinationKeptAsChosen();
    void unwritableDestination_data();
    void unwritableDestination();
    void fullDiskKeepsExistingFile_data();
    void fullDiskKeepsExistingFile();
    void readByLibreOffice();
};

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
    QCOMPARE(values(book), cells);
    const QJsonArray cols = book.value("cols").toArray();
    if (lastWidthColumn == 0) {
        QVERIFY(cols.isEmpty());
        return;
    }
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
        const QJsonArray heading = cells.value(QStringLiteral("0,%1").arg(k)).toArray();
        QVERIFY2(heading.at(2).toBool(), "heading bold");
        QCOMPARE(heading.at(3).toString(), "FFFFFFD2");
        QCOMPARE(heading.at(4).toString(), "center");
        QVERIFY(!heading.at(6).toBool());
    }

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
    QCOMPARE(cells.value("1,1").size(), stored.size());
    QCOMPARE(cells.value("1,1"), stored);
    QCOMPARE(cells.value("1,2"), "b");
    QCOMPARE(cells.value("2,1"), "d");
    const bool cut = field != stored;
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
    QVERIFY2(report.Text().contains("cell XFE2"), qPrintable(report.Text()));
    const Cells cells = values(book);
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
    unzip.start("/usr/bin/unzip", {"-p", out, "xl/worksheets/sheet1.xml"});
    QVERIFY(unzip.waitForFinished(60000));
    const QByteArray sheet = unzip.readAllStandardOutput();
    QVERIFY(sheet.contains("<dimension ref=\"A2:A1048576\"/>"));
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
    reader.FieldsUtf8(0, fields, scratch);
    const QByteArray field(fields.at(1).data(), static_cast<qsizetype>(fields.at(1).size()));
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
    QCOMPARE(report.repairedCells.number, 1);
    QVERIFY(report.Text().contains("cell B2"));
}

void TestWorkbookWriter::zip64SwitchTakesEffect()
{
    const QString small = exportBytes("a,b\n", false);
    WorkbookWriter::setZip64Threshold(0);
    const QString large = exportBytes("a,b\n", false);
    WorkbookWriter::setZip64Threshold(0xFFFFFFFFLL);

    const QJsonArray books = readBack({small, large});
    QCOMPARE(books.size(), 2);
    QCOMPARE(books.at(0).toObject().value("zip64").toBool(), false);
    QCOMPARE(books.at(1).toObject().value("zip64").toBool(), true);
    QCOMPARE(values(books.at(1).toObject()), (Cells{{"1,0", "a"}, {"1,1", "b"}}));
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
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0640) == 0);
    WorkbookWriter::Write(reader, existing);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(existing).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0640u);
    QCOMPARE(values(readBack(existing)).value("1,0"), "a");

    // Through a symbolic link the link stays and its target gets the workbook.
    const QString link = folder.filePath("link.xlsx");
    QVERIFY(QFile::link(existing, link));
    load(reader, "c,d\n", false);
    WorkbookWriter::Write(reader, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(values(readBack(existing)).value("1,0"), "c");
    QCOMPARE(filesIn(folder.path()), (QStringList{"existing.xlsx", "link.xlsx", "plain name"}));

    // The temporary file beside a name at the file system's length limit still fits.
    QTemporaryDir other;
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
    QTest::newRow("folder without write permission") << "readonly/out.xlsx" << true << "Permission denied";
    QTest::newRow("read-only file in a writable folder") << "writable/old.xlsx" << true << "Permission denied";
    QTest::newRow("destination is a named pipe") << "writable/pipe" << false << "not an ordinary file";
}

void TestWorkbookWriter::unwritableDestination()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, unprivileged);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    QFile file(folder.filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(folder.path()).mkdir("sub"));
    QVERIFY(QDir(folder.path()).mkdir("readonly"));
    QVERIFY(::chmod(QFile::encodeName(folder.filePath("readonly")).constData(), 0555) == 0);
    ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);
    QVERIFY(QDir(folder.path()).mkdir("writable"));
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
        exportInChild([&] { WorkbookWriter::Write(reader, destination); }, unprivileged, 0);

    QVERIFY2(outcome.threw, "the export reported success");
    QVERIFY2(outcome.message.contains(destination) && outcome.message.contains(reason), qPrintable(outcome.message));
    QCOMPARE(filesIn(folder.path()), QStringList{"file.txt"});
    QVERIFY(filesIn(folder.filePath("sub")).isEmpty());
    QVERIFY(filesIn(folder.filePath("readonly")).isEmpty());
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
    if (limit < 0) {
        const QString reference = folder.filePath("reference.xlsx");
        WorkbookWriter::Write(reader, reference);
        limit += static_cast<int>(QFileInfo(reference).size());
        QVERIFY(limit > 0);
        QVERIFY(QFile::remove(reference));
    }
    if (existing) {
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous workbook");
    }
    const ChildOutcome outcome =
        exportInChild([&] { WorkbookWriter::Write(reader, destination); }, false, static_cast<rlim_t>(limit));

    QVERIFY2(outcome.threw, "the export reported success");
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

void TestWorkbookWriter::readByLibreOffice()
{
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed");
    const QByteArray source = "h1,h2\n007,\"with, comma\"\n=1+1,plain\n";
    const QString out = exportBytes(source, true);
    QTemporaryDir converted;
    // A profile of its own: nothing is written into the home folder, and an office program already
    // running for the user is not handed the conversion.
    QTemporaryDir profile;
    QProcess office;
    office.start(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(profile.path()).toString(), "--headless",
                           "--convert-to", "csv", "--outdir", converted.path(), out});
    QVERIFY(office.waitForFinished(120000));
    QFile csv(QDir(converted.path()).filePath(QFileInfo(out).completeBaseName() + ".csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll().replace("\r\n", "\n").trimmed(), source.trimmed());
}

QTEST_GUILESS_MAIN(TestWorkbookWriter)
#include "tst_workbookwriter.moc"
