#pragma once
// The built program started on a test's X server, with its update address given and its own
// home folders in the environment the caller hands in.
#include "XSession.h"

#include <QFile>
#include <QProcess>

#include <signal.h>
#include <unistd.h>

class BuiltProgram
{
public:
    // The executable inside a bundle's parent folder.
    static inline const QString kInBundleFolder = QStringLiteral("/Tolvaro2.app/Contents/Linux/Tolvaro2");

    enum class LeakCheck { AtExit, Off };

    ~BuiltProgram() { Stop(process); }

    bool start(const QString &executable, QProcessEnvironment environment, const QString &updateURL,
               LeakCheck leakCheck = LeakCheck::AtExit)
    {
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("TOLVARO_UPDATE_URL", updateURL);
        // The web engine's sandbox refuses to run as root (as CI does).
        if (geteuid() == 0)
            environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Under the sanitizers: the web engine frees some objects with a size of the wrong type.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":new_delete_type_mismatch=0");
        if (leakCheck == LeakCheck::Off)
            environment.insert("LSAN_OPTIONS", environment.value("LSAN_OPTIONS") + ":detect_leaks=0");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        DieWithTheTest(process, SIGKILL);
        process.start(executable, {});
        return process.waitForStarted();
    }

    // The libraries the program has mapped.
    QByteArray mapped() const
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    }

    QProcess process;
};
