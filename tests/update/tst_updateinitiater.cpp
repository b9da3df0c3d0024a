// The hand-over object and the module operations around it. The running application is a fake
// bundle in a temporary folder, TMPDIR points into the test's own folder, and the fake executables
// only record how they were started.
#include "OvraInstall.h"
#include "UpdateInitiater.h"

#include "HandOverSandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Ovra;

namespace {

const QString kVersion = QStringLiteral("2.0.0");

// Hidden and system entries are listed too, so a leftover dot file or a dangling link also counts
// as something left behind. A folder that does not exist gives the same empty list as an empty
// one.
QStringList EntriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// QtTest runs init and cleanup around each data row, so a row that deletes, renames or links parts
// of the new bundle starts from a fresh sandbox. The sandbox is a private base, which lets the
// tests use its paths, its recorded dialogs and its ArmedInitiater directly.
class tst_UpdateInitiater : public QObject, private HandOverSandbox
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nothingIsInstalledWithoutAnArmedInitiater_data();
    void nothingIsInstalledWithoutAnArmedInitiater();
    void unsafeNewBundleIsRefused_data();
    void unsafeNewBundleIsRefused();
    void pendingUpdateIsHandedOverAtQuit();
    void failureInTheHandOverIsShown();
    void startAndCancelUpdate();
};

// The new bundle is given a file name other than the installed Tolvaro2.app, so the hand-over has
// a rename to do. If the check fails, QtTest does not run the test function for that row.
void tst_UpdateInitiater::init()
{
    QVERIFY(SetUpSandbox(QStringLiteral("Tolvaro2 2.1.app"), kVersion));
}

void tst_UpdateInitiater::cleanup()
{
    TearDownSandbox();
}

void tst_UpdateInitiater::nothingIsInstalledWithoutAnArmedInitiater_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never armed") << "never armed";
    QTest::newRow("cancelled") << "cancelled";
    QTest::newRow("cancelled through CancelUpdate") << "CancelUpdate";
    QTest::newRow("new bundle deleted before the hand-over") << "deleted";
}

// Lets the last reference to an initiater go in each state that must not install, then looks for
// traces: a script folder, a dialog, a start record or a changed application. The inner block
// matters because the destructor itself can hand over, so it has to run before the checks below.
void tst_UpdateInitiater::nothingIsInstalledWithoutAnArmedInitiater()
{
    QFETCH(QString, how);
    {
        auto initiater = how == QLatin1String("never armed") ? std::make_shared<UpdateInitiater>() : ArmedInitiater();
        if (how == QLatin1String("cancelled"))
            initiater->Cancel();
        if (how == QLatin1String("deleted"))
            QVERIFY(QDir(mNewBundle).removeRecursively());
        if (how == QLatin1String("CancelUpdate")) {
            StartUpdate(initiater);
            CancelUpdate();
            QVERIFY(!UpdateInitiaterHolder::instance().UpdateInitiater());
            // Cancelling clears the folder but keeps the executable name. The empty folder is what
            // marks the initiater as disarmed.
            QCOMPARE(initiater->ReplacementExecutableName(), kExecutable);
        }
        // In the "deleted" row the folder path is still set, so there the hand-over has to be held
        // back by the bundle's absence on disk.
        QVERIFY(initiater->ReplacementAppFolder().isEmpty() || how == QLatin1String("deleted"));
    } // the last reference goes here

    // A script started by mistake would run in its own process; without this pause the checks
    // could pass before it had left a trace.
    QTest::qWait(100);
    QCOMPARE(EntriesOf(mTemp), QStringList());
    QCOMPARE(mDialogs.messages, QStringList());
    QVERIFY(!QFileInfo::exists(mRecord));
    QCOMPARE(FakeBundle::MarkerOf(mAppBundle, kExecutable), QStringLiteral("old"));
}

void tst_UpdateInitiater::unsafeNewBundleIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("executableName");
    QTest::newRow("the new bundle is a link") << "link" << kExecutable;
    QTest::newRow("a link given with a trailing slash") << "link/" << kExecutable;
    QTest::newRow("no executable of that name") << "" << QStringLiteral("Other");
    QTest::newRow("the executable may not run") << "not executable" << kExecutable;
    QTest::newRow("the executable is a link") << "executable link" << kExecutable;
    QTest::newRow("the Contents folder is a link out of the bundle") << "contents link" << kExecutable;
    // Seen from Contents/Linux, this path leads back into the same folder of the same bundle, so a
    // test for existence alone would not refuse it. The next two rows likewise lead to folders
    // that exist.
    QTest::newRow("a name with a folder in it") << "" << QStringLiteral("../../Contents/Linux/Tolvaro2");
    QTest::newRow("dot dot") << "" << QStringLiteral("..");
    QTest::newRow("no name") << "" << QString();
}

