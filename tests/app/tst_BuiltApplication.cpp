// The built program itself, started on its own X server with its update address pointed at a
// local server: it must start, check, and show its main window as a user would see it.
#include "BuiltProgram.h"
#include "Pixels.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "XSession.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kXclip = QStringLiteral("/usr/bin/xclip");
const QString kDragSource = QStringLiteral(TOLVARO_SOURCE_DIR "/tests/support/drag_source.py");

const QByteArray kWebEngine = "libQt6WebEngineCore";

// Whether a GL context was made: the vendor's GLX or EGL library is then mapped.
bool MadeGLContext(const QByteArray &mapped)
{
    return mapped.contains("/libGLX_") || mapped.contains("/libEGL_");
}

const QString kPublisher = QStringLiteral(TOLVARO_SOURCE_DIR "/scripts/publish-update");
const QString kProgram = BuiltProgram::kInBundleFolder;
const QString kModule = QStringLiteral("/Tolvaro2.app/Contents/PlugIns/TolvaroUpdateWindow.so");
const QString kNm = QStringLiteral("/usr/bin/nm");
const QString kReadelf = QStringLiteral("/usr/bin/readelf");

QByteArray Output(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

#ifdef TOLVARO_TEST_BUNDLE
// Two releases newer than the build, each with notes and a picture from the same server.
QByteArray TwoReleases(const QString &base)
{
    QJsonArray list;
    const QStringList versions{"3.0", "3.1"};
    for (const QString &version : versions) {
        const QJsonObject binary{{"URL", base + "/Tolvaro2-" + version + ".zip"},
                                 {"Hash", "0123456789abcdef0123456789abcdef"},
                                 {"ExecutableName", "Tolvaro2"}};
        list.append(QJsonObject{
            {"AppName", "Tolvaro 2"},
            {"Version", version},
            {"ImageURL", base + "/picture.png"},
            {"ReleaseNotes", "<h3>Tolvaro " + version + "</h3><ul><li>Faster export of large files.</li>"
                             "<li>Reads semicolon-separated files.</li></ul>"},
            {"LinuxBinary", binary}});
    }
    return QJsonDocument(list).toJson();
}

// The list signed with the tests' key by the publisher's own tool.
QByteArray Signed(const QByteArray &list)
{
    QTemporaryDir dir;
    const QString listFile = TestFiles::Write(dir.filePath("UpdateInformation.json"), list);
    QProcess publisher;
    publisher.start(kPublisher, {QStringLiteral(TOLVARO_TEST_UPDATE_KEY), listFile});
    if (!publisher.waitForFinished(30000) || publisher.exitCode() != 0)
        return QByteArray();
    return publisher.readAllStandardOutput();
}

QByteArray Picture()
{
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(QColor(0x2e, 0x7d, 0x32));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}
#endif

} // namespace

