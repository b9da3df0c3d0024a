#include "ZipShell.h"

#include "RuntimeException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/stat.h>

namespace Ovra {

namespace {

QString AbsolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString ParentOf(const QString &path)
{
    return QFileInfo(AbsolutePath(path)).path();
}

QString NameOf(const QString &path)
{
    return QFileInfo(AbsolutePath(path)).fileName();
}

// unzip and zipinfo read the archive's file name as a pattern and may then open other archives
// of the folder; such a name is reached through a link with a plain name instead.
bool HasPatternCharacters(const QString &fileName)
{
    return fileName.contains(QLatin1Char('*')) || fileName.contains(QLatin1Char('?'))
           || fileName.contains(QLatin1Char('['));
}

// The path to hand to unzip or zipinfo for zipFile; a link in linkFolder when the name would read
// as a pattern.
QString ArchivePath(const QString &zipFile, std::unique_ptr<QTemporaryDir> &linkFolder)
{
    const QString path = AbsolutePath(zipFile);
    linkFolder.reset();
    if (!HasPatternCharacters(NameOf(path)))
        return path;
    linkFolder = std::make_unique<QTemporaryDir>();
    const QString link = linkFolder->filePath(QStringLiteral("archive.zip"));
    if (linkFolder->isValid() && QFile::link(path, link))
        return link;
    return path;
}

} // namespace

ZipShell::ZipShell(QObject *parent) : QObject(parent) {}

ZipShell::~ZipShell()
{
    DiscardProcess();
}

bool ZipShell::IsRunning() const
{
    return mProcess && mProcess->state() != QProcess::NotRunning;
}

void ZipShell::Close()
{
    DiscardProcess();
    ResultFolderItem.clear();
    ZipFile.clear();
    mCurrentOperation = Operation::NoOperation;
}

void ZipShell::DiscardProcess()
{
    if (mProcess) {
        QProcess *process = mProcess;
        mProcess = nullptr;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(-1);
        }
        delete process;
    }
    mCompressOutput.reset();
    mCompressRun = false;
    mArchiveLink.reset();
}

void ZipShell::Compress(const QString &source, const QString &destination)
{
    if (source.isEmpty())
        throw NilObjectException(QStringLiteral("ZipShell.Compress: no source item"));

    DiscardProcess(); // a new command replaces one still running, which then reports nothing
    const QString name = NameOf(source);
    QString zip;
    if (destination.isEmpty())
        zip = ParentOf(source) + QLatin1Char('/') + name + QStringLiteral(".zip");
    else if (QFileInfo(destination).isDir())
        zip = AbsolutePath(destination) + QLatin1Char('/') + name + QStringLiteral(".zip");
    else
        zip = AbsolutePath(destination);
    ResultFolderItem = zip;

    mCompressRun = true;
    mCompressOutput = std::make_unique<QTemporaryFile>(ParentOf(zip) + QStringLiteral("/.") + NameOf(zip)
                                                       + QStringLiteral(".XXXXXX"));
    if (mCompressOutput->open())
        mCompressOutput->close();
    else
        mCompressOutput.reset(); // the packer then fails to write and the run reports the failure

    // The packer writes the archive to its output ("-"): the name is then taken exactly as given and
    // never gets ".zip" added. "./" keeps a name that starts with "-" from reading as an option;
    // -nw keeps the packer from reading the name as a pattern; -y stores links as links.
    Execute(mTools.Zip,
            {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-nw"),
             QStringLiteral("-"), QStringLiteral("./") + name},
            ParentOf(source));
    if (mMode != Synchronous)
        mCurrentOperation = Operation::Compressing;
}

void ZipShell::Decompress(const QString &zipFile, const QString &destination)
{
    if (zipFile.isEmpty())
        throw NilObjectException(QStringLiteral("ZipShell.Decompress: no archive item"));

    DiscardProcess();
    const QString folder = destination.isEmpty() ? ParentOf(zipFile) : AbsolutePath(destination);
    ResultFolderItem = folder;
    ZipFile = zipFile;
    if (mMode != Synchronous)
        mCurrentOperation = Operation::Decompressing;

    QDir().mkpath(folder);
    const QString archive = ArchivePath(zipFile, mArchiveLink);
    // -o replaces existing files without asking. The unpacker asks for a password on the terminal,
    // not on its input, so an empty one is given: an encrypted entry then fails instead of waiting.
    Execute(mTools.Unzip,
            {QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("-P"), QString(), archive, QStringLiteral("-d"),
             folder},
            QString());
}

