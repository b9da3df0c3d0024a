// The writer's cells and their text: the same cells as the reference library, libxlsxwriter,
// writes from the same reader (and the same report), formats, text that stays text, fields cut at
// a cell's limit, characters XML cannot hold and bytes that are not UTF-8.
#include "Utf8.h"
#include "WorkbookTestSupport.h"

#include <xlsxwriter.h>

#include <QRegularExpression>
#include <QtTest>

#include <string>
#include <string_view>
#include <vector>

namespace {

// What a reader of the format makes of "_xHHHH_" escapes.
QString decodeEscapes(const QString &text)
{
    // Static, so the pattern is compiled once. It takes exactly four hex digits in either case.
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype from = 0;
    auto it = escape.globalMatch(text);
    // Copies the text before each match, then the decoded character. Decoded output is not scanned
    // again: in "_x005F_x0041_" the first seven characters give "_", the search goes on at
    // "x0041_", and the result is the literal "_x0041_".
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

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// NUL, the two non-characters and an underscore that reads as an escape, escaped; bytes that are
// not UTF-8 replaced; cut at the cell's limit. The library escapes the other control characters.
std::string prepare(std::string_view field, bool &cut, bool &repaired)
{
    // Read as unsigned, because the comparison with 0x80 below would fail where char is signed.
    const auto *p = reinterpret_cast<const unsigned char *>(field.data());
    const size_t n = field.size();
    std::string text;
    // Two lengths run side by side: written counts the characters stored, with an escape as 7, and
    // units counts UTF-16 units of the source, with a four-byte sequence as 2. Either one reaching
    // past the limit ends the text.
    qint64 written = 0;
    qint64 units = 0;
    cut = repaired = false;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::string piece(1, static_cast<char>(c));
        size_t consumed = 1;
        qint64 characters = 1;
        qint64 pieceUnits = 1;
        // The text is later passed on as a C string, which would end at a raw NUL.
        if (c == 0) {
            piece = "_x0000_";
            // Only the underscore is consumed, so "_x0041_" is stored as "_x005F_x0041_" and
            // decodes back to itself. The test for seven remaining bytes comes first and keeps the
            // look-ahead inside the field.
            characters = 7;
        } else if (c == '_' && n - i >= 7 && (p[i + 1] == 'x' || p[i + 1] == 'X') && isHex(p[i + 2]) &&
                   isHex(p[i + 3]) && isHex(p[i + 4]) && isHex(p[i + 5]) && p[i + 6] == '_') {
            piece = "_x005F_";
            characters = 7;
        } else if (c >= 0x80) {
            const int len = Utf8::SequenceLength(p + i, n - i);
            // One byte is consumed for each failure, so two bad bytes in a row give two
            // replacement characters.
            if (len == 0) {
                piece = "\xEF\xBF\xBD";
                repaired = true;
            } else if (len == 3 && c == 0xEF && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
                piece = p[i + 2] == 0xBE ? "_xFFFE_" : "_xFFFF_";
                characters = 7;
                consumed = 3;
            } else {
                piece.assign(field.substr(i, static_cast<size_t>(len)));
                consumed = static_cast<size_t>(len);
                pieceUnits = len == 4 ? 2 : 1;
            }
        }
        // Tested before the piece is added, so an escape or a multi-byte character goes in whole
        // or not at all. Bytes behind the cut are not looked at and cannot set repaired.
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
    WorkbookWriter::Report report;
    lxw_workbook_options options{};
    // In this mode the library holds only the current row, so cells must be written row by row
    // from the top, as the loops below do.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    const QByteArray path = QFile::encodeName(destination);
    lxw_workbook *workbook = workbook_new_opt(path.constData(), &options);
    lxw_format *f[7];
    for (auto &format : f)
        format = workbook_add_format(workbook);
    // f[0] is the heading format: bold, centred, with a coloured background. f[1] is for data
    // cells: wrapped and centred vertically.
    format_set_bold(f[0]);
    format_set_align(f[0], LXW_ALIGN_CENTER);
    format_set_bg_color(f[0], 0xFFFFD2);
    format_set_text_wrap(f[1]);
    format_set_align(f[1], LXW_ALIGN_VERTICAL_CENTER);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    worksheet_set_zoom(sheet, 125);

    // Writes one cell and notes in the report whether its text was cut, repaired or refused. A
    // cell can count under more than one of these.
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
    // The highest column index seen, not a count: -1 when there is no heading, and it stays -1 if
    // there are no lines either.
    qint64 widest = csv.Header.size() - 1;
    if (csv.FirstLineHeader()) {
        const qint64 kept = qMin<qint64>(csv.Header.size(), WorkbookWriter::kMaxColumns);
        for (qint64 k = 0; k < kept; ++k) {
            const QByteArray heading = csv.Header.at(k).toUtf8();
            cell(0, k, std::string_view(heading.constData(), static_cast<size_t>(heading.size())), f[0]);
        }
        // Adds the row, the first column that did not fit and the number lost. With 16,385
        // headings and a limit of 16,384 that number is 1.
        if (csv.Header.size() > kept)
            report.columnsPastEnd.add(0, WorkbookWriter::kMaxColumns, csv.Header.size() - kept);
    }
    std::vector<std::string_view> fields;
    std::string scratch;
    for (qint64 line = 0; line < csv.NumberLines(); ++line) {
        // Row 0 is kept for the heading even when there is none, so the first data line is always
        // in row 1.
        const qint64 row = line + 1;
        // The first line that does not fit ends the loop, and it and all lines after it are
        // counted in one step. The column is -1 because whole rows are lost.
        if (row >= WorkbookWriter::kMaxRows) {
            report.rowsPastEnd.add(row, -1, csv.NumberLines() - line);
            break;
        }
        csv.FieldsUtf8(line, fields, scratch);
        const qint64 count = static_cast<qint64>(fields.size());
        // Taken from the full field count, before clipping, so it can lie past the last column; it
        // is limited again when the width is set.
        widest = qMax(widest, count - 1);
        const qint64 kept = qMin(count, WorkbookWriter::kMaxColumns);
        for (qint64 j = 0; j < kept; ++j)
            cell(row, j, fields[static_cast<size_t>(j)], f[1]);
        if (count > kept)
            report.columnsPastEnd.add(row, WorkbookWriter::kMaxColumns, count - kept);
    }
    // An empty file has no columns, and no width is set.
    if (widest >= 0)
        worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(qMin(widest, WorkbookWriter::kMaxColumns - 1)), 20.0,
                             nullptr);
    // The library writes the file on closing. Without the reference there is nothing to compare
    // with, so the whole run stops.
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
    // The counters must agree in number and in the first place recorded, and so must the text made
    // from them.
    return sameCount(a.cutCells, b.cutCells) && sameCount(a.columnsPastEnd, b.columnsPastEnd) &&
           sameCount(a.rowsPastEnd, b.rowsPastEnd) && sameCount(a.repairedCells, b.repairedCells) &&
           sameCount(a.refusedCells, b.refusedCells) && a.Text() == b.Text();
}

} // namespace

