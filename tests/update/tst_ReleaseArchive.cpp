/*
 * Tests the checks a downloaded release passes through before it is installed, one step at a time
 * and finally in sequence. The sequence is digest, entry names and declared size before unpacking,
 * then links, permission modes, choice of the application and shape of its bundle afterwards. Each
 * test or data row builds its archive or folder tree in a fresh temporary folder. The free space
 * and inode figures can be replaced through process-wide overrides, which cleanup() takes back so
 * that no row sees the figures of another.
 */
#include "ReleaseArchive.h"

#include "DiskSpace.h"
#include "OvraFiles.h"

#include "TestArchives.h"
#include "TestFiles.h"
#include "UmaskCalls.h"
#include "ZipShell.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using Ovra::ReleaseArchive;
using Refusal = ReleaseArchive::Refusal;

// Lets the enum be a column type, so that a row can state the expected refusal by name.
Q_DECLARE_METATYPE(Refusal)

namespace {

// 32 hex digits in lower case, the form the rows of digestMatches_data() vary by letter case,
// length and content.
const QString kDigest = QStringLiteral("9e107d9d372bb6826bd81d3542a419d6");

// Creates the missing parent folders first. The mode is set by a separate chmod because the mode
// of a newly created file is cut down by the umask, while chmod applies it exactly.
void Write(const QString &path, const QByteArray &bytes = "x", int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    TestFiles::Write(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// The target is stored as given, so it may be relative to the link's own folder or lead nowhere. A
// failed comparison returns from this helper alone; the calling test goes on, but is marked as
// failed.
void Link(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).path());
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Uses lstat, so a link is not followed. The mask keeps the set-user, set-group and sticky bits as
// well as the nine permission bits, and the -1 for a missing file equals no expected mode.
int ModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A bundle as the publisher zips it: Tolvaro2.app/Contents/Linux/Tolvaro2.
QString MakeBundle(const QString &parent, const QString &name = QStringLiteral("Tolvaro2.app"))
{
    // Returns the bundle's path. Its folders get their modes from the umask, so tests that care
    // about folder modes set them afterwards.
    const QString bundle = parent + QLatin1Char('/') + name;
    Write(bundle + QStringLiteral("/Contents/Linux/Tolvaro2"), "#!/bin/sh\n", 0755);
    return bundle;
}

// Sets the umask for a scope and puts the old one back at its end, also when a failed check
// returns early. The umask belongs to the whole process and would otherwise leak into later tests.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : mOld(::umask(mask)) {}
    ~UmaskScope() { ::umask(mOld); }

private:
    mode_t mOld;
};

} // namespace

class tst_ReleaseArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void digestMatches_data();
    void digestMatches();
    void entriesBeforeUnpacking_data();
    void entriesBeforeUnpacking();
    void entryBelowALink();
    void declaredSizeAgainstFreeSpace_data();
    void declaredSizeAgainstFreeSpace();
    void freeSpaceOfFolderToBeMade();
    void declaredEntries_data();
    void declaredEntries();
    void declaredEntriesAgainstFreeInodes_data();
    void declaredEntriesAgainstFreeInodes();
    void fileSystemWithoutInodeLimit();
    void linksInUnpackedTree_data();
    void linksInUnpackedTree();
    void repairModes_data();
    void repairModes();
    void unpackedArchiveModesRepaired();
    void chooseApplication_data();
    void chooseApplication();
    void bundleProblem_data();
    void bundleProblem();
    void publishersArchivePassesTheChecks();

private:
    // Valid between init() and cleanup(), while mDir holds a folder. The path is only put together
    // here; nothing is created.
    QString path(const QString &name) const { return mDir->filePath(name); }
    std::unique_ptr<QTemporaryDir> mDir;
};

void tst_ReleaseArchive::init()
{
    // A new folder for each data row, so names such as release.zip can be reused without meeting
    // leftovers.
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
}

void tst_ReleaseArchive::cleanup()
{
    // These run after a failed row too. An override left behind would decide the size checks of
    // the next test, which may count on the disk's real figures.
    Ovra::DiskSpace::setFreeSpaceForTesting(std::nullopt);
    Ovra::DiskSpace::setReserveForTesting(std::nullopt);
    Ovra::DiskSpace::setFreeInodesForTesting(std::nullopt);
    Ovra::DiskSpace::setInodeReserveForTesting(std::nullopt);
    // Destroying the QTemporaryDir deletes the folder with everything in it.
    mDir.reset();
}

