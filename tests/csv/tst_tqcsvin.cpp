// The CSV reader: quoting, line ends, delimiter detection, header, blank lines, encodings,
// the line index and the failure cases. Each case writes its bytes to a file and loads it.
#include "RuntimeException.h"
#include "TestFiles.h"
#include "tqCSVIn.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Rows = QList<QStringList>;

// Runs the CSV reader over small files whose exact bytes are known and compares what it reports.
// loading_data feeds loading, which uses a new reader and a new file for each row and checks the
// delimiter, header, line count and fields. The other slots cover what one load cannot show: the
// UTF-8 access path, the list index, files without data lines, a delimiter changed later, and
// loads that throw.
class TestCSVIn : public QObject
{
    Q_OBJECT

private:
    // Shared by all cases and removed with its files when the test object is destroyed.
    QTemporaryDir dir;
    // Raised before use, so the first file is f1.csv. It runs on across all cases, which keeps one
    // case from overwriting the file of another.
    int fileNumber = 0;

    QString writeFile(const QByteArray &bytes)
    {
        return TestFiles::Write(dir.filePath(QStringLiteral("f%1.csv").arg(++fileNumber)), bytes);
    }

    static Rows allLines(tqCSVIn &reader)
    {
        // FieldsInLine moves the reader's list index, so after this walk the index stands on the
        // last line.
        Rows rows;
        for (qint64 i = 0; i < reader.NumberLines(); ++i)
            rows.append(reader.FieldsInLine(i));
        return rows;
    }

private slots:
    void loading_data();
    void loading();
    void fastAccessMatchesFieldsInLine();
    void listIndexClamp();
    void readerWithoutDataLines_data();
    void readerWithoutDataLines();
    void delimiterChangedAfterLoading();
    void failures();
};