// Compares the program's workbooks with those of Reference::write cell by cell, and in the other
// slots with values spelled out here, so that a mistake common to both writers would still show.
// Cells are looked up by "row,column", both counted from zero; with data starting in row 1, "1,1"
// is the cell that a report calls B2.
class TestWorkbookCells : public WorkbookFixture
{
    Q_OBJECT

private slots:
    void matchesReferenceWriter_data();
    void matchesReferenceWriter();
    void formatsAndTextCells();
    void longFieldsAreCut_data();
    void longFieldsAreCut();
    void charactersXmlCannotHold();
    void bytesThatAreNotUtf8();
};

void TestWorkbookCells::matchesReferenceWriter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("delimiter");

    // Counts from 0 to 16384 inclusive, which makes 16,385 fields, one more than a sheet has
    // columns.
    QByteArray wide;
    for (int j = 0; j <= 16384; ++j)
        wide += (j ? "," : "") + QByteArray::number(j);
    QByteArray manyLines;
    manyLines.reserve(2 * 1048600);
    for (int i = 0; i < 1048577; ++i)
        manyLines += "r\n";
    const QString utf16Text = QString::fromUtf8("h1,\u00e4\n\u00fc,\u20ac x\n");
    // The mark FF FE announces little-endian text, so the loop adds the low byte of each unit
    // first.
    QByteArray utf16("\xFF\xFE");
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
    // The literal is split after \x01, since "\x01b" would be read as the single byte 0x1B. sizeof
    // less 1 drops the terminator but keeps the written \0, which is the last field.
    static const char controls[] = "a\x01" "b|nul\0inside|\x1f\x0b|tab\tin|\0";
    // The delimiter is typed because the tab in "tab\tin" would otherwise be a candidate for
    // detection.
    QTest::newRow("control characters and NUL")
        << QByteArray(controls, sizeof controls - 1) << false << "|";
    // "_x0041_" and "_X00e9_" have the full form and need protection, "_x12_" has too few digits,
    // and "__x0041__" holds an escape that starts at its second underscore.
    QTest::newRow("literal escape forms") << QByteArray("_x0041_,_X00e9_ and _x12_,__x0041__,x_\n") << false << "";
    // 0xFF and 0xC0 never occur in UTF-8, and E2 82 is a three-byte sequence that the line end
    // cuts short.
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