void tst_ReleaseArchive::digestMatches_data()
{
    QTest::addColumn<QString>("computed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("matches");
    QTest::newRow("equal") << kDigest << kDigest << true;
    // The computed digest is in lower case, while a publisher may write upper case; both are the
    // same number.
    QTest::newRow("letter case of the publisher's digest") << kDigest << kDigest.toUpper() << true;
    QTest::newRow("one digit differs") << kDigest << QString(kDigest).replace(0, 1, u'8') << false;
    QTest::newRow("empty expected digest never passes") << kDigest << QString() << false;
    // Two empty strings are equal, yet they must not match: a missing digest compared with an
    // unreadable file would otherwise let the file through.
    QTest::newRow("unreadable archive against empty expected digest") << QString() << QString() << false;
    QTest::newRow("unreadable archive") << QString() << kDigest << false;
    // Both sides are the same 31 digits, so the length alone has to make this fail.
    QTest::newRow("expected digest too short") << kDigest.left(31) << kDigest.left(31) << false;
    QTest::newRow("expected digest with blanks") << kDigest << (u' ' + kDigest) << false;
    // Right length and equal on both sides, but not hex digits.
    QTest::newRow("not hex") << QString(32, u'g') << QString(32, u'g') << false;
}

void tst_ReleaseArchive::digestMatches()
{
    QFETCH(QString, computed);
    QFETCH(QString, expected);
    QFETCH(bool, matches);
    QCOMPARE(ReleaseArchive::DigestMatches(computed, expected), matches);
}

void tst_ReleaseArchive::entriesBeforeUnpacking_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Refusal>("refusal");
    using TestArchives::StoredArchive;
    QTest::newRow("bundle") << StoredArchive({"Tolvaro2.app/", "Tolvaro2.app/Contents/Linux/Tolvaro2"}) << Refusal::None;
    // Two dots mean the parent folder when they are a whole path component. "..a" and "b../c" are
    // ordinary names, and a plain search for ".." would wrongly refuse them.
    QTest::newRow("names that only start with dots") << StoredArchive({"..a", "b../c"}) << Refusal::None;
    QTest::newRow("archive without entries") << StoredArchive({}) << Refusal::NotAnArchive;
    QTest::newRow("parent folder") << StoredArchive({"../evil"}) << Refusal::UnsafeEntryName;
    // The first ".." cancels a, the second climbs above the destination.
    QTest::newRow("parent folder deeper in") << StoredArchive({"a/", "a/../../evil"}) << Refusal::UnsafeEntryName;
    QTest::newRow("absolute name") << StoredArchive({"/tmp/evil"}) << Refusal::UnsafeEntryName;
    // Refused although a backslash is an ordinary character in a Linux file name, since other
    // systems read it as a separator.
    QTest::newRow("backslash") << StoredArchive({"a\\..\\..\\evil"}) << Refusal::UnsafeEntryName;
    // What a download can leave on disk when the server answers with a page instead of the
    // archive.
    QTest::newRow("an error page") << QByteArray("<html>Not Found</html>") << Refusal::NotAnArchive;
    QTest::newRow("empty body") << QByteArray() << Refusal::NotAnArchive;
}

void tst_ReleaseArchive::entriesBeforeUnpacking()
{
    QFETCH(QByteArray, archive);
    QFETCH(Refusal, refusal);
    // The destination passed to the check does not exist yet; the archive is judged by what it
    // declares, with nothing unpacked.
    const QString zip = TestFiles::Write(path(QStringLiteral("release.zip")), archive);
    QCOMPARE(ReleaseArchive::CheckBeforeUnpacking(zip, path(QStringLiteral("decompressed"))), refusal);
}

// unzip would write the second entry wherever the first, a link, points.
void tst_ReleaseArchive::entryBelowALink()
{
    // The folder and file behind the link have to exist, because zip reads evil.txt through the
    // link when it packs the second entry.
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    TestFiles::Write(outside + QStringLiteral("/evil.txt"), "evil");
    Link(outside, path(QStringLiteral("src/Tolvaro2.app/Contents")));
    const QString zip = path(QStringLiteral("release.zip"));
    QProcess packer;
    packer.setWorkingDirectory(path(QStringLiteral("src")));
    // -y stores the link itself instead of what it points to. Without it the archive would hold an
    // ordinary folder and there would be nothing to refuse.
    packer.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-q"), QStringLiteral("-y"), zip,
                                                  QStringLiteral("Tolvaro2.app/Contents"),
                                                  QStringLiteral("Tolvaro2.app/Contents/evil.txt")});
    QVERIFY(packer.waitForFinished());
    QCOMPARE(packer.exitCode(), 0);
    QCOMPARE(ReleaseArchive::CheckBeforeUnpacking(zip, path(QStringLiteral("decompressed"))), Refusal::UnsafeEntryName);
}

