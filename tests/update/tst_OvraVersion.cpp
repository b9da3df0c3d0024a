/*
 * Pins down how a version string becomes a double that can be compared, and how separate numbers
 * become a version string. The double is major * 1,000,000 + minor * 1,000 + bug fix, plus a
 * fraction for the stage (development 0, alpha 0.1, beta 0.2, final 0.4) and the build divided by
 * 10,000. The table tests check single values and refusals, stagesOrder() checks how values rank,
 * and the last tests feed generated strings back into the parser. The tests share no state and can
 * run in any order.
 */
#include "BuildSettings.h"
#include "OvraException.h"
#include "OvraVersion.h"

#include <QtTest>

class TestOvraVersion : public QObject
{
    Q_OBJECT

private slots:
    void versionToDouble_data();
    void versionToDouble();
    void stagesOrder();
    void malformedVersions_data();
    void malformedVersions();
    void versionStringFor_data();
    void versionStringFor();
    void appVersionStringFollowsTheBuild();
};

void TestOvraVersion::versionToDouble_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<double>("expected");

    // An empty string gives exactly 0, without the 0.4 of a final version, and so ranks below
    // "...", whose parts are all missing but which still counts as final.
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("1") << "1" << 1000000.4;
    QTest::newRow("1.2") << "1.2" << 1002000.4;
    QTest::newRow("1.2.3") << "1.2.3" << 1002003.4;
    QTest::newRow("1.2d4") << "1.2d4" << 1002000.0004;
    QTest::newRow("1.2a4") << "1.2a4" << 1002000.1004;
    QTest::newRow("1.2b4") << "1.2b4" << 1002000.2004;
    QTest::newRow("1.2.4b4") << "1.2.4b4" << 1002004.2004;
    // 1,000,000 + 3,000 + 4 for the numbers, 0.4 for a final version and 232 / 10,000 = 0.0232 for
    // the build.
    QTest::newRow("1.3.4 (232)") << "1.3.4 (232)" << 1003004.4232;
    QTest::newRow("fourth part dropped") << "1.2.3.4" << 1002003.4;
    // Parts are not limited to 999: 1 * 1,000,000 + 1000 * 1,000 = 2,000,000, the same value as
    // version 2.
    QTest::newRow("part of 1000 carries") << "1.1000" << 2000000.4;
    QTest::newRow("trailing full stop") << "1.2." << 1002000.4;
    // A missing part counts as 0, so this is major 0, minor 5.
    QTest::newRow("leading full stop") << ".5" << 5000.4;
    QTest::newRow("full stops alone") << "..." << 0.4;
    // 0.1 for alpha plus 1000 / 10,000 gives 0.2, which is where beta starts.
    QTest::newRow("alpha build 1000 reaches beta") << "1.2a1000" << 1002000.2;
    QTest::newRow("beta 0") << "1.2b0" << 1002000.2;
    QTest::newRow("parenthesised 0") << "1.2 (0)" << 1002000.4;
    QTest::newRow("build 6000 reaches next part") << "1.2.3 (6000)" << 1002004.0;
    // One well-formed line is enough; the line before it is passed over.
    QTest::newRow("second line holds the version") << "x\n1.2" << 1002000.4;
    QTest::newRow("CR line end") << "x\r1.2" << 1002000.4;
    QTest::newRow("trailing line end") << "1.2.3\n" << 1002003.4;
    QTest::newRow("upper-case stage letter") << "1.2B4" << 1002000.2004;
}

void TestOvraVersion::versionToDouble()
{
    QFETCH(QString, version);
    QFETCH(double, expected);
    // QCOMPARE on doubles allows a relative difference of about 1e-12. Near 1,000,000 that is
    // about 0.000001, still far below the 0.0001 that one build makes.
    QCOMPARE(Ovra::VersionToDouble(version), expected);
}

void TestOvraVersion::stagesOrder()
{
    // The exact doubles come from the order of the additions; the two alpha/beta forms coincide.
    QCOMPARE(Ovra::VersionToDouble(QStringLiteral("1.2a1000")), Ovra::VersionToDouble(QStringLiteral("1.2b0")));
    // 0.4 + 6000 / 10,000 = 1.0, a whole bug-fix step.
    QCOMPARE(Ovra::VersionToDouble(QStringLiteral("1.2.3 (6000)")), Ovra::VersionToDouble(QStringLiteral("1.2.4d0")));
    QCOMPARE(Ovra::VersionToDouble(QStringLiteral("1.2 (0)")), Ovra::VersionToDouble(QStringLiteral("1.2")));
    // For 1.2.3 the fractions are 0, 0.1, 0.2, 0.4 and 0.4999; the last entry is the next whole
    // number.
    const QStringList ascending{QStringLiteral("1.2.3d0"), QStringLiteral("1.2.3a0"), QStringLiteral("1.2.3b0"),
                                QStringLiteral("1.2.3"), QStringLiteral("1.2.3 (999)"), QStringLiteral("1.2.4d0")};
    // Starts at 1 because each entry is compared with the one before it; the later of the two is
    // named on failure.
    for (qsizetype i = 1; i < ascending.size(); ++i)
        QVERIFY2(Ovra::VersionToDouble(ascending[i - 1]) < Ovra::VersionToDouble(ascending[i]),
                 qPrintable(ascending[i]));
}

