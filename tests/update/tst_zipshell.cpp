/*
 * Drives ZipShell against real archives in a temporary folder, covering unpacking, packing,
 * reading the name of the first entry, stopping a running command, and the limits that end an
 * unpacking early. Data functions supply rows, the matching test builds its archive with the
 * helpers, runs the shell, then checks signals, CurrentOperation, ErrorCode and the files on disk.
 * Asynchronous runs are watched with signal spies that must exist before the command starts.
 * Failure cases swap in another unzip tool through setTools or change the disk reserves, which are
 * shared by the process and put back after each row.
 */
#include "ZipShell.h"

#include "DiskSpace.h"
#include "ReleaseArchive.h"
#include "RuntimeException.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UmaskCalls.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Ovra::ZipShell;
using Overrun = ZipShell::Overrun;
using TestArchives::MakeArchive;

// Lets Overrun be the type of a data table column, which travels through QVariant between
// boundedUnpacking_data and QFETCH. It must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Overrun)
using TestArchives::StoredArchive;

namespace {

// Creates the parent folders first, so callers can name deep paths directly. The file is closed on
// return, so a script written here can be run at once. If the open fails, QVERIFY records the
// failure but leaves only this helper, not the calling test.
void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Returns the entry names in archive order, one per line of zipinfo output. It yields an empty
// list when the tool prints nothing, so check the contents before taking first(). The path is not
// escaped, so it must hold no pattern characters such as "[".
QStringList Listing(const QString &zipPath)
{
    QProcess lister;
    lister.start(QStringLiteral("/usr/bin/zipinfo"), {QStringLiteral("-1"), zipPath});
    lister.waitForFinished();
    return QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// QtTest runs the private slots as tests, except init and cleanup, which surround every data row,
// and the _data functions, which feed the test of the same name. A helper placed among the slots
// would be run as a test as well.
class tst_ZipShell : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void decompressAsynchronously_data();
    void decompressAsynchronously();
    void failuresRaiseOnlyError_data();
    void failuresRaiseOnlyError();
    void synchronousModeRaisesNothing();
    void compressDestinations_data();
    void compressDestinations();
    void compressReplacesExistingArchive();
    void contentsOf_data();
    void contentsOf();
    void archiveNameIsNeverAPattern();
    void closeStopsWithoutEvents();
    void missingItemsRaiseNilObject();
    void boundedUnpacking_data();
    void boundedUnpacking();

private:
    // Replaced by init for every row. Replacing it deletes the previous folder with its contents,
    // so no row sees the files of another, and path() is valid only once init has run.
    std::unique_ptr<QTemporaryDir> mDir;
    QString path(const QString &name) const { return mDir->filePath(name); }
    // MyApp.app/Contents/Linux/MyApp with a line of text, packed into zipPath.
    void MakeAppArchive(const QString &zipPath);
    // The shell unpacks with a script of the test's own (the lines after "#!/bin/sh").
    void unpackWith(ZipShell &shell, const QString &name, const QByteArray &script) const
    {
        const QString tool = path(name);
        WriteFile(tool, "#!/bin/sh\n" + script + "\n");
        // A newly written file has no execute permission, and without it the shell could not start
        // the script.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Only Unzip is changed; the other tools keep the values a new Tools object starts with.
        ZipShell::Tools tools;
        tools.Unzip = tool;
        shell.setTools(tools);
    }
};

void tst_ZipShell::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
}

void tst_ZipShell::cleanup()
{
    // Runs even when a check has returned early from the test, so a huge reserve set by one row of
    // boundedUnpacking cannot make later unpackings fail for lack of space.
    Ovra::DiskSpace::setReserveForTesting(std::nullopt);
    Ovra::DiskSpace::setInodeReserveForTesting(std::nullopt);
}

void tst_ZipShell::MakeAppArchive(const QString &zipPath)
{
    // The source tree stays in the temporary folder beside the results, so tests unpack into other
    // folder names. Otherwise a file found there would not prove that it came out of the archive.
    const QString source = path(QStringLiteral("source"));
    WriteFile(source + QStringLiteral("/MyApp.app/Contents/Linux/MyApp"), "new build\n");
    MakeArchive(zipPath, source, QStringLiteral("MyApp.app"));
}

