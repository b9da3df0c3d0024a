// The workbook's file and the failures that must stop the export: the destination as chosen
// (no extension added, mode kept, links followed), destinations that cannot be written, a full
// disk, a folder removed meanwhile, a killed export; each leaves the destination as it was and
// nothing beside it.
#include "ListSource.h"
#include "RuntimeException.h"
#include "UmaskCalls.h"
#include "WorkbookTestSupport.h"

#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Rows of a reader, counting the reads and calling a hook once a given row is read: a stand-in
// for whatever happens to the disk while the workers run.
class WatchedRows final : public ListSource
{
public:
    WatchedRows(const tqCSVIn &reader, qint64 hookRow, std::function<void()> hook)
        : reader(reader), hookRow(hookRow), hook(std::move(hook))
    {
    }
    qint64 RowCount() const override { return reader.NumberLines(); }
    void RowUtf8(qint64 row, std::vector<std::string_view> &cells, std::string &scratch) const override
    {
        reads.fetch_add(1);
        if (row == hookRow && !hooked.exchange(true))
            hook();
        reader.FieldsUtf8(row, cells, scratch);
    }
    qint64 Reads() const { return reads.load(); }

private:
    const tqCSVIn &reader;
    qint64 hookRow;
    std::function<void()> hook;
    mutable std::atomic<qint64> reads{0};
    mutable std::atomic<bool> hooked{false};
};

struct ChildOutcome
{
    bool threw = false;
    QString message;
};

// The writer's options for an export in a forked child: ThreadSanitizer cannot follow threads
// started after a fork.
WorkbookWriter::Options afterFork()
{
    WorkbookWriter::Options options;
#if defined(__SANITIZE_THREAD__)
    options.threads = 1;
#endif
    return options;
}

// Runs an export in a child process, as the unprivileged user when asked (CI runs as root) and
// with a limit on file size that stands for a full disk; work writes with the options it is given.
ChildOutcome exportInChild(const std::function<void(const WorkbookWriter::Options &)> &work, bool unprivileged,
                           rlim_t fileSizeLimit)
{
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (unprivileged && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        QByteArray answer = "OK";
        try {
            work(afterFork());
        } catch (const RuntimeException &e) {
            answer = "ERR" + e.Message().toUtf8();
        }
        const ssize_t written = ::write(fds[1], answer.constData(), static_cast<size_t>(answer.size()));
        ::_exit(written == answer.size() ? 0 : 4);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fds[0], buf, sizeof buf)) > 0)
        answer.append(buf, r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("export child failed (status %d)", status);
    return {answer.startsWith("ERR"), QString::fromUtf8(answer.mid(3))};
}

} // namespace

class TestWorkbookFiles : public WorkbookFixture
{
    Q_OBJECT

private slots:
    void destinationKeptAsChosen();
    void unwritableDestination_data();
    void unwritableDestination();
    void fullDiskKeepsExistingFile_data();
    void fullDiskKeepsExistingFile();
    void writeErrorStopsTheWorkers_data();
    void writeErrorStopsTheWorkers();
    void killedExportLeavesNothing();
    void compressorFailureNamesTheDestination_data();
    void compressorFailureNamesTheDestination();
};