void TestCSVIn::loading_data()
{
    // An empty typedDelimiter means that none is set and detection is under test; delimiter is
    // what the reader must report after loading. The names and types must match the QFETCH calls
    // in loading().
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("typedDelimiter");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QStringList>("heading");
    QTest::addColumn<Rows>("lines");

    const QStringList none;

    QTest::newRow("LF line ends") << QByteArray("a,b\nc,d\n") << "" << false << "," << none
                                  << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("CR, LF and CR LF mixed, last line without line end")
        << QByteArray("a,b\rc,d\r\ne,f\ng,h") << "" << false << "," << none
        << Rows{{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}};
    // The header is the first line that is not blank, so the three blank lines before h1,h2 do not
    // count. White space within a line that has other text is kept, as in " x ".
    QTest::newRow("blank and white-space lines dropped, also before the header")
        << QByteArray("\n  \n\t\nh1,h2\n\n x , y \n   \nz,w\n") << "" << true << "," << QStringList{"h1", "h2"}
        << Rows{{" x ", " y "}, {"z", "w"}};
    QTest::newRow("quoted delimiter") << QByteArray("a,\"b,c\",d\n") << "" << false << "," << none
                                      << Rows{{"a", "b,c", "d"}};
    // CR LF and a lone CR inside quotes both come back as one LF in the expected values, so the
    // row holds where the platform's line end is LF.
    QTest::newRow("quoted line end in data comes back as the platform line end")
        << QByteArray("a,\"one\r\ntwo\"\nb,\"x\ry\"\n") << "" << false << "," << none
        << Rows{{"a", "one\ntwo"}, {"b", "x\ny"}};
    QTest::newRow("quoted line end in the header keeps its line end")
        << QByteArray("\"first\nsecond\",h2\n1,2\n") << "" << true << "," << QStringList{"first\nsecond", "h2"}
        << Rows{{"1", "2"}};
    // Four quotes in a row are an outer pair around one doubled quote, which gives a single quote
    // character; two quotes alone give an empty field.
    QTest::newRow("doubled quote is one literal quote")
        << QByteArray("\"x\"\"y\",\"\"\"\",\"\"\n") << "" << false << "," << none << Rows{{"x\"y", "\"", ""}};
    // A quote opens a quoted field only as the first character of the field. In 12" pipe it
    // follows the digits, so the comma and the line end after it still split.
    QTest::newRow("inch mark stays an ordinary character and swallows nothing")
        << QByteArray("12\" pipe,3\nnext,4\n\"q\",5\n") << "" << false << "," << none
        << Rows{{"12\" pipe", "3"}, {"next", "4"}, {"q", "5"}};
    QTest::newRow("text after a closing quote is kept")
        << QByteArray("\"ab\"cd,e\n") << "" << false << "," << none << Rows{{"abcd", "e"}};
    // The quote before d has no partner, so it goes and the comma and line end behind it count
    // again: c, d and e on one line, f and g on the next.
    QTest::newRow("unclosed quote is dropped and the rest read as plain text")
        << QByteArray("a,b\nc,\"d,e\nf,g\n") << "" << false << "," << none
        << Rows{{"a", "b"}, {"c", "d", "e"}, {"f", "g"}};
    // Doubled quotes do not close the field, so the opening quote has no partner. It is dropped,
    // and the rest is plain text in which doubled quotes are not reduced to one.
    QTest::newRow("unclosed quote with doubled quotes after it keeps them")
        << QByteArray("a,\"x \"\"y\"\" z\nb,c\n") << "" << false << "," << none
        << Rows{{"a", "x \"\"y\"\" z"}, {"b", "c"}};
    // The comma is typed because no line here holds a delimiter that could be detected.
    QTest::newRow("a line that is only a quoted empty string is not blank")
        << QByteArray("a\n\"\"\nb\n") << "," << false << "," << none << Rows{{"a"}, {""}, {"b"}};
    QTest::newRow("placeholder-like text stays as written")
        << QByteArray("\"q0\",\"q1\",\"q2\",\"q3\"\n[string000003],[eol],[string000000]\n") << "" << true << ","
        << QStringList{"q0", "q1", "q2", "q3"} << Rows{{"[string000003]", "[eol]", "[string000000]"}};
    QTest::newRow("placeholder-like text in the header stays as written")
        << QByteArray("\"a\",[string000000],[eol]\n1,2,3\n") << "" << true << ","
        << QStringList{"a", "[string000000]", "[eol]"} << Rows{{"1", "2", "3"}};
    // Rank decides, not position: the comma comes first in the line, yet the tab is chosen and
    // "a,b" stays one field.
    QTest::newRow("tab wins over comma") << QByteArray("a,b\tc\n") << "" << false << "\t" << none
                                         << Rows{{"a,b", "c"}};
    QTest::newRow("semicolon wins over comma") << QByteArray("a,b;c\n") << "" << false << ";" << none
                                               << Rows{{"a,b", "c"}};
    // The time splits at its colon into "10" and "30,x". A file like this needs its comma typed,
    // which stops detection.
    QTest::newRow("colon wins over comma (a time of day)")
        << QByteArray("10:30,x\n") << "" << false << ":" << none << Rows{{"10", "30,x"}};
    QTest::newRow("detection ignores delimiters inside quotes")
        << QByteArray("\"a;b\",c\n1,2\n") << "" << false << "," << none << Rows{{"a;b", "c"}, {"1", "2"}};
    // The delimiter is chosen once for the whole file. The semicolon found in a;b also applies to
    // the next line, so "c,d" stays whole.
    QTest::newRow("detection uses the first non-blank line")
        << QByteArray("\n\n  \na;b\nc,d\n") << "" << false << ";" << none << Rows{{"a", "b"}, {"c,d"}};
    QTest::newRow("no candidate: the whole line is one field")
        << QByteArray("hello world\nsecond line\n") << "" << false << "" << none
        << Rows{{"hello world"}, {"second line"}};
    QTest::newRow("typed multi-character delimiter used unchanged")
        << QByteArray("a||b,c||d\n") << "||" << false << "||" << none << Rows{{"a", "b,c", "d"}};
    // Two quotes side by side have an empty field between them, and a line that starts with the
    // delimiter starts with an empty field.
    QTest::newRow("typed quote delimiter: quotes are delimiters, none opens a quoted field")
        << QByteArray("a\"b\"\"c\n\"d\"e\n") << "\"" << false << "\"" << none
        << Rows{{"a", "b", "", "c"}, {"", "d", "e"}};
    // The last field keeps its leading quote, while the unclosed quote in the row with "d,e" is
    // dropped: quoting is off when the delimiter itself holds a quote.
    QTest::newRow("typed delimiter holding a quote: a field may start with a quote")
        << QByteArray("a\",b\",\"c\n") << "\"," << false << "\"," << none << Rows{{"a", "b", "\"c"}};
    QTest::newRow("typed delimiter stops detection")
        << QByteArray("a;b,c\n") << "," << false << "," << none << Rows{{"a;b", "c"}};
    QTest::newRow("ragged lines come back as they are")
        << QByteArray("h1,h2,h3\n1\n1,2,3,4,5\n,,\n") << "" << true << "," << QStringList{"h1", "h2", "h3"}
        << Rows{{"1"}, {"1", "2", "3", "4", "5"}, {"", "", ""}};
    QTest::newRow("quoted value spanning lines joins them into one line")
        << QByteArray("a,\"1\n2\n3\"\nb,c\n") << "" << false << "," << none << Rows{{"a", "1\n2\n3"}, {"b", "c"}};
    QTest::newRow("UTF-8 byte-order mark is not part of the first field")
        << QByteArray("\xEF\xBB\xBFname,value\nx,1\n") << "" << true << "," << QStringList{"name", "value"}
        << Rows{{"x", "1"}};
    // The length is given because the bytes include NUL, where a plain literal would end. The
    // literal is split after \xFE, or the "a" would be read as part of the hex escape.
    QTest::newRow("UTF-16 LE with byte-order mark")
        << QByteArray("\xFF\xFE" "a\0,\0\xE9\0\n\0", 10) << "" << false << "," << none
        << Rows{{"a", QString::fromUtf8("\xC3\xA9")}};
    QTest::newRow("UTF-16 BE with byte-order mark")
        << QByteArray("\xFE\xFF\0a\0;\0b\0\n", 10) << "" << false << ";" << none << Rows{{"a", "b"}};
    // Two bytes of mark and three whole units make eight; the ninth byte is half a unit and
    // becomes U+FFFD at the end of the second field.
    QTest::newRow("UTF-16 with an odd byte count: the last byte shows as a replacement character")
        << QByteArray("\xFF\xFE" "a\0,\0b\0X", 9) << "" << false << "," << none
        << Rows{{"a", QString("b") + QChar(QChar::ReplacementCharacter)}};
    // D800 is followed by a comma, so it stands alone and is replaced. D83D and DE00 are a proper
    // pair and give the one character U+1F600.
    QTest::newRow("UTF-16 surrogate without its partner shows as a replacement character, not \"?\"")
        << QByteArray("\xFF\xFE" "a\0\x00\xD8,\0\x3D\xD8\x00\xDE", 12) << "" << false << "," << none
        << Rows{{QString("a") + QChar(QChar::ReplacementCharacter), QString::fromUtf8("\xF0\x9F\x98\x80")}};
    // 0xE9 before a comma cannot be UTF-8, so the whole file is read as Windows-1252: 0x80 is the
    // euro sign, and 0x81, which has no character there, comes back as U+0081.
    QTest::newRow("invalid UTF-8 is read as Windows-1252")
        << QByteArray("caf\xE9,\x80,\x81\n") << "" << false << "," << none
        << Rows{{QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("\xE2\x82\xAC"), QString(QChar(0x81))}};
    // Two good multi-byte sequences stand against one stray byte. Compare the next row, where one
    // good pair stands against three stray bytes and the pair is read as two separate characters.
    QTest::newRow("mostly UTF-8 with a stray byte: the UTF-8 text is kept, the stray byte replaced")
        << QByteArray("\xEF\xBB\xBFName;City\nJos\xC3\xA9;Z\xC3\xBCrich\nBad;caf\xE9\n") << "" << false << ";" << none
        << Rows{{"Name", "City"}, {QString::fromUtf8("Jos\xC3\xA9"), QString::fromUtf8("Z\xC3\xBCrich")},
                {"Bad", QString("caf") + QChar(QChar::ReplacementCharacter)}};
    QTest::newRow("mostly Windows-1252 with one UTF-8-looking pair: read as Windows-1252")
        << QByteArray("\xC3\xA9t\xE9,na\xEFve,\xE0\n") << "" << false << "," << none
        << Rows{{QString::fromUtf8("\xC3\x83\xC2\xA9t\xC3\xA9"), QString::fromUtf8("na\xC3\xAFve"), QString::fromUtf8("\xC3\xA0")}};
    // The mark alone does not force UTF-8: the text is read as Windows-1252, and the mark still
    // stays out of the first field.
    QTest::newRow("byte-order mark followed by bytes that are not UTF-8")
        << QByteArray("\xEF\xBB\xBFna\xEFve,x\n") << "" << false << "," << none
        << Rows{{QString::fromUtf8("na\xC3\xAFve"), "x"}};
    QTest::newRow("valid UTF-8 multi-byte text kept")
        << QByteArray("\xE6\x97\xA5\xE6\x9C\xAC,\xF0\x9F\x98\x80\n") << "" << false << "," << none
        << Rows{{QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"), QString::fromUtf8("\xF0\x9F\x98\x80")}};
    QTest::newRow("NUL byte kept") << QByteArray("a\0b,c\n", 6) << "" << false << "," << none
                                   << Rows{{QString::fromUtf8("a\0b", 3), "c"}};
}

void TestCSVIn::loading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, typedDelimiter);
    QFETCH(bool, header);
    QFETCH(QString, delimiter);
    QFETCH(QStringList, heading);
    QFETCH(Rows, lines);

    tqCSVIn reader;
    // Left unset when empty, so that detection runs. The delimiter and the header flag go in
    // before setInFile, which loads the file at once.
    if (!typedDelimiter.isEmpty())
        reader.setDelimiter(typedDelimiter);
    reader.setFirstLineHeader(header);
    reader.setInFile(writeFile(bytes));

    QCOMPARE(reader.Delimiter(), delimiter);
    QCOMPARE(reader.Header, heading);
    // The header line is not counted: "ragged lines" has four lines and expects three.
    QCOMPARE(reader.NumberLines(), qint64(lines.size()));
    QCOMPARE(allLines(reader), lines);
}