void tst_ZipShell::decompressAsynchronously_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<bool>("giveDestination");
    QTest::newRow("into a new folder") << QStringLiteral("download") << true;
    QTest::newRow("no destination unpacks beside the archive") << QStringLiteral("download") << false;
    // This folder name becomes part of both the archive path and the destination. Were either
    // passed through a command line without quoting, $HOME would expand, `id` would run and the
    // quotes would split the path.
    QTest::newRow("blanks, quotes, $, back quotes, backslash")
        << QStringLiteral("it's a \"test\" $HOME `id` back\\slash") << true;
}

void tst_ZipShell::decompressAsynchronously()
{
    QFETCH(QString, folderName);
    QFETCH(bool, giveDestination);
    const QString folder = path(folderName);
    QVERIFY(QDir().mkpath(folder));
    const QString zip = folder + QStringLiteral("/My Update.zip");
    MakeAppArchive(zip);
    const QString destination = giveDestination ? folder + QStringLiteral("/decompressed") : QString();
    // With an empty destination the shell is expected to use the folder that holds the archive,
    // and to report that folder, not an empty string, in the signal.
    const QString expectedFolder = giveDestination ? destination : folder;

    ZipShell shell;
    shell.setMode(ZipShell::Asynchronous);
    QSignalSpy errors(&shell, &ZipShell::Error);
    QList<ZipShell::Operation> duringHandler;
    // Records the operation as a handler sees it. It must still be Decompressing while the signal
    // is being delivered, and NoOperation once the wait below has returned.
    connect(&shell, &ZipShell::DecompressCompleted, this,
            [&] { duringHandler << shell.CurrentOperation(); });
    QSignalSpy completed(&shell, &ZipShell::DecompressCompleted);

    shell.Decompress(zip, destination);
    // The call returns while the command is still under way; completion can arrive only through
    // the event loop that wait() runs.
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::Decompressing);
    QVERIFY(completed.wait(10000));

    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toString(), zip);
    QCOMPARE(completed.at(0).at(1).toString(), expectedFolder);
    QCOMPARE(duringHandler, QList<ZipShell::Operation>{ZipShell::Operation::Decompressing});
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::NoOperation);
    QCOMPARE(TestFiles::Read(expectedFolder + QStringLiteral("/MyApp.app/Contents/Linux/MyApp")), QByteArray("new build\n"));
}

void tst_ZipShell::failuresRaiseOnlyError_data()
{
    QTest::addColumn<QString>("unzipTool");
    // Not always literal content: empty means a valid archive is built, so that only the tool can
    // be at fault, and "encrypted" means a password-protected one is packed. Other values are
    // written to the file as they are.
    QTest::addColumn<QByteArray>("archiveContent");
    QTest::newRow("not an archive") << QStringLiteral("/usr/bin/unzip") << QByteArray("this is no zip\n");
    QTest::newRow("tool missing") << QStringLiteral("/nonexistent/unzip") << QByteArray();
    // Run from a terminal, the unpacker would ask for the password there and never end.
    QTest::newRow("encrypted archive: no password prompt") << QStringLiteral("/usr/bin/unzip")
                                                           << QByteArray("encrypted");
}

void tst_ZipShell::failuresRaiseOnlyError()
{
    QFETCH(QString, unzipTool);
    QFETCH(QByteArray, archiveContent);
    const QString zip = path(QStringLiteral("update.zip"));
    if (archiveContent.isEmpty()) {
        MakeAppArchive(zip);
    } else if (archiveContent == "encrypted") {
        WriteFile(path(QStringLiteral("secret.txt")), "secret\n");
        QProcess packer;
        // Packing from inside the folder lets the item be given as a bare name, so the entry is
        // stored as secret.txt without the temporary path.
        packer.setWorkingDirectory(mDir->path());
        packer.start(QStringLiteral("/usr/bin/zip"),
                     {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), zip, QStringLiteral("secret.txt")});
        QVERIFY(packer.waitForFinished());
        QCOMPARE(packer.exitCode(), 0);
    } else
        WriteFile(zip, archiveContent);

    ZipShell shell;
    shell.setMode(ZipShell::Asynchronous);
    ZipShell::Tools tools;
    tools.Unzip = unzipTool;
    shell.setTools(tools);
    QList<ZipShell::Operation> duringHandler;
    connect(&shell, &ZipShell::Error, this, [&] { duringHandler << shell.CurrentOperation(); });
    QSignalSpy errors(&shell, &ZipShell::Error);
    QSignalSpy completed(&shell, &ZipShell::DecompressCompleted);

    shell.Decompress(zip, path(QStringLiteral("decompressed")));
    QCOMPARE(errors.count(), 0); // never inside the call that started the command
    QVERIFY(errors.wait(10000));
    // Leaves time for a second error or a late completion to show up before the counts are
    // checked.
    QTest::qWait(50);

    QCOMPARE(errors.count(), 1);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(duringHandler, QList<ZipShell::Operation>{ZipShell::Operation::Decompressing});
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::NoOperation);
    QVERIFY(shell.ErrorCode() != 0);
}

