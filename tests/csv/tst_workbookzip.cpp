// The zip container: zip64 for exactly the sizes and offsets that need it, local headers that
// agree with the directory, and the same sheet whatever the compressor, its level and the threads.
#include "Deflater.h"
#include "WorkbookTestSupport.h"

#include <QtTest>

// Exports CSV bytes through the workbook fixture, then checks the resulting archives both with an
// unzip test and by reading the cells back. Two tests are driven by tables, whose rows carry the
// input together with the outcome expected of it. The third exports a single large input under
// several option sets and holds the results to the first one. The compressor's refusals are tested
// on Deflater directly, with no workbook involved.
class TestWorkbookZip : public WorkbookFixture
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by the _data suffix, so both names must change together.
    void zip64SwitchTakesEffect_data();
    void zip64SwitchTakesEffect();
    void compressorsAndThreadsGiveTheSameSheet();
    void compressorRefusalsAreFailures_data();
    void compressorRefusalsAreFailures();
};

void TestWorkbookZip::zip64SwitchTakesEffect_data()
{
    QTest::addColumn<qint64>("threshold");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("entryZip64");

    // The small parts end near 2,800 bytes: the sheet's offset stays below 3,000.
    QByteArray badlyCompressed;
    // The product is unsigned and wraps modulo 2^32, which gives scattered values of at most seven
    // base-36 digits that repeat little from line to line.
    for (int i = 0; i < 300; ++i)
        badlyCompressed += "a," + QByteArray::number(i * 2654435761u, 36) + "\n";
    QByteArray wellCompressed;
    for (int i = 0; i < 5000; ++i)
        wellCompressed += "a,same text\n";
    QTest::newRow("nothing reaches the threshold") << qint64(0xFFFFFFFFLL) << QByteArray("a,b\n") << false;
    QTest::newRow("every size and offset") << qint64(0) << QByteArray("a,b\n") << true;
    // The flag expected here describes the sheet's entry, not the archive: a directory offset past
    // the threshold leaves the entry without zip64.
    QTest::newRow("only the central directory's offset") << qint64(3500) << QByteArray("a,b\n") << false;
    QTest::newRow("the sheet's two sizes, not its offset") << qint64(3000) << badlyCompressed << true;
    // 5,000 lines of 12 bytes are only 60,000 bytes of CSV; it is the sheet's XML that has to pass
    // 500,000, while its compressed size stays below.
    QTest::newRow("the sheet's uncompressed size alone") << qint64(500000) << wellCompressed << true;
}

void TestWorkbookZip::zip64SwitchTakesEffect()
{
    QFETCH(qint64, threshold);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, entryZip64);

    const QString out = exportBytes(bytes, false, nullptr, {.zip64Threshold = threshold});

    QCOMPARE(unzipTest(out), QString());
    const QJsonObject book = readBack(out);
    QCOMPARE(book.value("zip64").toBool(), entryZip64);
    QVERIFY(book.value("headersAgree").toBool());
    // The closing newline leaves an empty last piece, so the rows number one less than the pieces:
    // "a,b\n" splits into "a,b" and "", one row of two cells.
    const QList<QByteArray> lines = bytes.split('\n');
    const Cells cells = values(book);
    QCOMPARE(cells.size(), 2 * (lines.size() - 1));
    // Keys are "row,column" with rows from 1 and columns from 0. For "a,b\n" this looks up "1,1"
    // and expects "b", since mid(2) drops the leading "a,".
    QCOMPARE(cells.value(QStringLiteral("%1,1").arg(lines.size() - 1)), QString::fromLatin1(lines.at(lines.size() - 2).mid(2)));
}

void TestWorkbookZip::compressorsAndThreadsGiveTheSameSheet()
{
    // Enough lines for many pieces, with fields that compress badly and well.
    QByteArray bytes;
    for (int i = 0; i < 60000; ++i)
        bytes += QByteArray::number(i) + ",\"" + QByteArray::number(i * 2654435761u, 36) + "\",same text\n";
    using Engine = Deflater::Engine;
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
    // A shorter list of digests would let the loop below pass without having compared every
    // variant.
    QCOMPARE(digests.size(), outs.size());
    // Equal digests alone would also come from sheets that all lost the same cells, so the count
    // is pinned to three per line.
    QCOMPARE(digests.at(0).toObject().value("count").toInt(), 3 * 60000);
    for (const QJsonValue &d : digests)
        QCOMPARE(d, digests.at(0));
    // Agreement between variants does not show that the content is right, so cells from the first,
    // last and a middle row are compared with the input.
    const QJsonObject first = cellsAt({"1,0", "60000,1", "33333,2"}, {outs.first()}).at(0).toObject();
    QCOMPARE(first.value("count").toInt(), 3 * 60000);
    const QJsonObject cells = first.value("cells").toObject();
    QCOMPARE(cells.value("1,0").toString(), "0");
    // Row 60000 holds i = 59999. The product must stay unsigned, as in the loop above, to wrap to
    // the same value.
    QCOMPARE(cells.value("60000,1").toString(), QString::number(59999 * 2654435761u, 36));
    QCOMPARE(cells.value("33333,2").toString(), "same text");
}

void TestWorkbookZip::compressorRefusalsAreFailures_data()
{
    QTest::addColumn<Deflater::Engine>("engine");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("fedAfterEnd"); // more input after the final block, without Begin
    QTest::addColumn<QString>("failure");  // how the message begins; "" when the piece is made

    using Engine = Deflater::Engine;
    QTest::newRow("zlib refuses a level it has not, when made") << Engine::Zlib << 10 << false
                                                              << "The data could not be compressed (zlib error -2: stream error).";
    // The message is given only up to the minus sign, which leaves the error number open.
    QTest::newRow("ISA-L refuses a level it has not, when fed") << Engine::Isal << 4 << false
                                                              << "The data could not be compressed (ISA-L error -";
    QTest::newRow("a finished zlib stream fed more") << Engine::Zlib << 6 << true
                                                     << "The data could not be compressed (zlib error -2: stream error).";
    QTest::newRow("ISA-L's highest level is taken") << Engine::Isal << 3 << false << "";
    QTest::newRow("zlib's highest level is taken") << Engine::Zlib << 9 << false << "";
}

void TestWorkbookZip::compressorRefusalsAreFailures()
{
    QFETCH(Deflater::Engine, engine);
    QFETCH(int, level);
    QFETCH(bool, fedAfterEnd);
    QFETCH(QString, failure);

    // Declared outside the try block so that the output and the message can still be examined once
    // the Deflater is gone.
    std::vector<unsigned char> out;
    QString message;
    try {
        // Construction belongs inside the try block, because a level can be refused here as well
        // as in a later call.
        Deflater deflater(engine, level);
        deflater.Begin(out);
        deflater.Feed("some text, some text", 20);
        if (fedAfterEnd) {
            deflater.End(true);
            deflater.Feed("more", 4);
        }
        deflater.End(false);
    } catch (const Deflater::Failure &e) {
        message = QString::fromUtf8(e.what());
    }
    // Any message starts with an empty prefix, so success needs its own branch: nothing thrown,
    // and some output written.
    if (failure.isEmpty()) {
        QCOMPARE(message, QString());
        QVERIFY(!out.empty());
        return;
    }
    // If nothing was thrown, the message is empty and fails the prefix test. The ending is checked
    // too, for rows that give only the beginning.
    QVERIFY2(message.startsWith(failure) && message.endsWith(")."), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestWorkbookZip)
#include "tst_workbookzip.moc"
