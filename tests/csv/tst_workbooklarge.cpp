// A large sheet on several threads: a run of long lines between the lines the piece length is
// taken from grows its piece far past its share, and the workbook is the same for 1, 2 and 16
// threads.
#include "WorkbookTestSupport.h"

#include <QtTest>

class TestWorkbookLarge : public WorkbookFixture
{
    Q_OBJECT

private slots:
    void longLinesBetweenTheSampledOnes();
};

void TestWorkbookLarge::longLinesBetweenTheSampledOnes()
{
    // 1,200 lines of 30,000 characters that compress badly, between two of the lines the piece
    // length is taken from: their piece grows far past its share and is handed over in parts.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    QByteArray bytes;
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

QTEST_GUILESS_MAIN(TestWorkbookLarge)
#include "tst_workbooklarge.moc"
