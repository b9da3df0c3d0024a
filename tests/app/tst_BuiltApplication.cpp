// The built program itself, started on its own X server with its update address pointed at a
// local server: it must start, check, and show its main window as a user would see it.
#include "BuiltProgram.h"
#include "Pixels.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "UpdateWindowLook.h"
#include "XSession.h"

#include <QBuffer>
#include <QDir>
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
#ifdef TOLVARO_TEST_BUNDLE
// The tests' copy of the program: the same, but for the key it trusts and a switch that holds back
// each window's first paint, with which these tests check their own looks.
const QString kBundleFolder = QStringLiteral(TOLVARO_TEST_BUNDLE "/..");
#else
const QString kBundleFolder = QStringLiteral(TOLVARO_BINARY_DIR);
#endif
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
            {"ReleaseNotes", UpdateWindowLook::Heading("Tolvaro " + version)
                                 + "<ul><li>Faster export of large files.</li><li>Reads semicolon-separated files.</li></ul>"},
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

// The main window's content area lies below its menu bar; the window is 400 points high besides.
QPoint content(const QSize &window, int x, int y)
{
    return QPoint(x, window.height() - 400 + y);
}

bool isBlue(QColor c)
{
    return c.blue() > 150 && c.red() < 90 && c.green() < 90;
}

// The info bar's first two panels, with the program's name and its version.
QRect infoBarPanel(const QSize &window, int panel)
{
    const int step = (window.width() - 14) / 3;
    return QRect(panel * step + 2, window.height() - 18, step - 4, 18);
}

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
    void launch(const QString &updateURL, const QString &bundleFolder = kBundleFolder,
                LeakCheck leakCheck = LeakCheck::AtExit);
    void launchWithNothingOffered(ScriptedHttpServer &server);
    void launchSettled();
    void serveTwoReleases(ScriptedHttpServer &server);
    QByteArray mainWindow() const;
    int messageBoxes() const;
    QByteArray messageBox() const;
    QImage ownLook(const QByteArray &window) const;
    bool settled(const QImage &look) const;
    void menuKey(const QString &key, int shownAfter);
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
    // The main window's info bar as the first start drew it, with the version written: its panels'
    // digests. A look whose name panel differs is not the window's own drawing.
    QByteArray mNamePanel;
    QByteArray mVersionPanel;
    // The look of the main window with which launchSettled() ended.
    QImage mSettledLook;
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
    SCREEN_WAIT(!mainWindow().isEmpty(), 10000);
}