void TestCSVIn::fastAccessMatchesFieldsInLine()
{
    tqCSVIn reader;
    // Most of these fields are not a plain slice of the file: a doubled quote, a CR LF that
    // becomes LF, and text that goes on after a closing quote.
    reader.setInFile(writeFile("\"a\"\"b\",\"c\r\nd\",e\n\"\",x\"y,\"z\"tail\n"));
    std::vector<std::string_view> fields;
    std::string scratch;
    for (qint64 i = 0; i < reader.NumberLines(); ++i) {
        reader.FieldsUtf8(i, fields, scratch);
        QStringList fromViews;
        // The views are copied into strings before the next FieldsUtf8 call reuses both buffers.
        for (auto f : fields)
            fromViews.append(QString::fromUtf8(f.data(), qsizetype(f.size())));
        QCOMPARE(fromViews, reader.FieldsInLine(i));
    }
}

void TestCSVIn::listIndexClamp()
{
    tqCSVIn reader;
    reader.setInFile(writeFile("a\nb\nc\n"));
    QCOMPARE(reader.ListIndex(), qint64(0));
    // An index past the end is clamped to the last line, and the call moves the list index there:
    // 99 becomes 2. Below zero it becomes 0, as checked further down.
    QCOMPARE(reader.FieldsInLine(99), QStringList{"c"});
    QCOMPARE(reader.ListIndex(), qint64(2));
    reader.setListIndex(1);
    QCOMPARE(reader.ListIndex(), qint64(1));
    QCOMPARE(reader.FieldsInLine(-4), QStringList{"a"});
    QCOMPARE(reader.ListIndex(), qint64(0));
}

