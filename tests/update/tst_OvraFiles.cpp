// The update module's file helpers. Permission cases run in a child process as an unprivileged
// user when the tests run as root (root passes every permission test).
#include "OvraFiles.h"
#include "RuntimeException.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the Ovra file helpers against real files, links and permission bits in a scratch folder
// that is made anew for each test function and data row. The program plays two parts: started
// normally it runs the Qt Test cases, and started with this flag plus an operation and a path it
// runs one helper and prints the answer. Permission tests first build a tree and set its modes,
// then start the second part through runUnprivileged and compare the printed text or look at what
// is left on disk. The other tests call the helpers directly in the test process.
constexpr char kHelperFlag[] = "--files-helper";

// Runs one helper in this process and prints its answer: the child side of runUnprivileged.
int runHelper(const QString &operation, const QString &path)
{
    // The stream is buffered and writes to stdout when it is destroyed on return. A delete prints
    // nothing, so its caller expects an empty answer.
    QTextStream out(stdout);
    if (operation == u"hash")
        out << Ovra::HashOfFile(path);
    else if (operation == u"delete")
        Ovra::DeleteRecursive(path);
    else if (operation == u"writeable")
        out << (Ovra::IsWriteableRecursive(path) ? "true" : "false");
    else
        return 2;
    // Exit code 0 means the helper returned, whatever it answered; an unknown operation gives 2,
    // which the parent reports as a failure.
    return 0;
}

// Replaces any earlier content. The one-byte default keeps ordinary test files from being empty.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), qint64(content.size()));
}

void makeFolder(const QString &path)
{
    QVERIFY(QDir().mkpath(path));
}

// A file whose name is not valid UTF-8, as an archive from elsewhere may hold.
void writeOddlyNamedFile(const QString &folder)
{
    // The name is built as raw bytes and passed to open directly, because a lone 0xff byte has no
    // QString form that is sure to encode back to the same byte.
    const QByteArray path = QFile::encodeName(folder) + "/odd-\xff-name";
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

// chmod sets exactly these bits whatever the umask is, and it follows links. Restrict a folder
// only after its contents exist: a non-root test process could not add entries to a 0555 folder.
void setMode(const QString &path, mode_t mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each run, and takes the
// rows for a test from the slot of the same name ending in _data.
class TestOvraFiles : public QObject
{
    Q_OBJECT

private:
    QString runUnprivileged(const QString &operation, const QString &path);
    // Owned here: created by init, deleted and reset by cleanup, so it is valid only while a test
    // runs.
    QTemporaryDir *mScratch = nullptr;

private slots:
    void init();
    void cleanup();

    void hashOfFile_data();
    void hashOfFile();
    void hashOfUnusableItems();
    void hashOfUnreadableFile();

    void deleteTreeWithReadOnlySubFolderAndOutsideLink();
    void deleteWholeTreeWithHiddenEntries();
    void deleteLeavesMissingAndReadOnlyItems();
    void deleteTopLevelLinkKeepsTarget();

    void writeableRecursive();

    void temporaryFolderIsNewPrivateAndEmpty();
    void temporaryFileIsNewPrivateAndEmpty();

    void trueExecutableFile_data();
    void trueExecutableFile();
};

// Starts this same program as a child and returns what it printed. Run as root, it goes through
// setpriv to drop to user and group 65534; otherwise the current user is already bound by
// permission bits. Operation and path must be the last two arguments after the flag, as main
// expects.
QString TestOvraFiles::runUnprivileged(const QString &operation, const QString &path)
{
    QProcess child;
    QStringList arguments{QString::fromLatin1(kHelperFlag), operation, path};
    QString program = QCoreApplication::applicationFilePath();
    if (::geteuid() == 0) {
        // The child's user must own the scratch tree to meet its own permission bits.
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("-h"),
                                                   QStringLiteral("65534:65534"), mScratch->path()});
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups")}
            + arguments;
        program = QStringLiteral("setpriv");
    }
    child.start(program, arguments);
    // A child that cannot start, runs past 30 seconds or exits with a nonzero code ends here. The
    // text returned differs from every expected answer, including the empty one, so a broken
    // helper run cannot pass as an empty hash or a silent delete.
    if (!child.waitForFinished(30000) || child.exitCode() != 0) {
        qWarning() << child.readAllStandardError();
        return QStringLiteral("helper failed");
    }
    return QString::fromUtf8(child.readAllStandardOutput());
}