void tst_ZipShell::synchronousModeRaisesNothing()
{
    const QString zip = path(QStringLiteral("update.zip"));
    MakeAppArchive(zip);
    ZipShell shell;
    // Pins the default: a new shell is synchronous without any call to setMode. The cast is there
    // because QCOMPARE wants the same type on both sides.
    QCOMPARE(shell.Mode(), int(ZipShell::Synchronous));
    QSignalSpy errors(&shell, &ZipShell::Error);
    QSignalSpy decompressed(&shell, &ZipShell::DecompressCompleted);
    QSignalSpy compressed(&shell, &ZipShell::CompressCompleted);

    shell.Decompress(zip, path(QStringLiteral("out")));
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::NoOperation);
    QCOMPARE(shell.ErrorCode(), 0);
    QCOMPARE(TestFiles::Read(path(QStringLiteral("out/MyApp.app/Contents/Linux/MyApp"))), QByteArray("new build\n"));

    // Packs what the first step unpacked, so this step depends on the one before it. With no
    // destination the archive lands beside its source, as out/MyApp.app.zip.
    shell.Compress(path(QStringLiteral("out/MyApp.app")));
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::NoOperation);
    QCOMPARE(shell.ErrorCode(), 0);
    QVERIFY(QFileInfo::exists(path(QStringLiteral("out/MyApp.app.zip"))));

    shell.Decompress(path(QStringLiteral("missing.zip")), path(QStringLiteral("out2")));
    QVERIFY(shell.ErrorCode() != 0);
    // A signal queued for later would be delivered only by an event loop, so one runs briefly
    // before counting. Counts cannot be negative, so a sum of zero means that none of the three
    // signals came.
    QTest::qWait(50);
    QCOMPARE(errors.count() + decompressed.count() + compressed.count(), 0);
}

void tst_ZipShell::compressDestinations_data()
{
    // Both columns are relative to the temporary folder. The test creates target but not
    // target/out, so the first is taken as a folder to put the archive in and the second as the
    // name of the archive itself.
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("expectedZip");
    QTest::newRow("none: beside the source") << QString() << QStringLiteral("work/MyApp.app.zip");
    QTest::newRow("a folder: inside it") << QStringLiteral("target") << QStringLiteral("target/MyApp.app.zip");
    QTest::newRow("a file: exactly that file") << QStringLiteral("target/out.zip") << QStringLiteral("target/out.zip");
    QTest::newRow("a file without extension keeps its name") << QStringLiteral("target/out")
                                                             << QStringLiteral("target/out");
}

void tst_ZipShell::compressDestinations()
{
    QFETCH(QString, destination);
    QFETCH(QString, expectedZip);
    WriteFile(path(QStringLiteral("work/MyApp.app/Contents/Linux/MyApp")), "old build\n");
    QVERIFY(QDir().mkpath(path(QStringLiteral("target"))));

    ZipShell shell;
    shell.setMode(ZipShell::Asynchronous);
    QSignalSpy completed(&shell, &ZipShell::CompressCompleted);
    QSignalSpy errors(&shell, &ZipShell::Error);
    // An empty destination has to stay empty. Passed through path() it would become the temporary
    // folder, which is a different case.
    shell.Compress(path(QStringLiteral("work/MyApp.app")), destination.isEmpty() ? QString() : path(destination));
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::Compressing);
    QVERIFY(completed.wait(10000));

    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.at(0).at(0).toString(), path(expectedZip));
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::NoOperation);
    const QStringList entries = Listing(path(expectedZip));
    QVERIFY2(entries.contains(QStringLiteral("MyApp.app/Contents/Linux/MyApp")), qPrintable(entries.join(',')));
    // The folder's own entry must come first, since ContentsOf answers from the first entry:
    // "MyApp.app/" gives "MyApp.app". The contains check above has already returned if the listing
    // was empty, so first() is valid here.
    QCOMPARE(entries.first(), QStringLiteral("MyApp.app/"));
    // Nothing but the archive is left behind.
    QCOMPARE(QDir(QFileInfo(path(expectedZip)).path()).entryList(QDir::Files | QDir::Hidden).count(), 1);
}