class tst_BuiltApplication : public QObject
{
    Q_OBJECT

public:
    ~tst_BuiltApplication() override { stopAll(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void noUpdateAddressPaysNothing();
    void noUpdateAsksNothing();
    void refusedPortAsksThenGoesOn();
    void fileDraggedOverTheDelimiterFieldShowsInTheList();
    void dragOfANonFileEndsBeforeTheMessage();
    void editMenuFromTheKeyboardActsOnTheField();
    void moduleTakesTheProgramsState();
    void offeredReleasesOpenTheUpdateWindow();
    void missingModuleIsReported();

private:
    using LeakCheck = BuiltProgram::LeakCheck;
    void launch(const QString &updateURL, const QString &bundleFolder = QStringLiteral(TOLVARO_BINARY_DIR),
                LeakCheck leakCheck = LeakCheck::AtExit);
    void launchWithNothingOffered(ScriptedHttpServer &server);
    void launchSettled();
    void serveTwoReleases(ScriptedHttpServer &server);
    QByteArray mainWindow() const;
    int messageBoxes() const;
    QByteArray clipboard() const;
    void waitUntilItAnswersTheKeyboard();
    void quitFromTheMainWindow();
    bool startDragSource(const QStringList &arguments);
    void stopAll();

    XSession mX;
    QTemporaryDir mHome;
    BuiltProgram mProgram;
    QProcess mDragSource;
    QByteArray mDragSourceWindow;
    QByteArray mSettledInfoBar;
};

void tst_BuiltApplication::initTestCase()
{
    QString missing = XSession::missingTool(true);
    for (const QString &tool : {kPython, kXclip}) {
        if (missing.isEmpty() && !QFile::exists(tool))
            missing = tool;
    }
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed (scripts/setup installs it)"));
    QVERIFY(mX.start());
    mX.environment.insert("HOME", mHome.path());
    mX.environment.insert("XDG_DATA_HOME", mHome.filePath("data"));
    mX.environment.insert("XDG_CONFIG_HOME", mHome.filePath("config"));
    mX.environment.insert("XDG_CACHE_HOME", mHome.filePath("cache"));
    QVERIFY(mX.startWindowManager());
}

void tst_BuiltApplication::cleanupTestCase()
{
    stopAll();
}

void tst_BuiltApplication::cleanup()
{
    Stop(mDragSource);
    Stop(mProgram.process);
}

void tst_BuiltApplication::stopAll()
{
    Stop(mDragSource);
    Stop(mProgram.process);
    mX.stop();
}

void tst_BuiltApplication::launch(const QString &updateURL, const QString &bundleFolder, LeakCheck leakCheck)
{
    QVERIFY(mProgram.start(bundleFolder + kProgram, mX.environment, updateURL, leakCheck));
}

// Started with server as its update server, which has nothing: checked once, the main window up.
void tst_BuiltApplication::launchWithNothingOffered(ScriptedHttpServer &server)
{
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(404, "no updates here"));
    launch(server.url("/tolvaro/UpdateInformation.html"));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 10000);
}

// As launchWithNothingOffered, and asking nothing.
void tst_BuiltApplication::launchSettled()
{
    ScriptedHttpServer server;
    launchWithNothingOffered(server);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
}

// The main window is the largest window titled as it is; message boxes carry the same title.
QByteArray tst_BuiltApplication::mainWindow() const
{
    QByteArray main;
    int area = 0;
    for (const XSession::Shown &window : mX.windows("Tolvaro")) {
        if (window.size.width() * window.size.height() > area) {
            area = window.size.width() * window.size.height();
            main = window.id;
        }
    }
    return main;
}

int tst_BuiltApplication::messageBoxes() const
{
    return qMax(0, int(mX.windows("Tolvaro").size()) - 1);
}

QByteArray tst_BuiltApplication::clipboard() const
{
    return mX.run(kXclip, {"-o", "-selection", "clipboard"});
}

// Once the program answers the keyboard (the File menu opens and closes again), its start and
// whatever it would ask or open at the start are behind it.
void tst_BuiltApplication::waitUntilItAnswersTheKeyboard()
{
    const QByteArray window = mainWindow();
    QVERIFY(!window.isEmpty());
    mX.activate(window);
    const int shown = mX.topLevels();
    mX.press("alt+f");
    QTRY_COMPARE_WITH_TIMEOUT(mX.topLevels(), shown + 1, 15000);
    mX.press("Escape");
    mX.press("Escape");
    QTRY_COMPARE_WITH_TIMEOUT(mX.topLevels(), shown, 15000);
}

// File > Quit, typed into the main window (under the sanitizers the program then reports leaks).
void tst_BuiltApplication::quitFromTheMainWindow()
{
    const QByteArray window = mainWindow();
    QVERIFY(!window.isEmpty());
    mX.activate(window);
    QTest::qWait(300);
    mX.press("ctrl+q");
    QVERIFY(mProgram.process.waitForFinished(15000));
    QCOMPARE(mProgram.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mProgram.process.exitCode(), 0);
}