void TestOvraFiles::init()
{
    mScratch = new QTemporaryDir;
    QVERIFY(mScratch->isValid());
    // The unprivileged child must reach the scratch folder.
    setMode(mScratch->path(), 0755);
}

// The order matters: modes are opened first, then the tree is removed, and the QTemporaryDir goes
// last because both commands need its path. Tests may therefore leave read-only or unlistable
// folders behind.
void TestOvraFiles::cleanup()
{
    // Give back write permission everywhere so the scratch folder can go.
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), mScratch->path()});
    // QTemporaryDir cannot remove names that are not UTF-8.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), mScratch->path()});
    delete mScratch;
    mScratch = nullptr;
}

void TestOvraFiles::hashOfFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("short text") << QByteArray("The quick brown fox");
    // The sizes sit on and just past 1,000,000 bytes, where a reader working in blocks of that
    // size could lose or repeat data.
    QTest::newRow("exactly one chunk") << QByteArray(1000000, 'a');
    QTest::newRow("one chunk and one byte") << QByteArray(1000000, 'a') + 'b';
    // Each of the 2,500,003 zero bytes is replaced by three bytes, giving 7,500,009 bytes of
    // content.
    QTest::newRow("three chunks, varied bytes") << QByteArray(2500003, '\0').replace('\0', "\x01\xfe\x7f");
}