void TestCSVIn::readerWithoutDataLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QStringList>("heading");
    QTest::addColumn<qint64>("listIndex");

    QTest::newRow("empty file") << QByteArray() << true << QStringList() << qint64(-1);
    QTest::newRow("blank-only file") << QByteArray("\n \r\n\t\n") << true << QStringList() << qint64(-1);
    // With a header but no data the index starts at 0 although there are no lines; a file with no
    // text at all starts at -1.
    QTest::newRow("header-only file") << QByteArray("h1,h2\n") << true << QStringList{"h1", "h2"} << qint64(0);
}

void TestCSVIn::readerWithoutDataLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(QStringList, heading);
    QFETCH(qint64, listIndex);

    tqCSVIn reader;
    reader.setFirstLineHeader(header);
    reader.setInFile(writeFile(bytes));
    QCOMPARE(reader.Header, heading);
    QCOMPARE(reader.NumberLines(), qint64(0));
    QCOMPARE(reader.ListIndex(), listIndex);
    QCOMPARE(reader.FieldsInLine(0), QStringList());
    QCOMPARE(reader.FieldsInLine(-1), QStringList());
    // Asking for a line when there is none leaves the index at -1, also for the header-only file
    // that began at 0.
    QCOMPARE(reader.ListIndex(), qint64(-1));
}

