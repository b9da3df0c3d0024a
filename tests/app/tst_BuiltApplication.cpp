// The built program itself, started on its own X server with its update address pointed at a
// local server: it must start, check, and show its main window as a user would see it.
#include "ScriptedHttpServer.h"
#include "TestFiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// libX11 and libXtst are loaded at run time, so the test needs no X development libraries.
struct X11
{
    void *x11 = nullptr;
    void *xtst = nullptr;
    Display *display = nullptr;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XFetchName) fetchName = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XGetWindowAttributes) attributes = nullptr;
    decltype(&XKeysymToKeycode) keycode = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XGetImage) getImage = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&XSetInputFocus) setInputFocus = nullptr;
    int (*fakeKey)(Display *, unsigned int, int, unsigned long) = nullptr;
    int (*fakeMotion)(Display *, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(Display *, unsigned int, int, unsigned long) = nullptr;

    template<typename F> void load(void *library, F &function, const char *name)
    {
        function = reinterpret_cast<F>(library ? dlsym(library, name) : nullptr);
    }

    bool open(const QByteArray &name)
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        load(x11, openDisplay, "XOpenDisplay");
        load(x11, closeDisplay, "XCloseDisplay");
        load(x11, queryTree, "XQueryTree");
        load(x11, fetchName, "XFetchName");
        load(x11, free, "XFree");
        load(x11, attributes, "XGetWindowAttributes");
        load(x11, keycode, "XKeysymToKeycode");
        load(x11, flush, "XFlush");
        load(x11, getImage, "XGetImage");
        load(x11, setErrorHandler, "XSetErrorHandler");
        load(x11, setInputFocus, "XSetInputFocus");
        load(xtst, fakeKey, "XTestFakeKeyEvent");
        load(xtst, fakeMotion, "XTestFakeMotionEvent");
        load(xtst, fakeButton, "XTestFakeButtonEvent");
        if (!openDisplay || !setInputFocus || !fakeKey || !fakeMotion || !fakeButton || !getImage || !setErrorHandler)
            return false;
        // A window can go between listing it and asking about it (the question closing, say);
        // Xlib's own handler would then end the whole test process, leaving the program and the
        // X server behind. Such a call simply fails instead.
        setErrorHandler([](Display *, XErrorEvent *) { return 0; });
        display = openDisplay(name.constData());
        return display != nullptr;
    }

    struct Shown
    {
        QString title;
        QRect geometry;
        Window id = 0;
    };

    // The top-level windows on screen, with their titles.
    QList<Shown> windows() const
    {
        QList<Shown> shown;
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!queryTree(display, root, &root, &parent, &children, &count))
            return shown;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!attributes(display, children[i], &a) || a.map_state != IsViewable || a.width < 10)
                continue;
            char *name = nullptr;
            if (!fetchName(display, children[i], &name))
                name = nullptr;
            shown.append({QString::fromUtf8(name ? name : ""), QRect(a.x, a.y, a.width, a.height), children[i]});
            if (name)
                free(name);
        }
        if (children)
            free(children);
        return shown;
    }

    // Windows on screen other than the main window: the question, when it is asked.
    int others(const QString &mainTitle) const
    {
        int n = 0;
        for (const Shown &window : windows())
            n += window.title != mainTitle;
        return n;
    }

    // A digest of what the strip of screen shows.
    QByteArray look(const QRect &area) const
    {
        XImage *image = getImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                                 unsigned(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return QByteArray();
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                hash.addData(QByteArrayView(reinterpret_cast<const char *>(&pixel), sizeof pixel));
            }
        }
        XDestroyImage(image);
        return hash.result();
    }

    // What the area of the screen shows, as a picture.
    QImage picture(const QRect &area) const
    {
        XImage *image = getImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                                 unsigned(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return QImage();
        QImage result(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                result.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        }
        XDestroyImage(image);
        return result;
    }

    // A click of the first mouse button at a point of the screen.
    void click(const QPoint &point)
    {
        fakeMotion(display, -1, point.x(), point.y(), 0);
        fakeButton(display, 1, True, 0);
        fakeButton(display, 1, False, 0);
        flush(display);
    }

    void press(KeySym key, KeySym modifier = NoSymbol)
    {
        const unsigned int code = keycode(display, key);
        const unsigned int modifierCode = modifier == NoSymbol ? 0 : keycode(display, modifier);
        if (modifierCode)
            fakeKey(display, modifierCode, True, 0);
        fakeKey(display, code, True, 0);
        fakeKey(display, code, False, 0);
        if (modifierCode)
            fakeKey(display, modifierCode, False, 0);
        flush(display);
    }

    // There is no window manager: the test gives the keyboard to a window itself.
    void focus(Window window)
    {
        setInputFocus(display, window, RevertToParent, CurrentTime);
        flush(display);
    }
};

// The child gets the signal when the test process ends in any way (a crash, an abort, the test
// runner's time-out), so nothing it started outlives it.
void DieWithTheTest(QProcess &process, int signal)
{
    const pid_t test = getpid();
    process.setChildProcessModifier([test, signal] {
        prctl(PR_SET_PDEATHSIG, signal);
        if (getppid() != test)
            _exit(1);
    });
}