void tst_UpdateInitiater::unsafeNewBundleIsRefused()
{
    QFETCH(QString, how);
    QFETCH(QString, executableName);
    QString folder = mNewBundle;
    const QString executable = mNewBundle + QStringLiteral("/Contents/Linux/") + kExecutable;
    if (how.startsWith(QLatin1String("link"))) {
        folder = mDir->filePath(QStringLiteral("download/decompressed/Linked.app"));
        QVERIFY(QFile::link(mNewBundle, folder));
        // With a trailing slash the system looks at the folder behind the link and no longer at
        // the link itself, so the link could go unnoticed.
        if (how.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    } else if (how == QLatin1String("not executable")) {
        QVERIFY(QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    } else if (how == QLatin1String("executable link")) {
        // The link points at a runnable file in the same folder, so the row fails just because the
        // executable is a link.
        QVERIFY(QFile::rename(executable, executable + QStringLiteral(".real")));
        QVERIFY(QFile::link(executable + QStringLiteral(".real"), executable));
    } else if (how == QLatin1String("contents link")) {
        const QString contents = mNewBundle + QStringLiteral("/Contents");
        // QFile::link does not replace something that exists, so the real folder has to go first.
        // The link leads to the running bundle's Contents, where an executable of the expected
        // name can be found.
        QVERIFY(QDir(contents).removeRecursively());
        QVERIFY(QFile::link(QFileInfo(mAppBundle).filePath() + QStringLiteral("/Contents"), contents));
    }

    auto initiater = std::make_shared<UpdateInitiater>();
    initiater->setReplacementAppFolder(folder);
    initiater->setReplacementExecutableName(executableName);
    initiater->RunScript();

    QCOMPARE(mDialogs.messages.size(), 1);
    QVERIFY2(mDialogs.messages.first().startsWith(kErrorCouldNotCompleteUpdate()), qPrintable(mDialogs.messages.first()));
    // The message must go on after the fixed opening text, so that the dialog also carries some
    // detail.
    QVERIFY(mDialogs.messages.first().size() > kErrorCouldNotCompleteUpdate().size());
    QCOMPARE(EntriesOf(mTemp), QStringList());
    QVERIFY(QFileInfo::exists(folder)); // not renamed, not moved
    initiater.reset();
    QCOMPARE(mDialogs.messages.size(), 1); // the destructor does not hand over a second time
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(mRecord));
}

// The application's quit path: the pending initiater is run explicitly while another reference
// (the update window's) still holds it.
void tst_UpdateInitiater::pendingUpdateIsHandedOverAtQuit()
{
    auto windowReference = ArmedInitiater();
    // The trailing slash must not get in the way of the rename; the path compared below has none.
    windowReference->setReplacementAppFolder(mNewBundle + QLatin1Char('/'));
    StartUpdate(windowReference);
    RunPendingUpdate();

    QVERIFY(!UpdateInitiaterHolder::instance().UpdateInitiater());
    QCOMPARE(mDialogs.messages, QStringList());
    // The new bundle took the running bundle's name before the script was filled.
    QCOMPARE(windowReference->ReplacementAppFolder(), mDir->filePath(QStringLiteral("download/decompressed/Tolvaro2.app")));

    // The replacement goes on in a separate process after RunPendingUpdate has returned, so the
    // record is polled for up to 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mRecord), 15000);
    QCOMPARE(FakeBundle::ReadRecord(mRecord), (QStringList{QStringLiteral("new"), QStringLiteral("--ovra-success"), kVersion}));
    QCOMPARE(FakeBundle::MarkerOf(mAppBundle, kExecutable), QStringLiteral("new"));
    // A single entry means that neither a copy of the old application nor a second bundle stays
    // beside the installed one.
    QCOMPARE(EntriesOf(mDir->filePath(QStringLiteral("Apps"))), QStringList{QStringLiteral("Tolvaro2.app")});
    QTRY_COMPARE_WITH_TIMEOUT(EntriesOf(mTemp), QStringList(), 5000); // the script removed its folder

    windowReference.reset(); // already handed over: nothing runs again
    QCOMPARE(mDialogs.messages, QStringList());
}

void tst_UpdateInitiater::failureInTheHandOverIsShown()
{
    // The test executable lies in no bundle.
    setRunningApplicationForTesting(std::nullopt);
    // The temporary initiater is destroyed at the end of this statement, so the single message
    // counted below also covers its destructor.
    ArmedInitiater()->RunScript();

    QCOMPARE(mDialogs.messages.size(), 1);
    QVERIFY(mDialogs.messages.first().startsWith(kErrorCouldNotCompleteUpdate()));
    // The script folder stays, but the PID file is gone and no script was written.
    const QStringList folders = EntriesOf(mTemp);
    QCOMPARE(folders.size(), 1);
    QCOMPARE(EntriesOf(mTemp + QLatin1Char('/') + folders.first()), QStringList());
    // Masking with the group and other read bits must leave nothing: other users may not list the
    // script folder.
    QCOMPARE(QFileInfo(mTemp + QLatin1Char('/') + folders.first()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    QVERIFY(QFileInfo::exists(mNewBundle));
}

void tst_UpdateInitiater::startAndCancelUpdate()
{
    UpdateInitiaterHolder &holder = UpdateInitiaterHolder::instance();
    CancelUpdate(); // nothing pending: nothing happens
    RunPendingUpdate();
    QVERIFY(!holder.UpdateInitiater());

    auto first = ArmedInitiater();
    auto second = ArmedInitiater();
    StartUpdate(first);
    // A second start replaces the pending initiater. The holder drops its reference to the first,
    // whose use count falls back to 1, but leaves its folder set, so it is still armed.
    StartUpdate(second);
    QCOMPARE(holder.UpdateInitiater(), second);
    QCOMPARE(first.use_count(), 1); // released, not cancelled
    QCOMPARE(first->ReplacementAppFolder(), mNewBundle);

    // The first initiater has to be cancelled by hand, since CancelUpdate reaches just the pending
    // one. Otherwise its destructor would hand over the bundle at the reset below.
    first->Cancel();
    CancelUpdate();
    QVERIFY(!holder.UpdateInitiater());
    QVERIFY(second->ReplacementAppFolder().isEmpty());
    first.reset();
    second.reset();
    QCOMPARE(EntriesOf(mTemp), QStringList());
}

QTEST_GUILESS_MAIN(tst_UpdateInitiater)
#include "tst_updateinitiater.moc"