// As launchWithNothingOffered, and asking nothing: the check is over and the main window shows the
// version it writes after it.
void tst_BuiltApplication::launchSettled()
{
    if (mNamePanel.isEmpty())
        QSKIP("needs the look of the main window that the first start records");
    ScriptedHttpServer server;
    launchWithNothingOffered(server);
    if (QTest::currentTestFailed())
        return;
    const QByteArray window = mainWindow();
    SCREEN_WAIT(settled(mSettledLook = ownLook(window)) && messageBoxes() == 0, 10000);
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

// The one message box shown over the main window, or "".
QByteArray tst_BuiltApplication::messageBox() const
{
    const QByteArray main = mainWindow();
    QByteArray box;
    for (const XSession::Shown &shown : mX.windows("Tolvaro")) {
        if (shown.id != main) {
            if (!box.isEmpty())
                return QByteArray();
            box = shown.id;
        }
    }
    return box;
}

// A look at the whole main window, or a null image when it is not the window's own drawing: its
// info bar does not name the program as the first start drew it.
QImage tst_BuiltApplication::ownLook(const QByteArray &window) const
{
    const QImage look = mX.look(window);
    if (look.isNull() || Digest(look, infoBarPanel(look.size(), 0)) != mNamePanel)
        return QImage();
    return look;
}

// The window's own drawing, with the version written as it stays after the check.
bool tst_BuiltApplication::settled(const QImage &look) const
{
    return !look.isNull() && Digest(look, infoBarPanel(look.size(), 1)) == mVersionPanel;
}

QByteArray tst_BuiltApplication::clipboard() const
{
    return mX.run(kXclip, {"-o", "-selection", "clipboard"});
}

// A key that opens or closes a menu, pressed into the main window (which has the focus): the next
// key goes to the menu only once the screen shows shownAfter windows.
void tst_BuiltApplication::menuKey(const QString &key, int shownAfter)
{
    mX.press(key);
    SCREEN_WAIT_COMPARE(mX.topLevels(), shownAfter, 15000);
}

// Once the program answers the keyboard (the File menu opens and closes again), its start and
// whatever it would ask or open at the start are behind it.
void tst_BuiltApplication::waitUntilItAnswersTheKeyboard()
{
    const QByteArray window = mainWindow();
    QVERIFY(!window.isEmpty());
    const int shown = mX.topLevels();
    QVERIFY(mX.pressIn(window, "alt+f"));
    SCREEN_WAIT_COMPARE(mX.topLevels(), shown + 1, 15000);
    menuKey("Escape", shown);
    mX.press("Escape");
}

// File > Quit, typed into the main window (under the sanitizers the program then reports leaks).
void tst_BuiltApplication::quitFromTheMainWindow()
{
    const QByteArray window = mainWindow();
    QVERIFY(!window.isEmpty());
    QVERIFY(mX.pressIn(window, "ctrl+q"));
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
    return WaitFor([this] {
        const QList<XSession::Shown> shown = mX.windows("drag source");
        if (!shown.isEmpty())
            mDragSourceWindow = shown.first().id;
        return !shown.isEmpty();
    }, 15000);
}

void tst_BuiltApplication::noUpdateAddressPaysNothing()
{
    // A build without an update server, and no server named in the environment: no check, and
    // neither the web engine nor the GL context it would need.
    launch(QString(), QStringLiteral(TOLVARO_BINARY_DIR));
    // The first start of the run, with nothing of it in the disk cache yet.
    SCREEN_WAIT(!mainWindow().isEmpty(), 20000);
    const QByteArray window = mainWindow();
    // With nothing to check, the version is written before the window first paints: the first
    // look that shows the drop page's blue invitation is the settled window, which the later
    // starts are compared with.
    QImage look;
    const QRect page(content(mX.windows("Tolvaro").first().size, 40, 40), QSize(520, 313));
    SCREEN_WAIT(!(look = mX.look(window)).isNull() && CountPixels(look.copy(page), isBlue) > 100, 20000);
    mNamePanel = Digest(look, infoBarPanel(look.size(), 0));
    mVersionPanel = Digest(look, infoBarPanel(look.size(), 1));
    QVERIFY2(CountPixels(look.copy(infoBarPanel(look.size(), 1)), IsInk) > 20, "the info bar shows the version");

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
    if (mNamePanel.isEmpty())
        QSKIP("needs the look of the main window that the first start records");
    ScriptedHttpServer server;
    launchWithNothingOffered(server);
    if (QTest::currentTestFailed())
        return;
    // The checker saves the preferences as it goes at the end of the check, after any question
    // it asked and before any window it opened lets go of it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mHome.filePath("data/Tolvaro2/Ovra_Preferences")), 15000);
    QCOMPARE(server.requests().at(0).target, QByteArray("/tolvaro/UpdateInformation.html"));
    // Then the info bar shows the version, as it stays from now on.
    const QByteArray window = mainWindow();
    SCREEN_WAIT(settled(ownLook(window)), 10000);
    QCOMPARE(messageBoxes(), 0); // no question
    QCOMPARE(mProgram.process.state(), QProcess::Running);
    const QByteArray mapped = mProgram.mapped();
    QVERIFY2(!mapped.contains(kWebEngine), "a start without the update window loads no web engine");
    QVERIFY2(MadeGLContext(mapped), "with an update address the contexts are shared, ready for the web engine");
}

void tst_BuiltApplication::refusedPortAsksThenGoesOn()
{
    if (mNamePanel.isEmpty())
        QSKIP("needs the look of the main window that the first start records");
    launch(QStringLiteral("http://127.0.0.1:%1/tolvaro/UpdateInformation.html").arg(ScriptedHttpServer::unusedPort()));
    SCREEN_WAIT_COMPARE(messageBoxes(), 1, 15000);
    mX.screenshot("question");
    const QByteArray window = mainWindow();
    // Behind the question, the main window draws itself without the version.
    QImage look;
    SCREEN_WAIT(!(look = ownLook(window)).isNull(), 10000);
    QVERIFY2(!settled(look), "the version is written only after the check");

    QVERIFY(mX.pressIn(messageBox(), "Escape")); // "Later"
    SCREEN_WAIT_COMPARE(messageBoxes(), 0, 10000);
    SCREEN_WAIT(settled(ownLook(window)), 10000);
    QCOMPARE(mainWindow(), window);
    QCOMPARE(mProgram.process.state(), QProcess::Running);
}

// A file manager's drag carries the file's address as text too; released over the delimiter
// field, it is a file for the page all the same, and the field stays as it was.
void tst_BuiltApplication::fileDraggedOverTheDelimiterFieldShowsInTheList()
{
    launchSettled();
    if (QTest::currentTestFailed())
        return;
    const QString path = TestFiles::Write(mHome.filePath("people.csv"),
                                          "Name,City,Amount\nWilhelm Mauermann,Mannheim,1000\nMarta Wendt,Weimar,2500\n");
    const QByteArray window = mainWindow();
    const QSize size = mSettledLook.size();
    const QRect field(content(size, 168, 294), QSize(28, 18)); // inside the frame of the 32 x 22 field
    const QRect rows(content(size, 44, 62), QSize(500, 36));   // the list's first rows, below its heading
    const QRect page(content(size, 40, 40), QSize(520, 313));
    const auto showsTheDropPage = [&](const QImage &look) {
        return !look.isNull() && CountPixels(look.copy(page), isBlue) > 100 && Columns(look.copy(field), IsDark) <= 2;
    };
    QVERIFY2(showsTheDropPage(mSettledLook), "the drop page shows its invitation and an empty field");

    QVERIFY(startDragSource({"--text", path, QUrl::fromLocalFile(path).toString()}));
    mX.screenshot("before-drop");
    mX.drag(mDragSourceWindow, QPoint(80, 40), window, content(size, 182, 303));
    QVERIFY(mDragSource.waitForFinished(15000));
    QCOMPARE(mDragSource.readAllStandardOutput(), QByteArray("ready\ndropped\n"));

    // The list page: the invitation gone, the file's rows in the list.
    SCREEN_WAIT(([&] {
                    const QImage look = ownLook(window);
                    return !look.isNull() && CountPixels(look.copy(page), isBlue) == 0
                           && CountPixels(look.copy(rows), IsDark) > 150;
                }()),
                10000);
    mX.screenshot("list");
    QCOMPARE(messageBoxes(), 0);

    // "<< Back": the field holds what it held before the drop.
    mX.click(window, content(size, 80, 342));
    SCREEN_WAIT(showsTheDropPage(ownLook(window)), 10000);
    mX.screenshot("back");
}

// The program the drag came from is answered at once; the message follows.
void tst_BuiltApplication::dragOfANonFileEndsBeforeTheMessage()
{
    launchSettled();
    if (QTest::currentTestFailed())
        return;
    const QByteArray window = mainWindow();
    const QSize size = mSettledLook.size();
    QVERIFY(startDragSource({"https://example.org/a.csv"}));
    mX.drag(mDragSourceWindow, QPoint(80, 40), window, content(size, 300, 150));
    QVERIFY(mDragSource.waitForFinished(15000));
    QCOMPARE(mDragSource.readAllStandardOutput(), QByteArray("ready\ndropped\n"));
    SCREEN_WAIT_COMPARE(messageBoxes(), 1, 10000); // "File not correct."
    mX.screenshot("not-a-file");
    QVERIFY(mX.pressIn(messageBox(), "Return"));
    SCREEN_WAIT_COMPARE(messageBoxes(), 0, 10000);
    QCOMPARE(mProgram.process.state(), QProcess::Running);
}

// Alt+E opens the Edit menu for the keyboard, which takes the focus from the field for as long as
// the menu is open: its items still act on the field's selection and the focus goes back to it.
void tst_BuiltApplication::editMenuFromTheKeyboardActsOnTheField()
{
    launchSettled();
    if (QTest::currentTestFailed())
        return;
    const QByteArray window = mainWindow();
    const QSize size = mSettledLook.size();
    const QRect field(content(size, 168, 294), QSize(28, 18));
    const auto fieldHoldsText = [&] {
        const QImage look = ownLook(window);
        return !look.isNull() && Columns(look.copy(field), IsInk) > 2;
    };
    mX.activate(window);
    SCREEN_WAIT(mX.focused() == window, 10000);
    mX.click(window, content(size, 182, 303));
    mX.run(XSession::kXdotool, {"type", "ab;"});
    mX.press("shift+Home");
    SCREEN_WAIT(fieldHoldsText(), 10000);
    const int shown = mX.topLevels();

    menuKey("alt+e", shown + 1);
    mX.screenshot("edit-menu-from-the-keyboard");
    menuKey("c", shown); // "&Copy"
    SCREEN_WAIT_COMPARE(clipboard(), QByteArray("ab;"), 10000);
    QVERIFY(fieldHoldsText());

    // The menu closed with Escape, the bar still holding the keyboard, and opened again: the
    // last character cut, and what stays copied whole.
    mX.press("End");
    mX.press("shift+Left");
    menuKey("alt+e", shown + 1);
    menuKey("Escape", shown);
    menuKey("Down", shown + 1);
    menuKey("t", shown); // "Cu&t"
    SCREEN_WAIT_COMPARE(clipboard(), QByteArray(";"), 10000);
    mX.press("ctrl+a");
    menuKey("alt+e", shown + 1);
    menuKey("c", shown);
    SCREEN_WAIT_COMPARE(clipboard(), QByteArray("ab"), 10000);

    // Pasted over the selection, then typing goes to the field again: what it holds is copied.
    menuKey("alt+e", shown + 1);
    menuKey("p", shown); // "&Paste"
    mX.run(XSession::kXdotool, {"type", "x"});
    mX.press("ctrl+a");
    menuKey("alt+e", shown + 1);
    menuKey("c", shown);
    SCREEN_WAIT_COMPARE(clipboard(), QByteArray("abx"), 10000);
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
    // The window, of its own size without the window manager's frame, with its notes drawn a
    // little after it shows; it may be made again on screen once its web view joins it, and ends
    // where it was. Under the sanitizers it can take its time.
    QByteArray window;
    SCREEN_WAIT(([&] {
                    const QList<XSession::Shown> shown = mX.windows("Update Available");
                    window = shown.size() == 1 ? shown.first().id : QByteArray();
                    return !window.isEmpty() && UpdateWindowLook::ShowsNotes(mX.look(window));
                }()),
                60000);
    QVERIFY2(mProgram.mapped().contains(kWebEngine), "the module brings the web engine with it");
    QVERIFY(!mainWindow().isEmpty());
    mX.screenshot("update-window", window);

    // The version pop-up lists both releases; the window the click went to keeps the keyboard.
    const int shownBefore = mX.topLevels();
    mX.click(window, QPoint(78, 199));
    SCREEN_WAIT_COMPARE(mX.topLevels(), shownBefore + 1, 15000);
    mX.screenshot("update-window-versions", window, QRect(0, 150, 300, 120));
    SCREEN_WAIT(mX.focused() == window, 10000);
    mX.press("Escape");
    SCREEN_WAIT_COMPARE(mX.topLevels(), shownBefore, 15000);

    // "Install Update" starts the download of the newest release.
    server.clearRequests();
    mX.click(window, UpdateWindowLook::kOKButton);
    auto asked = [&server] {
        for (const ScriptedRequest &request : server.requests()) {
            if (request.target == "/tolvaro/Tolvaro2-3.1.zip" && request.method == "GET")
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
    mX.screenshot("update-window-downloading", window);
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
    SCREEN_WAIT_COMPARE(messageBoxes(), 1, 30000);
    const QByteArray box = messageBox();
    mX.screenshot("missing-module", box);
    QVERIFY(mX.windows("Update Available").isEmpty());

    QVERIFY(mX.pressIn(box, "Return")); // "OK"
    SCREEN_WAIT_COMPARE(messageBoxes(), 0, 10000);
    SCREEN_WAIT(!mainWindow().isEmpty(), 10000);
    waitUntilItAnswersTheKeyboard();
    QCOMPARE(mProgram.process.state(), QProcess::Running);
    QVERIFY(!mProgram.mapped().contains(kWebEngine));
#endif
}

QTEST_GUILESS_MAIN(tst_BuiltApplication)
#include "tst_BuiltApplication.moc"
