#include "ZipShell.h"

#include "DiskSpace.h"
#include "OvraFiles.h"
#include "RuntimeException.h"
#include "Umask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// How often a bounded unpacking is measured while it runs.
constexpr int kWatchIntervalMs = 20;

struct TreeSize
{
    qint64 Total = 0;
    qint64 LargestFile = 0;
    qint64 Entries = 0;
};

// What the tree under folder takes, as an archive's entries are counted: every entry but a folder
// at its size rounded up to blocks, at least one, each measured as itself (a link is never
// followed); a block for each folder, whose own size depends on the file system and not on the
// archive; and an inode for each entry, folders included.
void MeasureTree(const QByteArray &folder, qint64 block, TreeSize &size)
{
    for (const QByteArray &name : ListFolder(folder).value_or(QByteArrayList())) {
        const QByteArray path = folder + '/' + name;
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            continue;
        ++size.Entries;
        if (S_ISDIR(st.st_mode)) {
            size.Total = DiskSpace::AddClamped(size.Total, block);
            MeasureTree(path, block, size);
            continue;
        }
        size.Total = DiskSpace::AddClamped(size.Total, DiskSpace::Taken(qint64(st.st_size), block));
        size.LargestFile = std::max(size.LargestFile, qint64(st.st_size));
    }
}

TreeSize MeasureTree(const QString &folder, qint64 block)
{
    TreeSize size;
    MeasureTree(QFile::encodeName(folder), block, size);
    return size;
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
    if (mWatch)
        mWatch->stop();
    mCompressOutput.reset();
    mCompressRun = false;
    mArchiveLink.reset();
}

void ZipShell::Compress(const QString &source, const QString &destination)
{
    if (source.isEmpty())
        throw NilObjectException(QStringLiteral("ZipShell.Compress: no source item"));

    DiscardProcess(); // a new command replaces one still running, which then reports nothing
    mBounds = {};
    mOverrun = Overrun::None;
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
    Decompress(zipFile, destination, Bounds());
}

void ZipShell::Decompress(const QString &zipFile, const QString &destination, const Bounds &bounds)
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
    mBounds = bounds;
    mOverrun = Overrun::None;
    if (HasBounds()) {
        mBlock = DiskSpace::BlockSize(folder);
        mReserve = DiskSpace::Reserve(folder);
        mInodeReserve = DiskSpace::InodeReserve(folder);
        // An entry that declares nothing may still take its one block, as it is counted.
        mFileSizeLimit = bounds.MaximumFileSize ? DiskSpace::Taken(*bounds.MaximumFileSize, mBlock) : 0;
        const TreeSize before = MeasureTree(folder, mBlock);
        mSizeBefore = before.Total;
        mEntriesBefore = before.Entries;
        mFreeBefore = DiskSpace::Free(folder);
        mFreeInodesBefore = DiskSpace::FreeInodes(folder);
    }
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
    if (HasBounds() && mFileSizeLimit > 0) {
        const rlim_t limit = rlim_t(mFileSizeLimit);
        // Runs in the new process before the tool starts: only calls that are safe there. A tool
        // that cannot be held to the limit does not run.
        process->setChildProcessModifier([limit] {
            struct rlimit bound;
            if (::getrlimit(RLIMIT_FSIZE, &bound) != 0)
                ::_exit(126);
            bound.rlim_cur = bound.rlim_max = bound.rlim_max == RLIM_INFINITY ? limit : std::min(limit, bound.rlim_max);
            if (::setrlimit(RLIMIT_FSIZE, &bound) != 0)
                ::_exit(126);
            // A write at the limit then ends the tool, even where whoever started us ignores the signal.
            ::signal(SIGXFSZ, SIG_DFL);
        });
    }

    if (mMode == Synchronous) {
        process->start();
        if (process->waitForStarted(-1)) {
            while (!process->waitForFinished(HasBounds() ? kWatchIntervalMs : -1)) {
                if (process->state() == QProcess::NotRunning)
                    break;
                Watch(process);
            }
        }
        TakeOutcome(process);
        delete process;
        ResultFolderItem.clear();
        ZipFile.clear();
        return;
    }

    mProcess = process;
    if (HasBounds()) {
        if (!mWatch) {
            mWatch = new QTimer(this);
            mWatch->setInterval(kWatchIntervalMs);
            connect(mWatch, &QTimer::timeout, this, [this] {
                if (mProcess)
                    Watch(mProcess);
            });
        }
        mWatch->start();
    }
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
    if (!HasBounds())
        return;
    // The unpacker reports a file cut at its limit as a full disk, and may be killed at the limit;
    // a tree past its bounds is never a success, whatever the exit code says.
    const bool killedAtFileLimit = process->exitStatus() == QProcess::CrashExit && process->exitCode() == SIGXFSZ;
    if (mOverrun == Overrun::None)
        mOverrun = Measure(mErrorCode != 0, killedAtFileLimit);
    if (mOverrun != Overrun::None && mErrorCode == 0)
        mErrorCode = -1;
}