void TestWorkbookFiles::destinationKeptAsChosen()
{
    QTemporaryDir folder;
    tqCSVIn reader;
    load(reader, "a,b\n", false);

    // No extension is added, and nothing but the workbook is left in the folder.
    const QString plain = folder.filePath("plain name");
    WorkbookWriter::Write(reader, plain);
    QCOMPARE(filesIn(folder.path()), QStringList{"plain name"});
    const QString readable = dir.filePath("plain-copy.xlsx"); // openpyxl goes by the extension
    QVERIFY(QFile::copy(plain, readable));
    QCOMPARE(values(readBack(readable)).value("1,1"), "b");

    // A new workbook gets the mode of any new file, and the process's mask is read without being
    // set: the export's workers and the web engine's threads may be creating files meanwhile.
    const mode_t oldMask = ::umask(027);
    UmaskCalls::count() = 0;
    const QString fresh = folder.filePath("fresh.xlsx");
    WorkbookWriter::Write(reader, fresh);
    QCOMPARE(UmaskCalls::count().load(), 0);
    ::umask(oldMask);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(fresh).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0640u);
    QVERIFY(QFile::remove(fresh));

    // An existing file is replaced and keeps its mode.
    const QString existing = folder.filePath("existing.xlsx");
    QFile old(existing);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0640) == 0);
    WorkbookWriter::Write(reader, existing);
    QVERIFY(::stat(QFile::encodeName(existing).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0640u);
    QCOMPARE(values(readBack(existing)).value("1,0"), "a");

    // Through a symbolic link the link stays and its target gets the workbook.
    const QString link = folder.filePath("link.xlsx");
    QVERIFY(QFile::link(existing, link));
    load(reader, "c,d\n", false);
    WorkbookWriter::Write(reader, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(values(readBack(existing)).value("1,0"), "c");
    QCOMPARE(filesIn(folder.path()), (QStringList{"existing.xlsx", "link.xlsx", "plain name"}));

    // A link whose target does not exist yet is followed as well: the target gets the workbook.
    const QString dangling = folder.filePath("dangling.xlsx");
    const QString target = folder.filePath("new target.xlsx");
    QVERIFY(QFile::link(target, dangling));
    WorkbookWriter::Write(reader, dangling);
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(values(readBack(target)).value("1,1"), "d");
    QCOMPARE(filesIn(folder.path()), (QStringList{"dangling.xlsx", "existing.xlsx", "link.xlsx", "new target.xlsx", "plain name"}));

    // The temporary file beside a name at the file system's length limit still fits.
    QTemporaryDir other;
    const QString longest = other.filePath(QString(255, u'n'));
    WorkbookWriter::Write(reader, longest);
    QCOMPARE(filesIn(other.path()), QStringList{QString(255, u'n')});
}

void TestWorkbookFiles::unwritableDestination_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder does not exist") << "missing/out.xlsx" << false << "No such file or directory";
    QTest::newRow("parent is a file") << "file.txt/out.xlsx" << false << "Not a directory";
    QTest::newRow("destination is a folder") << "sub" << false << "Is a directory";
    QTest::newRow("folder without write permission") << "readonly/out.xlsx" << true << "Permission denied";
    QTest::newRow("read-only file in a writable folder") << "writable/old.xlsx" << true << "Permission denied";
    QTest::newRow("destination is a named pipe") << "writable/pipe" << false << "not an ordinary file";
}

void TestWorkbookFiles::unwritableDestination()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, unprivileged);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    QFile file(folder.filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(folder.path()).mkdir("sub"));
    QVERIFY(QDir(folder.path()).mkdir("readonly"));
    QVERIFY(::chmod(QFile::encodeName(folder.filePath("readonly")).constData(), 0555) == 0);
    ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);
    QVERIFY(QDir(folder.path()).mkdir("writable"));
    QVERIFY(::chmod(QFile::encodeName(folder.filePath("writable")).constData(), 0777) == 0);
    QFile old(folder.filePath("writable/old.xlsx"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(::chmod(QFile::encodeName(old.fileName()).constData(), 0444) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath("writable/pipe")).constData(), 0666) == 0);

    tqCSVIn reader;
    load(reader, "a,b\n", false);
    const QString destination = folder.filePath(relativePath);
    const ChildOutcome outcome =
        exportInChild([&](const WorkbookWriter::Options &options) { WorkbookWriter::Write(reader, destination, options); },
                      unprivileged, 0);

    QVERIFY2(outcome.threw, "the export reported success");
    QVERIFY2(outcome.message.contains(destination) && outcome.message.contains(reason), qPrintable(outcome.message));
    QCOMPARE(filesIn(folder.path()), QStringList{"file.txt"});
    QVERIFY(filesIn(folder.filePath("sub")).isEmpty());
    QVERIFY(filesIn(folder.filePath("readonly")).isEmpty());
    QCOMPARE(filesIn(folder.filePath("writable")), QStringList{"old.xlsx"});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "old");
}