bool tst_BuiltApplication::startDragSource(const QStringList &arguments)
{
    mDragSource.setProcessEnvironment(mX.environment);
    mDragSource.setProcessChannelMode(QProcess::SeparateChannels);
    DieWithTheTest(mDragSource, SIGKILL);
    mDragSource.start(kPython, QStringList{kDragSource} + arguments);
    if (!mDragSource.waitForStarted())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        const QList<XSession::Shown> shown = mX.windows("drag source");
        if (!shown.isEmpty()) {
            mDragSourceWindow = shown.first().id;
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

namespace {

// The main window's content area lies below its menu bar; the window is 400 points high besides.
QPoint content(const QSize &window, int x, int y)
{
    return QPoint(x, window.height() - 400 + y);
}

bool isBlue(QColor c)
{
    return c.blue() > 150 && c.red() < 90 && c.green() < 90;
}

} // namespace

void tst_BuiltApplication::noUpdateAddressPaysNothing()
{
    // A build without an update server, and no server named in the environment: no check, and
    // neither the web engine nor the GL context it would need.
    launch(QString());
    // The first start of the run, with nothing of it in the disk cache yet.
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20000);
    waitUntilItAnswersTheKeyboard();
    QCOMPARE(messageBoxes(), 0);
    QVERIFY(mX.windows("Update Available").isEmpty());
    const QByteArray mapped = mProgram.mapped();
    QVERIFY(!mapped.isEmpty());
    QVERIFY(!mapped.contains(kWebEngine));
    QVERIFY2(!MadeGLContext(mapped), "shared GL contexts are asked for only with an update address");
    QVERIFY(!QFile::exists(mHome.filePath("data/Tolvaro2/Ovra_Preferences")));

    // File > Quit ends it cleanly (under the sanitizers: with nothing leaked).
    quitFromTheMainWindow();
}

void tst_BuiltApplication::noUpdateAsksNothing()
{
    ScriptedHttpServer server;
    launchWithNothingOffered(server);
    if (QTest::currentTestFailed())
        return;
    // The checker saves the preferences as it goes at the end of the check, after any question
    // it asked and before any window it opened lets go of it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mHome.filePath("data/Tolvaro2/Ovra_Preferences")), 15000);
    QCOMPARE(server.requests().at(0).target, QByteArray("/tolvaro/UpdateInformation.html"));
    QCOMPARE(messageBoxes(), 0); // no question
    QCOMPARE(mProgram.process.state(), QProcess::Running);
    const QByteArray mapped = mProgram.mapped();
    QVERIFY2(!mapped.contains(kWebEngine), "a start without the update window loads no web engine");
    QVERIFY2(MadeGLContext(mapped), "with an update address the contexts are shared, ready for the web engine");
    // The info bar with the version, as it stays from now on.
    const XSession::Shown window = mX.windows("Tolvaro").first();
    mSettledInfoBar = mX.digest(window.id, QRect(0, window.size.height() - 18, window.size.width(), 18));
    QVERIFY(!mSettledInfoBar.isEmpty());
}

void tst_BuiltApplication::refusedPortAsksThenGoesOn()
{
    if (mSettledInfoBar.isEmpty())
        QSKIP("needs the look of the settled info bar");
    launch(QStringLiteral("http://127.0.0.1:%1/tolvaro/UpdateInformation.html").arg(ScriptedHttpServer::unusedPort()));
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 1, 15000);
    mX.screenshot("question");
    const QByteArray window = mainWindow();
    QSize size;
    for (const XSession::Shown &shown : mX.windows("Tolvaro"))
        if (shown.id == window)
            size = shown.size;
    const QRect infoBar(0, size.height() - 18, size.width(), 18);
    QVERIFY2(mX.digest(window, infoBar) != mSettledInfoBar, "the version is written only after the check");

    mX.press("Escape"); // "Later"
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mX.digest(window, infoBar), mSettledInfoBar, 10000);
    QCOMPARE(mainWindow(), window);
    QCOMPARE(mProgram.process.state(), QProcess::Running);
}