QString ZipShell::ContentsOf(const QString &zipFile) const
{
    if (zipFile.isEmpty())
        throw NilObjectException(QStringLiteral("ZipShell.ContentsOf: no archive item"));

    std::unique_ptr<QTemporaryDir> linkFolder;
    const QString archive = ArchivePath(zipFile, linkFolder);
    QProcess lister;
    lister.setProcessChannelMode(QProcess::MergedChannels);
    lister.setStandardInputFile(QProcess::nullDevice());
    lister.start(mTools.ZipInfo, {QStringLiteral("-1"), archive});
    lister.waitForFinished(-1);

    QString text = QString::fromUtf8(lister.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const qsizetype lf = text.indexOf(QLatin1Char('\n'));
    if (lf >= 0)
        text.truncate(lf);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

void ZipShell::Execute(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingFolder.isEmpty())
        process->setWorkingDirectory(workingFolder);
    process->setStandardInputFile(QProcess::nullDevice());
    if (mCompressRun)
        process->setStandardOutputFile(mCompressOutput ? mCompressOutput->fileName() : QProcess::nullDevice());
    else
        process->setProcessChannelMode(QProcess::MergedChannels);

    if (mMode == Synchronous) {
        process->start();
        if (process->waitForStarted(-1))
            process->waitForFinished(-1);
        TakeOutcome(process);
        delete process;
        ResultFolderItem.clear();
        ZipFile.clear();
        return;
    }

    mProcess = process;
    connect(process, &QProcess::finished, this, [this, process] { ProcessEnded(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A tool that cannot start ends like a failed one, but never inside the call that started it.
        if (error == QProcess::FailedToStart)
            QMetaObject::invokeMethod(process, [this, process] { ProcessEnded(process); }, Qt::QueuedConnection);
    });
    process->start();
}

void ZipShell::TakeOutcome(QProcess *process)
{
    const bool ran = process->error() != QProcess::FailedToStart && process->exitStatus() == QProcess::NormalExit;
    mErrorCode = ran ? process->exitCode() : -1;
    mResult = process->readAll();
    if (!FinishCompressOutput() && mErrorCode == 0)
        mErrorCode = -1;
    mArchiveLink.reset();
}

void ZipShell::ProcessEnded(QProcess *process)
{
    if (process != mProcess)
        return;
    mProcess = nullptr;
    process->disconnect(this);
    process->deleteLater();
    TakeOutcome(process);
    DoCompleted();
}

bool ZipShell::FinishCompressOutput()
{
    if (!mCompressRun)
        return true;
    mCompressRun = false;
    if (!mCompressOutput)
        return false;
    bool moved = false;
    if (mErrorCode == 0) {
        const QByteArray from = QFile::encodeName(mCompressOutput->fileName());
        const QByteArray to = QFile::encodeName(ResultFolderItem);
        moved = std::rename(from.constData(), to.constData()) == 0;
        if (moved) {
            mCompressOutput->setAutoRemove(false);
            // The temporary file was private; the archive gets the permissions of any new file.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::chmod(to.constData(), 0666 & ~mask);
        }
    }
    mCompressOutput.reset();
    return moved;
}

void ZipShell::DoCompleted()
{
    // A handler may start the next command; its fields must survive the clean-up below.
    const Operation finished = mCurrentOperation;
    const QString result = ResultFolderItem.isEmpty() ? QString() : AbsolutePath(ResultFolderItem);
    const QString zip = ZipFile;

    if (mErrorCode == 0) {
        if (finished == Operation::Compressing)
            emit CompressCompleted(result);
        else if (finished == Operation::Decompressing)
            emit DecompressCompleted(zip, result);
    } else {
        emit Error();
    }

    if (mProcess)
        return;
    ResultFolderItem.clear();
    ZipFile.clear();
    mCurrentOperation = Operation::NoOperation;
}

} // namespace Ovra