void TestOvraFiles::hashOfFile()
{
    QFETCH(QByteArray, content);
    const QString path = mScratch->filePath(QStringLiteral("data.bin"));
    writeFile(path, content);
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    QCOMPARE(Ovra::HashOfFile(path), expected);
    // The empty file is also compared with a fixed digest, so this case does not rest on
    // QCryptographicHash alone. It also shows that an empty file has a real digest, unlike the
    // unusable items, which give an empty string.
    if (content.isEmpty())
        QCOMPARE(Ovra::HashOfFile(path), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

void TestOvraFiles::hashOfUnusableItems()
{
    QCOMPARE(Ovra::HashOfFile(QString()), QString());
    QCOMPARE(Ovra::HashOfFile(mScratch->filePath(QStringLiteral("missing.zip"))), QString());
    QCOMPARE(Ovra::HashOfFile(mScratch->path()), QString()); // a folder
}

void TestOvraFiles::hashOfUnreadableFile()
{
    const QString path = mScratch->filePath(QStringLiteral("secret.zip"));
    writeFile(path, "content");
    QCOMPARE(runUnprivileged(QStringLiteral("hash"), path), Ovra::HashOfFile(path)); // readable: the same digest
    // Mode 0200 leaves the owner write permission but no read permission. The same path gave a
    // digest just before, so the mode is the only thing that changed.
    setMode(path, 0200);
    QCOMPARE(runUnprivileged(QStringLiteral("hash"), path), QString());
}

void TestOvraFiles::deleteTreeWithReadOnlySubFolderAndOutsideLink()
{
    const QString outside = mScratch->filePath(QStringLiteral("outside"));
    makeFolder(outside);
    writeFile(outside + QStringLiteral("/precious.txt"));

    const QString root = mScratch->filePath(QStringLiteral("root"));
    makeFolder(root + QStringLiteral("/gone/deeper"));
    writeFile(root + QStringLiteral("/gone/deeper/file.txt"));
    writeFile(root + QStringLiteral("/.hidden"));
    writeFile(root + QStringLiteral("/readonly-file.txt"));
    // Removing a file needs write permission on its folder, not on the file, so this one is
    // expected to go.
    setMode(root + QStringLiteral("/readonly-file.txt"), 0444);
    makeFolder(root + QStringLiteral("/mid/kept"));
    writeFile(root + QStringLiteral("/mid/kept/inside.txt"));
    writeFile(root + QStringLiteral("/mid/sibling.txt"));
    // Set only after inside.txt is in place. Without write permission here that file cannot be
    // unlinked, so kept, mid and root stay non-empty and cannot be removed either.
    setMode(root + QStringLiteral("/mid/kept"), 0555);
    // The target lies beside root in the scratch folder, where the child may write, so a delete
    // that followed the link would really remove precious.txt.
    QVERIFY(QFile::link(outside, root + QStringLiteral("/link-to-outside")));

    // The empty answer only shows that the child ran to its end; what was deleted is checked on
    // disk below.
    QCOMPARE(runUnprivileged(QStringLiteral("delete"), root), QString());

    // Files get no writeable test of their own; the read-only folder stays whole, and so do the
    // folders above it.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/gone")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/.hidden")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/readonly-file.txt")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/mid/sibling.txt")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/mid/kept/inside.txt")));
    QVERIFY(QFileInfo(root).isDir());
    // The link went as a link; its target and the target's contents are untouched.
    QVERIFY(!QFileInfo(root + QStringLiteral("/link-to-outside")).isSymLink());
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
}

void TestOvraFiles::deleteWholeTreeWithHiddenEntries()
{
    const QString root = mScratch->filePath(QStringLiteral("root"));
    makeFolder(root + QStringLiteral("/.hidden-folder/sub"));
    writeFile(root + QStringLiteral("/.hidden-folder/sub/.dot"));
    writeFile(root + QStringLiteral("/plain.txt"));
    // The target does not exist, so QFileInfo::exists, which follows links, would report false
    // even while the link is there. That is why the check below uses isSymLink.
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/target"), root + QStringLiteral("/dangling")));
    writeOddlyNamedFile(root + QStringLiteral("/.hidden-folder")); // regression: it kept the folder
    Ovra::DeleteRecursive(root);
    QVERIFY(!QFileInfo(root).exists());
    QVERIFY(!QFileInfo(root + QStringLiteral("/dangling")).isSymLink());

    const QString file = mScratch->filePath(QStringLiteral("single.txt"));
    writeFile(file);
    Ovra::DeleteRecursive(file);
    QVERIFY(!QFileInfo::exists(file));
}

void TestOvraFiles::deleteLeavesMissingAndReadOnlyItems()
{
    // An empty or missing path must be a quiet no-op: an exception or a crash here would fail the
    // test.
    Ovra::DeleteRecursive(QString());
    Ovra::DeleteRecursive(mScratch->filePath(QStringLiteral("missing")));

    const QString folder = mScratch->filePath(QStringLiteral("readonly"));
    makeFolder(folder + QStringLiteral("/sub"));
    writeFile(folder + QStringLiteral("/file.txt"));
    // Both entries are writeable by themselves, but neither can be unlinked from a folder without
    // write permission, so the whole tree must survive.
    setMode(folder, 0555);
    QCOMPARE(runUnprivileged(QStringLiteral("delete"), folder), QString());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/file.txt")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/sub")));
}

void TestOvraFiles::deleteTopLevelLinkKeepsTarget()
{
    const QString target = mScratch->filePath(QStringLiteral("target"));
    makeFolder(target);
    writeFile(target + QStringLiteral("/keep.txt"));
    const QString link = mScratch->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(target, link));
    Ovra::DeleteRecursive(link);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/keep.txt")));
}