bool ZipShell::HasBounds() const
{
    return mBounds.MaximumFileSize || mBounds.MaximumTotal || mBounds.MaximumEntries || mBounds.KeepReserve;
}

ZipShell::Overrun ZipShell::Measure(bool failed, bool killedAtFileLimit) const
{
    if (killedAtFileLimit)
        return Overrun::MoreThanDeclared;
    const TreeSize size = MeasureTree(ResultFolderItem, mBlock);
    if (mBounds.MaximumTotal && size.Total - mSizeBefore > *mBounds.MaximumTotal)
        return Overrun::MoreThanDeclared;
    if (mBounds.MaximumEntries && size.Entries - mEntriesBefore > *mBounds.MaximumEntries)
        return Overrun::MoreThanDeclared;
    // A legitimate file may end exactly at the limit; only a failed command had one cut there.
    if (failed && mFileSizeLimit > 0 && size.LargestFile >= mFileSizeLimit)
        return Overrun::MoreThanDeclared;
    if (mBounds.KeepReserve && BelowAReserve(DiskSpace::Free(ResultFolderItem), DiskSpace::FreeInodes(ResultFolderItem)))
        return Overrun::NotEnoughSpace;
    return Overrun::None;
}

bool ZipShell::BelowAReserve(std::optional<qint64> free, std::optional<qint64> freeInodes) const
{
    return (free && *free < mReserve) || (freeInodes && *freeInodes < mInodeReserve);
}

ZipShell::Overrun ZipShell::Glance() const
{
    // The tree grows only as fast as the disk's free space and inodes shrink: it is walked only
    // once the disk has given up more of either than the archive declared, or when they cannot be
    // read.
    const std::optional<qint64> free = DiskSpace::Free(ResultFolderItem);
    const std::optional<qint64> freeInodes = DiskSpace::FreeInodes(ResultFolderItem);
    if (!free || !mFreeBefore || !freeInodes || !mFreeInodesBefore)
        return Measure(false, false);
    if (mBounds.KeepReserve && BelowAReserve(free, freeInodes))
        return Overrun::NotEnoughSpace;
    if ((mBounds.MaximumTotal && *mFreeBefore - *free > *mBounds.MaximumTotal)
        || (mBounds.MaximumEntries && *mFreeInodesBefore - *freeInodes > *mBounds.MaximumEntries))
        return Measure(false, false);
    return Overrun::None;
}

void ZipShell::Watch(QProcess *process)
{
    if (mOverrun != Overrun::None || process->state() == QProcess::NotRunning)
        return;
    mOverrun = Glance();
    // Its end then arrives as any end does, as a failure.
    if (mOverrun != Overrun::None)
        process->kill();
}

void ZipShell::ProcessEnded(QProcess *process)
{
    if (process != mProcess)
        return;
    mProcess = nullptr;
    if (mWatch)
        mWatch->stop();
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
            ::chmod(to.constData(), 0666 & ~Umask::Current());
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
