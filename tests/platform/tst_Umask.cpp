// The process's mask as the kernel shows it, read without setting it.
#include "Umask.h"

#include "UmaskCalls.h"

#include <QtTest>

// Checks the reading of a mask from status text, row by row, and then that Umask::Current follows
// the real mask without calling umask itself, which UmaskCalls counts.
class TestUmask : public QObject
{
    Q_OBJECT

private slots:
    void fromStatus_data();
    void fromStatus();
    void currentMaskWithoutSettingIt();
};

void TestUmask::fromStatus_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("mask"); // -1: none
    QTest::newRow("usual") << QByteArray("Name:\ttst\nUmask:\t0022\nState:\tR (running)\n") << 022;
    QTest::newRow("private") << QByteArray("Name:\tx\nUmask:\t0077\n") << 077;
    QTest::newRow("none at all") << QByteArray("Name:\tx\nUmask:\t0000\n") << 0;
    QTest::newRow("last line without its line end") << QByteArray("Name:\tx\nUmask:\t0027") << 027;
    // The name's value contains "Umask: 0000"; the result must come from the line that starts with
    // the label, so 002.
    QTest::newRow("a name that looks like the line") << QByteArray("Name:\tUmask: 0000\nUmask:\t0002\n") << 002;
    QTest::newRow("an older kernel without the line") << QByteArray("Name:\tx\nState:\tR\n") << -1;
    QTest::newRow("not octal") << QByteArray("Umask:\t0089\n") << -1;
    QTest::newRow("empty") << QByteArray("Umask:\t\n") << -1;
    // Valid octal, but 1777 is above 0777, so there is no mask.
    QTest::newRow("past the permission bits") << QByteArray("Umask:\t1777\n") << -1;
    QTest::newRow("nothing read") << QByteArray() << -1;
}

void TestUmask::fromStatus()
{
    QFETCH(QByteArray, status);
    QFETCH(int, mask);
    const std::optional<mode_t> read = Umask::FromStatus(status);
    // 0 is a real mask, so only -1 stands for an empty result.
    QCOMPARE(read.has_value(), mask >= 0);
    if (read)
        QCOMPARE(int(*read), mask);
}

void TestUmask::currentMaskWithoutSettingIt()
{
    // umask returns the previous mask only by setting a new one; old is put back after the loop.
    const mode_t old = ::umask(027);
    for (const mode_t mask : {mode_t(027), mode_t(0), mode_t(077), mode_t(002)}) {
        UmaskCalls::count() = 0;
        ::umask(mask);
        QCOMPARE(UmaskCalls::count().load(), 1); // the count sees every call, in every build
        // Reset after the test's own call, so that the count below belongs to Current alone.
        UmaskCalls::count() = 0;
        QCOMPARE(Umask::Current(), mask);
        QCOMPARE(UmaskCalls::count().load(), 0);
    }
    ::umask(old);
}

QTEST_GUILESS_MAIN(TestUmask)
#include "tst_Umask.moc"