// The libraries the process has mapped.
QByteArray Mapped(const QProcess &process)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

const QByteArray kWebEngine = "libQt6WebEngineCore";

// Whether a GL context was made: the vendor's GLX or EGL library is then mapped.
bool MadeGLContext(const QByteArray &mapped)
{
    return mapped.contains("/libGLX_") || mapped.contains("/libEGL_");
}
const QString kPublisher = QStringLiteral(TOLVARO_SOURCE_DIR "/scripts/publish-update");
const QString kProgram = QStringLiteral("/Tolvaro2.app/Contents/Linux/Tolvaro2");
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
    void moduleTakesTheProgramsState();
    void offeredReleasesOpenTheUpdateWindow();
    void missingModuleIsReported();

private:
    enum class LeakCheck { AtExit, Off };
    void launch(const QString &updateURL, const QString &bundleFolder = QStringLiteral(TOLVARO_BINARY_DIR),
                LeakCheck leakCheck = LeakCheck::AtExit);
    void serveTwoReleases(ScriptedHttpServer &server);
    QRect windowTitled(const QString &title) const;
    void saveScreenshot(const QRect &area, const QString &name);
    QRect mainWindow() const;
    void stopAll();

    QProcess mXvfb;
    QByteArray mDisplay;
    X11 mX;
    QTemporaryDir mHome;
    QProcess mApp;
    QByteArray mSettledInfoBar;
};

void tst_BuiltApplication::initTestCase()
{
    if (!QFile::exists("/usr/bin/Xvfb"))
        QSKIP("Xvfb is not installed");
    DieWithTheTest(mXvfb, SIGTERM);
    mXvfb.start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
    QVERIFY(mXvfb.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(mXvfb.canReadLine(), 10000);
    mDisplay = ":" + mXvfb.readLine().trimmed();
    QVERIFY2(mX.open(mDisplay), "cannot reach the test X server");
}

void tst_BuiltApplication::cleanupTestCase()
{
    stopAll();
}

void tst_BuiltApplication::cleanup()
{
    Stop(mApp);
}

void tst_BuiltApplication::stopAll()
{
    Stop(mApp);
    if (mX.display) {
        mX.closeDisplay(mX.display);
        mX.display = nullptr;
    }
    Stop(mXvfb);
}

void tst_BuiltApplication::launch(const QString &updateURL, const QString &bundleFolder, LeakCheck leakCheck)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(mDisplay));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", mHome.path());
    environment.insert("XDG_DATA_HOME", mHome.filePath("data"));
    environment.insert("TOLVARO_UPDATE_URL", updateURL);
    // The web engine's sandbox refuses to run as root (as CI does).
    if (geteuid() == 0)
        environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (leakCheck == LeakCheck::Off)
        environment.insert("LSAN_OPTIONS", environment.value("LSAN_OPTIONS") + ":detect_leaks=0");
    mApp.setProcessEnvironment(environment);
    mApp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    DieWithTheTest(mApp, SIGKILL);
    mApp.start(bundleFolder + kProgram, {});
    QVERIFY(mApp.waitForStarted());
}

QRect tst_BuiltApplication::mainWindow() const
{
    return windowTitled("Tolvaro");
}

QRect tst_BuiltApplication::windowTitled(const QString &title) const
{
    for (const X11::Shown &window : mX.windows()) {
        if (window.title == title)
            return window.geometry;
    }
    return QRect();
}

// Kept in the build folder for a person to look at.
void tst_BuiltApplication::saveScreenshot(const QRect &area, const QString &name)
{
    const QString folder = QStringLiteral(TOLVARO_BINARY_DIR "/tests/screenshots");
    QDir().mkpath(folder);
    const QString file = folder + "/" + name;
    QVERIFY(mX.picture(area).save(file));
    qInfo("screenshot: %s", qPrintable(file));
}

void tst_BuiltApplication::noUpdateAddressPaysNothing()
{
    // A build without an update server, and no server named in the environment: no check, and
    // neither the web engine nor the GL context it would need.
    launch(QString());
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isValid(), 10000);
    QTest::qWait(1000);
    QCOMPARE(mX.others("Tolvaro"), 0);
    const QByteArray mapped = Mapped(mApp);
    QVERIFY(!mapped.isEmpty());
    QVERIFY(!mapped.contains(kWebEngine));
    QVERIFY2(!MadeGLContext(mapped), "shared GL contexts are asked for only with an update address");
    QVERIFY(!QFile::exists(mHome.filePath("data/Tolvaro2/Ovra_Preferences")));

    // File > Quit ends it cleanly (under the sanitizers: with nothing leaked).
    for (const X11::Shown &shown : mX.windows()) {
        if (shown.title == "Tolvaro")
            mX.focus(shown.id);
    }
    QTest::qWait(300);
    mX.press(XK_q, XK_Control_L);
    QVERIFY(mApp.waitForFinished(15000));
    QCOMPARE(mApp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mApp.exitCode(), 0);
}