void tst_ZipShell::compressReplacesExistingArchive()
{
    WriteFile(path(QStringLiteral("readme.txt")), "text\n");
    WriteFile(path(QStringLiteral("other.txt")), "other\n");
    // The old archive holds a different file on purpose. Packing into an existing archive with zip
    // adds to it, so other.txt would still be listed if the old one were not replaced.
    MakeArchive(path(QStringLiteral("out.zip")), mDir->path(), QStringLiteral("other.txt"));

    ZipShell shell;
    // The archive gets the mode of any new file; the process's mask is read without being set.
    const mode_t oldMask = ::umask(027);
    // Reset after the test's own umask call, so that only calls made during Compress are counted.
    // The mask belongs to the whole process, and changing it even briefly would affect files
    // created by other threads.
    UmaskCalls::count() = 0;
    shell.Compress(path(QStringLiteral("readme.txt")), path(QStringLiteral("out.zip")));
    QCOMPARE(UmaskCalls::count().load(), 0);
    ::umask(oldMask);
    QCOMPARE(shell.ErrorCode(), 0);
    QCOMPARE(Listing(path(QStringLiteral("out.zip"))), QStringList{QStringLiteral("readme.txt")});
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("out.zip"))).constData(), &st), 0);
    // A new file asks for 0666, and the mask 027 removes group write and all rights for others:
    // 0666 & ~027 = 0640.
    QCOMPARE(st.st_mode & 0777, 0640u);
}

void tst_ZipShell::contentsOf_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder first") << QList<QByteArray>{"MyApp.app/", "MyApp.app/Contents/"}
                                  << QStringLiteral("MyApp.app");
    // The answer is the first entry whatever its kind, not the first folder: readme.txt wins
    // although a folder follows.
    QTest::newRow("file first") << QList<QByteArray>{"readme.txt", "MyApp.app/"} << QStringLiteral("readme.txt");
    // Exactly one trailing slash is removed, so "odd//" becomes "odd/" and not "odd".
    QTest::newRow("two slashes lose one") << QList<QByteArray>{"odd//"} << QStringLiteral("odd/");
    QTest::newRow("blanks and quotes") << QList<QByteArray>{"It's \"new\".app/"} << QStringLiteral("It's \"new\".app");
}

void tst_ZipShell::contentsOf()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QString, expected);
    const QString zip = path(QStringLiteral("a folder/it's [1].zip"));
    WriteFile(zip, StoredArchive(entries));
    QCOMPARE(ZipShell().ContentsOf(zip), expected);
}

// unzip and zipinfo take a file name with "[", "*" or "?" as a pattern; another archive that the
// pattern matches must never be opened in its place.
void tst_ZipShell::archiveNameIsNeverAPattern()
{
    WriteFile(path(QStringLiteral("wanted.txt")), "wanted\n");
    WriteFile(path(QStringLiteral("decoy.txt")), "decoy\n");
    // Read as a pattern, [1] stands for the single character 1, so this name would match
    // update1.zip and not itself. The decoy has exactly that name, and a wrong match shows up as
    // decoy.txt.
    const QString zip = path(QStringLiteral("update[1].zip"));
    MakeArchive(zip, mDir->path(), QStringLiteral("wanted.txt"));
    MakeArchive(path(QStringLiteral("update1.zip")), mDir->path(), QStringLiteral("decoy.txt"));

    ZipShell shell;
    QCOMPARE(shell.ContentsOf(zip), QStringLiteral("wanted.txt"));
    shell.setMode(ZipShell::Asynchronous);
    QSignalSpy completed(&shell, &ZipShell::DecompressCompleted);
    shell.Decompress(zip, path(QStringLiteral("out")));
    QVERIFY(completed.wait(10000));
    QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("wanted.txt")});
}

