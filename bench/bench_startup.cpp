// Start-up cost, side by side in one run on an X server of its own (Xvfb): the time from starting
// the process to its first window on screen, and the resident memory once it has sat idle, for
//   - an empty Qt window of the main window's size,
//   - the same with Qt::AA_ShareOpenGLContexts set,
//   - the program without an update server,
//   - the program with one (a local server that has no update for it: 404),
// and, to show what text alone costs (the fonts), the empty window with one line of text.
// The variants take turns, so that a slow spell of the machine falls on all of them alike.
// Usage: bench_startup [runs] (default 5).
#include "ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <vector>

namespace {

const char *const kXvfb = "/usr/bin/Xvfb";
constexpr int kSettleMs = 3000;   // idle time before the memory is read
constexpr int kTimeoutMs = 30000; // a start that shows nothing by then is a failure

// libX11 is loaded at run time, so the benchmark needs no X development libraries.
struct X11
{
    Display *display = nullptr;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XSelectInput) selectInput = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XNextEvent) nextEvent = nullptr;
    decltype(&XGetWindowAttributes) attributes = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;

    bool open(const QByteArray &name)
    {
        void *x11 = dlopen("libX11.so.6", RTLD_NOW);
        if (!x11)
            return false;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
        selectInput = reinterpret_cast<decltype(selectInput)>(dlsym(x11, "XSelectInput"));
        pending = reinterpret_cast<decltype(pending)>(dlsym(x11, "XPending"));
        nextEvent = reinterpret_cast<decltype(nextEvent)>(dlsym(x11, "XNextEvent"));
        attributes = reinterpret_cast<decltype(attributes)>(dlsym(x11, "XGetWindowAttributes"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(x11, "XFlush"));
        setErrorHandler = reinterpret_cast<decltype(setErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
        if (!openDisplay || !selectInput || !pending || !nextEvent || !attributes || !flush || !setErrorHandler)
            return false;
        // A window may be gone by the time it is asked about; that call then just fails.
        setErrorHandler([](Display *, XErrorEvent *) { return 0; });
        display = openDisplay(name.constData());
        if (!display)
            return false;
        // Without a window manager every top-level window is a child of the root window.
        selectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        flush(display);
        return true;
    }

    // True when a window of real size was mapped since the last call.
    bool windowMapped()
    {
        bool mapped = false;
        while (pending(display)) {
            XEvent event;
            nextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            XWindowAttributes a;
            if (attributes(display, event.xmap.window, &a) && a.width >= 100 && a.height >= 100)
                mapped = true;
        }
        return mapped;
    }
};

struct Variant
{
    const char *name;
    QString program;
    QStringList arguments;
    QString updateURL; // empty: none
    std::vector<double> ms;
    std::vector<double> mib;
};

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Waits in the event loop (the local server answers meanwhile) until the X server reports a
// mapped window or the time runs out.
bool waitForWindow(X11 &x, QSocketNotifier &notifier, int timeoutMs)
{
    QEventLoop loop;
    bool shown = false;
    auto check = [&] {
        if (x.windowMapped()) {
            shown = true;
            loop.quit();
        }
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, check);
    QTimer poll; // Xlib may have read events into its queue already
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check();
    if (!shown)
        loop.exec();
    QObject::disconnect(&notifier, nullptr, &loop, nullptr);
    return shown;
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runOnce(Variant &variant, X11 &x, QSocketNotifier &notifier, const QByteArray &display)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", home.path()); // private to the user, as Qt wants it
    if (variant.updateURL.isEmpty())
        environment.remove("TOLVARO_UPDATE_URL");
    else
        environment.insert("TOLVARO_UPDATE_URL", variant.updateURL);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    x.windowMapped(); // forget what earlier runs left
    QElapsedTimer clock;
    clock.start();
    process.start(variant.program, variant.arguments);
    const bool shown = process.waitForStarted() && waitForWindow(x, notifier, kTimeoutMs);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    double mib = -1;
    if (shown) {
        pause(kSettleMs);
        mib = residentMiB(process.processId());
    }
    process.kill();
    process.waitForFinished(5000);
    if (!shown || mib < 0) {
        std::fprintf(stderr, "%s: no window shown\n", variant.name);
        return false;
    }
    variant.ms.push_back(ms);
    variant.mib.push_back(mib);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString here = QCoreApplication::applicationDirPath();
    const QString bare = here + QStringLiteral("/bench_bare_window");
    const QString program = QStringLiteral(TOLVARO_BINARY_DIR "/Tolvaro2.app/Contents/Linux/Tolvaro2");
    if (!QFile::exists(kXvfb) || !QFile::exists(bare) || !QFile::exists(program)) {
        std::fprintf(stderr, "needs %s, %s and %s\n", kXvfb, qPrintable(bare), qPrintable(program));
        return 1;
    }

    QProcess xvfb;
    xvfb.start(kXvfb, {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QByteArray display = ":" + xvfb.readLine().trimmed();
    X11 x;
    if (!x.open(display)) {
        std::fprintf(stderr, "cannot reach the X server %s\n", display.constData());
        return 1;
    }
    QSocketNotifier notifier(ConnectionNumber(x.display), QSocketNotifier::Read);

    ScriptedHttpServer server; // answers every request with 404: no update
    if (!server.start()) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }

    std::vector<Variant> variants = {
        {"bare Qt window", bare, {}, {}, {}, {}},
        {"bare Qt window, shared GL contexts", bare, {"--share-contexts"}, {}, {}, {}},
        {"program, no update server", program, {}, {}, {}, {}},
        {"program, update server (404)", program, {}, server.url("/tolvaro/UpdateInformation.html"), {}, {}},
        {"bare Qt window with a line of text", bare, {"--text"}, {}, {}, {}},
    };

    // One round first to warm the caches; it is not counted.
    for (Variant &variant : variants) {
        if (!runOnce(variant, x, notifier, display))
            return 1;
        variant.ms.clear();
        variant.mib.clear();
    }
    for (int run = 0; run < runs; ++run) {
        for (Variant &variant : variants) {
            if (!runOnce(variant, x, notifier, display))
                return 1;
        }
    }

    std::printf("%d runs each, median (min-max); the memory is VmRSS after %d ms idle\n", runs, kSettleMs);
    for (const Variant &variant : variants) {
        std::printf("%-36s %7.1f ms (%.1f-%.1f)  %7.1f MiB (%.1f-%.1f)\n", variant.name, median(variant.ms),
                    *std::min_element(variant.ms.begin(), variant.ms.end()),
                    *std::max_element(variant.ms.begin(), variant.ms.end()), median(variant.mib),
                    *std::min_element(variant.mib.begin(), variant.mib.end()),
                    *std::max_element(variant.mib.begin(), variant.mib.end()));
    }
    auto ratio = [&](int a, int b) {
        const double time = median(variants[a].ms) / median(variants[b].ms);
        const double memory = median(variants[a].mib) / median(variants[b].mib);
        std::printf("%s: time %.2fx, memory %.2fx of %s (target 1.10x): %s\n", variants[a].name, time, memory,
                    variants[b].name, time <= 1.1 && memory <= 1.1 ? "met" : "MISSED");
    };
    ratio(2, 0);
    ratio(3, 1);

    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return 0;
}