void tst_ReleaseArchive::declaredSizeAgainstFreeSpace_data()
{
    // One file of 1 MB of zeros (a few KB zipped) in two folders: 1 MB and a block for each folder.
    QTest::addColumn<qint64>("megabytes");
    // Counted in blocks of the file system the test runs on, so that the limits are exact whatever
    // its block size is.
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("reserveBlocks");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("plenty") << qint64(8) << 0 << 0 << Refusal::None;
    // The two blocks are for the folders Tolvaro2.app and Contents.
    QTest::newRow("exactly what it declares") << qint64(1) << 2 << 0 << Refusal::None;
    QTest::newRow("one block short") << qint64(1) << 1 << 0 << Refusal::TooLarge;
    // 16 blocks hold the zipped file but not its contents, so a check that looked at the archive's
    // own size would accept this row.
    QTest::newRow("no more than the archive's own size") << qint64(0) << 16 << 0 << Refusal::TooLarge;
    QTest::newRow("no free space") << qint64(0) << 0 << 0 << Refusal::TooLarge;
    // 5 blocks less 3 in reserve leave the 2 that are needed; in the next row 2 less 1 leave one
    // too few.
    QTest::newRow("what it declares and the reserve") << qint64(1) << 5 << 3 << Refusal::None;
    QTest::newRow("fits, but not with the reserve") << qint64(1) << 2 << 1 << Refusal::TooLarge;
    // The reserve is larger than the free space, so the difference is negative. It must count as
    // no room, not wrap round to a huge number.
    QTest::newRow("the reserve is already taken") << qint64(0) << 1 << 2 << Refusal::TooLarge;
}

void tst_ReleaseArchive::declaredSizeAgainstFreeSpace()
{
    QFETCH(qint64, megabytes);
    QFETCH(int, blocks);
    QFETCH(int, reserveBlocks);
    QFETCH(Refusal, refusal);
    // Zeros compress to almost nothing, which sets the declared size and the size of the archive
    // far apart.
    Write(path(QStringLiteral("src/Tolvaro2.app/Contents/zeros")), QByteArray(1 << 20, '\0'));
    const QString zip = path(QStringLiteral("release.zip"));
    TestArchives::MakeArchive(zip, path(QStringLiteral("src")), QStringLiteral("Tolvaro2.app"));
    // Keeps the 16-block row meaningful: even with blocks of 512 bytes, 16 of them must be more
    // than the archive.
    QVERIFY(QFileInfo(zip).size() < 16 * 512);

    struct statvfs fileSystem;
    QCOMPARE(::statvfs(QFile::encodeName(mDir->path()).constData(), &fileSystem), 0);
    const qint64 free = (megabytes << 20) + blocks * qint64(fileSystem.f_frsize);
    Ovra::DiskSpace::setFreeSpaceForTesting(free);
    Ovra::DiskSpace::setReserveForTesting(reserveBlocks * qint64(fileSystem.f_frsize));
    // Makes sure the override is in force before the result is judged; otherwise the real disk
    // would decide.
    QCOMPARE(Ovra::DiskSpace::Free(mDir->path()), free);
    ReleaseArchive::Declared declared;
    QCOMPARE(ReleaseArchive::CheckBeforeUnpacking(zip, path(QStringLiteral("decompressed")), &declared), refusal);
    // The bounds the unpacking is then held to.
    QCOMPARE(declared.LargestEntry, qint64(1) << 20);
    QCOMPARE(declared.Total, (qint64(1) << 20) + 2 * qint64(fileSystem.f_frsize));
}

void tst_ReleaseArchive::freeSpaceOfFolderToBeMade()
{
    // The folder that stands nearest above it is asked. Other tests write to the same disk, so
    // the figure can move between two readings, and even move back (a file made and removed):
    // read again until a quiet moment, when all three readings agree. A wrong answer never does.
    std::optional<qint64> free, before, after;
    // At most 500 attempts with 20 ms between them, about 10 seconds in all.
    for (int attempt = 0; attempt < 500; ++attempt) {
        before = Ovra::DiskSpace::Free(mDir->path());
        free = Ovra::DiskSpace::Free(path(QStringLiteral("not/yet/made")));
        after = Ovra::DiskSpace::Free(mDir->path());
        if (before == after && free == before)
            break;
        QTest::qWait(20);
    }
    // Repeats the loop's condition as checks, so running out of attempts is reported as a failure
    // and not taken for a quiet moment.
    QVERIFY(free.has_value());
    QVERIFY(*free > 0);
    QCOMPARE(before, after);
    QCOMPARE(free, before);
}