void tst_BuiltApplication::noUpdateAsksNothing()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(404, "no updates here"));
    launch(server.url("/tolvaro/UpdateInformation.html"));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isValid(), 10000);
    QTest::qWait(1000);
    QCOMPARE(server.requests().at(0).target, QByteArray("/tolvaro/UpdateInformation.html"));
    QCOMPARE(mX.others("Tolvaro"), 0); // no question
    QCOMPARE(mApp.state(), QProcess::Running);
    const QByteArray mapped = Mapped(mApp);
    QVERIFY2(!mapped.contains(kWebEngine), "a start without the update window loads no web engine");
    QVERIFY2(MadeGLContext(mapped), "with an update address the contexts are shared, ready for the web engine");
    QVERIFY(QFile::exists(mHome.filePath("data/Tolvaro2/Ovra_Preferences")));
    // The info bar with the version, as it stays from now on.
    const QRect window = mainWindow();
    mSettledInfoBar = mX.look(QRect(window.left(), window.bottom() - 17, window.width(), 18));
    QVERIFY(!mSettledInfoBar.isEmpty());
}

void tst_BuiltApplication::refusedPortAsksThenGoesOn()
{
    if (mSettledInfoBar.isEmpty())
        QSKIP("needs the look of the settled info bar");
    launch(QStringLiteral("http://127.0.0.1:%1/tolvaro/UpdateInformation.html").arg(ScriptedHttpServer::unusedPort()));
    QTRY_COMPARE_WITH_TIMEOUT(mX.others("Tolvaro"), 1, 15000);
    const QRect window = mainWindow();
    const QRect infoBar(window.left(), window.bottom() - 17, window.width(), 18);
    QVERIFY2(mX.look(infoBar) != mSettledInfoBar, "the version is written only after the check");

    mX.press(XK_Escape); // "Later"
    QTRY_COMPARE_WITH_TIMEOUT(mX.others("Tolvaro"), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mX.look(infoBar), mSettledInfoBar, 10000);
    QVERIFY(mainWindow().isValid());
    QCOMPARE(mApp.state(), QProcess::Running);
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
    QTRY_COMPARE_WITH_TIMEOUT(windowTitled("Update Available").size(), QSize(660, 419), 30000);
    // The notes are drawn a little after the window shows.
    QTest::qWait(3000);
    const QRect window = windowTitled("Update Available");
    QCOMPARE(window.size(), QSize(660, 419));
    QVERIFY2(Mapped(mApp).contains(kWebEngine), "the module brings the web engine with it");
    QVERIFY(mainWindow().isValid());
    saveScreenshot(window, "update-window.png");

    // The version pop-up lists both releases.
    const int shownBefore = int(mX.windows().size());
    mX.click(window.topLeft() + QPoint(78, 199));
    QTRY_COMPARE_WITH_TIMEOUT(int(mX.windows().size()), shownBefore + 1, 15000);
    QTest::qWait(300);
    saveScreenshot(QRect(window.topLeft() + QPoint(0, 150), QSize(300, 120)), "update-window-versions.png");
    mX.press(XK_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(int(mX.windows().size()), shownBefore, 15000);

    // "Install Update" starts the download of the newest release.
    server.clearRequests();
    mX.click(window.topLeft() + QPoint(578, 379));
    auto asked = [&server] {
        for (const ScriptedRequest &request : server.requests()) {
            if (request.target == "/tolvaro/Tolvaro2-3.1.zip" && request.method == "GET")
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
    QTest::qWait(500);
    saveScreenshot(window, "update-window-downloading.png");
    QCOMPARE(mApp.state(), QProcess::Running);

    // Quitting from the main window while the update window (and so the web engine) is up: the
    // program ends cleanly, and the checker the window held has saved the preferences. (That the
    // window goes while the application object still stands is tst_UpdateWindowLink's.)
    QVERIFY2(!QFile::exists(prefFile), "the checker is still held by the window");
    for (const X11::Shown &shown : mX.windows()) {
        if (shown.title == "Tolvaro")
            mX.focus(shown.id);
    }
    QTest::qWait(300);
    mX.press(XK_q, XK_Control_L);
    QVERIFY(mApp.waitForFinished(15000));
    QCOMPARE(mApp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mApp.exitCode(), 0);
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
    QTRY_COMPARE_WITH_TIMEOUT(mX.others("Tolvaro"), 1, 30000);
    QTest::qWait(500);
    for (const X11::Shown &shown : mX.windows()) {
        if (shown.title != "Tolvaro")
            saveScreenshot(shown.geometry, "missing-module.png");
    }
    QVERIFY(!windowTitled("Update Available").isValid());

    mX.press(XK_Return); // "OK"
    QTRY_COMPARE_WITH_TIMEOUT(mX.others("Tolvaro"), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isValid(), 10000);
    QTest::qWait(500);
    QCOMPARE(mApp.state(), QProcess::Running);
    QVERIFY(!Mapped(mApp).contains(kWebEngine));
#endif
}

QTEST_GUILESS_MAIN(tst_BuiltApplication)
#include "tst_BuiltApplication.moc"
