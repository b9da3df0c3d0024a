#pragma once
// Packs, unpacks and lists zip archives with the system's archive tools, run as separate processes
// with argument lists. In the asynchronous mode the end of a command arrives as one of this class's
// signals on the thread that owns the shell; in the synchronous mode the call returns when the
// command has ended and no signal is raised.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;
class QTemporaryFile;
class QTimer;

namespace Ovra {

class ZipShell : public QObject
{
    Q_OBJECT

public:
    // The archive command that is waiting for its completion.
    enum class Operation : qint64 { NoOperation = 0, Compressing = 1, Decompressing = 2 };

    // How Compress and Decompress run: Synchronous waits for the end; Asynchronous and
    // Interactive return at once and report the end by a signal.
    enum ShellMode { Synchronous = 0, Asynchronous = 1, Interactive = 2 };

    // The archive tools. The defaults are the system's; tests may point one somewhere else.
    struct Tools
    {
        QString Zip = QStringLiteral("/usr/bin/zip");
        QString Unzip = QStringLiteral("/usr/bin/unzip");
        QString ZipInfo = QStringLiteral("/usr/bin/zipinfo");
    };

    // Bounds that an unpacking is held to, so that an archive whose entries inflate past what they
    // declare, or that makes more of them, cannot fill the disk: no file may grow past
    // MaximumFileSize (rounded up to whole blocks, at least one), the unpacked tree (its files at
    // their sizes rounded up to the file system's block, at least one, and a block for each folder)
    // not past MaximumTotal, and its entries, folders included, not past MaximumEntries; with
    // KeepReserve the file system keeps both its reserves (DiskSpace) free as well. A bound left
    // unset is no bound; 0 is one. Whatever breaks a bound ends the command as a failure.
    struct Bounds
    {
        std::optional<qint64> MaximumFileSize;
        std::optional<qint64> MaximumTotal;
        std::optional<qint64> MaximumEntries;
        bool KeepReserve = false;
    };

    // Which bound the last unpacking broke, readable in the Error handler.
    enum class Overrun { None, MoreThanDeclared, NotEnoughSpace };

    explicit ZipShell(QObject *parent = nullptr);
    ~ZipShell() override;

    int Mode() const { return mMode; }
    void setMode(int mode) { mMode = mode; }
    const Tools &tools() const { return mTools; }
    void setTools(const Tools &tools) { mTools = tools; }

    // Packs source (a file or a folder, kept under its own name) into a zip: destination itself
    // when it is a file path, source's name + ".zip" inside destination when that is a folder, or
    // beside source when destination is empty. An existing archive there is replaced.
    void Compress(const QString &source, const QString &destination = QString());
    // Unpacks zipFile into the folder destination (created first), or beside zipFile when
    // destination is empty; the second form holds it to bounds.
    void Decompress(const QString &zipFile, const QString &destination = QString());
    void Decompress(const QString &zipFile, const QString &destination, const Bounds &bounds);
    // The name of the archive's first entry without one trailing "/"; whatever the lister printed
    // first when it failed.
    QString ContentsOf(const QString &zipFile) const;

    Operation CurrentOperation() const { return mCurrentOperation; }

    // Ends the running command, if any, without raising a signal.
    void Close();
    bool IsRunning() const;
    // The exit code of the last command that ended; -1 when it could not start or was killed.
    int ErrorCode() const { return mErrorCode; }
    // The output of the last command that ended.
    QByteArray Result() const { return mResult; }
    Overrun LastOverrun() const { return mOverrun; }

signals:
    void CompressCompleted(const QString &zipFile);
    void DecompressCompleted(const QString &zipFile, const QString &resultFolder);
    void Error();

private:
    void Execute(const QString &program, const QStringList &arguments, const QString &workingFolder);
    void TakeOutcome(QProcess *process);
    void ProcessEnded(QProcess *process);
    void DoCompleted();
    void DiscardProcess();
    bool FinishCompressOutput();
    bool HasBounds() const;
    // Ends the command when what it wrote so far breaks a bound.
    void Watch(QProcess *process);
    // The bound that the tree as it stands breaks; after a failed command also one it ran into.
    Overrun Measure(bool failed, bool killedAtFileLimit) const;
    // The same while the command runs, from the disk's free space and inodes where they tell enough.
    Overrun Glance() const;
    // Whether the file system's free space or free inodes, where read, lie below their reserves.
    bool BelowAReserve(std::optional<qint64> free, std::optional<qint64> freeInodes) const;

    int mMode = Synchronous;
    Tools mTools;
    Operation mCurrentOperation = Operation::NoOperation;
    QString ResultFolderItem;
    QString ZipFile;
    QProcess *mProcess = nullptr;
    // The packer writes to its output, caught in a temporary file beside the archive, so that the
    // archive takes exactly the chosen name and an old one survives a failed run.
    std::unique_ptr<QTemporaryFile> mCompressOutput;
    bool mCompressRun = false;
    // A link with a plain name to an archive whose name the unpacker would read as a pattern.
    std::unique_ptr<QTemporaryDir> mArchiveLink;
    int mErrorCode = 0;
    QByteArray mResult;
    Bounds mBounds;
    qint64 mFileSizeLimit = 0; // the per-file limit the unpacker runs under, whole blocks
    qint64 mBlock = 4096;
    qint64 mReserve = 0;
    qint64 mInodeReserve = 0;
    qint64 mSizeBefore = 0; // what the destination held before the unpacking
    qint64 mEntriesBefore = 0;
    std::optional<qint64> mFreeBefore; // its file system's free space then
    std::optional<qint64> mFreeInodesBefore;
    Overrun mOverrun = Overrun::None;
    QTimer *mWatch = nullptr;
};

} // namespace Ovra