// Builds all the trees first and then asks an unprivileged child about each. Apart from the empty
// and missing paths, which are false for any user, the answers depend on permission bits that root
// would pass.
void TestOvraFiles::writeableRecursive()
{
    QVERIFY(!Ovra::IsWriteableRecursive(QString()));
    QVERIFY(!Ovra::IsWriteableRecursive(mScratch->filePath(QStringLiteral("missing"))));

    const QString empty = mScratch->filePath(QStringLiteral("empty"));
    makeFolder(empty);

    const QString deep = mScratch->filePath(QStringLiteral("deep"));
    makeFolder(deep + QStringLiteral("/a/b/c"));
    writeFile(deep + QStringLiteral("/a/b/c/readonly.txt"));
    // A single read-only file three folders down must turn the answer for the whole tree to false.
    setMode(deep + QStringLiteral("/a/b/c/readonly.txt"), 0444);

    const QString hidden = mScratch->filePath(QStringLiteral("hidden"));
    makeFolder(hidden + QStringLiteral("/.config"));
    setMode(hidden + QStringLiteral("/.config"), 0555);

    const QString unlistable = mScratch->filePath(QStringLiteral("unlistable"));
    makeFolder(unlistable + QStringLiteral("/sealed"));
    // Mode 0333 allows writing and entering but not listing. The contents cannot be examined, so
    // the tree must count as not writeable.
    setMode(unlistable + QStringLiteral("/sealed"), 0333);

    // A link to a read-only folder is judged as the link; the folder behind it is not entered.
    const QString readOnlyOutside = mScratch->filePath(QStringLiteral("readonly-outside"));
    makeFolder(readOnlyOutside);
    writeFile(readOnlyOutside + QStringLiteral("/locked.txt"));
    // Both the file and its folder are read-only, so following the link would give false where
    // true is expected. The folder is restricted last, once the file is in it.
    setMode(readOnlyOutside + QStringLiteral("/locked.txt"), 0444);
    setMode(readOnlyOutside, 0555);
    const QString linking = mScratch->filePath(QStringLiteral("linking"));
    makeFolder(linking);
    QVERIFY(QFile::link(readOnlyOutside, linking + QStringLiteral("/link")));

    // Regression: a name that is not UTF-8 made the tree count as not writeable.
    const QString oddNames = mScratch->filePath(QStringLiteral("odd-names"));
    makeFolder(oddNames + QStringLiteral("/sub"));
    writeOddlyNamedFile(oddNames + QStringLiteral("/sub"));

    const QString writeableFile = mScratch->filePath(QStringLiteral("file.txt"));
    writeFile(writeableFile);
    const QString readOnlyFile = mScratch->filePath(QStringLiteral("readonly.txt"));
    writeFile(readOnlyFile);
    setMode(readOnlyFile, 0444);

    const QString readOnlyFolder = mScratch->filePath(QStringLiteral("readonly-folder"));
    makeFolder(readOnlyFolder);
    setMode(readOnlyFolder, 0555);

    // The expected values are the words the helper prints, not booleans, so a failed helper run
    // matches neither of them.
    const QList<std::pair<QString, QString>> cases{
        {empty, QStringLiteral("true")},          {deep, QStringLiteral("false")},
        {hidden, QStringLiteral("false")},        {unlistable, QStringLiteral("false")},
        {linking, QStringLiteral("true")},        {oddNames, QStringLiteral("true")},
        {writeableFile, QStringLiteral("true")},
        {readOnlyFile, QStringLiteral("false")},  {readOnlyFolder, QStringLiteral("false")},
    };
    for (const auto &[path, expected] : cases)
        QVERIFY2(runUnprivileged(QStringLiteral("writeable"), path) == expected, qPrintable(path));
}

void TestOvraFiles::temporaryFolderIsNewPrivateAndEmpty()
{
    const QString first = Ovra::GetTemporaryFolder();
    const QString second = Ovra::GetTemporaryFolder();
    // Set up before the first check, because a failing QVERIFY returns from the function at once.
    // rmdir removes only empty folders.
    const auto removeBoth = qScopeGuard([&] {
        QDir().rmdir(first);
        QDir().rmdir(second);
    });
    QVERIFY(first != second);
    for (const QString &folder : {first, second}) {
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).absolutePath(), QDir(QDir::tempPath()).absolutePath());
        // Hidden and system entries are included, since the default filter would overlook dot
        // files and dangling links.
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions: full access
        // for the owner, none for anyone else.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
}