void tst_ReleaseArchive::declaredEntries_data()
{
    // Empty entries: every file and every folder takes one block and one inode.
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<qint64>("entries");
    QTest::newRow("a file in two folders named by entries") << QList<QByteArray>{"a/", "a/b/", "a/b/f"} << qint64(3);
    // One entry, but a, a/b and a/b/c have to be made for it: three folders and a file.
    QTest::newRow("folders that a name implies") << QList<QByteArray>{"a/b/c/f"} << qint64(4);
    // The folder a is first implied by "a/b" and then named by "a/"; it must be counted once,
    // whatever the order.
    QTest::newRow("a folder named after the name that implies it") << QList<QByteArray>{"a/b", "a/"} << qint64(2);
    // app and app/sub are two folders, x, y and z three files.
    QTest::newRow("siblings share their folders") << QList<QByteArray>{"app/x", "app/y", "app/sub/z"} << qint64(5);
    QList<QByteArray> nested;
    QByteArray deep;
    // Runs 999 times. With the numbered folder in front that makes 1,000 folders, and with the
    // file f 1,001 entries for each name.
    for (int level = 1; level < 1000; ++level)
        deep += "d/";
    for (int i = 0; i < 20; ++i)
        nested << QByteArray::number(i) + '/' + deep + 'f';
    // The first folder differs from name to name, so nothing is shared: 20 * 1,001 = 20,020
    // entries out of only 20 names.
    QTest::newRow("20 entries nested 1,000 deep") << nested << qint64(20 * 1001);
}

void tst_ReleaseArchive::declaredEntries()
{
    QFETCH(QList<QByteArray>, names);
    QFETCH(qint64, entries);
    const QString zip = path(QStringLiteral("release.zip"));
    TestFiles::Write(zip, TestArchives::StoredArchive(names));
    // 1 TB free, no reserve and no inode limit, so that the counts are tested and the answer does
    // not depend on the machine's disk.
    Ovra::DiskSpace::setFreeSpaceForTesting(qint64(1) << 40);
    Ovra::DiskSpace::setReserveForTesting(0);
    Ovra::DiskSpace::setFreeInodesForTesting(Ovra::DiskSpace::kNoInodeLimit);
    ReleaseArchive::Declared declared;
    QCOMPARE(ReleaseArchive::CheckBeforeUnpacking(zip, path(QStringLiteral("decompressed")), &declared), Refusal::None);
    QCOMPARE(declared.Entries, entries);
    // The files are empty, yet each is charged a full block, as each folder is; the total is
    // therefore the entry count times the block size.
    QCOMPARE(declared.Total, entries * Ovra::DiskSpace::BlockSize(mDir->path()));
}

void tst_ReleaseArchive::declaredEntriesAgainstFreeInodes_data()
{
    // Five entries: a folder, three files, and a folder that only a name implies.
    QTest::addColumn<qint64>("freeInodes");
    QTest::addColumn<qint64>("inodeReserve");
    QTest::addColumn<Refusal>("refusal");
    // The five are app, app/a, app/b, app/sub and app/sub/c.
    QTest::newRow("exactly what it declares") << qint64(5) << qint64(0) << Refusal::None;
    QTest::newRow("one inode short") << qint64(4) << qint64(0) << Refusal::TooLarge;
    // 8 free less 3 in reserve leave exactly 5; in the next row 7 less 3 leave 4.
    QTest::newRow("what it declares and the reserve") << qint64(8) << qint64(3) << Refusal::None;
    QTest::newRow("fits, but not with the reserve") << qint64(7) << qint64(3) << Refusal::TooLarge;
    // The reserve exceeds what is free, and the negative remainder has to be refused.
    QTest::newRow("the reserve is already taken") << qint64(2) << qint64(3) << Refusal::TooLarge;
    QTest::newRow("a file system without an inode limit")
        << Ovra::DiskSpace::kNoInodeLimit << qint64(0) << Refusal::None;
}

