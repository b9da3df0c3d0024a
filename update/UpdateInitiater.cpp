#include "UpdateInitiater.h"

#include "DialogService.h"
#include "OvraException.h"
#include "OvraFiles.h"
#include "OvraInstall.h"
#include "ReleaseArchive.h"
#include "TextEquality.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ovra {

namespace {

const QString kScriptName = QStringLiteral("ovra_updater.sh");
const QString kPidFileName = QStringLiteral("ovra_updater.pid");
const QString kNohup = QStringLiteral("/usr/bin/nohup");
const QString kBash = QStringLiteral("/bin/bash");

[[noreturn]] void Fail(const QString &reason)
{
    throw OvraException(reason, QStringLiteral("Ovra.UpdateInitiater.RunScript"));
}

QString SystemError(const QString &what, int error)
{
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

// The file that the script waits on while it exists; made new, never taken over.
QString MakePidFile(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + kPidFileName;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail(SystemError(QStringLiteral("Could not make the PID file."), errno));
    ::close(fd);
    return path;
}

} // namespace

UpdateInitiater::~UpdateInitiater()
{
    // The fallback when nothing handed over explicitly; a destructor must not throw.
    try {
        RunScript();
    } catch (...) {
    }
}

void UpdateInitiater::Cancel()
{
    mReplacementAppFolder.clear();
}

void UpdateInitiater::RunScript()
{
    if (mHandedOver)
        return;
    mHandedOver = true;
    if (!mReplacementAppFolder.isEmpty()) // "x.app/" would name no folder and follow a link
        mReplacementAppFolder = QDir::cleanPath(QFileInfo(mReplacementAppFolder).absoluteFilePath());
    if (mReplacementAppFolder.isEmpty() || !QFileInfo::exists(mReplacementAppFolder)) {
        mReplacementAppFolder.clear();
        return;
    }

    QString pidFile;
    try {
        CheckNewBundle();
        // A fresh folder that only this user may enter: the script and the PID file live there, so
        // no one else can put a script or a PID file of their own in their place.
        const QString tempFolder = GetTemporaryFolder();
        pidFile = MakePidFile(tempFolder);
        RunScriptLinux(tempFolder, pidFile);
    } catch (const RuntimeException &error) {
        DialogService::instance().ShowMessage(kErrorCouldNotCompleteUpdate() + error.Message(), QString());
    } catch (...) {
        if (!pidFile.isEmpty())
            QFile::remove(pidFile);
        throw;
    }
    // The script goes on once this file is gone.
    if (!pidFile.isEmpty())
        QFile::remove(pidFile);
}

bool UpdateInitiater::IsReady(QString &reason) const
{
    try {
        CheckNewBundle();
    } catch (const RuntimeException &error) {
        reason = error.Message();
        return false;
    }
    return true;
}

// The new bundle must be a real folder with an executable of the given plain name, so that the
// script never moves a link into place or relaunches something outside the bundle.
void UpdateInitiater::CheckNewBundle() const
{
    const QString problem = ReleaseArchive::BundleProblem(mReplacementAppFolder, mReplacementExecutableName);
    if (!problem.isEmpty())
        Fail(problem);
}

void UpdateInitiater::RunScriptLinux(const QString &tempFolder, const QString &pidFile)
{
    const RunningApplication running = CurrentApplication();
    const QFileInfo bundle(running.Bundle);
    const QString appName = bundle.fileName();

    // The new bundle is installed under the running bundle's name. A failed rename leaves its own
    // name, under which the script then installs it.
    QFileInfo replacement(mReplacementAppFolder);
    if (!TextEquals(replacement.fileName(), appName)) {
        const QString renamed = replacement.absolutePath() + QLatin1Char('/') + appName;
        if (QDir().rename(replacement.absoluteFilePath(), renamed)) {
            mReplacementAppFolder = renamed;
            replacement = QFileInfo(renamed);
        }
    }

    InstallerScriptValues values;
    values.AppName = appName;
    values.AppParent = bundle.absolutePath();
    values.AppVersion = running.Version;
    values.AppExecutable = running.ExecutableName;
    values.NewAppName = replacement.fileName();
    values.NewAppParent = replacement.absolutePath();
    values.NewAppExecutable = mReplacementExecutableName;
    values.TempFolder = tempFolder;
    values.PidFile = pidFile;

    const QString script = SaveScript(InstallerScript(values), tempFolder);
    if (script.isEmpty())
        return;

    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                      | QFileDevice::ExeOther);

    // No command line for a shell: nohup runs bash on the script, detached, on the null device.
    QProcess starter;
    starter.setProgram(kNohup);
    starter.setArguments({kBash, script});
    starter.setWorkingDirectory(QDir::rootPath());
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.setStandardOutputFile(QProcess::nullDevice());
    starter.setStandardErrorFile(QProcess::nullDevice());
    if (!starter.startDetached())
        Fail(QStringLiteral("The installer script could not be started."));

    QThread::msleep(1000);
}

QString UpdateInitiater::SaveScript(const QString &scriptText, const QString &targetFolder)
{
    const QString path = targetFolder + QLatin1Char('/') + kScriptName;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fail(QStringLiteral("Could not create ") + path + QStringLiteral(": ") + file.errorString());
    const QByteArray bytes = scriptText.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        DialogService::instance().ShowMessage(kErrorWritingScriptFile() + QString::number(int(file.error())),
                                              QString());
        return QString();
    }
    return path;
}

} // namespace Ovra