void tst_ZipShell::closeStopsWithoutEvents()
{
    const QString slowTool = path(QStringLiteral("slow-unzip"));
    // exec turns the script's process into sleep itself, so stopping the process that the shell
    // started leaves no sleeping child behind. The tool ignores its arguments, which is why the
    // archive can be a single letter.
    WriteFile(slowTool, "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(slowTool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    WriteFile(path(QStringLiteral("update.zip")), "x");

    ZipShell shell;
    shell.setMode(ZipShell::Asynchronous);
    ZipShell::Tools tools;
    tools.Unzip = slowTool;
    shell.setTools(tools);
    QSignalSpy errors(&shell, &ZipShell::Error);
    QSignalSpy completed(&shell, &ZipShell::DecompressCompleted);
    shell.Decompress(path(QStringLiteral("update.zip")), path(QStringLiteral("out")));
    // Close has to meet a command that has really started, so the test waits for that first.
    QTRY_VERIFY(shell.IsRunning());

    QElapsedTimer timer;
    timer.start();
    shell.Close();
    // Far below the 30 seconds the tool would sleep, so passing means that Close ended the command
    // and did not wait for it to finish.
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!shell.IsRunning());
    QCOMPARE(shell.CurrentOperation(), ZipShell::Operation::NoOperation);
    QTest::qWait(100);
    QCOMPARE(errors.count() + completed.count(), 0);
}

void tst_ZipShell::missingItemsRaiseNilObject()
{
    ZipShell shell;
    QVERIFY_THROWS_EXCEPTION(NilObjectException, shell.Decompress(QString(), path(QStringLiteral("out"))));
    QVERIFY_THROWS_EXCEPTION(NilObjectException, shell.Compress(QString()));
    QVERIFY_THROWS_EXCEPTION(NilObjectException, shell.ContentsOf(QString()));
    // The exception must come before any work on disk: not even the destination folder may have
    // been created.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));
}

void tst_ZipShell::boundedUnpacking_data()
{
    // The text is the row's label and also selects the setup, because boundedUnpacking compares
    // its beginning with startsWith. Rewording a kind here without changing it there would
    // silently send the row to the plain archive.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("synchronous");
    QTest::addColumn<Overrun>("overrun"); // None: the unpacking succeeds
    const struct
    {
        const char *kind;
        Overrun overrun;
    } kinds[] = {
        {"within what it declares", Overrun::None},
        {"an entry inflating to 1 GiB while declaring 1000 bytes", Overrun::MoreThanDeclared},
        {"an entry inflating to 16 MiB while declaring nothing", Overrun::MoreThanDeclared},
        {"files adding up past the total", Overrun::MoreThanDeclared},
        {"killed at the file size limit", Overrun::MoreThanDeclared},
        {"folders past the entries declared", Overrun::MoreThanDeclared},
        {"no room above the reserve", Overrun::NotEnoughSpace},
        {"no inodes above the reserve", Overrun::NotEnoughSpace},
    };
    for (const auto &row : kinds) {
        // Each kind gives two rows, one per mode. The text goes in through "%s" because addRow
        // treats its first argument as a printf format.
        QTest::addRow("%s", row.kind) << QString::fromLatin1(row.kind) << false << row.overrun;
        QTest::addRow("%s, synchronously", row.kind) << QString::fromLatin1(row.kind) << true << row.overrun;
    }
}