void TestWorkbookCells::matchesReferenceWriter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(QString, delimiter);

    tqCSVIn reader;
    if (!delimiter.isEmpty())
        reader.setDelimiter(delimiter);
    load(reader, bytes, header);
    // The number is raised once and used again for the reference, so the two files of a row belong
    // together.
    const QString ours = dir.filePath(QStringLiteral("ours%1.xlsx").arg(++fileNumber));
    const QString theirs = dir.filePath(QStringLiteral("reference%1.xlsx").arg(fileNumber));
    // Both writers take the same loaded reader, so a difference comes from the writing and not
    // from the way the CSV was read.
    const WorkbookWriter::Report report = WorkbookWriter::Write(reader, ours);
    const WorkbookWriter::Report expected = Reference::write(reader, theirs);
    QVERIFY2(sameReport(report, expected), qPrintable(report.Text() + " / expected: " + expected.Text()));
    // An empty string means that the archive test had nothing to report.
    QCOMPARE(unzipTest(ours), QString());
    if (reader.NumberLines() > 100000) {
        // openpyxl takes minutes over a million cells; their texts are compared in order instead.
        const QJsonArray digests = cellDigests({ours, theirs});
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
    // The loop below walks only the reference's cells. Equal sizes together with a match for each
    // key rule out extra cells in the program's workbook.
    QCOMPARE(cells.size(), expectedCells.size());
    for (auto it = expectedCells.begin(); it != expectedCells.end(); ++it)
        QVERIFY2(cells.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + QJsonDocument(QJsonArray{cells.value(it.key())}).toJson(QJsonDocument::Compact) +
                            " / expected: " + QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact)));
}

void TestWorkbookCells::formatsAndTextCells()
{
    const QJsonObject book = readBack(exportBytes(
        "h1,h2,h3\n007,=1+1,\"two\r\nlines\"\n, padded ,TRUE\n1.5,2024-01-31,-3\n", true));
    QCOMPARE(book.value("sheets").toArray(), QJsonArray{"Sheet1"});
    QCOMPARE(book.value("zoom").toInt(), 125);

    const QJsonObject cells = book.value("cells").toObject();
    for (int k = 0; k < 3; ++k) {
        // As the checks here read it, a cell is an array: value, type, bold, fill colour,
        // horizontal alignment, vertical alignment, wrap.
        const QJsonArray heading = cells.value(QStringLiteral("0,%1").arg(k)).toArray();
        QVERIFY2(heading.at(2).toBool(), "heading bold");
        // The heading colour 0xFFFFD2 with an opaque alpha byte in front.
        QCOMPARE(heading.at(3).toString(), "FFFFFFD2");
        QCOMPARE(heading.at(4).toString(), "center");
        QVERIFY(!heading.at(6).toBool());
    }

    // Values that a spreadsheet would like to convert, such as 007, =1+1 and a date, must come
    // back letter for letter.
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
    // It has no value, but the wrap flag shows that the cell was written with its format and not
    // left out.
    QVERIFY(empty.at(0).isNull());
    QVERIFY(empty.at(6).toBool());
}

void TestWorkbookCells::longFieldsAreCut_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("stored");

    QTest::newRow("40,000 characters cut to 32,767") << QString(40000, u'x') << QString(32767, u'x');
    QTest::newRow("32,767 characters kept whole") << QString(32767, u'y') << QString(32767, u'y');
    // Each of these characters takes two bytes in UTF-8, so a limit counted in bytes would cut the
    // text at about half the length.
    QTest::newRow("two-byte characters count once") << QString(40000, u'\u00e9') << QString(32767, u'\u00e9');
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Each emoji takes two units: 16,383 of them make 32,766, and one more would make 32,768, past
    // the limit of 32,767. The last unit stays unused.
    QTest::newRow("characters outside the BMP count twice and are never split")
        << emoji.repeated(20000) << emoji.repeated(16383);
}

