// The preferences file and the persisted-property table.
#include "OvraPreferences.h"
#include "Preferences.h"
#include "RuntimeException.h"
#include "TestFiles.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Marks a run of this same program as the child process that only tries one save; main() looks for
// it before any test starts.
constexpr char kHelperFlag[] = "--prefs-helper";

// Replaces the whole file, as WriteOnly truncates. The bytes are on disk when the function
// returns, because the QFile closes in its destructor. QVERIFY leaves only this helper, so after a
// failed open the failure is recorded but the caller goes on.
void writeAll(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class TestOvraPreferences : public QObject
{
    Q_OBJECT

private:
    // Made by init() and deleted by cleanup(), so each test function and each data row starts with
    // an empty folder of its own.
    QTemporaryDir *mFolder = nullptr;
    QString prefFile() const { return mFolder->filePath(QStringLiteral("Ovra_Preferences")); }

private slots:
    void init();
    void cleanup();

    void noFileLoadsNothingAndSaveCreatesIt();
    void roundTripKeepsOrderAndEscapesSlashes();
    void unusableFiles_data();
    void unusableFiles();
    void failedValueEndsTheLoadThere();
    void onlyNamesEndingInPrefArePersisted();
    void stringArrayConversions();
    void saveIntoMissingFolderFails();
    void saveIntoUnwritableFolderKeepsOldFile();
    void somethingElseInPlaceOfTheFile_data();
    void somethingElseInPlaceOfTheFile();
};

void TestOvraPreferences::init()
{
    mFolder = new QTemporaryDir;
    QVERIFY(mFolder->isValid());
}

// The folder's mode is restored first, since saveIntoUnwritableFolderKeepsOldFile() can leave it
// at 0555, and entries of a folder without write permission cannot be removed by an ordinary user.
void TestOvraPreferences::cleanup()
{
    ::chmod(QFile::encodeName(mFolder->path()).constData(), 0700);
    delete mFolder;
    mFolder = nullptr;
}

void TestOvraPreferences::noFileLoadsNothingAndSaveCreatesIt()
{
    Ovra::Preferences prefs(mFolder->path());
    // Pins the file name that the helper above builds by itself; the other tests write and read
    // through that helper.
    QCOMPARE(prefs.PrefFile(), prefFile());
    // A missing file is no error: the call returns normally and the list keeps its default.
    prefs.LoadPrefs();
    QVERIFY(prefs.IgnoreVersionsPref.isEmpty());
    QVERIFY(prefs.SavePrefs());
    // The comparison is by bytes, so it fixes the layout as well: two blanks of indentation, an
    // empty list on one line and a line feed at the end.
    QCOMPARE(TestFiles::Read(prefFile()), QByteArray("{\n  \"IgnoreVersionsPref\": []\n}\n"));
}

// Loads two versions, adds one full of awkward characters and compares the saved bytes. The slash,
// the quotes and the line feed must come out as escapes, while the accented letter and the emoji
// stay as raw UTF-8 of two and four bytes.
void TestOvraPreferences::roundTripKeepsOrderAndEscapesSlashes()
{
    writeAll(prefFile(), R"({"IgnoreVersionsPref": ["1.2b4", "2.0"], "Other": 1})");
    Ovra::Preferences prefs(mFolder->path());
    prefs.LoadPrefs();
    QCOMPARE(prefs.IgnoreVersionsPref, (QStringList{QStringLiteral("1.2b4"), QStringLiteral("2.0")}));

    // Regression: a character outside the BMP was written as two "?".
    prefs.IgnoreVersionsPref.append(QString::fromUtf8("3/\"\u00e9\U0001F600\"\n"));
    QVERIFY(prefs.SavePrefs());
    // The extra key is gone; the added version comes last.
    QCOMPARE(TestFiles::Read(prefFile()), QByteArray("{\n  \"IgnoreVersionsPref\": [\n    \"1.2b4\",\n    \"2.0\",\n"
                                             "    \"3\\/\\\"\xc3\xa9\xf0\x9f\x98\x80\\\"\\n\"\n  ]\n}\n"));

    // A second object starts with an empty list, so what it holds after loading can only come from
    // the file, with the escapes undone.
    Ovra::Preferences again(mFolder->path());
    again.LoadPrefs();
    QCOMPARE(again.IgnoreVersionsPref, prefs.IgnoreVersionsPref);
}

void TestOvraPreferences::unusableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("this is not json");
    QTest::newRow("truncated JSON") << QByteArray(R"({"IgnoreVersionsPref": ["1.2")");
    QTest::newRow("not an object") << QByteArray(R"(["1.2"])");
    // Sound JSON of the wrong type: a single string is not taken as a list of one.
    QTest::newRow("a string for the list") << QByteArray(R"({"IgnoreVersionsPref": "1.2"})");
    // Here nothing is wrong with the file but the key is absent, which has to leave the default
    // alone just as the broken files do.
    QTest::newRow("an empty object") << QByteArray("{}");
    QTest::newRow("empty file") << QByteArray();
}

