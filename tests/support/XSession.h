#pragma once
// An X server of the test's own (Xvfb), optionally under a window manager (openbox), seen as a
// user's tools see it: windows found and keys and the mouse driven with xdotool, the screen read
// with ImageMagick's import. Also the process helpers the tests of the built program share.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <utility>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// The child gets the signal when the test process ends in any way (a crash, an abort, the test
// runner's time-out), so nothing it started outlives it.
inline void DieWithTheTest(QProcess &process, int signal)
{
    const pid_t test = getpid();
    process.setChildProcessModifier([test, signal] {
        prctl(PR_SET_PDEATHSIG, signal);
        if (getppid() != test)
            _exit(1);
    });
}

inline void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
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

// Waits by the clock for what a probe of the screen shows, and ends on the first look that shows
// it: the probe is not asked again once it held, and a probe that runs a tool is given the stated
// time, not a count of rounds (as QTRY_* count them, each round lasting as long as the tool).
#define SCREEN_WAIT(probe, milliseconds)                                                                   \
    QVERIFY2(WaitFor([&] { return bool(probe); }, milliseconds), "not seen within " #milliseconds " ms: " #probe)

// The same for a value: on a time-out, the last value seen is what the comparison reports.
#define SCREEN_WAIT_COMPARE(actual, expected, milliseconds)                                                \
    do {                                                                                                     \
        auto seen_ = (actual);                                                                               \
        if (!WaitFor([&] { return (seen_ = (actual)) == (expected); }, milliseconds))                        \
            QCOMPARE(seen_, expected);                                                                       \
    } while (false)

class XSession
{
public:
    static inline const QString kXvfb = QStringLiteral("/usr/bin/Xvfb");
    static inline const QString kOpenbox = QStringLiteral("/usr/bin/openbox");
    static inline const QString kXdotool = QStringLiteral("/usr/bin/xdotool");
    static inline const QString kImport = QStringLiteral("/usr/bin/import");

    // What the programs started on the session get: the caller's environment and DISPLAY.
    QProcessEnvironment environment;

    ~XSession() { stop(); }

    // The first tool the session needs that the machine lacks, or "".
    static QString missingTool(bool windowManager)
    {
        QStringList tools{kXvfb, kXdotool, kImport};
        if (windowManager)
            tools << kOpenbox;
        for (const QString &tool : tools) {
            if (!QFile::exists(tool))
                return tool;
        }
        return QString();
    }

    bool start()
    {
        DieWithTheTest(mXvfb, SIGTERM);
        // -noreset: by default the server starts over when its last client leaves (a test without a
        // window manager, between two starts of the program), and refuses connections meanwhile.
        // A server that ends before the test stops it says why, beside the failure it causes.
        QObject::connect(&mXvfb, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
            if (!mStopping)
                qWarning("Xvfb ended during the test (%s %d): %s", status == QProcess::CrashExit ? "signal" : "exit code",
                         code, mXvfb.readAllStandardError().right(2000).constData());
        });
        mXvfb.start(kXvfb, {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"});
        if (!mXvfb.waitForStarted() || !WaitFor([this] { return mXvfb.canReadLine(); }, 10000))
            return false;
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", ":" + QString::fromLatin1(mXvfb.readLine().trimmed()));
        return true;
    }

    // A window manager, as a user has one: it frames, places and focuses the windows.
    bool startWindowManager()
    {
        mOpenbox.setProcessEnvironment(environment);
        mOpenbox.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        DieWithTheTest(mOpenbox, SIGTERM);
        mOpenbox.start(kOpenbox, {"--sm-disable"});
        if (!mOpenbox.waitForStarted())
            return false;
        // Windows mapped before it manages the screen would go unframed and unfocused; once it
        // does, it announces its desktops on the screen.
        return WaitFor([this] { return !run(kXdotool, {"get_num_desktops"}).isEmpty(); }, 10000);
    }

    void stop()
    {
        mStopping = true;
        Stop(mOpenbox);
        Stop(mXvfb);
    }

    // The tool's output, or "" when it fails or hangs.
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

    // What a window shows, in its own coordinates (the whole window when area is empty); with
    // onScreen, with the pop-ups and windows over it, as the user sees it.
    QImage look(const QByteArray &window, const QRect &area = QRect(), bool onScreen = false) const
    {
        QStringList arguments = {"-window", QString::fromLatin1(window)};
        if (onScreen)
            arguments << "-screen"; // import then crops in screen coordinates: the area is cut here
        else if (area.isValid())
            arguments << "-crop" << QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
        arguments << "png:-";
        const QImage image = QImage::fromData(run(kImport, arguments), "PNG").convertToFormat(QImage::Format_RGB32);
        return onScreen && area.isValid() ? image.copy(area) : image;
    }

    // With TOLVARO_SCREENSHOTS naming a folder, the screen (or a window, or an area of one) as the
    // user sees it is kept there for a look.
    void screenshot(const QString &name, const QByteArray &window = "root", const QRect &area = QRect()) const
    {
        const QString folder = qEnvironmentVariable("TOLVARO_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QString file = folder + "/" + name + ".png";
        // Two equal looks in a row, for a picture of what has settled on the screen.
        QImage shown = look(window, area, true);
        WaitFor([&] {
            QTest::qWait(150);
            const QImage again = look(window, area, true);
            return std::exchange(shown, again) == again;
        }, 2000);
        QVERIFY2(shown.save(file), qPrintable("cannot keep " + file));
        qInfo("screenshot: %s", qPrintable(file));
    }

    // Every window shown at the top of the screen: the window manager's frames and its own, and
    // the windows that bypass it (pop-ups).
    int topLevels() const
    {
        int n = 0;
        for (const QByteArray &id : run(kXdotool, {"search", "--onlyvisible", "--maxdepth", "1", "--name", ""}).split('\n'))
            n += !id.trimmed().isEmpty();
        return n;
    }

    void press(const QString &key) const { run(kXdotool, {"key", key}); }

    // The window that has the keyboard's focus.
    QByteArray focused() const { return run(kXdotool, {"getwindowfocus"}).trimmed(); }

    // Keys for a window: it is brought to the front and keeps the focus before they are sent.
    bool pressIn(const QByteArray &window, const QString &key) const
    {
        activate(window);
        if (!WaitFor([&] { return focused() == window; }, 10000))
            return false;
        press(key);
        return true;
    }

    // A click of the first mouse button at a point of a window.
    void click(const QByteArray &window, QPoint point) const
    {
        run(kXdotool, {"mousemove", "--window", QString::fromLatin1(window), QString::number(point.x()),
                       QString::number(point.y()), "click", "1"});
    }

    // Brings a window to the front with the keyboard's focus, as the window manager does when
    // the user clicks it.
    void activate(const QByteArray &window) const { run(kXdotool, {"windowactivate", "--sync", QString::fromLatin1(window)}); }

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

private:
    QProcess mXvfb;
    QProcess mOpenbox;
    bool mStopping = false;
};
