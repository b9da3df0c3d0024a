// The sheet's layout and limits: where headings and data go, the zoom and the column widths,
// lines wider than a sheet or beyond its last row, and the workbook as LibreOffice reads it.
#include "WorkbookTestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

namespace {

// The width the writer stores for 20.0 (it adds the cell padding).
constexpr double kStoredWidth = 20.7109375;

// Converts a workbook to CSV with LibreOffice's calc and returns the text ("" when it could not).
QByteArray convertedByLibreOffice(const QString &soffice, const QString &workbook)
{
    QTemporaryDir converted;
    // A profile of its own: nothing is written into the home folder, and an office program already
    // running for the user is not handed the conversion.
    QTemporaryDir profile;
    // Declared after both folders, so it is destroyed first: after a timeout its destructor kills
    // the process before the folders it works in are removed.
    QProcess office;
    office.start(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(profile.path()).toString(), "--headless",
                           "--convert-to", "csv", "--outdir", converted.path(), workbook});
    // False when the program could not be started as well as after four minutes; both end in the
    // empty result.
    if (!office.waitForFinished(240000))
        return {};
    // The converted file takes the workbook's name up to its last dot, so out.xlsx becomes
    // out.csv. The exit code is not looked at: a failed conversion shows as a file that cannot be
    // opened.
    QFile csv(QDir(converted.path()).filePath(QFileInfo(workbook).completeBaseName() + ".csv"));
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    return csv.readAll().replace("\r\n", "\n");
}

} // namespace

// Each test exports CSV bytes through the fixture and checks the result by another route: readBack
// for cells and widths, unzip for the sheet's raw XML, LibreOffice for a full round trip.
class TestWorkbookLayout : public WorkbookFixture
{
    Q_OBJECT

private slots:
    void sheetLayout_data();
    void sheetLayout();
    void lineWiderThanSheet();
    void linesBeyondLastRow();
    void readByLibreOffice_data();
    void readByLibreOffice();
};

// Cell keys are "row,column" counted from 0, so "1,0" is A2. Row 0 is kept for headings even when
// there are none.
void TestWorkbookLayout::sheetLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("header");
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<int>("lastWidthColumn"); // 1-based, 0 for none

    QTest::newRow("no header line: row 0 empty, data from row 1")
        << QByteArray("a,b\nc,d\n") << false << Cells{{"1,0", "a"}, {"1,1", "b"}, {"2,0", "c"}, {"2,1", "d"}} << 2;
    // The widths reach as far as the wider of headings and data: 4 headings over 2 fields give 4
    // here, 2 headings over 5 fields give 5 in the next case.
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
    // An empty line and one holding a single space both count as no data.
    QTest::newRow("no header and no data line: empty sheet, no widths") << QByteArray("\n \n") << false << Cells{} << 0;
}

void TestWorkbookLayout::sheetLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(Cells, cells);
    QFETCH(int, lastWidthColumn);

    WorkbookWriter::Report report;
    const QJsonObject book = readBack(exportBytes(bytes, header, &report));
    QVERIFY(report.IsEmpty());
    QCOMPARE(book.value("zoom").toInt(), 125);
    // Whole maps are compared, so a cell too many fails just as a missing or misplaced one does.
    QCOMPARE(values(book), cells);
    const QJsonArray cols = book.value("cols").toArray();
    if (lastWidthColumn == 0) {
        QVERIFY(cols.isEmpty());
        return;
    }
    // One entry covers all the columns: first column, last column (both from 1) and width.
    QCOMPARE(cols.size(), 1);
    QCOMPARE(cols.at(0).toArray().at(0).toInt(), 1);
    QCOMPARE(cols.at(0).toArray().at(1).toInt(), lastWidthColumn);
    QCOMPARE(cols.at(0).toArray().at(2).toDouble(), kStoredWidth);
}

void TestWorkbookLayout::lineWiderThanSheet()
{
    QByteArray wide;
    // The bound is inclusive: 16,385 fields, numbered 0 to 16384, one more than a sheet has
    // columns.
    for (int j = 0; j <= 16384; ++j)
        wide += (j ? "," : "") + QByteArray::number(j);
    WorkbookWriter::Report report;
    const QJsonObject book = readBack(exportBytes(wide + "\nx,y\n", false, &report));

    QCOMPARE(report.columnsPastEnd.number, 1);
    QCOMPARE(report.columnsPastEnd.firstRow, 1);
    QCOMPARE(report.columnsPastEnd.firstColumn, 16384);
    // The report's numbers count from 0, its text names cells as a spreadsheet does: row 1, column
    // 16384 is XFE2, just right of the last column, XFD.
    QVERIFY2(report.Text().contains("cell XFE2"), qPrintable(report.Text()));
    const Cells cells = values(book);
    // 16,384 cells of the wide line plus x and y: the line is cut at the sheet's edge and the next
    // one is still written whole.
    QCOMPARE(cells.size(), 16384 + 2);
    QCOMPARE(cells.value("1,16383"), "16383");
    QCOMPARE(cells.value("2,1"), "y");
    const QJsonArray cols = book.value("cols").toArray();
    QCOMPARE(cols.at(0).toArray().at(1).toInt(), 16384);
}

void TestWorkbookLayout::linesBeyondLastRow()
{
    // Data starts in row 1, so the last row takes data line 1,048,574 and two lines are left.
    QByteArray bytes;
    bytes.reserve(4 * 1048600);
    // With "last" this makes 1,048,578 lines. Rows 1 to 1048575, counted from 0, hold 1,048,575 of
    // them, so three are left over, the first of them meant for row 1048576.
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
    // The sheet must close right after the last permitted row, and that row holds "r": neither
    // "last" nor another leftover line took its place.
    QVERIFY(sheet.endsWith(QByteArray("<row r=\"1048576\"><c r=\"A1048576\" s=\"2\" t=\"inlineStr\"><is><t>r</t></is></c></row>"
                                      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                                      "header=\"0.3\" footer=\"0.3\"/></worksheet>")));
}

void TestWorkbookLayout::readByLibreOffice_data()
{
    QTest::addColumn<QByteArray>("source");

    QTest::newRow("headings, quotes and a formula-like text")
        << QByteArray("h1,h2\n007,\"with, comma\"\n=1+1,plain\n");
    // Far more lines than one piece takes, written by several workers.
    QByteArray many = "a,b,c\n";
    // For i = 3 the line is r3,"q, 3",21x. Only the field with a comma is quoted, because the
    // converted text is compared with this source byte for byte.
    for (int i = 0; i < 200000; ++i)
        many += "r" + QByteArray::number(i) + ",\"q, " + QByteArray::number(i) + "\"," + QByteArray::number(i * 7) +
                "x\n";
    QTest::newRow("many pieces") << many;
}

void TestWorkbookLayout::readByLibreOffice()
{
    QFETCH(QByteArray, source);
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed (scripts/test installs it)");
    // Exported with a header line, so the headings fill row 0; without one that row would be empty
    // and the converted text would start with a line the source lacks.
    const QString out = exportBytes(source, true, nullptr, {.threads = 4});
    // Trimming evens out the line end at the close of the text. A failed conversion gives an empty
    // text, which matches neither source.
    QCOMPARE(convertedByLibreOffice(soffice, out).trimmed(), source.trimmed());
}

QTEST_GUILESS_MAIN(TestWorkbookLayout)
#include "tst_workbooklayout.moc"
