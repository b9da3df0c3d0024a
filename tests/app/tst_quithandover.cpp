// The application's quit path with the real initiater: what the program does after its event loop
// has ended. The running application is a fake bundle in a temporary folder; nothing outside that
// folder is touched and only fake executables are started.
#include "App.h"
#include "OvraInstall.h"
#include "UpdateInitiater.h"

#include "HandOverSandbox.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// What main() does once the window has asked to quit.
void QuitTheWayTheProgramDoes(App &app)
{
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    app.Event_LoopEnded();
}

} // namespace

class tst_QuitHandOver : public QObject, private HandOverSandbox
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pendingUpdateIsInstalledAtQuit();
    void cancelledUpdateInstallsNothingAtQuit();
};

void tst_QuitHandOver::init()
{
    QVERIFY(SetUpSandbox(QStringLiteral("Tolvaro2.app"), QStringLiteral("2.0.0")));
}

void tst_QuitHandOver::cleanup()
{
    TearDownSandbox();
}

void tst_QuitHandOver::pendingUpdateIsInstalledAtQuit()
{
    App &app = App::instance();
    auto windowReference = ArmedInitiater(); // the update window keeps its own reference
    Ovra::StartUpdate(windowReference);
    QCOMPARE(app.UpdateInitiater(), windowReference);

    QuitTheWayTheProgramDoes(app);

    QVERIFY(!app.UpdateInitiater());
    QCOMPARE(mDialogs.messages, QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mRecord), 15000);
    QCOMPARE(FakeBundle::ReadRecord(mRecord),
             (QStringList{QStringLiteral("new"), QStringLiteral("--ovra-success"), QStringLiteral("2.0.0")}));
    QCOMPARE(FakeBundle::MarkerOf(mAppBundle, kExecutable), QStringLiteral("new"));
    QTRY_COMPARE_WITH_TIMEOUT(QDir(mTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList(), 5000);
}

void tst_QuitHandOver::cancelledUpdateInstallsNothingAtQuit()
{
    App &app = App::instance();
    Ovra::StartUpdate(ArmedInitiater());
    Ovra::CancelUpdate();
    QVERIFY(!app.UpdateInitiater());

    QuitTheWayTheProgramDoes(app);

    QTest::qWait(200);
    QCOMPARE(QDir(mTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFileInfo::exists(mRecord));
    QCOMPARE(FakeBundle::MarkerOf(mAppBundle, kExecutable), QStringLiteral("old"));
    QCOMPARE(mDialogs.messages, QStringList());
}

int main(int argc, char *argv[])
{
    App app(argc, argv); // the program's own application object, not a plain QApplication
    tst_QuitHandOver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quithandover.moc"