void tst_ReleaseArchive::declaredEntriesAgainstFreeInodes()
{
    QFETCH(qint64, freeInodes);
    QFETCH(qint64, inodeReserve);
    QFETCH(Refusal, refusal);
    const QString zip = path(QStringLiteral("release.zip"));
    TestFiles::Write(zip, TestArchives::StoredArchive({"app/", "app/a", "app/b", "app/sub/c"}));
    // Plenty of space and no reserve, so a refusal can come from the inodes alone.
    Ovra::DiskSpace::setFreeSpaceForTesting(qint64(1) << 40);
    Ovra::DiskSpace::setReserveForTesting(0);
    Ovra::DiskSpace::setFreeInodesForTesting(freeInodes);
    Ovra::DiskSpace::setInodeReserveForTesting(inodeReserve);
    QCOMPARE(ReleaseArchive::CheckBeforeUnpacking(zip, path(QStringLiteral("decompressed"))), refusal);
}

void tst_ReleaseArchive::fileSystemWithoutInodeLimit()
{
    // The process file system reports no inodes at all, as some FUSE file systems and btrfs do:
    // no limit, and so no reserve, rather than none free.
    struct statvfs fileSystem;
    QCOMPARE(::statvfs("/proc", &fileSystem), 0);
    // Confirms the premise first: if /proc reported inodes, the two checks after it would be
    // testing something else.
    QCOMPARE(fileSystem.f_files, fsfilcnt_t(0));
    QCOMPARE(Ovra::DiskSpace::FreeInodes(QStringLiteral("/proc")), Ovra::DiskSpace::kNoInodeLimit);
    QCOMPARE(Ovra::DiskSpace::InodeReserve(QStringLiteral("/proc")), qint64(0));
}

void tst_ReleaseArchive::linksInUnpackedTree_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("link");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("no link") << QString() << QString() << Refusal::None;
    // A relative target is resolved from the folder that holds the link, here Contents/Linux, so
    // it names the file beside it.
    QTest::newRow("relative link inside the bundle") << "Tolvaro2" << "Tolvaro2.app/Contents/Linux/Current"
                                                     << Refusal::None;
    // From Contents, two steps up is the unpacked folder itself, which still counts as inside. The
    // next row goes one step further and is out.
    QTest::newRow("link to the unpacked folder itself") << "../.." << "Tolvaro2.app/Contents/Up" << Refusal::None;
    QTest::newRow("relative link out") << "../../.." << "Tolvaro2.app/Contents/Out" << Refusal::LinkOutside;
    QTest::newRow("absolute link") << "/etc/passwd" << "Tolvaro2.app/Contents/Passwords" << Refusal::LinkOutside;
    // Stays inside by its text but points to nothing, so where it leads cannot be established; it
    // is refused like a link that leaves.
    QTest::newRow("dangling link") << "nowhere" << "Tolvaro2.app/Contents/Gone" << Refusal::LinkOutside;
    // "Here" names the unpacked folder; Here/.. is then the folder above it, though the text of
    // the second link alone stays inside.
    QTest::newRow("through another link") << "Here/../outside.txt" << "Escape" << Refusal::LinkOutside;
}

void tst_ReleaseArchive::linksInUnpackedTree()
{
    QFETCH(QString, target);
    QFETCH(QString, link);
    QFETCH(Refusal, refusal);
    const QString root = path(QStringLiteral("download/decompressed"));
    MakeBundle(root);
    // Has to exist: without it the row "through another link" would be refused as a dangling link,
    // not for leaving the tree.
    Write(path(QStringLiteral("download/outside.txt")));
    // Present in each row, also in those that expect no refusal, so a link to the unpacked folder
    // itself must be accepted here too.
    Link(QStringLiteral("."), root + QStringLiteral("/Here"));
    if (!link.isEmpty())
        Link(target, root + QLatin1Char('/') + link);
    QCOMPARE(ReleaseArchive::CheckUnpacked(root), refusal);
}

void tst_ReleaseArchive::repairModes_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("executableMode");
    QTest::addColumn<int>("repairedFolder");
    QTest::addColumn<int>("repairedFile");
    QTest::addColumn<int>("repairedExecutable");
    // The expected modes are the old mode with the umask's bits taken out and held to 0755 at
    // most: 0777 without 022 is 0755, 0666 without 022 is 0644.
    QTest::newRow("world-writable archive, umask 022") << 022 << 0777 << 0666 << 0777 << 0755 << 0644 << 0755;
    // The umask alone would leave 0775 and 0664; the group's write bit has to go even where the
    // umask allows it.
    QTest::newRow("group-writable kept out under umask 002") << 002 << 0775 << 0664 << 0775 << 0755 << 0644 << 0755;
    QTest::newRow("private umask") << 077 << 0755 << 0644 << 0755 << 0700 << 0600 << 0700;
    // The set-group bit is taken off folders as well as files.
    QTest::newRow("set-user and set-group bits") << 022 << 02755 << 0644 << 06755 << 0755 << 0644 << 0755;
    // Repairing takes bits away and adds none: a read-only file stays read-only, and 0500 does not
    // grow to 0755.
    QTest::newRow("already sound") << 022 << 0755 << 0444 << 0500 << 0755 << 0444 << 0500;
}