void TestWorkbookFiles::fullDiskKeepsExistingFile_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("existing");

    QTest::newRow("disk full while rows are stored, old file kept") << 20000 << 256 * 1024 << true;
    QTest::newRow("disk full while rows are stored, no file left") << 20000 << 256 * 1024 << false;
    QTest::newRow("disk full while the archive is written, old file kept") << 3 << 4096 << true;
    // Below 0: that many bytes under the size of the finished workbook, so only the last write
    // (the archive's directory) fails.
    QTest::newRow("disk full at the archive's last write, old file kept") << 20000 << -50 << true;
}

void TestWorkbookFiles::fullDiskKeepsExistingFile()
{
    QFETCH(int, lines);
    QFETCH(int, limit);
    QFETCH(bool, existing);

    QByteArray bytes;
    for (int i = 0; i < lines; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"quoted, " + QByteArray::number(i * 7919) + "\",x\n";
    tqCSVIn reader;
    load(reader, bytes, false);

    QTemporaryDir folder;
    const QString destination = folder.filePath("keep.xlsx");
    if (limit < 0) {
        const QString reference = folder.filePath("reference.xlsx");
        WorkbookWriter::Write(reader, reference);
        limit += static_cast<int>(QFileInfo(reference).size());
        QVERIFY(limit > 0);
        QVERIFY(QFile::remove(reference));
    }
    if (existing) {
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous workbook");
    }
    const ChildOutcome outcome =
        exportInChild([&](const WorkbookWriter::Options &options) { WorkbookWriter::Write(reader, destination, options); },
                      false, static_cast<rlim_t>(limit));

    QVERIFY2(outcome.threw, "the export reported success");
    QVERIFY2(outcome.message.contains(destination) && outcome.message.contains("File too large"),
             qPrintable(outcome.message));
    if (existing) {
        QCOMPARE(filesIn(folder.path()), QStringList{"keep.xlsx"});
        QFile old(destination);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), "previous workbook");
    } else {
        QVERIFY(filesIn(folder.path()).isEmpty());
    }
}

void TestWorkbookFiles::writeErrorStopsTheWorkers_data()
{
    QTest::addColumn<bool>("fullDisk"); // else the folder is removed
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("small file system fills up, unnamed file") << true << true << "No space left on device";
    QTest::newRow("small file system fills up, named file") << true << false << "No space left on device";
    QTest::newRow("folder removed during the write, unnamed file") << false << true << "No such file or directory";
    QTest::newRow("folder removed during the write, named file") << false << false << "No such file or directory";
}

