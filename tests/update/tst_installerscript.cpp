// The installer script, filled and run with bash against fake bundles in a temporary folder. A
// quick `sleep` stand-in on PATH keeps the PID-file wait short; a `date` stand-in fixes the name
// that the old bundle is set aside under.
#include "OvraInstall.h"

#include "FakeBundle.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Ovra;

namespace {

// Old and new bundles share this executable name, so only the marker given to FakeBundle::Make
// tells them apart. The squatter bundles use another executable name.
const QString kExecutable = QStringLiteral("Tolvaro2");

// Runs bash to its end and returns what it wrote to standard output, decoded as UTF-8; standard
// error is not part of the result. A non-empty asUser holds setpriv options. setpriv replaces
// itself with bash, so the exit code is still bash's own.
QString RunBash(const QStringList &arguments, const QProcessEnvironment &environment, int *exitCode = nullptr,
                const QStringList &asUser = {})
{
    QProcess bash;
    bash.setProcessEnvironment(environment);
    if (asUser.isEmpty())
        bash.start(QStringLiteral("/bin/bash"), arguments);
    else
        bash.start(QStringLiteral("setpriv"), asUser + QStringList{QStringLiteral("/bin/bash")} + arguments);
    bash.waitForFinished(20000);
    // A bash ended by a signal is reported as -1. The tests expect 0 or 1, so such an end cannot
    // pass for a normal result.
    if (exitCode)
        *exitCode = bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1;
    return QString::fromUtf8(bash.readAllStandardOutput());
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is called first and
// supplies the rows for the test of the same name, which then runs once per row, so both names
// must change together.
class tst_InstallerScript : public QObject
{
    Q_OBJECT

private slots:
    void shellQuoteRoundTrips_data();
    void shellQuoteRoundTrips();
    void shellPathQuoteDropsTrailingSlashes();
    void placeholdersAreFilledInOnePass();
    void templateIsFilledWhole();
    void scriptOutcomes_data();
    void scriptOutcomes();
};

void tst_InstallerScript::shellQuoteRoundTrips_data()
{
    QTest::addColumn<QString>("raw");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain") << QStringLiteral("Tolvaro2.app");
    // A single quote cannot stand inside a single-quoted shell word, so it must be closed, escaped
    // and reopened. This row has one inside a word, two in a row and one at the very end.
    QTest::newRow("single quotes") << QStringLiteral("it's ''quoted'");
    QTest::newRow("blanks and double quotes") << QStringLiteral("  a \"b\"  ");
    QTest::newRow("dollar and command substitution") << QStringLiteral("$HOME $(id) ${x:-y}");
    QTest::newRow("back quotes") << QStringLiteral("`id`");
    QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\c\\");
    QTest::newRow("line ends") << QStringLiteral("one\ntwo\r\nthree\n");
    QTest::newRow("glob and operators") << QStringLiteral("* ? [a] ; & | > < ! #");
    QTest::newRow("non-ASCII") << QStringLiteral("Grüße ✓");
}

void tst_InstallerScript::shellQuoteRoundTrips()
{
    QFETCH(QString, raw);
    // A trailing "." keeps the command substitution from eating trailing line ends.
    const QString command = QStringLiteral("printf '%s.' ") + ShellQuote(raw);
    // The value is printf's argument, not its format, so percent signs and backslashes in it come
    // out unchanged. For it's, the command is printf '%s.' followed by the quoted word, and the
    // output must be it's followed by a dot.
    QCOMPARE(RunBash({QStringLiteral("-c"), command}, QProcessEnvironment::systemEnvironment()),
             raw + QLatin1Char('.'));
}

void tst_InstallerScript::shellPathQuoteDropsTrailingSlashes()
{
    QCOMPARE(ShellPathQuote(QStringLiteral("/opt/apps///")), QStringLiteral("'/opt/apps'"));
    // The slash goes before the quoting: /opt/it's/ becomes /opt/it's, and its quote then becomes
    // the four characters '\''.
    QCOMPARE(ShellPathQuote(QStringLiteral("/opt/it's/")), QStringLiteral("'/opt/it'\\''s'"));
    // The root folder shrinks to an empty word, so a path built as folder, slash and name still
    // gives /name rather than //name.
    QCOMPARE(ShellPathQuote(QStringLiteral("/")), QStringLiteral("''"));
}

void tst_InstallerScript::placeholdersAreFilledInOnePass()
{
    // A's value looks like the placeholder for B. Replacing one key after another could turn x
    // into B's text; a single pass must leave it as @@B@@. B's value ends in a carriage return and
    // a line feed, which must survive too.
    const QHash<QString, QString> values{{QStringLiteral("A"), QStringLiteral("@@B@@")},
                                         {QStringLiteral("B"), QStringLiteral("b\r\n")}};
    // C has no value, so its placeholder stays as written. In @@@@A@@ the first two signs are
    // plain text and the rest is the placeholder, which gives @@ followed by @@B@@.
    QCOMPARE(FillPlaceholders(QStringLiteral("x=@@A@@ y=@@B@@ z=@@C@@ @@@@A@@"), values),
             QStringLiteral("x=@@B@@ y=b\r\n z=@@C@@ @@@@B@@"));
}

void tst_InstallerScript::templateIsFilledWhole()
{
    const QString templateText = InstallerScriptTemplate();
    QVERIFY(templateText.startsWith(QStringLiteral("#!/bin/bash\n")));
    QVERIFY(templateText.endsWith(QLatin1Char('\n')));
    // A carriage return would become part of the interpreter's name on the first line, or of the
    // last word of a command.
    QVERIFY(!templateText.contains(QLatin1Char('\r')));

    InstallerScriptValues values;
    values.AppName = QStringLiteral("@@TEMP_FOLDER@@");
    values.TempFolder = QStringLiteral("/tmp/x");
    const QString script = InstallerScript(values);
    QVERIFY(script.contains(QStringLiteral("APP_NAME='@@TEMP_FOLDER@@'\n")));
    QVERIFY(script.contains(QStringLiteral("TEMP_FOLDER_PATH='/tmp/x'\n")));
    // The two pairs left are those around TEMP_FOLDER in the value of AppName. A placeholder that
    // was not filled would raise the count.
    QCOMPARE(script.count(QStringLiteral("@@")), 2);

    // With -n bash parses the script without running a command, so this checks the syntax of the
    // filled script and touches no files.
    int exitCode = -1;
    RunBash({QStringLiteral("-n"), QStringLiteral("-c"), script}, QProcessEnvironment::systemEnvironment(), &exitCode);
    QCOMPARE(exitCode, 0);
}

// The situation column decides what scriptOutcomes() prepares and which commands it replaces; the
// columns after it hold what must be found afterwards. Exit code 0 and a removed script folder go
// together, in the success rows alone.
void tst_InstallerScript::scriptOutcomes_data()
{
    QTest::addColumn<QString>("folderName");   // the folder that holds the old bundle
    QTest::addColumn<QString>("appName");      // the old bundle's name
    QTest::addColumn<QString>("newAppName");   // the new bundle's name
    QTest::addColumn<QString>("version");
    // "", "pid stays", "old missing", "new missing", "name taken", "aside taken", "copy fails",
    // "restore fails", "place read-only"
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("launched");     // the marker of what was started, "" for nothing
    QTest::addColumn<QString>("atAppPath");    // what the old bundle's place holds afterwards
    QTest::addColumn<bool>("scriptFolderStays");

    const QString plain = QStringLiteral("Applications");
    const QString app = QStringLiteral("Tolvaro2.app");
    // A Linux file name may hold any character but the slash and the zero character. This one is
    // used in the paths of both the old and the new bundle, so one wrongly quoted use in the
    // script breaks the row.
    const QString odd = QStringLiteral("it's \"odd\" $HOME `id` back\\slash\nline\rend");
    const QString oddApp = QStringLiteral("Tolvaro 'two' $x `y`.app");
    const QString version = QStringLiteral("2.0.0");
    // The version is passed to the new program as an argument, so it has to survive the quoting
    // just as the paths do.
    const QString oddVersion = QStringLiteral("2.1b3 (it's $HOME `id`)");

    // Whenever nothing is installed, the old program is started again from wherever it is.
    QTest::newRow("success") << plain << app << app << version << QString() << 0 << "new" << "new" << false;
    QTest::newRow("the PID file never goes") << plain << app << app << version << "pid stays" << 1 << "old" << "old"
                                             << true;
    QTest::newRow("the old bundle missing") << plain << app << app << version << "old missing" << 1 << ""
                                            << "" << true;
    QTest::newRow("the new bundle missing: old one restored")
        << plain << app << app << version << "new missing" << 1 << "old" << "old" << true;
    // The new bundle's name differs from the old one's here, so its target is Other.app beside the
    // old bundle, and that name is already in use.
    QTest::newRow("a folder of the new name is there: old one restored")
        << plain << app << QStringLiteral("Other.app") << version << "name taken" << 1 << "old" << "old" << true;
    QTest::newRow("the set-aside name is taken: nothing moves")
        << plain << app << app << version << "aside taken" << 1 << "old" << "old" << true;
    QTest::newRow("moving in fails part-way through a copy: old one restored")
        << plain << app << app << version << "copy fails" << 1 << "old" << "old" << true;
    // The old bundle's place ends up empty although the old program runs, because it is started
    // under its set-aside name.
    QTest::newRow("the restore fails too: old one started where it was set aside")
        << plain << app << app << version << "restore fails" << 1 << "old" << "" << true;
    QTest::newRow("the old bundle's place cannot be renamed in: nothing moves")
        << plain << app << app << version << "place read-only" << 1 << "old" << "old" << true;
    QTest::newRow("odd names: success") << odd << oddApp << oddApp << oddVersion << QString() << 0 << "new" << "new"
                                        << false;
    QTest::newRow("odd names: new bundle missing")
        << odd << oddApp << oddApp << oddVersion << "new missing" << 1 << "old" << "old" << true;
}

// Builds the folders and fake bundles for one row, runs the filled script on them, then compares
// the exit code, the program that was started and its arguments, and what lies in each folder.
void tst_InstallerScript::scriptOutcomes()
{
    QFETCH(QString, folderName);
    QFETCH(QString, appName);
    QFETCH(QString, newAppName);
    QFETCH(QString, version);
    QFETCH(QString, situation);
    QFETCH(int, exitCode);
    QFETCH(QString, launched);
    QFETCH(QString, atAppPath);
    QFETCH(bool, scriptFolderStays);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString appParent = dir.filePath(folderName);
    const QString newParent = dir.filePath(QStringLiteral("download ") + folderName + QStringLiteral("/decompressed"));
    const QString scriptFolder = dir.filePath(QStringLiteral("script"));
    const QString stubs = dir.filePath(QStringLiteral("stubs"));
    const QString record = dir.filePath(QStringLiteral("record"));
    QVERIFY(QDir().mkpath(appParent) && QDir().mkpath(newParent) && QDir().mkpath(scriptFolder) && QDir().mkpath(stubs));

    if (situation != QLatin1String("old missing"))
        QVERIFY(!FakeBundle::Make(appParent, appName, kExecutable, QStringLiteral("old")).isEmpty());
    if (situation != QLatin1String("new missing"))
        QVERIFY(!FakeBundle::Make(newParent, newAppName, kExecutable, QStringLiteral("new")).isEmpty());
    if (situation == QLatin1String("name taken"))
        QVERIFY(!FakeBundle::Make(appParent, newAppName, QStringLiteral("squatter"), QStringLiteral("squatter")).isEmpty());
    const QString pidFile = scriptFolder + QStringLiteral("/ovra_updater.pid");
    // Nothing in the test removes this file, so the script's wait has to run out. In the other
    // rows the file is never created.
    if (situation == QLatin1String("pid stays")) {
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::WriteOnly));
    }
    const QString asideName = QStringLiteral("Tolvaro2-20240229235959.app");
    if (situation == QLatin1String("aside taken"))
        QVERIFY(!FakeBundle::Make(appParent, asideName, QStringLiteral("squatter"), QStringLiteral("squatter")).isEmpty());
    for (const auto &[name, body] : {std::pair{"sleep", "#!/bin/sh\nexit 0\n"},
                                     std::pair{"date", "#!/bin/sh\necho 20240229235959\n"}}) {
        QFile stub(stubs + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write(body);
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    if (situation == QLatin1String("copy fails")) {
        // A move across file systems that dies part-way: a partial copy at the target, and failure.
        QFile stub(stubs + QStringLiteral("/mv"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write(R"(#!/bin/sh
case "$3" in
*/decompressed/*) mkdir -p "$4/Contents" && : > "$4/Contents/partial"; exit 1;;
esac
exec /bin/mv "$@"
)");
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    if (situation == QLatin1String("restore fails")) {
        // Neither the new bundle nor, after it, the old one can be moved.
        QFile stub(stubs + QStringLiteral("/mv"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        // Setting the old bundle aside still works, because there the stamped name is the target
        // and not the source. Moving it back has the stamped name as its source and fails.
        stub.write(R"(#!/bin/sh
case "$3" in
*/decompressed/*|*-20240229235959.app) exit 1;;
esac
exec /bin/mv "$@"
)");
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    QStringList asUser;
    QString recordPath = record;
    if (situation == QLatin1String("place read-only")) {
        // Root renames anywhere: run the script as an unprivileged user, who may read and start
        // everything but not rename inside the old bundle's folder. Otherwise make the folder
        // read-only.
        if (::geteuid() == 0) {
            asUser = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups")};
            // The unprivileged user must be able to create the record, so it gets a folder that
            // everyone may write to. The temporary folder itself is opened for reading and passing
            // through only.
            const QString records = dir.filePath(QStringLiteral("records"));
            QVERIFY(QDir().mkpath(records));
            recordPath = records + QStringLiteral("/record");
            for (const QString &path : {dir.path(), records})
                QVERIFY(::chmod(QFile::encodeName(path).constData(), path == records ? 0777 : 0755) == 0);
            for (const QString &path : QStringList{appParent + QLatin1Char('/') + appName, newParent + QLatin1Char('/') + newAppName})
                QVERIFY(::chmod(QFile::encodeName(path + QStringLiteral("/Contents/Linux/") + kExecutable).constData(), 0755) == 0);
            for (const QString &name : QDir(stubs).entryList(QDir::Files))
                QVERIFY(::chmod(QFile::encodeName(stubs + QLatin1Char('/') + name).constData(), 0755) == 0);
        } else {
            // Renaming an entry needs write permission on the folder that holds it, so mode 0555
            // stops the move even for the folder's owner.
            QVERIFY(::chmod(QFile::encodeName(appParent).constData(), 0555) == 0);
        }
    }

    InstallerScriptValues values;
    values.AppName = appName;
    values.AppParent = appParent + QLatin1Char('/'); // a folder path's trailing "/" must not double up
    values.AppVersion = version;
    values.AppExecutable = kExecutable;
    values.NewAppName = newAppName;
    values.NewAppParent = newParent;
    values.NewAppExecutable = kExecutable;
    values.TempFolder = scriptFolder;
    values.PidFile = pidFile;
    // The script lies in the same folder as the PID file, the folder that must be gone after a
    // success.
    const QString scriptPath = scriptFolder + QStringLiteral("/ovra_updater.sh");
    {
        // The inner block closes the file, and so writes out its buffer, before bash reads it.
        QFile script(scriptPath);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(InstallerScript(values).toUtf8());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), stubs + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QString::fromLatin1(FakeBundle::kRecordVariable), recordPath);
    int status = -1;
    // The folder's mode is put back straight after the run, before any comparison can leave the
    // function, so that the temporary folder can be removed.
    RunBash({scriptPath}, environment, &status, asUser);
    ::chmod(QFile::encodeName(appParent).constData(), 0755);
    QCOMPARE(status, exitCode);

    const QString appPath = appParent + QLatin1Char('/') + appName;
    // There is no event to wait for when nothing should start, so a short pause gives an unwanted
    // program time to leave a record.
    if (launched.isEmpty()) {
        QTest::qWait(200);
        QCOMPARE(FakeBundle::ReadRecord(recordPath), QStringList());
    } else {
        // The started program may still be on its way when bash has ended, so the test polls for
        // its record.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recordPath), 5000);
        // A success expects, for example, new, --ovra-success and 2.0.0; a failure expects old and
        // --ovra-fail, without a version.
        const QStringList expected = launched == QLatin1String("new")
                                         ? QStringList{launched, QStringLiteral("--ovra-success"), version}
                                         : QStringList{launched, QStringLiteral("--ovra-fail")};
        QCOMPARE(FakeBundle::ReadRecord(recordPath), expected);
    }
    QCOMPARE(FakeBundle::MarkerOf(appPath, kExecutable), atAppPath);
    QCOMPARE(QFileInfo::exists(scriptFolder), scriptFolderStays);

    // No set-aside copy is left behind, except where the old bundle never moved.
    const QStringList besideApp = QDir(appParent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expectedBeside;
    // An empty marker means that the old bundle's place must not exist at all, as after a missing
    // old bundle or a failed restore.
    if (!atAppPath.isEmpty())
        expectedBeside << appName;
    if (situation == QLatin1String("name taken"))
        expectedBeside << newAppName;
    // The same name stands for two things: the squatter that was there before, or the old bundle
    // that could not be moved back.
    if (situation == QLatin1String("aside taken") || situation == QLatin1String("restore fails"))
        expectedBeside << asideName;
    // QDir lists by name, so the expected names are sorted as well. The hyphen sorts before the
    // dot, which puts Tolvaro2-20240229235959.app ahead of Tolvaro2.app.
    expectedBeside.sort();
    QCOMPARE(besideApp, expectedBeside);
    // The name alone would not show a squatter that was replaced, so its marker is read too.
    if (situation == QLatin1String("name taken"))
        QCOMPARE(FakeBundle::MarkerOf(appParent + QLatin1Char('/') + newAppName, QStringLiteral("squatter")),
                 QStringLiteral("squatter"));
    if (situation == QLatin1String("aside taken"))
        QCOMPARE(FakeBundle::MarkerOf(appParent + QLatin1Char('/') + asideName, QStringLiteral("squatter")),
                 QStringLiteral("squatter"));
    // The new bundle stays where it was unless it was moved in.
    const bool newMovedIn = atAppPath == QLatin1String("new");
    if (situation != QLatin1String("new missing"))
        QCOMPARE(QFileInfo::exists(newParent + QLatin1Char('/') + newAppName), !newMovedIn);
    // The download folder it was unpacked in goes once empty.
    QCOMPARE(QFileInfo::exists(QFileInfo(newParent).path()), !newMovedIn);
}

// No window system is needed: this main creates a QCoreApplication, which is enough for the
// processes and timed waits. The moc file is included because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(tst_InstallerScript)
#include "tst_installerscript.moc"