void TestOvraFiles::temporaryFileIsNewPrivateAndEmpty()
{
    const QString file = Ovra::GetTemporaryFile();
    const auto remove = qScopeGuard([&] { QFile::remove(file); });
    QVERIFY(QFileInfo(file).isFile());
    QCOMPARE(QFileInfo(file).size(), qint64(0));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    // With no usable temporary folder the failure is an exception, never an empty answer.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // This path exists but is a plain file, so nothing can be created beneath it. The missing
    // folder further down is a separate case with a different outcome: a fallback instead of an
    // exception.
    const QString notAFolder = mScratch->filePath(QStringLiteral("plain-file"));
    writeFile(notAFolder);
    qputenv("TMPDIR", notAFolder.toLocal8Bit());
    // Guards run in reverse order of declaration, so the fallback items are removed first, then
    // TMPDIR is put back, then the first file is deleted.
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
    QVERIFY_THROWS_EXCEPTION(NilObjectException, Ovra::GetTemporaryFolder());
    QVERIFY_THROWS_EXCEPTION(NilObjectException, Ovra::GetTemporaryFile());

    // A TMPDIR that names no folder at all must not put the items in the root folder.
    qputenv("TMPDIR", mScratch->filePath(QStringLiteral("missing")).toLocal8Bit());
    const QString fallbackFolder = Ovra::GetTemporaryFolder();
    const QString fallbackFile = Ovra::GetTemporaryFile();
    const auto removeFallbacks = qScopeGuard([&] {
        Ovra::DeleteRecursive(fallbackFolder);
        Ovra::DeleteRecursive(fallbackFile);
    });
    // With TMPDIR naming a missing folder, both items must land in /tmp under the expected name
    // prefix.
    QVERIFY(fallbackFolder.startsWith(QStringLiteral("/tmp/Ovra-")));
    QVERIFY(fallbackFile.startsWith(QStringLiteral("/tmp/Ovra-")));
}

// The rows fix one rule: find the last folder named Contents above the executable, in any letter
// case, and answer with its parent if that parent's name ends in .app, else with an empty string.
// The test creates none of these paths, so the answer has to come from the text alone.
void TestOvraFiles::trueExecutableFile_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("bundle");
    QTest::newRow("in a bundle") << "/opt/Tolvaro2.app/Contents/Linux/Tolvaro2" << "/opt/Tolvaro2.app";
    // There are two Contents folders here. The later one has Inner.app as its parent, so the outer
    // bundle is not the answer.
    QTest::newRow("nearest Contents wins") << "/a/Outer.app/Contents/Inner.app/Contents/Linux/run" << "/a/Outer.app/Contents/Inner.app";
    QTest::newRow("executable right in Contents") << "/b/X.app/Contents/x" << "/b/X.app";
    QTest::newRow("name compared by ordinary equality") << "/c/Y.app/contents/Linux/y" << "/c/Y.app";
    // Cleaned, this is /d/Z.app/Contents/Linux/z, which leads to /d/Z.app.
    QTest::newRow("unclean path") << "/d/Z.app/Contents/Linux/../Linux//z" << "/d/Z.app";
    QTest::newRow("suffix in any letter case") << "/f/W.APP/Contents/Linux/w" << "/f/W.APP";
    QTest::newRow("a plain folder above contents is no bundle") << "/home/u/work/contents/build/Tolvaro2" << "";
    // The nearest match is the lower-case contents under src, and src is no .app. The search must
    // stop there and not climb on to V.app.
    QTest::newRow("nearest Contents decides, not an .app above it") << "/g/V.app/Contents/Linux/src/contents/build/v" << "";
    QTest::newRow("Contents right under the root") << "/Contents/Linux/t" << "";
    QTest::newRow("no bundle") << "/usr/bin/tolvaro" << "";
    QTest::newRow("at the root") << "/tolvaro" << "";
    // Here Contents is the last part of the path, the executable itself, so it does not count as a
    // folder.
    QTest::newRow("a file named Contents is not a folder") << "/e/Linux/Contents" << "";
}

void TestOvraFiles::trueExecutableFile()
{
    QFETCH(QString, executable);
    QFETCH(QString, bundle);
    QCOMPARE(Ovra::TrueExecutableFile(executable), bundle);
}

int main(int argc, char **argv)
{
    // The four arguments are the program, the flag, the operation and the path. This is tested
    // before qExec, which would otherwise try to read them as its own options.
    if (argc == 4 && qstrcmp(argv[1], kHelperFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runHelper(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // The application object must exist before the tests run, as runUnprivileged asks it for the
    // path of this program.
    QCoreApplication app(argc, argv);
    TestOvraFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OvraFiles.moc"