void TestOvraVersion::malformedVersions_data()
{
    QTest::addColumn<QString>("version");
    // Unlike the line breaks accepted above, text on the same line as the version spoils it.
    QTest::newRow("words after") << "1.2.3 beta";
    QTest::newRow("leading blank") << " 1.2";
    QTest::newRow("prefix v") << "v1.2";
    QTest::newRow("trailing blank") << "1.2 ";
    // U+0663 is a digit to Unicode, so a parser that asked for just any digit would accept it.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.\u0663");
}

void TestOvraVersion::malformedVersions()
{
    QFETCH(QString, version);
    try {
        Ovra::VersionToDouble(version);
        // Reached when the call returned normally. QFAIL leaves the function by a return, not by
        // throwing, so the handler below does not see it.
        QFAIL("no exception");
    } catch (const OvraException &e) {
        // The refused string is appended unchanged, blanks included.
        QCOMPARE(e.Message(), QStringLiteral("Version is not properly formatted: ") + version);
        QCOMPARE(e.Stack().last(), QStringLiteral("Ovra.VersionToDouble"));
    }
}

void TestOvraVersion::versionStringFor_data()
{
    // The column types are checked against each value streamed in, so the numbers below carry LL
    // to be 64 bits wide like qint64.
    QTest::addColumn<qint64>("major");
    QTest::addColumn<qint64>("minor");
    QTest::addColumn<qint64>("bug");
    QTest::addColumn<qint64>("stage");
    QTest::addColumn<qint64>("build");
    QTest::addColumn<QString>("expected");

    // Stages are numbered 0 development, 1 alpha, 2 beta, 3 final.
    QTest::newRow("final") << 1LL << 2LL << 3LL << 3LL << 0LL << "1.2.3";
    QTest::newRow("final without bug") << 1LL << 2LL << 0LL << 3LL << 0LL << "1.2";
    QTest::newRow("final with build") << 1LL << 0LL << 0LL << 3LL << 12LL << "1.0 (12)";
    QTest::newRow("beta") << 2LL << 1LL << 5LL << 2LL << 3LL << "2.1.5b3";
    // A build of 0 is left out for a final version but written for the other stages, where the
    // letter needs a number after it. A bug fix of 0 is left out in both cases.
    QTest::newRow("development 0 written") << 1LL << 0LL << 0LL << 0LL << 0LL << "1.0d0";
    QTest::newRow("alpha") << 1LL << 2LL << 3LL << 1LL << 7LL << "1.2.3a7";
    QTest::newRow("zero major and minor") << 0LL << 0LL << 0LL << 3LL << 0LL << "0.0";
}

void TestOvraVersion::versionStringFor()
{
    QFETCH(qint64, major);
    QFETCH(qint64, minor);
    QFETCH(qint64, bug);
    QFETCH(qint64, stage);
    QFETCH(qint64, build);
    QFETCH(QString, expected);
    const QString text = Ovra::VersionStringFor(major, minor, bug, stage, build);
    QCOMPARE(text, expected);
    Ovra::VersionToDouble(text); // every such text is accepted
}

void TestOvraVersion::appVersionStringFollowsTheBuild()
{
    // The running version, as release lists are compared with it, lies between the first and the
    // last of the build's own major, minor and bug-fix numbers: no earlier than their development
    // stage 0, and earlier than the next bug fix's.
    const double running = Ovra::VersionToDouble(Ovra::AppVersionString());
    // Development stage 0 is the lowest value a set of three numbers can have. For a build 1.2.3
    // the running version must therefore lie from 1002003.0 up to, but not including, 1002004.0.
    const auto version = [](qint64 bug) {
        return Ovra::VersionToDouble(QStringLiteral("%1.%2.%3d0")
                                         .arg(BuildSettings::MajorVersion)
                                         .arg(BuildSettings::MinorVersion)
                                         .arg(bug));
    };
    QVERIFY2(running >= version(BuildSettings::BugVersion), qPrintable(Ovra::AppVersionString()));
    QVERIFY2(running < version(BuildSettings::BugVersion + 1), qPrintable(Ovra::AppVersionString()));
}

QTEST_GUILESS_MAIN(TestOvraVersion)
#include "tst_OvraVersion.moc"
