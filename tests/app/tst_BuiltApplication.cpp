// The built program itself, started on its own X server with its update address pointed at a
// local server: it must start, check, and show its main window as a user would see it.
#include "ScriptedHttpServer.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <functional>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kXvfb = QStringLiteral("/usr/bin/Xvfb");
const QString kOpenbox = QStringLiteral("/usr/bin/openbox");
const QString kXdotool = QStringLiteral("/usr/bin/xdotool");
const QString kImport = QStringLiteral("/usr/bin/import");
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kDragSource = QStringLiteral(TOLVARO_SOURCE_DIR "/tests/support/drag_source.py");

// The test's X server as a user's tools see it: windows found and keys and the mouse driven
// with xdotool, the screen read with ImageMagick's import.
struct X11
{
    QProcessEnvironment environment;

    QByteArray run(const QString &tool, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
            return QByteArray();
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? process.readAllStandardOutput()
                                                                                        : QByteArray();
    }

    struct Shown
    {
        QByteArray id;
        QSize size;
    };

    // The windows on screen whose title is exactly title.
    QList<Shown> windows(const QString &title) const
    {
        QList<Shown> shown;
        const QByteArray ids = run(kXdotool, {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
        for (const QByteArray &id : ids.split('\n')) {
            if (id.trimmed().isEmpty())
                continue;
            QSize size;
            for (const QByteArray &line : run(kXdotool, {"getwindowgeometry", "--shell", QString::fromLatin1(id)}).split('\n')) {
                if (line.startsWith("WIDTH="))
                    size.setWidth(line.mid(6).toInt());
                else if (line.startsWith("HEIGHT="))
                    size.setHeight(line.mid(7).toInt());
            }
            if (size.isValid())
                shown.append({id.trimmed(), size});
        }
        return shown;
    }

    // What a window shows, in its own coordinates (the whole window when area is empty).
    QImage look(const QByteArray &window, const QRect &area = QRect()) const
    {
        QStringList arguments = {"-window", QString::fromLatin1(window)};
        if (area.isValid())
            arguments << "-crop" << QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
        arguments << "png:-";
        return QImage::fromData(run(kImport, arguments), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    QByteArray digest(const QByteArray &window, const QRect &area) const
    {
        const QImage image = look(window, area);
        if (image.isNull())
            return QByteArray();
        return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha1);
    }

    void press(const QString &key) const { run(kXdotool, {"key", key}); }

    // Presses the mouse at a point of one window, moves in small steps (as a hand does, so that
    // the drag starts and the target hears of it) to a point of another, and lets go there.
    void drag(const QByteArray &from, QPoint start, const QByteArray &to, QPoint end) const
    {
        const QString a = QString::fromLatin1(from), b = QString::fromLatin1(to);
        run(kXdotool, {"mousemove", "--window", a, QString::number(start.x()), QString::number(start.y()),
                       "mousedown", "1", "sleep", "0.3",
                       "mousemove_relative", "12", "12", "sleep", "0.3",
                       "mousemove", "--window", b, QString::number(end.x() - 10), QString::number(end.y() - 6), "sleep", "0.3",
                       "mousemove", "--window", b, QString::number(end.x()), QString::number(end.y()), "sleep", "0.6",
                       "mouseup", "1"});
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
    void noUpdateAsksNothing();
    void refusedPortAsksThenGoesOn();
    void fileDraggedOverTheDelimiterFieldShowsInTheList();
    void dragOfANonFileEndsBeforeTheMessage();

private:
    void launch(const QString &updateURL);
    void launchSettled();
    QByteArray mainWindow() const;
    int messageBoxes() const;
    bool startDragSource(const QStringList &arguments);
    void screenshot(const QString &name) const;
    void stopAll();

    QProcess mXvfb;
    QProcess mOpenbox;
    X11 mX;
    QTemporaryDir mHome;
    QProcess mApp;
    QProcess mDragSource;
    QByteArray mDragSourceWindow;
    QByteArray mSettledInfoBar;
};

void tst_BuiltApplication::initTestCase()
{
    for (const QString &tool : {kXvfb, kOpenbox, kXdotool, kImport, kPython})
        if (!QFile::exists(tool))
            QSKIP(qPrintable(tool + " is not installed (scripts/setup installs it)"));
    DieWithTheTest(mXvfb, SIGTERM);
    mXvfb.start(kXvfb, {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
    QVERIFY(mXvfb.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(mXvfb.canReadLine(), 10000);
    const QString display = ":" + QString::fromLatin1(mXvfb.readLine().trimmed());

    mX.environment = QProcessEnvironment::systemEnvironment();
    mX.environment.insert("DISPLAY", display);
    mX.environment.insert("HOME", mHome.path());
    mX.environment.insert("XDG_DATA_HOME", mHome.filePath("data"));
    mX.environment.insert("XDG_CONFIG_HOME", mHome.filePath("config"));
    mX.environment.insert("XDG_CACHE_HOME", mHome.filePath("cache"));
    // A window manager, as a user has one: it frames, places and focuses the windows.
    mOpenbox.setProcessEnvironment(mX.environment);
    mOpenbox.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    DieWithTheTest(mOpenbox, SIGTERM);
    mOpenbox.start(kOpenbox, {"--sm-disable"});
    QVERIFY(mOpenbox.waitForStarted());
}

void tst_BuiltApplication::cleanupTestCase()
{
    stopAll();
}

void tst_BuiltApplication::cleanup()
{
    Stop(mDragSource);
    Stop(mApp);
}

void tst_BuiltApplication::stopAll()
{
    Stop(mDragSource);
    Stop(mApp);
    Stop(mOpenbox);
    Stop(mXvfb);
}

void tst_BuiltApplication::launch(const QString &updateURL)
{
    QProcessEnvironment environment = mX.environment;
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TOLVARO_UPDATE_URL", updateURL);
    mApp.setProcessEnvironment(environment);
    mApp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    DieWithTheTest(mApp, SIGKILL);
    mApp.start(QStringLiteral(TOLVARO_BINARY_DIR "/Tolvaro2.app/Contents/Linux/Tolvaro2"), {});
    QVERIFY(mApp.waitForStarted());
}

// Started with an update server that has nothing, the main window up and asking nothing.
void tst_BuiltApplication::launchSettled()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(404, "no updates here"));
    launch(server.url("/tolvaro/UpdateInformation.html"));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
}

// The main window is the largest window titled as it is; message boxes carry the same title.
QByteArray tst_BuiltApplication::mainWindow() const
{
    QByteArray main;
    int area = 0;
    for (const X11::Shown &window : mX.windows("Tolvaro")) {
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
        const QList<X11::Shown> shown = mX.windows("drag source");
        if (!shown.isEmpty()) {
            mDragSourceWindow = shown.first().id;
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// With TOLVARO_SCREENSHOTS naming a folder, the whole screen is kept there for a look.
void tst_BuiltApplication::screenshot(const QString &name) const
{
    const QString folder = qEnvironmentVariable("TOLVARO_SCREENSHOTS");
    if (!folder.isEmpty())
        mX.look("root").save(folder + "/" + name + ".png");
}

namespace {

// The main window's content area lies below its menu bar; the window is 400 points high besides.
QPoint content(const QSize &window, int x, int y)
{
    return QPoint(x, window.height() - 400 + y);
}

int countPixels(const QImage &image, const std::function<bool(QColor)> &test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

bool isDark(QColor c);

// Columns of the image with dark pixels: text fills many, a text cursor one.
int darkColumns(const QImage &image)
{
    int n = 0;
    for (int x = 0; x < image.width(); ++x) {
        bool dark = false;
        for (int y = 0; y < image.height() && !dark; ++y)
            dark = isDark(image.pixelColor(x, y));
        n += dark;
    }
    return n;
}

bool isDark(QColor c)
{
    return c.red() < 110 && c.green() < 110 && c.blue() < 110;
}

bool isBlue(QColor c)
{
    return c.blue() > 150 && c.red() < 90 && c.green() < 90;
}

} // namespace

void tst_BuiltApplication::noUpdateAsksNothing()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(404, "no updates here"));
    launch(server.url("/tolvaro/UpdateInformation.html"));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 10000);
    QTest::qWait(1000);
    QCOMPARE(server.requests().at(0).target, QByteArray("/tolvaro/UpdateInformation.html"));
    QCOMPARE(messageBoxes(), 0); // no question
    QCOMPARE(mApp.state(), QProcess::Running);
    QVERIFY(QFile::exists(mHome.filePath("data/Tolvaro2/Ovra_Preferences")));
    // The info bar with the version, as it stays from now on.
    const X11::Shown window = mX.windows("Tolvaro").first();
    mSettledInfoBar = mX.digest(window.id, QRect(0, window.size.height() - 18, window.size.width(), 18));
    QVERIFY(!mSettledInfoBar.isEmpty());
}

void tst_BuiltApplication::refusedPortAsksThenGoesOn()
{
    if (mSettledInfoBar.isEmpty())
        QSKIP("needs the look of the settled info bar");
    launch(QStringLiteral("http://127.0.0.1:%1/tolvaro/UpdateInformation.html").arg(ScriptedHttpServer::unusedPort()));
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 1, 15000);
    screenshot("question");
    const QByteArray window = mainWindow();
    QSize size;
    for (const X11::Shown &shown : mX.windows("Tolvaro"))
        if (shown.id == window)
            size = shown.size;
    const QRect infoBar(0, size.height() - 18, size.width(), 18);
    QVERIFY2(mX.digest(window, infoBar) != mSettledInfoBar, "the version is written only after the check");

    mX.press("Escape"); // "Later"
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mX.digest(window, infoBar), mSettledInfoBar, 10000);
    QCOMPARE(mainWindow(), window);
    QCOMPARE(mApp.state(), QProcess::Running);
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
    QVERIFY(darkColumns(mX.look(window, field)) <= 2);
    QVERIFY2(countPixels(mX.look(window, page), isBlue) > 100, "the drop page shows its invitation");

    QVERIFY(startDragSource({"--text", path, QUrl::fromLocalFile(path).toString()}));
    screenshot("before-drop");
    mX.drag(mDragSourceWindow, QPoint(80, 40), window, content(size, 182, 303));
    QVERIFY(mDragSource.waitForFinished(15000));
    QCOMPARE(mDragSource.readAllStandardOutput(), QByteArray("ready\ndropped\n"));

    // The list page: the invitation gone, the file's rows in the list.
    QTRY_COMPARE_WITH_TIMEOUT(countPixels(mX.look(window, page), isBlue), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(countPixels(mX.look(window, rows), isDark) > 150, 10000);
    screenshot("list");
    QCOMPARE(messageBoxes(), 0);

    // "<< Back": the field holds what it held before the drop.
    mX.run(kXdotool, {"mousemove", "--window", QString::fromLatin1(window), QString::number(content(size, 80, 342).x()),
                      QString::number(content(size, 80, 342).y()), "click", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(countPixels(mX.look(window, page), isBlue) > 100, 10000);
    screenshot("back");
    QVERIFY2(darkColumns(mX.look(window, field)) <= 2, "the field holds text");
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
    screenshot("not-a-file");
    mX.press("Return");
    QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, 10000);
    QCOMPARE(mApp.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_BuiltApplication)
#include "tst_BuiltApplication.moc"
