// The whole update as a user meets it: an installed copy of the program on its own X server finds
// a newer release on a local server, the user presses "Install Update" and then "Quit & Install"
// (mouse clicks on the real window through xdotool), and the newer copy takes its place and starts.
// The release archive, its digest and the signed list are made with scripts/publish-update.
#include "BuiltProgram.h"
#include "OvraVersion.h"
#include "Pixels.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "UpdateWindowLook.h"
#include "XSession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

namespace {

const QString kCopy = QStringLiteral("/bin/cp");
const QString kBash = QStringLiteral("/bin/bash");
const QString kPublisher = QStringLiteral(TOLVARO_SOURCE_DIR "/scripts/publish-update");
const QString kExecutable = QStringLiteral("/Contents/Linux/Tolvaro2");

using namespace UpdateWindowLook;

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
    QByteArray updateWindow() const;
    QImage ownLook(const QByteArray &window) const;
    bool showsNotes(QByteArray &window) const;
    bool showsProgress(const QByteArray &window) const;
    bool showsAMessageAlone(const QByteArray &window) const;
    void screenshot(const QByteArray &window, const QString &name);
    void launch(const QString &program);
    void serve(ScriptedHttpServer &server, const QByteArray &packet, const QByteArray &archive);
    void stopAll();

    XSession mX;
    QTemporaryDir mDir;
    BuiltProgram mProgram;
    QList<pid_t> mStarted; // programs the installer started, not children of this test
    QString mUpdateURL;
    bool mFailDownload = false;
};

void tst_WholeUpdate::initTestCase()
{
#ifndef TOLVARO_TEST_NEXT_BUNDLE
    QSKIP("the update window module is not built");
#endif
    const QString missing = XSession::missingTool(false);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    QVERIFY(mX.start());
}

void tst_WholeUpdate::cleanupTestCase()
{
    stopAll();
}

void tst_WholeUpdate::stopAll()
{
    Stop(mProgram.process);
    for (pid_t pid : std::as_const(mStarted))
        ::kill(pid, SIGKILL);
    mStarted.clear();
    mX.stop();
}

// The shown update window's id, or "" while there is none.
QByteArray tst_WholeUpdate::updateWindow() const
{
    const QList<XSession::Shown> shown = mX.windows("Update Available");
    return shown.isEmpty() ? QByteArray() : shown.last().id;
}

// A look at the window, or a null image when it does not show the window's own drawing.
QImage tst_WholeUpdate::ownLook(const QByteArray &window) const
{
    const QImage look = mX.look(window);
    return ShowsNotes(look) ? look : QImage();
}

// The window shown with its notes drawn; window becomes the one shown (it may be made again on the
// screen when its web view joins it).
bool tst_WholeUpdate::showsNotes(QByteArray &window) const
{
    window = updateWindow();
    return !window.isEmpty() && !ownLook(window).isNull();
}

bool tst_WholeUpdate::showsProgress(const QByteArray &window) const
{
    const QImage look = ownLook(window);
    return !look.isNull() && !IsPlain(look.copy(kProgressBar));
}

// The message of an error or of the end of the unpacking: the progress bar gone, the text there.
bool tst_WholeUpdate::showsAMessageAlone(const QByteArray &window) const
{
    const QImage look = ownLook(window);
    return !look.isNull() && IsPlain(look.copy(kProgressBar)) && CountPixels(look.copy(kInstallMessage), IsDark) > 20;
}

// The window must be readable on screen whether or not the picture is kept.
void tst_WholeUpdate::screenshot(const QByteArray &window, const QString &name)
{
    QVERIFY2(!mX.look(window).isNull(), qPrintable(name));
    mX.screenshot(name, window);
}

void tst_WholeUpdate::launch(const QString &program)
{
    QProcessEnvironment environment = mX.environment;
    environment.insert("HOME", mDir.filePath("home"));
    environment.insert("XDG_DATA_HOME", mDir.filePath("home/data"));
    environment.insert("TMPDIR", mDir.filePath("tmp"));
    environment.insert("XDG_RUNTIME_DIR", mDir.filePath("runtime"));
    // Under the sanitizers: the program's GL driver is unloaded before the leak check runs, leaving
    // allocations the check can no longer attribute (the in-process tests check our own code).
    QVERIFY(mProgram.start(program, environment, mUpdateURL, BuiltProgram::LeakCheck::Off));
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
                        {"ReleaseNotes", Heading("Tolvaro " TOLVARO_TEST_NEXT_VERSION) + "<p>Faster exports.</p>"},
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
    // The notes are drawn a little after the window shows.
    QByteArray window;
    SCREEN_WAIT(showsNotes(window), 30000);
    screenshot(window, "whole-update-choosing");
    mX.click(window, kOKButton);
    QTRY_VERIFY_WITH_TIMEOUT(downloadAsked(), 15000);
    SCREEN_WAIT(showsAMessageAlone(window), 15000);
    screenshot(window, "whole-update-error");
    QCOMPARE(Folders(temp).size(), 1); // the download folder
    mX.click(window, kCancelButton); // "Try Later"
    QVERIFY(WaitFor([this] { return updateWindow().isEmpty(); }, 10000));
    QCOMPARE(Folders(temp), QStringList());
    QCOMPARE(mProgram.process.state(), QProcess::Running); // nothing required: the program goes on
    Stop(mProgram.process);

    // Then the update itself.
    mFailDownload = false;
    server.clearRequests();
    launch(installed + kExecutable);
    SCREEN_WAIT(showsNotes(window), 30000);
    mX.click(window, kOKButton); // "Install Update"
    QTRY_VERIFY_WITH_TIMEOUT(downloadAsked(), 15000);
    SCREEN_WAIT(showsProgress(window), 15000);
    screenshot(window, "whole-update-downloading");
    QCOMPARE(Folders(temp).size(), 1);
    const QString download = temp + "/" + Folders(temp).first();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(download + "/decompressed/Tolvaro2.app" + kExecutable).isFile()
                                 && !QFile::exists(download + "/Tolvaro2-next.zip"),
                             20000);
    SCREEN_WAIT(showsAMessageAlone(window), 15000);
    screenshot(window, "whole-update-ready");
    mX.click(window, kOKButton); // "Quit & Install"
    QVERIFY(mProgram.process.waitForFinished(20000));
    // The window let go of its checker at quit, which saved the preferences.
    const QString preferences = mDir.filePath("home/data/Tolvaro2/Ovra_Preferences");
    const QDateTime savedAtQuit = QFileInfo(preferences).lastModified();
    QVERIFY(savedAtQuit.isValid());
    QCOMPARE(mProgram.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mProgram.process.exitCode(), 0);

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
    // The new copy checks too and finds itself up to date: its checker, which no window took,
    // saves the preferences at the end of the check, and no update window shows.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(preferences).lastModified() != savedAtQuit, 20000);
    QVERIFY(updateWindow().isEmpty());
#endif
}

QTEST_GUILESS_MAIN(tst_WholeUpdate)
#include "tst_WholeUpdate.moc"