// A file manager's drag carries the file's address as text too; released over the delimiter
// field, it is a file for the page all the same, and the field stays as it was.
void tst_BuiltApplication::fileDraggedOverTheDelimiterFieldShowsInTheList()
{
    launchSettled();
    const QString path = TestFiles::Write(mHome.filePath("people.csv"),
                                          "Name,City,Amount\nWilhelm Mauermann,Mannheim,1000\nMarta Wendt,Weimar,2500\n");
    const QByteArray window = mainWindow();
    const QSize size = mX.windows("Tolvaro").first().size;
    const QRect field(content(size, 168, 294), QSize(28, 18)); // inside the frame of the 32 x 22 field
    const QRect rows(content(size, 44, 62), QSize(500, 36));   // the list's first rows, below its heading
    const QRect page(content(size, 40, 40), QSize(520, 313));
    QVERIFY(Columns(mX.look(window, field), IsDark) <= 2);
    QVERIFY2(CountPixels(mX.look(window, page), isBlue) > 100, "the drop page shows its invitation");

    QVERIFY(startDragSource({"--text", path, QUrl::fromLocalFile(path).toString()}));
    mX.screenshot("before-drop");
    mX.drag(mDragSourceWindow, QPoint(80, 40), window, content(size, 182, 303));
    QVERIFY(mDragSource.waitForFinished(15000));
    QCOMPARE(mDragSource.readAllStandardOutput(), QByteArray("ready\ndropped\n"));

    // The list page: the invitation gone, the file's rows in the list.
    QTRY_COMPARE_WITH_TIMEOUT(CountPixels(mX.look(window, page), isBlue), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(CountPixels(mX.look(window, rows), IsDark) > 150, 10000);
    mX.screenshot("list");
    QCOMPARE(messageBoxes(), 0);

    // "<< Back": the field holds what it held before the drop.
    mX.click(window, content(size, 80, 342));
    QTRY_VERIFY_WITH_TIMEOUT(CountPixels(mX.look(window, page), isBlue) > 100, 10000);
    mX.screenshot("back");
    QVERIFY2(Columns(mX.look(window, field), IsDark) <= 2, "the field holds text");
}

// The program the drag came from is answered at once; the message follows.
void tst_BuiltApplication::dragOfANonFileEndsBeforeTheMessage()
{
    launchSettled();
    const QByteArray window = mainWindow();
    const QSize size = mX.windows("Tolvaro").first().size;
    QVERIFY(startDragSource({"https://example.org/a.csv"}));
    mX.drag(mDragSourceWindow, QPoint(80, 40), window, content(size, 300, 150));
    QVERIFY(mDragSource.waitForFinished(15000));
    QCOMPARE(mDragSource.readAllStandardOutput(), QByteArray("ready\ndropped\n"));
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 1, 10000); // "File not correct."
    mX.screenshot("not-a-file");
    mX.press("Return");
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
    QCOMPARE(mProgram.process.state(), QProcess::Running);
}

// Alt+E opens the Edit menu for the keyboard, which takes the focus from the field for as long as
// the menu is open: its items still act on the field's selection and the focus goes back to it.
void tst_BuiltApplication::editMenuFromTheKeyboardActsOnTheField()
{
    launchSettled();
    const QByteArray window = mainWindow();
    const QSize size = mX.windows("Tolvaro").first().size;
    const QRect field(content(size, 168, 294), QSize(28, 18));
    const auto fieldHoldsText = [&] { return Columns(mX.look(window, field), IsInk) > 2; };
    mX.activate(window);
    mX.click(window, content(size, 182, 303));
    mX.run(XSession::kXdotool, {"type", "ab;"});
    mX.press("shift+Home");
    QTRY_VERIFY_WITH_TIMEOUT(fieldHoldsText(), 10000);

    mX.press("alt+e");
    mX.screenshot("edit-menu-from-the-keyboard");
    mX.press("c"); // "&Copy"
    QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("ab;"), 10000);
    QVERIFY(fieldHoldsText());

    // The menu closed with Escape, the bar still holding the keyboard, and opened again: the
    // last character cut, and what stays copied whole.
    mX.press("End");
    mX.press("shift+Left");
    mX.press("alt+e");
    mX.press("Escape");
    mX.press("Down");
    mX.press("t"); // "Cu&t"
    QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray(";"), 10000);
    mX.press("ctrl+a");
    mX.press("alt+e");
    mX.press("c");
    QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("ab"), 10000);

    // Pasted over the selection, then typing goes to the field again: what it holds is copied.
    mX.press("alt+e");
    mX.press("p"); // "&Paste"
    mX.run(XSession::kXdotool, {"type", "x"});
    mX.press("ctrl+a");
    mX.press("alt+e");
    mX.press("c");
    QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("abx"), 10000);
    QCOMPARE(messageBoxes(), 0);
}

