#include "DownloadProgress.h"

#include <QtTest>

#include <climits>

using Ovra::DownloadProgress;

class tst_DownloadProgress : public QObject
{
    Q_OBJECT

private slots:
    void scale_data();
    void scale();
    void onBar_data();
    void onBar();
};

void tst_DownloadProgress::scale_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("maximum");
    QTest::newRow("1000 is not scaled") << qint64(400) << qint64(1000) << qint64(400) << qint64(1000);
    QTest::newRow("1001 divides by 1") << qint64(500) << qint64(1001) << qint64(500) << qint64(1001);
    QTest::newRow("2999 divides by 2") << qint64(2999) << qint64(2999) << qint64(1499) << qint64(1499);
    QTest::newRow("1,234,567 divides by 1234") << qint64(617283) << qint64(1234567) << qint64(500) << qint64(1000);
    QTest::newRow("no length announced") << qint64(700) << qint64(0) << qint64(700) << qint64(0);
    QTest::newRow("5 GB") << qint64(2500000000) << qint64(5000000000) << qint64(500) << qint64(1000);
    QTest::newRow("largest total") << qint64(LLONG_MAX) << qint64(LLONG_MAX) << qint64(1000) << qint64(1000);
}

void tst_DownloadProgress::scale()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, value);
    QFETCH(qint64, maximum);
    DownloadProgress::Scale(received, total);
    QCOMPARE(received, value);
    QCOMPARE(total, maximum);
}

void tst_DownloadProgress::onBar_data()
{
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("barMaximum");
    QTest::addColumn<int>("barValue");
    QTest::newRow("ordinary") << qint64(1000) << qint64(400) << 1000 << 400;
    QTest::newRow("no length announced is busy") << qint64(0) << qint64(700) << 0 << 0;
    QTest::newRow("completed download is busy") << qint64(-1) << qint64(0) << 0 << 0;
    QTest::newRow("more received than announced") << qint64(1000) << qint64(5000000000) << 1000 << 1000;
    QTest::newRow("maximum beyond int") << qint64(5000000000) << qint64(2500000000) << 1666666666 << 833333333;
}

void tst_DownloadProgress::onBar()
{
    QFETCH(qint64, maximum);
    QFETCH(qint64, value);
    QFETCH(int, barMaximum);
    QFETCH(int, barValue);
    const DownloadProgress::Bar bar = DownloadProgress::OnBar(maximum, value);
    QCOMPARE(bar.Maximum, barMaximum);
    QCOMPARE(bar.Value, barValue);
}

QTEST_GUILESS_MAIN(tst_DownloadProgress)
#include "tst_DownloadProgress.moc"
