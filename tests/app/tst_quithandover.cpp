// The application's quit path with the real initiater: what the program does after its event loop
// has ended. The running application is a fake bundle in a temporary folder; nothing outside that
// folder is touched and only fake executables are started.
#include "App.h"
#include "OvraInstall.h"
#include "UpdateInitiater.h"

#include "DialogService.h"
#include "FakeBundle.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString kExecutable = QStringLiteral("Tolvaro2");

class RecordingDialogs final : public DialogService
{
public:
    void ShowMessage(const QString &message, const QString &) override { messages << message; }
    Answer Ask(const QString &, const QString &, const QString &, const QString &) override { return Answer::Cancel; }
    QString GetSaveFile(const QString &, const QString &, const QString &) override { return {}; }
    QStringList messages;
};

// What main() does once the window has asked to quit.
void QuitTheWayTheProgramDoes(App &app)
{
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    app.Event_LoopEnded();
}

} // namespace

class tst_QuitHandOver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pendingUpdateIsInstalledAtQuit();
    void cancelledUpdateInstallsNothingAtQuit();

private:
    std::unique_ptr<QTemporaryDir> mDir;
    RecordingDialogs mDialogs;
    QString mTemp, mAppBundle, mNewBundle, mRecord;
    QByteArray mOldTmpDir;

    std::shared_ptr<Ovra::UpdateInitiater> ArmedInitiater() const
    {
        auto initiater = std::make_shared<Ovra::UpdateInitiater>();
        initiater->setReplacementAppFolder(mNewBundle);
        initiater->setReplacementExecutableName(kExecutable);
        return initiater;
    }
};

void tst_QuitHandOver::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mTemp = mDir->filePath(QStringLiteral("tmp"));
    mRecord = mDir->filePath(QStringLiteral("record"));
    QVERIFY(QDir().mkpath(mTemp));
    mAppBundle = FakeBundle::Make(mDir->filePath(QStringLiteral("Apps")), QStringLiteral("Tolvaro2.app"), kExecutable,
                                  QStringLiteral("old"));
    mNewBundle = FakeBundle::Make(mDir->filePath(QStringLiteral("download/decompressed")),
                                  QStringLiteral("Tolvaro2.app"), kExecutable, QStringLiteral("new"));
    mOldTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(mTemp));
    qputenv(FakeBundle::kRecordVariable, QFile::encodeName(mRecord));
    Ovra::setRunningApplicationForTesting(Ovra::RunningApplication{mAppBundle, kExecutable, QStringLiteral("2.0.0")});
    mDialogs.messages.clear();
    DialogService::setInstance(&mDialogs);
}

void tst_QuitHandOver::cleanup()
{
    App::instance().setUpdateInitiater(nullptr);
    DialogService::setInstance(nullptr);
    Ovra::setRunningApplicationForTesting(std::nullopt);
    if (mOldTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", mOldTmpDir);
    qunsetenv(FakeBundle::kRecordVariable);
    mDir.reset();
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