void TestCSVIn::delimiterChangedAfterLoading()
{
    // Fields are split with the delimiter of the moment; the lines stay as loaded.
    tqCSVIn reader;
    reader.setInFile(writeFile("a;b,\"c;d\"\n"));
    // The detected semicolon splits inside the quotes, because the quote is not at the start of
    // its field and so is an ordinary character. With the comma, the second field does start with
    // the quote, and "c;d" is unwrapped.
    QCOMPARE(reader.FieldsInLine(0), (QStringList{"a", "b,\"c", "d\""}));
    reader.setDelimiter(",");
    QCOMPARE(reader.FieldsInLine(0), (QStringList{"a;b", "c;d"}));
    // An empty delimiter turns splitting off, and the line comes back as one field with its
    // quotes.
    reader.setDelimiter("");
    QCOMPARE(reader.FieldsInLine(0), QStringList{"a;b,\"c;d\""});
}

void TestCSVIn::failures()
{
    tqCSVIn missing;
    missing.setDelimiter(";");
    const QString path = dir.filePath("does-not-exist.csv");
    // Caught by hand because the error number and message are checked too. QFAIL leaves the
    // function if nothing is thrown.
    try {
        missing.setInFile(path);
        QFAIL("a missing file must raise");
    } catch (const IOException &e) {
        QCOMPARE(e.ErrorNumber(), ENOENT);
        QVERIFY(e.Message().contains(path));
    }
    // The path is kept even though the load failed, and so is the typed delimiter.
    QCOMPARE(missing.InFile(), path);
    QCOMPARE(missing.Delimiter(), QString(";"));
    QCOMPARE(missing.NumberLines(), qint64(0));

    tqCSVIn folder;
    QVERIFY_THROWS_EXCEPTION(IOException, folder.setInFile(dir.path()));

    // A named pipe with no writer is not a file: refused at once, not waited on.
    const QString pipe = dir.filePath("pipe.csv");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    tqCSVIn fifo;
    QVERIFY_THROWS_EXCEPTION(IOException, fifo.setInFile(pipe));

    tqCSVIn noFile;
    QVERIFY_THROWS_EXCEPTION(NilObjectException, noFile.setInFile(QString()));

    // A loaded reader keeps its lines when a later load of it fails.
    tqCSVIn reader;
    reader.setInFile(writeFile("a,b\n"));
    QVERIFY_THROWS_EXCEPTION(IOException, reader.setInFile(path));
    QCOMPARE(reader.FieldsInLine(0), (QStringList{"a", "b"}));

    if (geteuid() != 0) { // root reads any file
        const QString locked = writeFile("x\n");
        // Mode 0 takes away read permission but does not hinder the clean-up, since deleting a
        // file depends on the rights of its directory.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        tqCSVIn unreadable;
        QVERIFY_THROWS_EXCEPTION(IOException, unreadable.setInFile(locked));
    }
}

// Runs without a display. The class is declared in a .cpp file, so its generated .moc file has to
// be included below.
QTEST_GUILESS_MAIN(TestCSVIn)
#include "tst_tqcsvin.moc"