void tst_ReleaseArchive::repairModes()
{
    QFETCH(int, umask);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(int, executableMode);
    QFETCH(int, repairedFolder);
    QFETCH(int, repairedFile);
    QFETCH(int, repairedExecutable);
    const QString root = path(QStringLiteral("decompressed"));
    const QString bundle = MakeBundle(root);
    const QString file = bundle + QStringLiteral("/Contents/Info.txt");
    // A hidden entry is installed as well, so it is repaired as well.
    const QString hidden = bundle + QStringLiteral("/Contents/.Settings");
    const QString executable = bundle + QStringLiteral("/Contents/Linux/Tolvaro2");
    Write(file, "info", fileMode);
    Write(hidden, "settings", fileMode);
    ::chmod(QFile::encodeName(executable).constData(), mode_t(executableMode));
    // The folder modes come after the files have been written, and are set one by one because
    // mkpath made the folders under the test's own umask.
    for (const QString &folder : {bundle, bundle + QStringLiteral("/Contents"), bundle + QStringLiteral("/Contents/Linux")})
        ::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode));
    // A link out of the tree (refused by the other check) must not have its target changed.
    const QString outside = TestFiles::Write(path(QStringLiteral("outside.txt")), "keep");
    ::chmod(QFile::encodeName(outside).constData(), 0666);
    Link(outside, bundle + QStringLiteral("/Contents/Out"));

    {
        UmaskScope scope{mode_t(umask)};
        // Reset after the scope has been set up, since UmaskScope calls umask itself. The count is
        // read before the scope ends, as its destructor calls umask once more.
        UmaskCalls::count() = 0;
        QVERIFY(ReleaseArchive::RepairModes(root));
        // Read, never set, however briefly: the web engine's threads create files meanwhile.
        QCOMPARE(UmaskCalls::count().load(), 0);
    }
    QCOMPARE(ModeOf(bundle), repairedFolder);
    QCOMPARE(ModeOf(bundle + QStringLiteral("/Contents/Linux")), repairedFolder);
    QCOMPARE(ModeOf(file), repairedFile);
    QCOMPARE(ModeOf(hidden), repairedFile);
    QCOMPARE(ModeOf(executable), repairedExecutable);
    // chmod follows links, so a repair that did not skip the link would have turned 0666 into 0644
    // here.
    QCOMPARE(ModeOf(outside), 0666);
}

// The fault itself: unzip gives the archive's stored modes whatever the umask.
void tst_ReleaseArchive::unpackedArchiveModesRepaired()
{
    const QString source = path(QStringLiteral("src"));
    const QString bundle = MakeBundle(source);
    // Sets the widest modes on the source tree, so that the archive stores them.
    for (const QString &folder : {bundle, bundle + QStringLiteral("/Contents"), bundle + QStringLiteral("/Contents/Linux")})
        ::chmod(QFile::encodeName(folder).constData(), 0777);
    ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/Linux/Tolvaro2")).constData(), 0777);
    Write(bundle + QStringLiteral("/Contents/Info.txt"), "info", 0666);
    const QString zip = path(QStringLiteral("release.zip"));
    TestArchives::MakeArchive(zip, source, QStringLiteral("Tolvaro2.app"));

    // Set before unpacking and kept to the end of the test: the unpacking program inherits it, and
    // RepairModes() goes by it.
    UmaskScope scope{022};
    const QString root = path(QStringLiteral("decompressed"));
    Ovra::ZipShell shell;
    shell.Decompress(zip, root);
    QCOMPARE(shell.ErrorCode(), 0);
    const QString unpacked = root + QStringLiteral("/Tolvaro2.app");
    // Shows that the problem is really there before the repair: the file arrives as 0666 in spite
    // of the umask 022. Without this the checks below could pass with nothing repaired.
    QCOMPARE(ModeOf(unpacked + QStringLiteral("/Contents/Info.txt")), 0666);
    QVERIFY(ReleaseArchive::RepairModes(root));
    QCOMPARE(ModeOf(unpacked), 0755);
    QCOMPARE(ModeOf(unpacked + QStringLiteral("/Contents/Info.txt")), 0644);
    QCOMPARE(ModeOf(unpacked + QStringLiteral("/Contents/Linux/Tolvaro2")), 0755);
}