void TestOvraPreferences::unusableFiles()
{
    QFETCH(QByteArray, content);
    writeAll(prefFile(), content);
    Ovra::Preferences prefs(mFolder->path());
    // A value that is not empty, so that a load which cleared the list before failing would be
    // noticed.
    prefs.IgnoreVersionsPref = QStringList{QStringLiteral("default")};
    prefs.LoadPrefs();
    QCOMPARE(prefs.IgnoreVersionsPref, QStringList{QStringLiteral("default")});

    // The next save replaces the file with a sound one.
    prefs.IgnoreVersionsPref.clear();
    // Saving does not depend on the old content: whatever the row wrote, the result equals a first
    // save of an empty list.
    QVERIFY(prefs.SavePrefs());
    QCOMPARE(TestFiles::Read(prefFile()), QByteArray("{\n  \"IgnoreVersionsPref\": []\n}\n"));
}

void TestOvraPreferences::failedValueEndsTheLoadThere()
{
    // The three names stand in the same order here and in the table below. The value 7 is no list,
    // so the load stops at the second.
    writeAll(prefFile(), R"({"AlphaPref": ["a"], "BetaPref": 7, "GammaPref": ["g"]})");
    QStringList alpha, beta{QStringLiteral("b-default")}, gamma{QStringLiteral("g-default")};
    // Each entry refers to the caller's list and fills it during the load, so the lists must
    // outlive the table.
    Ovra::LoadPrefs(prefFile(), {Ovra::PersistedProperty::StringArray(QStringLiteral("AlphaPref"), alpha),
                                 Ovra::PersistedProperty::StringArray(QStringLiteral("BetaPref"), beta),
                                 Ovra::PersistedProperty::StringArray(QStringLiteral("GammaPref"), gamma)});
    QCOMPARE(alpha, QStringList{QStringLiteral("a")});
    QCOMPARE(beta, QStringList{QStringLiteral("b-default")});
    // The file holds a sound value for this one, yet it keeps its default because the load ended
    // one entry earlier. What was read before the failure stays.
    QCOMPARE(gamma, QStringList{QStringLiteral("g-default")});

    // A value-typed property converts for itself; its failure ends the load the same way.
    writeAll(prefFile(), R"({"CountPref": "many", "LaterPref": ["x"]})");
    QStringList later;
    Ovra::LoadPrefs(prefFile(),
                    {Ovra::PersistedProperty::Value(
                         QStringLiteral("CountPref"), [] { return QJsonValue(3); },
                         [](const QJsonValue &v) {
                             // The setter refuses by throwing. LoadPrefs() catches that itself, as
                             // nothing here expects an exception, and the entry after it is left
                             // unread.
                             if (!v.isDouble())
                                 throw IllegalCastException(QStringLiteral("not a number"));
                         }),
                     Ovra::PersistedProperty::StringArray(QStringLiteral("LaterPref"), later)});
    QVERIFY(later.isEmpty());
}