void TestWorkbookFiles::writeErrorStopsTheWorkers()
{
    QFETCH(bool, fullDisk);
    QFETCH(bool, unnamed);
    QFETCH(QString, reason);

    QByteArray bytes;
    const int lines = 300000;
    for (int i = 0; i < lines; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"quoted, " + QByteArray::number(i * 2654435761u, 36) + "\",x\n";
    tqCSVIn reader;
    load(reader, bytes, false);

    QTemporaryDir parent;
    const QString folder = parent.filePath("target");
    QVERIFY(QDir().mkdir(folder));
    struct Unmount
    {
        QByteArray path;
        ~Unmount()
        {
            if (!path.isEmpty())
                ::umount2(path.constData(), MNT_DETACH);
        }
    } unmount;
    if (fullDisk) {
        const QByteArray path = QFile::encodeName(folder);
        if (::mount("tolvaro-test", path.constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
            QSKIP("mounting a small tmpfs needs root");
        unmount.path = path;
    }
    const QString destination = QDir(folder).filePath("keep.xlsx");
    TestFiles::Write(destination, "previous workbook");

    WatchedRows rows(reader, fullDisk ? -1 : 20000, [&] { std::filesystem::remove_all(QFile::encodeName(folder).toStdString()); });
    QString message;
    try {
        WorkbookWriter::Write(rows, false, {}, destination, {.threads = 2, .unnamedFile = unnamed});
    } catch (const IOException &e) {
        message = e.Message();
    }

    QVERIFY2(message.contains(destination) && message.contains(reason), qPrintable(message));
    // The workers stopped with the writing: only the lines of the pieces in flight were read on.
    QVERIFY2(rows.Reads() < lines / 2, qPrintable(QString::number(rows.Reads())));
    if (fullDisk) {
        QCOMPARE(filesIn(folder), QStringList{"keep.xlsx"});
        QCOMPARE(TestFiles::Read(destination), "previous workbook");
    } else {
        QVERIFY(!QFileInfo::exists(folder));
    }
}

void TestWorkbookFiles::killedExportLeavesNothing()
{
    QTemporaryDir folder;
    const int probe = ::open(QFile::encodeName(folder.path()).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0)
        QSKIP("this file system has no unnamed files");
    ::close(probe);
    QByteArray bytes;
    for (int i = 0; i < 400000; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"" + QByteArray::number(i * 2654435761u, 36) + "\",x,y,z\n";
    const QString csv = writeCsv(bytes);
    const QString destination = folder.filePath("killed.xlsx");

    // The kernel ends the child the moment its workbook grows past a quarter of a megabyte: well
    // inside the writing of the sheet, however fast the machine, and as abruptly as a kill.
    const pid_t pid = ::fork();
    if (pid == 0) {
        tqCSVIn reader;
        reader.setInFile(csv);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit limit{256 * 1024, 256 * 1024};
        std::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WorkbookWriter::Write(reader, destination, afterFork());
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the export ended before the file reached the limit");
    QVERIFY2(filesIn(folder.path()).isEmpty(), qPrintable(filesIn(folder.path()).join(", ")));
}

void TestWorkbookFiles::compressorFailureNamesTheDestination_data()
{
    QTest::addColumn<bool>("header");
    QTest::addColumn<WorkbookWriter::Options>("options");
    QTest::addColumn<QString>("reason"); // how it begins: ISA-L's error numbers are its own

    // A level the compressor does not have makes it fail where it is first used.
    using Engine = Deflater::Engine;
    const QString isal = "The data could not be compressed (ISA-L error -";
    QTest::newRow("the sheet's compressor fails on the workers")
        << false << WorkbookWriter::Options{.threads = 4, .compressionLevel = 5} << isal;
    QTest::newRow("the sheet's compressor fails on one worker")
        << false << WorkbookWriter::Options{.threads = 1, .compressionLevel = 5} << isal;
    QTest::newRow("the sheet's compressor fails in the heading row")
        << true << WorkbookWriter::Options{.threads = 4, .compressionLevel = 5} << isal;
    QTest::newRow("the sheet's compressor refuses its level before any row")
        << true << WorkbookWriter::Options{.compressor = Engine::Zlib, .compressionLevel = 10}
        << "The data could not be compressed (zlib error -2: stream error).";
}

void TestWorkbookFiles::compressorFailureNamesTheDestination()
{
    QFETCH(bool, header);
    QFETCH(WorkbookWriter::Options, options);
    QFETCH(QString, reason);

    QByteArray bytes = "h1,h2\n";
    for (int i = 0; i < 50000; ++i)
        bytes += "line " + QByteArray::number(i) + ",\"" + QByteArray::number(i * 2654435761u, 36) + "\"\n";
    tqCSVIn reader;
    load(reader, bytes, header);
    QTemporaryDir folder;
    const QString destination = folder.filePath("keep.xlsx");
    TestFiles::Write(destination, "previous workbook");

    QString message;
    try {
        WorkbookWriter::Write(reader, destination, options);
    } catch (const IOException &e) {
        message = e.Message();
    }
    // Worded as a failed write is: the destination, then the reason.
    QVERIFY2(message.startsWith("Could not write the workbook \"" + destination + "\": " + reason) && message.endsWith(")."),
             qPrintable(message));
    QCOMPARE(filesIn(folder.path()), QStringList{"keep.xlsx"});
    QCOMPARE(TestFiles::Read(destination), "previous workbook");
}

QTEST_GUILESS_MAIN(TestWorkbookFiles)
#include "tst_workbookfiles.moc"