void tst_BuiltApplication::serveTwoReleases(ScriptedHttpServer &server)
{
#ifdef TOLVARO_TEST_BUNDLE
    const QByteArray packet = Signed(TwoReleases(server.url("/tolvaro")));
    QVERIFY2(packet.startsWith("OVRA "), "the publisher did not sign the list");
    const QByteArray picture = Picture();
    server.setHandler([packet, picture](const ScriptedRequest &request) {
        if (request.target == "/tolvaro/UpdateInformation.html")
            return ScriptedResponse::text(200, packet);
        if (request.target == "/tolvaro/picture.png")
            return ScriptedResponse::text(200, picture).header("Content-Type", "image/png");
        return ScriptedResponse::text(404, "not here");
    });
#else
    Q_UNUSED(server);
#endif
}

void tst_BuiltApplication::moduleTakesTheProgramsState()
{
    const QString program = QStringLiteral(TOLVARO_BINARY_DIR) + kProgram;
    const QString module = QStringLiteral(TOLVARO_BINARY_DIR) + kModule;
    if (!QFile::exists(module))
        QSKIP("the update window module is not built");
    const QByteArray programNeeds = Output(kReadelf, {"--dynamic", program});
    const QByteArray moduleNeeds = Output(kReadelf, {"--dynamic", module});
    QVERIFY(programNeeds.contains("libQt6Widgets"));
    QVERIFY2(!programNeeds.contains("WebEngine"), "the program itself does not link the web engine");
    QVERIFY(moduleNeeds.contains("libQt6WebEngineWidgets"));

    // The module defines nothing of the engine, the platform layer or the application: it uses
    // the program's copies (their state included: the services, the window list, App).
    const QList<QByteArray> programOwn{"Ovra::", "OvraLocale::", "App::", "Main::", "DialogService::",
                                       "WindowList::", "Localization"};
    QStringList duplicated;
    for (const QByteArray &line : Output(kNm, {"--dynamic", "--defined-only", "--demangle", module}).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[1].size() != 1 || !QByteArray("TDBR").contains(fields[1]))
            continue; // weak and vague-linkage copies are merged with the program's
        const QByteArray name = line.mid(fields[0].size() + 3);
        for (const QByteArray &prefix : programOwn) {
            if (name.startsWith(prefix))
                duplicated << QString::fromUtf8(name);
        }
    }
    QVERIFY2(duplicated.isEmpty(), qPrintable(duplicated.join('\n')));
    // The program, for its part, carries what the module uses of those libraries.
    QVERIFY(Output(kNm, {"--dynamic", "--defined-only", "--demangle", program}).contains("Ovra::HashOfFile"));
}