void TestOvraPreferences::onlyNamesEndingInPrefArePersisted()
{
    QVERIFY(Ovra::IsPersistedName(QStringLiteral("IgnoreVersionsPref")));
    QVERIFY(!Ovra::IsPersistedName(QStringLiteral("IgnoreVersionspref")));
    // "Pref" has to be the ending and is matched by letter case; at the start of a name it does
    // not count.
    QVERIFY(!Ovra::IsPersistedName(QStringLiteral("PrefFile")));

    writeAll(prefFile(), R"({"Listpref": ["x"], "ListPref": ["y"]})");
    QStringList lower, proper;
    // Counts the getter's calls. The saved value 1 shows that the load did not call it and that
    // the save had called it once when it took the value.
    int counted = 0;
    const std::vector<Ovra::PersistedProperty> table{
        Ovra::PersistedProperty::StringArray(QStringLiteral("Listpref"), lower),
        Ovra::PersistedProperty::StringArray(QStringLiteral("ListPref"), proper),
        Ovra::PersistedProperty::Value(
            QStringLiteral("CountPref"), [&] { return QJsonValue(++counted); }, [](const QJsonValue &) {}),
    };
    Ovra::LoadPrefs(prefFile(), table);
    QVERIFY(lower.isEmpty());
    QCOMPARE(proper, QStringList{QStringLiteral("y")});

    // The table's first entry is left out of the file because its name ends in "pref". The others
    // come out sorted by key, so CountPref precedes ListPref although the table has them the other
    // way round.
    QVERIFY(Ovra::SavePrefs(prefFile(), table));
    QCOMPARE(TestFiles::Read(prefFile()), QByteArray("{\n  \"CountPref\": 1,\n  \"ListPref\": [\n    \"y\"\n  ]\n}\n"));
}

void TestOvraPreferences::stringArrayConversions()
{
    // No element is dropped, so five go in and five come out: numbers and booleans become their
    // JSON text, null an empty string and a nested array its compact JSON.
    const QJsonArray mixed = QJsonDocument::fromJson(R"(["a", 2, true, null, ["n"]])").array();
    QCOMPARE(Ovra::JSONToStringArray(mixed), (QStringList{QStringLiteral("a"), QStringLiteral("2"),
                                                          QStringLiteral("true"), QString(), QStringLiteral("[\"n\"]")}));
    // Texts that look like numbers stay JSON strings on the way out.
    QCOMPARE(Ovra::StringArrayToJSON({QStringLiteral("1"), QStringLiteral("2")}), (QJsonArray{"1", "2"}));
    QCOMPARE(Ovra::StringArrayToJSON({}), QJsonArray());
}

void TestOvraPreferences::saveIntoMissingFolderFails()
{
    // Saving does not create the folder, and the failure is reported by the return value, not by
    // an exception.
    Ovra::Preferences prefs(mFolder->filePath(QStringLiteral("no-such-folder")));
    prefs.IgnoreVersionsPref.append(QStringLiteral("1.0"));
    QVERIFY(!prefs.SavePrefs());
    QVERIFY(!Ovra::Preferences(QString()).SavePrefs());
}

// The file itself is made writable for everyone and only the folder is closed. Overwriting the
// file in place would therefore succeed, and the expected failure shows that a save has to create
// a new file in the folder first. The save runs in a child process so that it can have fewer
// rights than the test.
void TestOvraPreferences::saveIntoUnwritableFolderKeepsOldFile()
{
    const QByteArray old = R"({"IgnoreVersionsPref": ["old"]})";
    writeAll(prefFile(), old);
    ::chmod(QFile::encodeName(mFolder->path()).constData(), 0755);
    ::chmod(QFile::encodeName(prefFile()).constData(), 0666);

    QProcess child;
    QStringList arguments{QString::fromLatin1(kHelperFlag), mFolder->path()};
    QString program = QCoreApplication::applicationFilePath();
    // Permission bits do not hold root back, so a closed folder alone would prove nothing in a run
    // as root.
    if (::geteuid() == 0) {
        // Root writes anywhere: save as an unprivileged user, who may write the file but not
        // make anything new in the folder.
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program}
            + arguments;
        // setpriv takes its options first, then the program to run, then that program's own
        // arguments, which is why the list is built in this order.
        program = QStringLiteral("setpriv");
    } else {
        ::chmod(QFile::encodeName(mFolder->path()).constData(), 0555);
    }
    child.start(program, arguments);
    QVERIFY(child.waitForFinished(30000));
    // The word also proves that the child got as far as saving; a child that never started would
    // leave the output empty.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("failed"));
    QCOMPARE(TestFiles::Read(prefFile()), old);
}