void TestWorkbookCells::longFieldsAreCut()
{
    QFETCH(QString, field);
    QFETCH(QString, stored);

    WorkbookWriter::Report report;
    // The field after the long one and the second line show that cutting a field does not shift or
    // drop what follows it.
    const QJsonObject book = readBack(exportBytes("a," + field.toUtf8() + ",b\nc,d\n", false, &report));
    const Cells cells = values(book);
    QCOMPARE(cells.value("1,1").size(), stored.size());
    QCOMPARE(cells.value("1,1"), stored);
    QCOMPARE(cells.value("1,2"), "b");
    QCOMPARE(cells.value("2,1"), "d");
    // A row expects a cut when its two columns differ; one at exactly the limit must leave the
    // report empty.
    const bool cut = field != stored;
    QCOMPARE(report.cutCells.number, cut ? 1 : 0);
    QCOMPARE(report.IsEmpty(), !cut);
    if (cut)
        QVERIFY2(report.Text().contains("cell B2"), qPrintable(report.Text()));
}

void TestWorkbookCells::charactersXmlCannotHold()
{
    // Each field must come back exactly from a reader that decodes the format's escapes.
    const QList<QByteArray> fields{
        QByteArray("a\x01" "b\x1f" "c\x0b"), QByteArray("nul\0inside", 10), QByteArray("\0", 1),
        QByteArray("_x0041_ looks like an escape"), QByteArray("non\xEF\xBF\xBE" "char\xEF\xBF\xBF"),
        QByteArray("tab\tand <tag> & \"quotes\"")};
    QByteArray line;
    // The separator depends on line being empty, which works because the first field is not empty.
    for (const QByteArray &f : fields)
        line += (line.isEmpty() ? "" : "|") + f;
    tqCSVIn reader;
    reader.setDelimiter("|");
    load(reader, line + "\n", false);
    const QString out = dir.filePath("control.xlsx");
    // Escaping loses nothing, so it is not reported as a repair.
    QVERIFY(WorkbookWriter::Write(reader, out).IsEmpty());

    const QJsonObject book = readBack(out);
    QVERIFY2(!book.isEmpty(), "openpyxl could not read the workbook");
    const Cells cells = values(book);
    // Decoding undoes the escapes, also the one that protects a literal "_x0041_". The field's
    // bytes carry their own length, so a NUL inside does not shorten the expected text.
    for (int j = 0; j < fields.size(); ++j)
        QCOMPARE(decodeEscapes(cells.value(QStringLiteral("1,%1").arg(j))), QString::fromUtf8(fields[j]));
    // Looks at the raw XML as well, to see that the NUL is stored in its escaped form.
    QVERIFY(book.value("xml").toString().contains("nul_x0000_inside"));
}

void TestWorkbookCells::bytesThatAreNotUtf8()
{
    // A UTF-8 byte-order mark lets the reader hand bytes through unchecked; the workbook must
    // still hold only UTF-8, or it does not open.
    tqCSVIn reader;
    load(reader, "\xEF\xBB\xBFok,bad\xFF\xC0" "end\n", false);
    std::vector<std::string_view> fields;
    std::string scratch;
    reader.FieldsUtf8(0, fields, scratch);
    const QByteArray field(fields.at(1).data(), static_cast<qsizetype>(fields.at(1).size()));
    // Bytes that are not UTF-8 turn into U+FFFD on decoding and do not come back the same, so a
    // difference shows that the reader passed them through.
    const bool invalid = QString::fromUtf8(field).toUtf8() != field;

    const QString out = dir.filePath("notutf8.xlsx");
    const WorkbookWriter::Report report = WorkbookWriter::Write(reader, out);
    const Cells cells = values(readBack(out));
    QCOMPARE(cells.value("1,0"), "ok");
    // If the reader already delivered valid text, the writer had nothing to repair and the report
    // must be empty.
    if (!invalid) {
        QVERIFY(report.IsEmpty());
        return;
    }
    // 0xFF and 0xC0 are replaced one by one, which gives two replacement characters, while the
    // report counts the cell once.
    QCOMPARE(cells.value("1,1"), QString::fromUtf8("bad\xEF\xBF\xBD\xEF\xBF\xBD" "end"));
    QCOMPARE(report.repairedCells.number, 1);
    QVERIFY(report.Text().contains("cell B2"));
}

QTEST_GUILESS_MAIN(TestWorkbookCells)
#include "tst_workbookcells.moc"