void tst_BuiltApplication::offeredReleasesOpenTheUpdateWindow()
{
#ifndef TOLVARO_TEST_BUNDLE
    QSKIP("the update window module is not built");
#else
    // The earlier starts left a preferences file; this one must write its own.
    const QString prefFile = mHome.filePath("data/Tolvaro2/Ovra_Preferences");
    QFile::remove(prefFile);
    ScriptedHttpServer server;
    QVERIFY(server.start());
    serveTwoReleases(server);
    // This start ends with a normal exit. With its GL context shared, the GL driver is unloaded
    // before the sanitizer's leak check runs at exit, and what the driver keeps (128 bytes) can
    // then be neither named nor suppressed; a start without an update address exits clean.
    launch(server.url("/tolvaro/UpdateInformation.html"), QStringLiteral(TOLVARO_TEST_BUNDLE "/.."), LeakCheck::Off);
    // The window may be made again on screen once its web view joins it; it ends where it was.
    // Its size is that of its own area, without the window manager's frame.
    const auto updateWindow = [this] {
        const QList<XSession::Shown> shown = mX.windows("Update Available");
        return shown.size() == 1 ? shown.first() : XSession::Shown();
    };
    // Waited for by the clock: under the sanitizers the window can take its time.
    QElapsedTimer waited;
    waited.start();
    QList<XSession::Shown> seen;
    while ((seen = mX.windows("Update Available")).size() != 1 || seen.first().size != QSize(660, 419)) {
        if (waited.elapsed() > 60000)
            QFAIL(qPrintable(QStringLiteral("no update window of 660 x 419 after %1 ms: %2 shown").arg(waited.elapsed()).arg(seen.size())));
        QTest::qWait(100);
    }
    const XSession::Shown window = updateWindow();
    QCOMPARE(window.size, QSize(660, 419));
    // The notes are drawn a little after the window shows.
    const QRect notes(149, 107, 491, 213);
    QTRY_VERIFY_WITH_TIMEOUT(CountPixels(mX.look(window.id, notes), IsDark) > 100, 30000);
    QVERIFY2(mProgram.mapped().contains(kWebEngine), "the module brings the web engine with it");
    QVERIFY(!mainWindow().isEmpty());
    QVERIFY(!mX.look(window.id).isNull());
    mX.screenshot("update-window", window.id);

    // The version pop-up lists both releases.
    const int shownBefore = mX.topLevels();
    mX.click(window.id, QPoint(78, 199));
    QTRY_COMPARE_WITH_TIMEOUT(mX.topLevels(), shownBefore + 1, 15000);
    QTest::qWait(300);
    mX.screenshot("update-window-versions", window.id, QRect(0, 150, 300, 120));
    mX.press("Escape");
    QTRY_COMPARE_WITH_TIMEOUT(mX.topLevels(), shownBefore, 15000);

    // "Install Update" starts the download of the newest release.
    server.clearRequests();
    mX.click(window.id, QPoint(578, 379));
    auto asked = [&server] {
        for (const ScriptedRequest &request : server.requests()) {
            if (request.target == "/tolvaro/Tolvaro2-3.1.zip" && request.method == "GET")
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
    QTest::qWait(500);
    mX.screenshot("update-window-downloading", window.id);
    QCOMPARE(mProgram.process.state(), QProcess::Running);

    // Quitting from the main window while the update window (and so the web engine) is up: the
    // program ends cleanly, and the checker the window held has saved the preferences. (That the
    // window goes while the application object still stands is tst_UpdateWindowLink's.)
    QVERIFY2(!QFile::exists(prefFile), "the checker is still held by the window");
    quitFromTheMainWindow();
    QVERIFY2(QFile::exists(prefFile), "the window released its checker at quit");
#endif
}

void tst_BuiltApplication::missingModuleIsReported()
{
#ifndef TOLVARO_TEST_BUNDLE
    QSKIP("the update window module is not built");
#else
    // The tests' program in a bundle of its own, without the module.
    QTemporaryDir bundleParent;
    const QString program = bundleParent.path() + kProgram;
    QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(TOLVARO_TEST_BUNDLE "/..") + kProgram, program));

    ScriptedHttpServer server;
    QVERIFY(server.start());
    serveTwoReleases(server);
    launch(server.url("/tolvaro/UpdateInformation.html"), bundleParent.path());
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 1, 30000);
    QTest::qWait(500);
    const QByteArray main = mainWindow();
    for (const XSession::Shown &shown : mX.windows("Tolvaro")) {
        if (shown.id != main)
            mX.screenshot("missing-module", shown.id);
    }
    QVERIFY(mX.windows("Update Available").isEmpty());

    mX.press("Return"); // "OK"
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 10000);
    waitUntilItAnswersTheKeyboard();
    QCOMPARE(mProgram.process.state(), QProcess::Running);
    QVERIFY(!mProgram.mapped().contains(kWebEngine));
#endif
}

QTEST_GUILESS_MAIN(tst_BuiltApplication)
#include "tst_BuiltApplication.moc"