void tst_ReleaseArchive::chooseApplication_data()
{
    // An entry ending in a slash is made as a folder, the others as plain files.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("one bundle") << QStringList{"Tolvaro2.app/"} << "Tolvaro2.app";
    QTest::newRow("resource fork folder first") << QStringList{"__MACOSX/", "Tolvaro2.app/"} << "Tolvaro2.app";
    // The hidden .DS_Store is passed over and a.app comes before b.app, whatever order the file
    // system lists them in.
    QTest::newRow("by name, not by listing order") << QStringList{"b.app/", ".DS_Store", "a.app/"} << "a.app";
    // The choice goes by name and does not look at the kind of entry. That README is no bundle is
    // for BundleProblem() to report, as its row "bundle is a file" shows.
    QTest::newRow("a plain file sorts first") << QStringList{"Tolvaro2.app/", "README"} << "README";
    // Names that begin with a full stop or an underscore are not candidates, and with no candidate
    // left the result is empty.
    QTest::newRow("only hidden entries") << QStringList{".hidden/", "_build/"} << "";
    QTest::newRow("nothing") << QStringList{} << "";
}

void tst_ReleaseArchive::chooseApplication()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, chosen);
    const QString root = path(QStringLiteral("decompressed"));
    QVERIFY(QDir().mkpath(root));
    for (const QString &entry : entries) {
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + entry));
        else
            Write(root + QLatin1Char('/') + entry);
    }
    // The result is the full path, except that no choice gives an empty string and not the folder
    // itself.
    QCOMPARE(ReleaseArchive::ChooseApplication(root), chosen.isEmpty() ? QString() : root + QLatin1Char('/') + chosen);
}

void tst_ReleaseArchive::bundleProblem_data()
{
    // The shape names the tree that bundleProblem() builds; the problem is a fragment expected in
    // the message, empty for a bundle in order.
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("executableName");
    QTest::addColumn<QString>("problem");
    QTest::newRow("bundle") << "bundle" << "Tolvaro2" << "";
    QTest::newRow("bundle is a link") << "link" << "Tolvaro2" << "is not a folder";
    QTest::newRow("bundle is a file") << "file" << "Tolvaro2" << "is not a folder";
    QTest::newRow("no executable of that name") << "bundle" << "Other" << "holds no executable file";
    QTest::newRow("no executable name") << "bundle" << "" << "not a plain file name";
    // Followed as a path from Contents/Linux, this leads back to the real executable. Looking for
    // the file would succeed, so the name itself has to be refused.
    QTest::newRow("executable name leaves the folder") << "bundle" << "../Linux/Tolvaro2" << "not a plain file name";
    QTest::newRow("executable not executable") << "not executable" << "Tolvaro2" << "holds no executable file";
    // The link leads to a proper executable, so it is refused for being a link and not for what it
    // points to.
    QTest::newRow("executable is a link") << "linked executable" << "Tolvaro2" << "holds no executable file";
    QTest::newRow("Contents is a link") << "linked Contents" << "Tolvaro2" << "holds no folder Contents";
}

