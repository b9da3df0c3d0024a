// The whole update as a user meets it: an installed copy of the program on its own X server finds
// a newer release on a local server, the user presses "Install Update" and then "Quit & Install"
// (mouse clicks on the real window through xdotool), and the newer copy takes its place and starts.
// The release archive, its digest and the signed list are made with scripts/publish-update.
#include "OvraVersion.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kXvfb = QStringLiteral("/usr/bin/Xvfb");
const QString kXdotool = QStringLiteral("/usr/bin/xdotool");
const QString kImport = QStringLiteral("/usr/bin/import");
const QString kCopy = QStringLiteral("/bin/cp");
const QString kBash = QStringLiteral("/bin/bash");
const QString kPublisher = QStringLiteral(TOLVARO_SOURCE_DIR "/scripts/publish-update");
const QString kExecutable = QStringLiteral("/Contents/Linux/Tolvaro2");

// Where the buttons are, in the window's own coordinates (their centres).
const QPoint kOKButton(578, 379);
const QPoint kCancelButton(578, 347);

// The child gets the signal when the test process ends in any way, so nothing it started outlives it.
void DieWithTheTest(QProcess &process, int signal)
{
    const pid_t test = getpid();
    process.setChildProcessModifier([test, signal] {
        prctl(PR_SET_PDEATHSIG, signal);
        if (getppid() != test)
            _exit(1);
    });
}

void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QByteArray Md5Of(const QString &file)
{
    return QCryptographicHash::hash(TestFiles::Read(file), QCryptographicHash::Md5);
}

// The folders the program made in its temporary folder (its files, such as the notes' base file,
// may stay).
QStringList Folders(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Processes running the executable at path, with their arguments after the program name.
QList<QPair<pid_t, QStringList>> Running(const QString &path)
{
    QList<QPair<pid_t, QStringList>> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != path)
            continue;
        QStringList arguments = QString::fromLocal8Bit(TestFiles::Read(QStringLiteral("/proc/%1/cmdline").arg(pid)))
                                    .split(QChar(0));
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        if (!arguments.isEmpty())
            arguments.removeFirst();
        found.append({pid, arguments});
    }
    return found;
}