void TestOvraPreferences::somethingElseInPlaceOfTheFile_data()
{
    QTest::addColumn<QString>("kind"); // what lies where the file should be
    QTest::addColumn<bool>("saved");
    QTest::newRow("link to another file") << "link" << true;
    QTest::newRow("link to nothing") << "dangling link" << true;
    QTest::newRow("folder") << "folder" << false;
    // Opening a pipe for reading normally blocks until someone writes to it, so this row also
    // checks that loading does not hang.
    QTest::newRow("pipe") << "pipe" << true;
}

void TestOvraPreferences::somethingElseInPlaceOfTheFile()
{
    QFETCH(QString, kind);
    // The link's target holds a sound preferences file, so following the link would load it.
    const QByteArray targetBytes = R"({"IgnoreVersionsPref": ["from the target"]})";
    const QString target = mFolder->filePath(QStringLiteral("elsewhere/passwd"));
    // Made for every row, needed or not, so that the listing at the end of the test is the same
    // for all of them.
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray prefName = QFile::encodeName(prefFile());
    if (kind == QLatin1String("link")) {
        writeAll(target, targetBytes);
        ::chmod(targetName.constData(), 0644);
        // Only root may give a file to a foreign group, so the group is left as it is in other
        // runs.
        if (::geteuid() == 0)
            QCOMPARE(::chown(targetName.constData(), 0, 65534), 0); // a group that a rewrite would lose
    }
    // The ending matches both "link" and "dangling link"; only the first has had its target
    // written above.
    if (kind.endsWith(QLatin1String("link")))
        QCOMPARE(::symlink(targetName.constData(), prefName.constData()), 0);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(prefFile()));
        writeAll(prefFile() + QStringLiteral("/inside"), "kept");
    }
    if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(prefName.constData(), 0600), 0);
    struct stat before = {};
    // True for the row "link" alone. In the other rows the target must still be missing after the
    // save.
    const bool targetExisted = ::stat(targetName.constData(), &before) == 0;

    Ovra::Preferences prefs(mFolder->path());
    prefs.LoadPrefs();
    // For "link" an empty list means the link was not followed, because its target would have
    // loaded "from the target".
    QVERIFY(prefs.IgnoreVersionsPref.isEmpty());
    prefs.IgnoreVersionsPref.append(QStringLiteral("2.1"));
    QTEST(prefs.SavePrefs(), "saved");

    // Whatever the link points at keeps its bytes, owner and inode, and nothing is made there.
    struct stat after = {};
    QCOMPARE(::stat(targetName.constData(), &after) == 0, targetExisted);
    if (targetExisted) {
        QCOMPARE(TestFiles::Read(target), targetBytes);
        // A target that had been replaced by a new file with the same bytes would have another
        // inode.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
    }
    struct stat own = {};
    // lstat looks at the entry itself. With stat a surviving link would pass as the regular file
    // it points to.
    QCOMPARE(::lstat(prefName.constData(), &own), 0);
    // A folder is the one thing that is not replaced: the save fails and the folder keeps its
    // content. A link or a pipe gives way to a plain file.
    if (kind == QLatin1String("folder")) {
        QVERIFY(S_ISDIR(own.st_mode));
        QCOMPARE(TestFiles::Read(prefFile() + QStringLiteral("/inside")), QByteArray("kept"));
    } else {
        QVERIFY(S_ISREG(own.st_mode));
        QCOMPARE(TestFiles::Read(prefFile()), QByteArray("{\n  \"IgnoreVersionsPref\": [\n    \"2.1\"\n  ]\n}\n"));
    }
    // No temporary file is left beside it.
    QStringList beside = QDir(mFolder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The order is by character code, so the capital "O" sorts before the small "e".
    beside.sort();
    QCOMPARE(beside, (QStringList{QStringLiteral("Ovra_Preferences"), QStringLiteral("elsewhere")}));
}

// Written out instead of using a QTEST macro because the program also serves as its own child
// process.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kHelperFlag) == 0) {
        Ovra::Preferences prefs(QString::fromLocal8Bit(argv[2]));
        prefs.IgnoreVersionsPref.append(QStringLiteral("new"));
        // The temporary stream flushes when it is destroyed at the end of the statement, so the
        // word is out before the return. The exit code is 0 in both cases; only the word tells the
        // outcome.
        QTextStream(stdout) << (prefs.SavePrefs() ? "saved" : "failed");
        return 0;
    }
    TestOvraPreferences test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OvraPreferences.moc"