void tst_ReleaseArchive::bundleProblem()
{
    QFETCH(QString, shape);
    QFETCH(QString, executableName);
    QFETCH(QString, problem);
    // A complete bundle outside the unpacked folder serves as the target of the links below. With
    // a broken target, a refusal would not show that the link was the reason.
    const QString real = MakeBundle(path(QStringLiteral("elsewhere")));
    const QString root = path(QStringLiteral("decompressed"));
    QString bundle = root + QStringLiteral("/Tolvaro2.app");
    QVERIFY(QDir().mkpath(root));
    if (shape == "bundle" || shape == "not executable" || shape == "linked executable") {
        MakeBundle(root);
        const QString executable = bundle + QStringLiteral("/Contents/Linux/Tolvaro2");
        if (shape == "not executable")
            ::chmod(QFile::encodeName(executable).constData(), 0644);
        if (shape == "linked executable") {
            // The file must go first, because symlink does not replace an existing name.
            QFile::remove(executable);
            Link(real + QStringLiteral("/Contents/Linux/Tolvaro2"), executable);
        }
    } else if (shape == "link") {
        Link(real, bundle);
    } else if (shape == "file") {
        Write(bundle);
    } else if (shape == "linked Contents") {
        // Makes the bundle folder alone, so that the name Contents is still free for the link.
        QVERIFY(QDir().mkpath(bundle));
        Link(real + QStringLiteral("/Contents"), bundle + QStringLiteral("/Contents"));
    }
    // No problem is reported as an empty string, which is compared exactly. Other messages are
    // searched for the fragment, so the rest of their wording can change without breaking the
    // test.
    const QString found = ReleaseArchive::BundleProblem(bundle, executableName);
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

// scripts/publish-update --archive: what a publisher uploads is what the window accepts.
void tst_ReleaseArchive::publishersArchivePassesTheChecks()
{
    const QString bundle = MakeBundle(path(QStringLiteral("build")));
    // A relative link inside the bundle, which has to survive both packing and unpacking; it is
    // looked at again below.
    Link(QStringLiteral("Linux/Tolvaro2"), bundle + QStringLiteral("/Contents/Current"));
    const QString tool = QStringLiteral(TOLVARO_SOURCE_DIR "/scripts/publish-update");
    const QString zip = path(QStringLiteral("Tolvaro2-2.1.0.zip"));
    QProcess publisher;
    // The arguments go to the script as a list with no shell splitting them, so paths with blanks
    // arrive whole.
    publisher.start(QStringLiteral("/bin/bash"),
                    {tool, QStringLiteral("--archive"), bundle, zip, QStringLiteral("https://example.com/Tolvaro2-2.1.0.zip")});
    QVERIFY(publisher.waitForFinished(30000));
    QCOMPARE(publisher.exitCode(), 0);
    // Anything on standard output that is not JSON yields an empty object, and the comparisons
    // that follow then fail on empty strings.
    const QJsonObject entry = QJsonDocument::fromJson(publisher.readAllStandardOutput()).object();
    QCOMPARE(entry.value("URL").toString(), QStringLiteral("https://example.com/Tolvaro2-2.1.0.zip"));
    QCOMPARE(entry.value("ExecutableName").toString(), QStringLiteral("Tolvaro2"));
    // Ties the script's digest to the program's own: both must be calculated in the same way, or a
    // correctly published release would be refused.
    QVERIFY(ReleaseArchive::DigestMatches(Ovra::HashOfFile(zip), entry.value("Hash").toString()));

    const QString root = path(QStringLiteral("download/decompressed"));
    // From here on the order matters: the archive is checked while still packed, then unpacked,
    // and the tree is examined before the bundle is chosen and looked into.
    QCOMPARE(ReleaseArchive::CheckBeforeUnpacking(zip, root), Refusal::None);
    Ovra::ZipShell shell;
    shell.Decompress(zip, root);
    QCOMPARE(shell.ErrorCode(), 0);
    QCOMPARE(ReleaseArchive::CheckUnpacked(root), Refusal::None);
    QCOMPARE(ReleaseArchive::ChooseApplication(root), root + QStringLiteral("/Tolvaro2.app"));
    QCOMPARE(ReleaseArchive::BundleProblem(root + QStringLiteral("/Tolvaro2.app"), QStringLiteral("Tolvaro2")), QString());
    // symLinkTarget() returns an absolute path, so the relative link shows up resolved against its
    // own folder. For a plain copy it would be empty.
    QCOMPARE(QFileInfo(root + QStringLiteral("/Tolvaro2.app/Contents/Current")).symLinkTarget(),
             root + QStringLiteral("/Tolvaro2.app/Contents/Linux/Tolvaro2")); // kept as a link

    // An address that would need escaping in the printed entry is refused, and nothing is written.
    const QString refused = path(QStringLiteral("refused.zip"));
    // The same QProcess can be started again because the first run has finished. The quotation
    // mark in the address would end the JSON string early if it were printed as it is.
    publisher.start(QStringLiteral("/bin/bash"),
                    {tool, QStringLiteral("--archive"), bundle, refused, QStringLiteral("https://example.com/\"a.zip")});
    QVERIFY(publisher.waitForFinished(30000));
    // Failing is not enough: the archive must not be left behind either, as it would have no entry
    // to go with it.
    QVERIFY(publisher.exitCode() != 0);
    QVERIFY(!QFile::exists(refused));
}

QTEST_GUILESS_MAIN(tst_ReleaseArchive)
#include "tst_ReleaseArchive.moc"