void tst_ZipShell::boundedUnpacking()
{
    QFETCH(QString, kind);
    QFETCH(bool, synchronous);
    QFETCH(Overrun, overrun);
    const QString zip = path(QStringLiteral("update.zip"));
    const QString out = path(QStringLiteral("decompressed"));
    ZipShell shell;
    if (kind.startsWith(QLatin1String("an entry inflating to 1 GiB")))
        WriteFile(zip, TestArchives::LyingArchive("MyApp.app/data", 1000, 1024));
    else if (kind.startsWith(QLatin1String("an entry inflating to 16 MiB")))
        WriteFile(zip, TestArchives::LyingArchive("MyApp.app/data", 0, 16));
    else if (kind.startsWith(QLatin1String("files adding up"))) {
        // Eight files of 256 KiB make 2 MiB against a total set to 64 KiB below. No file is larger
        // than the largest one declared, so the total is the limit that has to stop this row.
        for (int i = 0; i < 8; ++i)
            WriteFile(path(QStringLiteral("source/MyApp.app/part%1").arg(i)), QByteArray(256 * 1024, char('a' + i)));
        MakeArchive(zip, path(QStringLiteral("source")), QStringLiteral("MyApp.app"));
    } else if (kind.startsWith(QLatin1String("killed"))) {
        // A tool that writes on past the limit it runs under, as the unpacker would.
        unpackWith(shell, QStringLiteral("runaway-unzip"), "exec /usr/bin/head -c 1000000 /dev/zero > \"$7/data\"");
        MakeAppArchive(zip);
    } else if (kind.startsWith(QLatin1String("folders past"))) {
        // A tool that makes 500 nested folders, however few the archive names.
        unpackWith(shell, QStringLiteral("folding-unzip"), "exec /usr/bin/mkdir -p \"$7/$(printf 'd/%.0s' $(/usr/bin/seq 500))\"");
        MakeAppArchive(zip);
    } else {
        MakeAppArchive(zip);
    }

    // The bounds as the update window takes them from what the archive declares.
    Ovra::ReleaseArchive::Declared declared;
    // Even the archives that misstate their sizes must pass this check, so that the stop comes
    // from Decompress. The reserves are raised only afterwards and so cannot influence it.
    QCOMPARE(Ovra::ReleaseArchive::CheckBeforeUnpacking(zip, out, &declared), Ovra::ReleaseArchive::Refusal::None);
    ZipShell::Bounds bounds;
    // Two kinds replace a declared figure with a smaller one, because their archives declare
    // honestly and the limit would otherwise not be the one under test. The remaining kinds use
    // the declared figures unchanged.
    bounds.MaximumFileSize = kind.startsWith(QLatin1String("killed")) ? 1000 : declared.LargestEntry;
    bounds.MaximumTotal = kind.startsWith(QLatin1String("files adding up")) ? 64 * 1024 : declared.Total;
    bounds.MaximumEntries = declared.Entries;
    bounds.KeepReserve = true;
    if (kind.startsWith(QLatin1String("no room")))
        Ovra::DiskSpace::setReserveForTesting(std::numeric_limits<qint64>::max() / 2);
    // Half the largest qint64 is about 4.6e18, more than any disk has free, while still leaving
    // room to add to it without overflow. Only one reserve is raised per row, so each shortage is
    // tested alone though both report NotEnoughSpace.
    if (kind.startsWith(QLatin1String("no inodes")))
        Ovra::DiskSpace::setInodeReserveForTesting(std::numeric_limits<qint64>::max() / 2);

    shell.setMode(synchronous ? ZipShell::Synchronous : ZipShell::Asynchronous);
    QSignalSpy errors(&shell, &ZipShell::Error);
    QSignalSpy completed(&shell, &ZipShell::DecompressCompleted);
    shell.Decompress(zip, out, bounds);
    // A synchronous Decompress has already finished here and raises no signals, so waiting would
    // only run into the timeout. Either signal ends the wait; the counts below then tell whether
    // it was the right one.
    if (!synchronous)
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() + completed.count() > 0, 20000);

    // The reason stays readable after the operation has ended, and it must be None after a
    // success.
    QCOMPARE(shell.LastOverrun(), overrun);
    const bool fails = overrun != Overrun::None;
    QCOMPARE(shell.ErrorCode() != 0, fails);
    if (!synchronous) {
        QCOMPARE(errors.count(), fails ? 1 : 0);
        QCOMPARE(completed.count(), fails ? 0 : 1);
    }
    // What follows concerns only stopped unpackings, so a successful row ends once its file has
    // been compared.
    if (!fails) {
        QCOMPARE(TestFiles::Read(out + QStringLiteral("/MyApp.app/Contents/Linux/MyApp")), QByteArray("new build\n"));
        return;
    }
    // Whatever ran away was stopped at its limit: one block for a file that declared 1000 bytes
    // or none.
    const QFileInfo data(out + QStringLiteral("/") + (kind.startsWith(QLatin1String("killed")) ? "data" : "MyApp.app/data"));
    // Applies only to the kinds in which a single file runs away. A missing file has size 0 in
    // QFileInfo, so the check holds whether the partial file was kept or removed. The size is
    // printed if the check fails.
    if (kind.startsWith(QLatin1String("an entry")) || kind.startsWith(QLatin1String("killed")))
        QVERIFY2(data.size() <= Ovra::DiskSpace::BlockSize(out), qPrintable(QString::number(data.size())));
}

// Creates a QCoreApplication, which gives the processes and spies their event loop without needing
// a display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_ZipShell)
#include "tst_zipshell.moc"