// Polls until done() holds or the time is up; true when it held.
template <typename Done> bool WaitFor(Done done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace

class tst_WholeUpdate : public QObject
{
    Q_OBJECT

public:
    ~tst_WholeUpdate() override { stopAll(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void updateFromTheWindow();

private:
    QByteArray x(const QString &program, const QStringList &arguments);
    QString updateWindow();
    void click(const QString &window, const QPoint &at);
    void screenshot(const QString &window, const QString &name);
    void launch(const QString &program);
    void serve(ScriptedHttpServer &server, const QByteArray &packet, const QByteArray &archive);
    void stopAll();

    QProcess mXvfb;
    QByteArray mDisplay;
    QTemporaryDir mDir;
    QProcess mApp;
    QList<pid_t> mStarted; // programs the installer started, not children of this test
    QString mUpdateURL;
    bool mFailDownload = false;
};

void tst_WholeUpdate::initTestCase()
{
#ifndef TOLVARO_TEST_NEXT_BUNDLE
    QSKIP("the update window module is not built");
#endif
    for (const QString &tool : {kXvfb, kXdotool, kImport}) {
        if (!QFile::exists(tool))
            QSKIP(qPrintable(tool + " is not installed"));
    }
    DieWithTheTest(mXvfb, SIGTERM);
    mXvfb.start(kXvfb, {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
    QVERIFY(mXvfb.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(mXvfb.canReadLine(), 10000);
    mDisplay = ":" + mXvfb.readLine().trimmed();
}

void tst_WholeUpdate::cleanupTestCase()
{
    stopAll();
}

void tst_WholeUpdate::stopAll()
{
    Stop(mApp);
    for (pid_t pid : std::as_const(mStarted))
        ::kill(pid, SIGKILL);
    mStarted.clear();
    Stop(mXvfb);
}

QByteArray tst_WholeUpdate::x(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(mDisplay));
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput();
}

// The shown update window's id, or "" while there is none.
QString tst_WholeUpdate::updateWindow()
{
    const QByteArray ids = x(kXdotool, {"search", "--onlyvisible", "--name", "^Update Available$"}).trimmed();
    return ids.isEmpty() ? QString() : QString::fromLatin1(ids.split('\n').last());
}

void tst_WholeUpdate::click(const QString &window, const QPoint &at)
{
    x(kXdotool, {"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Kept in the build folder for a person to look at.
void tst_WholeUpdate::screenshot(const QString &window, const QString &name)
{
    const QString folder = QStringLiteral(TOLVARO_BINARY_DIR "/tests/screenshots");
    QDir().mkpath(folder);
    const QString file = folder + "/" + name;
    QFile::remove(file);
    x(kImport, {"-window", window, file});
    QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
    qInfo("screenshot: %s", qPrintable(file));
}

void tst_WholeUpdate::launch(const QString &program)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(mDisplay));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", mDir.filePath("home"));
    environment.insert("XDG_DATA_HOME", mDir.filePath("home/data"));
    environment.insert("TMPDIR", mDir.filePath("tmp"));
    environment.insert("XDG_RUNTIME_DIR", mDir.filePath("runtime"));
    environment.insert("TOLVARO_UPDATE_URL", mUpdateURL);
    if (geteuid() == 0) // the web engine's sandbox refuses to run as root (as CI does)
        environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Under the sanitizers: the program's GL driver is unloaded before the leak check runs, leaving
    // allocations the check can no longer attribute (the in-process tests check our own code), and
    // the web engine frees some objects with a size of the wrong type.
    environment.insert("ASAN_OPTIONS", "new_delete_type_mismatch=0:detect_leaks=0");
    mApp.setProcessEnvironment(environment);
    mApp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    DieWithTheTest(mApp, SIGKILL);
    mApp.start(program, {});
    QVERIFY(mApp.waitForStarted());
}

void tst_WholeUpdate::serve(ScriptedHttpServer &server, const QByteArray &packet, const QByteArray &archive)
{
    server.setHandler([this, packet, archive](const ScriptedRequest &request) {
        if (request.target == "/tolvaro/UpdateInformation.html")
            return ScriptedResponse::text(200, packet);
        if (request.target != "/files/Tolvaro2-next.zip")
            return ScriptedResponse::text(404, "not here");
        if (request.method == "HEAD")
            return ScriptedResponse::text(200, "");
        if (mFailDownload)
            return ScriptedResponse::text(404, "<html>gone</html>");
        // Slow enough for the progress to be seen.
        ScriptedResponse answer = ScriptedResponse::text(200, QByteArray());
        answer.chunks.clear();
        const int pieces = 12;
        for (int i = 0; i < pieces; ++i)
            answer.chunks << archive.mid(i * archive.size() / pieces, (i + 1) * archive.size() / pieces - i * archive.size() / pieces);
        answer.chunkDelayMs = 250;
        return answer;
    });
}

void tst_WholeUpdate::updateFromTheWindow()
{
#ifdef TOLVARO_TEST_NEXT_BUNDLE
    const QString apps = mDir.filePath("Apps");
    const QString installed = apps + "/Tolvaro2.app";
    const QString temp = mDir.filePath("tmp");
    const QString published = mDir.filePath("published");
    QVERIFY(QDir().mkpath(apps) && QDir().mkpath(temp) && QDir().mkpath(published));
    QVERIFY(QDir().mkpath(mDir.filePath("runtime")));
    QFile::setPermissions(mDir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess copy;
    copy.start(kCopy, {"-a", QStringLiteral(TOLVARO_TEST_BUNDLE), installed});
    QVERIFY(copy.waitForFinished(30000) && copy.exitCode() == 0);

    ScriptedHttpServer server;
    QVERIFY(server.start());
    mUpdateURL = server.url("/tolvaro/UpdateInformation.html");

    // The publisher's steps: the archive and its entry, then the signed list.
    const QString archive = published + "/Tolvaro2-next.zip";
    QProcess publisher;
    publisher.start(kBash, {kPublisher, "--archive", QStringLiteral(TOLVARO_TEST_NEXT_BUNDLE), archive,
                            server.url("/files/Tolvaro2-next.zip")});
    QVERIFY(publisher.waitForFinished(60000));
    QCOMPARE(publisher.exitCode(), 0);
    const QJsonObject entry = QJsonDocument::fromJson(publisher.readAllStandardOutput()).object();
    QCOMPARE(entry.value("Hash").toString().toLatin1(), Md5Of(archive).toHex());
    QJsonObject release{{"AppName", "Tolvaro 2"},
                        {"Version", TOLVARO_TEST_NEXT_VERSION},
                        {"ReleaseNotes", "<h3>Tolvaro " TOLVARO_TEST_NEXT_VERSION "</h3><p>Faster exports.</p>"},
                        {"LinuxBinary", entry}};
    const QString list = TestFiles::Write(published + "/UpdateInformation.json",
                                          QJsonDocument(QJsonArray{release}).toJson());
    const QString packet = published + "/UpdateInformation.html";
    publisher.start(kBash, {kPublisher, QStringLiteral(TOLVARO_TEST_UPDATE_KEY), list, packet});
    QVERIFY(publisher.waitForFinished(30000));
    QCOMPARE(publisher.exitCode(), 0);
    serve(server, TestFiles::Read(packet), TestFiles::Read(archive));
    auto downloadAsked = [&server] {
        for (const ScriptedRequest &request : server.requests()) {
            if (request.method == "GET" && request.target == "/files/Tolvaro2-next.zip")
                return true;
        }
        return false;
    };

    // First a download that fails: the error in the window, and "Try Later" leaves nothing behind.
    mFailDownload = true;
    launch(installed + kExecutable);
    QVERIFY2(WaitFor([this] { return !updateWindow().isEmpty(); }, 30000), "no update window");
    QTest::qWait(3000); // the notes are drawn a little after the window shows
    QString window = updateWindow();
    screenshot(window, "whole-update-choosing.png");
    click(window, kOKButton);
    QTRY_VERIFY_WITH_TIMEOUT(downloadAsked(), 15000);
    QTest::qWait(1000);
    screenshot(window, "whole-update-error.png");
    QCOMPARE(Folders(temp).size(), 1); // the download folder
    click(window, kCancelButton); // "Try Later"
    QVERIFY(WaitFor([this] { return updateWindow().isEmpty(); }, 10000));
    QCOMPARE(Folders(temp), QStringList());
    QCOMPARE(mApp.state(), QProcess::Running); // nothing required: the program goes on
    Stop(mApp);

    // Then the update itself.
    mFailDownload = false;
    server.clearRequests();
    launch(installed + kExecutable);
    QVERIFY2(WaitFor([this] { return !updateWindow().isEmpty(); }, 30000), "no update window");
    QTest::qWait(2000);
    window = updateWindow();
    click(window, kOKButton); // "Install Update"
    QTRY_VERIFY_WITH_TIMEOUT(downloadAsked(), 15000);
    QTest::qWait(1200);
    screenshot(window, "whole-update-downloading.png");
    QCOMPARE(Folders(temp).size(), 1);
    const QString download = temp + "/" + Folders(temp).first();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(download + "/decompressed/Tolvaro2.app" + kExecutable).isFile()
                                 && !QFile::exists(download + "/Tolvaro2-next.zip"),
                             20000);
    QTest::qWait(700);
    screenshot(window, "whole-update-ready.png");
    click(window, kOKButton); // "Quit & Install"
    QVERIFY(mApp.waitForFinished(20000));
    QCOMPARE(mApp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mApp.exitCode(), 0);

    // The installer swaps the bundles once the program has gone, and starts the new one.
    const QByteArray next = Md5Of(QStringLiteral(TOLVARO_TEST_NEXT_BUNDLE) + kExecutable);
    QVERIFY(next != Md5Of(QStringLiteral(TOLVARO_TEST_BUNDLE) + kExecutable));
    QTRY_COMPARE_WITH_TIMEOUT(Md5Of(installed + kExecutable), next, 20000);
    QList<QPair<pid_t, QStringList>> started;
    QTRY_VERIFY_WITH_TIMEOUT(!(started = Running(installed + kExecutable)).isEmpty(), 10000);
    for (const auto &process : std::as_const(started))
        mStarted << process.first;
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().second, (QStringList{"--ovra-success", Ovra::AppVersionString()}));
    QVERIFY(QFile::exists(installed + "/Contents/PlugIns/TolvaroUpdateWindow.so"));
    // The old bundle, set aside during the swap, and the download folder are gone.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                              QStringList{"Tolvaro2.app"}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Folders(temp), QStringList(), 10000);
    // The new copy checks too and finds itself up to date: no update window.
    QTest::qWait(3000);
    QVERIFY(updateWindow().isEmpty());
#endif
}

QTEST_GUILESS_MAIN(tst_WholeUpdate)
#include "tst_WholeUpdate.moc"
