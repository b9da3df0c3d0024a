// The update window from the install button on: the download's progress, completion and errors,
// the digest, the unpacking with its checks, and skip, cancel and close. Archives are made with
// the system's packer and served from a scripted server on 127.0.0.1; the web view, quitting and
// message boxes are fakes.
#include "App.h"
#include "DiskSpace.h"
#include "FakeBundle.h"
#include "FakeHTMLViewer.h"
#include "OvraInstall.h"
#include "OvraLocale.h"
#include "OvraUpdateWindow.h"
#include "OvraVersion.h"
#include "RecordingDialogs.h"
#include "ReleaseArchive.h"
#include "ScriptedHttpServer.h"
#include "SmallDisk.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "TestKeys.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdateInitiater.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

// Static forwarders into the window's state and event handlers, so that a test can look at the
// stage between two steps or fire a handler without a server or an unpacker behind it. The stage,
// the two delete lists, the file name and the initiater come back as references, so a retry macro
// that calls one again reads the present value and not an old copy.
struct OvraUpdateWindowProbe
{
    using Stage = OvraUpdateWindow::Stage;
    static Stage &stage(OvraUpdateWindow *w) { return w->CurrentStage; }
    static QStringList &deleteOnCancel(OvraUpdateWindow *w) { return w->DeleteOnCancel; }
    static QStringList &deleteOnClose(OvraUpdateWindow *w) { return w->DeleteOnClose; }
    static QString &downloadFile(OvraUpdateWindow *w) { return w->DownloadFile; }
    static std::shared_ptr<Ovra::UpdateInitiater> &initiater(OvraUpdateWindow *w) { return w->Initiater; }
    static qint64 progressMaximum(OvraUpdateWindow *w) { return w->mProgressMaximum; }
    static qint64 progressValue(OvraUpdateWindow *w) { return w->mProgressValue; }
    static Ovra::ZipShell *zipper(OvraUpdateWindow *w) { return w->shZipper(); }
    static void showError(OvraUpdateWindow *w, const QString &message) { w->ShowError(message); }
    // The late events a stopped download or unzip command could still deliver.
    static void progress(OvraUpdateWindow *w, qint64 received, qint64 total) { w->hsSocket_ReceiveProgress(received, total, {}); }
    // Only the status and the saved file reach the handler as real values; the other two arguments
    // are default-built, so a test that uses this must not depend on them.
    static void completed(OvraUpdateWindow *w, qint64 status, const QString &file) { w->hsSocket_DownloadComplete({}, status, {}, file); }
    static void socketError(OvraUpdateWindow *w, qint64 code) { w->hsSocket_Error(code); }
    static void timeout(OvraUpdateWindow *w) { w->tmrTimeout_Action(); }
    static void unpacked(OvraUpdateWindow *w, const QString &zip, const QString &folder) { w->shZipper_DecompressCompleted(zip, folder); }
    static void unpackError(OvraUpdateWindow *w) { w->shZipper_Error(); }
};
using Probe = OvraUpdateWindowProbe;
using Stage = OvraUpdateWindow::Stage;

namespace {

// Header requests answered at once, and a download whose body never comes.
ScriptedResponse StalledDownload(const ScriptedRequest &request)
{
    // HEAD is answered at once, so the window gets past it and then hangs in the download itself.
    // It stays in the DownloadingUpdate stage with no body bytes to report, until a test feeds
    // progress by hand or the no-progress timer ends.
    if (request.method == "HEAD")
        return ScriptedResponse::text(200, "");
    ScriptedResponse answer = ScriptedResponse::text(200, "never sent");
    answer.stall = true;
    return answer;
}

// Lower-case hex, as toHex() writes it. The same text serves as the expected hash of a release and
// as the digest looked for in the debug output.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Builds a release from JSON, the form an update list has, and not field by field. The notes are
// the version in a paragraph, "<p>2.1</p>" for 2.1, so a test can tell from the page shown which
// release the window displays.
std::shared_ptr<Ovra::UpdateInformation> release(const QString &version, const QString &url, const QString &hash,
                                                 const QString &minimum = QString())
{
    QJsonObject binary{{"URL", url}, {"Hash", hash}, {"ExecutableName", "Tolvaro2"}};
    QJsonObject object{{"AppName", "Tolvaro 2"}, {"Version", version}, {"ReleaseNotes", "<p>" + version + "</p>"},
                       {"LinuxBinary", binary}};
    // Without a minimum the key is left out altogether, so the release looks like one that
    // requires nothing, not like one with an empty requirement.
    if (!minimum.isEmpty())
        object.insert("MinimumRequiredVersion", minimum);
    return std::make_shared<Ovra::UpdateInformation>(QJsonValue(object));
}

// Uses lstat, so a link is reported as itself and not as its target. The mask 07777 keeps the
// set-user, set-group and sticky bits next to the nine permission bits, and -1 for a failed call
// matches no real mode.
int ModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Sets the bits exactly: chmod ignores the umask, while a mode given when a file is created would
// lose bits to it.
void Chmod(const QString &path, int mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// What the tests zip: a release bundle in one of the shapes a server could send.
QByteArray MakeArchive(const QString &kind)
{
    // The sources and the zip live in this folder and go with it on return, so callers get the
    // archive as bytes and own no file.
    QTemporaryDir work;
    const QString src = work.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    const QString zip = work.filePath(QStringLiteral("release.zip"));
    // These kinds start from one complete bundle and then change a single thing, so a refusal can
    // only come from that thing. "bundle" itself stays as it is and is the archive that must
    // install.
    if (kind == "bundle" || kind == "world-writable" || kind == "link outside" || kind == "link out of the application"
        || kind == "free space") {
        const QString bundle = FakeBundle::Make(src, "Tolvaro2.app", "Tolvaro2", "new");
        TestFiles::Write(bundle + "/Contents/Info.txt", "info");
        if (kind == "free space") // a megabyte unpacked from a few kilobytes downloaded
            TestFiles::Write(bundle + "/Contents/zeros", QByteArray(1 << 20, '\0'));
        if (kind == "world-writable") {
            // Folders get 0777, the program 04777 and the plain file 0666, so the archive carries
            // group and other write permission everywhere and a set-user bit on the program.
            // worldWritableArchiveInstallsPrivate checks that none of this reaches the unpacked
            // copy.
            for (const QString &folder : {bundle, bundle + "/Contents", bundle + "/Contents/Linux"})
                Chmod(folder, 0777);
            Chmod(bundle + "/Contents/Linux/Tolvaro2", 04777);
            Chmod(bundle + "/Contents/Info.txt", 0666);
        }
        if (kind == "link outside")
            QFile::link("/etc/passwd", bundle + "/Contents/Passwords");
        // Inside the unpacked folder, but once installed it names the folder the program sits in.
        if (kind == "link out of the application")
            QFile::link("../..", bundle + "/Contents/Up");
    } else if (kind == "hidden only") {
        // Two complete applications, but each below a top folder whose name starts with a dot or
        // an underscore. The failures test expects an error, so neither may be picked as the
        // replacement.
        FakeBundle::Make(src + "/.hidden", "Tolvaro2.app", "Tolvaro2", "new");
        FakeBundle::Make(src + "/_build", "Tolvaro2.app", "Tolvaro2", "new");
    } else if (kind == "application is a link") {
        // The real bundle sits in an underscore folder and the top level has only a relative link
        // to it. The link resolves after unpacking, so the refusal has to come from its being a
        // link and not from a missing target.
        FakeBundle::Make(src + "/_real", "Tolvaro2.app", "Tolvaro2", "new");
        QFile::link("_real/Tolvaro2.app", src + "/Tolvaro2.app");
    } else if (kind == "no executable") {
        // The bundle is whole but its program is called "Other", while release() names "Tolvaro2"
        // as the executable.
        FakeBundle::Make(src, "Tolvaro2.app", "Other", "new");
    } else if (kind == "corrupt data") {
        // About thirty kilobytes of changing digits, which leave a compressed stream far longer
        // than the stretch damaged below. The largest product, 3999 * 7919 = 31,668,081, fits an
        // int.
        QByteArray text;
        for (int i = 0; i < 4000; ++i)
            text += QByteArray::number(i * 7919) + ' ';
        TestFiles::Write(src + "/data.txt", text);
    }
    // With -y the packer stores links as links. Without it the link kinds would hold copies of
    // what the links point to, and their rows would no longer test links.
    TestArchives::MakeArchive(zip, src, QStringLiteral("."), {QStringLiteral("-y")});
    QByteArray bytes = TestFiles::Read(zip);
    if (kind == "corrupt data") {
        // Flips bits in 60 bytes, offsets 200 to 259, without changing the length. A zip keeps its
        // directory at the end, so the archive can still be listed and the damage shows when the
        // data is unpacked. The digest matches all the same, since the test takes it over the
        // damaged bytes.
        for (int i = 200; i < 260; ++i)
            bytes[i] = char(bytes[i] ^ 0x5a);
    }
    return bytes;
}

// Collects qDebug output for as long as an object of it lives, and puts the former message handler
// back when it goes. Messages of other types are dropped meanwhile. The handler is global to the
// program and the list is shared, so two of these must not overlap.
class CapturedDebugLines
{
public:
    CapturedDebugLines()
    {
        // The list is static and outlives the object, so lines of an earlier data row would
        // otherwise count for this one.
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda can capture nothing and has to
        // reach the list through the static lines().
        mPrevious = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtDebugMsg)
                lines() << text;
        });
    }
    ~CapturedDebugLines() { qInstallMessageHandler(mPrevious); }
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler mPrevious;
};

} // namespace

// Each test drives the one window that OvraUpdateWindow::instance() gives out: it offers releases,
// clicks buttons found by object name, and follows the outcome through the probe, the labels and
// the files on disk. cleanup() removes that window and the global overrides after every test and
// data row, so none of them inherits state.
class tst_UpdateDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir prefs;
    // Seals the update list that checkedAgainst() serves; the checker is given the public half of
    // the same key.
    TestSigningKey key = TestSigningKey::make();
    std::unique_ptr<SmallDisk> disk; // let go only after the window, which may still hold files on it
    // The exit codes the window handed to the quit handler, in order. Empty means that it did not
    // ask to quit.
    QList<int> quits;
    RecordingDialogs dialogs;

    OvraUpdateWindow *window() { return OvraUpdateWindow::instance(); }
    // Looks the control up on every call, so nothing is kept that could dangle once a window is
    // deleted. The object names are thereby something these tests rely on: renaming a control in
    // the window means renaming it here.
    template <class T> T *control(const char *name) { return window()->findChild<T *>(QLatin1String(name)); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    QString message() { return control<QLabel>("lblInstallMessage")->text(); }

    // A window showing the releases and the download of the first row started.
    OvraUpdateWindow *startDownload(const Ovra::UpdateList &offered, std::shared_ptr<Ovra::UpdateChecker> checker = {})
    {
        Ovra::UpdateList updates = offered;
        // A test that passes no checker gets a new one on the test's own preferences folder. It
        // has made no check, so it knows of no required release.
        window()->ChooseUpdate(checker ? checker : Ovra::UpdateChecker::Create(prefs.path()), updates);
        // click() runs the button's handler before it returns, but network events need the event
        // loop. The caller therefore gets the window at the very start of the download and must
        // wait with a QTRY macro for anything later.
        button("btnOK")->click();
        return window();
    }

    // A checker whose real check (not a test run) found the given list.
    std::shared_ptr<Ovra::UpdateChecker> checkedAgainst(const QByteArray &list)
    {
        // The server is local and stops on return, so Execute() below has to be through with it by
        // then. quitRule reads the result right after this call.
        ScriptedHttpServer server;
        // A null checker reports the failure and the caller verifies it. QVERIFY cannot stand
        // here, because it leaves the function with a plain return and this one returns a value.
        if (!server.start())
            return {};
        server.enqueue(ScriptedResponse::text(200, key.packet(list)));
        auto checker = Ovra::UpdateChecker::Create(prefs.path());
        checker->ServerPublicRSAKey = key.publicKeyHex();
        checker->UpdateURL = server.url("/tolvaro/UpdateInformation.html");
        // Stands in for the installed application, which the test program does not have. The
        // folder is really created, and the lambda below holds a copy of the path because the
        // checker outlives this function.
        const QString bundle = prefs.filePath("Apps/Tolvaro2.app");
        QDir().mkpath(bundle);
        checker->LocateBundle = [bundle] { return bundle; };
        checker->Execute();
        return checker;
    }

private slots:
    void initTestCase()
    {
        // The fakes are installed once for all tests. The quit handler only notes the code, as a
        // real quit would end the test run in the middle.
        OvraUpdateWindow::setViewerFactory([](QWidget *parent, HTMLViewer::Renderer) { return new FakeHTMLViewer(parent); });
        OvraUpdateWindow::setQuitHandler([this](int code) { quits << code; });
        Ovra::UpdateInformation::setWebClientFactory([] { return std::unique_ptr<Ovra::WebClient>(); });
        QCOMPARE(Ovra::AppVersionString(), QStringLiteral("2.0")); // the required releases below count on it
    }

    void cleanup()
    {
        // The window goes first. Its end can still delete files on the small disk and write the
        // ignore list, so the disk and the preferences file must be dealt with after it. Where a
        // test has already seen the window go there is nothing left to delete, and delete accepts
        // null.
        delete OvraUpdateWindow::existing();
        disk.reset();
        quits.clear();
        dialogs.messages.clear();
        Ovra::CancelUpdate();
        // Ends the forced numbers of the failures rows. It has to happen here and not in the test,
        // since a failed check returns early, and diskNeverFills would then measure an invented
        // free space.
        Ovra::DiskSpace::setFreeSpaceForTesting(std::nullopt);
        Ovra::DiskSpace::setReserveForTesting(std::nullopt);
        // Last, because deleting the window may have just written this file. A leftover would
        // carry ignored versions into the next test.
        QFile::remove(prefs.filePath("Ovra_Preferences"));
    }

    void cleanupTestCase()
    {
        // The quit handler captures this object, which main() destroys before the application, so
        // it must not stay installed.
        OvraUpdateWindow::setViewerFactory({});
        OvraUpdateWindow::setQuitHandler({});
        Ovra::UpdateInformation::setWebClientFactory({});
    }

    // ---- download and unpacking

    void happyPathThroughTwoRedirects()
    {
        const QByteArray archive = MakeArchive("bundle");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        // HEAD and GET take the same route: /get/ leads to /releases/2.1, that leads with a 301 to
        // /files/, and only there is an answer of 200. The targets are built from the server's own
        // address, hence the capture by reference.
        server.setHandler([&](const ScriptedRequest &request) {
            if (request.target == "/get/Tolvaro2%202.1.zip")
                return ScriptedResponse::redirect(server.url("/releases/2.1").toUtf8());
            if (request.target == "/releases/2.1")
                return ScriptedResponse::redirect(server.url("/files/Tolvaro2%202.1.zip").toUtf8(), 301);
            ScriptedResponse answer = ScriptedResponse::text(200, request.method == "HEAD" ? QByteArray() : archive);
            return answer;
        });
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/get/Tolvaro2%202.1.zip"), md5(archive))});
        QTRY_COMPARE(Probe::stage(w), Stage::AwaitingInstall);

        const QString folder = QFileInfo(Probe::downloadFile(w)).path();
        // The name comes from the URL with its escape decoded: "Tolvaro2%202.1.zip" becomes
        // "Tolvaro2 2.1.zip". The middle address ends in "2.1", so a name taken from there would
        // show.
        QCOMPARE(QFileInfo(Probe::downloadFile(w)).fileName(), QStringLiteral("Tolvaro2 2.1.zip"));
        QVERIFY(!QFile::exists(Probe::downloadFile(w))); // the archive goes once unpacked
        // The order matters to other tests, which take first() as the download folder. The second
        // entry joins when unpacking starts; a download refused before that has only one.
        QCOMPARE(Probe::deleteOnCancel(w), (QStringList{folder, folder + "/decompressed"}));
        QCOMPARE(server.requests().last().target, QByteArray("/files/Tolvaro2%202.1.zip"));
        QCOMPARE(server.requests().last().method, QByteArray("GET"));

        const std::shared_ptr<Ovra::UpdateInitiater> initiater = Probe::initiater(w);
        QVERIFY(initiater);
        QCOMPARE(initiater->ReplacementAppFolder(), folder + "/decompressed/Tolvaro2.app");
        QCOMPARE(initiater->ReplacementExecutableName(), QStringLiteral("Tolvaro2"));
        QCOMPARE(FakeBundle::MarkerOf(initiater->ReplacementAppFolder(), "Tolvaro2"), QStringLiteral("new"));

        QVERIFY(button("btnOK")->isEnabled());
        QCOMPARE(button("btnOK")->text(), QStringLiteral("Quit && Install")); // shown as "Quit & Install"
        QVERIFY(button("btnCancel")->isVisible());
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("&Cancel"));
        QVERIFY(button("btnSkipVersion")->isHidden());
        QVERIFY(control<QProgressBar>("pbProgress")->isHidden());
        QVERIFY(control<QLabel>("lblInstallMessage")->isVisible());
        QCOMPARE(message(), QStringLiteral("Ready to install"));
        QVERIFY(!w->tmrTimeout()->isActive());
        // The kept progress is reset at the end, to -1 and 0, and does not stay at the last
        // report.
        QCOMPARE(Probe::progressMaximum(w), qint64(-1));
        QCOMPARE(Probe::progressValue(w), qint64(0));
    }

    // An archive named like the folder it is unpacked into is saved under another name, and the
    // update goes on as for any other name.
    void archiveNamedLikeTheUnpackingFolder_data()
    {
        // The last part of the path is what the archive would be called. "decompressed" is the
        // folder the window unpacks into, right beside the archive, and a file and a folder cannot
        // share one name. The second row covers file systems that ignore letter case.
        QTest::addColumn<QString>("path");
        QTest::newRow("same name") << "/files/decompressed";
        QTest::newRow("same name in other letter case") << "/files/DeCompressed";
    }
    void archiveNamedLikeTheUnpackingFolder()
    {
        QFETCH(QString, path);
        const QByteArray archive = MakeArchive("bundle");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([&](const ScriptedRequest &request) {
            return ScriptedResponse::text(200, request.method == "HEAD" ? QByteArray() : archive);
        });
        OvraUpdateWindow *w = startDownload({release("2.1", server.url(path), md5(archive))});
        // Waits for the download stage to end in whatever way, not for success, so a failure is
        // reported at once by its message on the next line instead of as a mere time-out.
        QTRY_VERIFY_WITH_TIMEOUT(Probe::stage(w) != Stage::DownloadingUpdate, 20000);
        QCOMPARE(message(), QStringLiteral("Ready to install"));
        QCOMPARE(Probe::stage(w), Stage::AwaitingInstall);

        const QString folder = QFileInfo(Probe::downloadFile(w)).path();
        QCOMPARE(QFileInfo(Probe::downloadFile(w)).fileName(), QStringLiteral("update.zip"));
        // The renamed file is also the one listed for deletion on close; the list has to follow
        // the name really used.
        QCOMPARE(Probe::deleteOnClose(w), QStringList{Probe::downloadFile(w)});
        QCOMPARE(Probe::deleteOnCancel(w), (QStringList{folder, folder + "/decompressed"}));
        QCOMPARE(Probe::initiater(w)->ReplacementAppFolder(), folder + "/decompressed/Tolvaro2.app");
        QCOMPARE(FakeBundle::MarkerOf(Probe::initiater(w)->ReplacementAppFolder(), "Tolvaro2"), QStringLiteral("new"));
    }

    // The kind picks the archive, the digest and the server's behaviour in failures(), and the
    // text is compared whole. Two rows expect a code after the sentence, set off by two spaces and
    // in brackets.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        const QString generic = QStringLiteral("An error has occurred.");
        const QString corrupted = QStringLiteral("The downloaded file appears to be corrupted.");
        const QString noSpace = QStringLiteral("There is not enough free disk space for this update.");
        QTest::newRow("404") << "404" << generic;
        QTest::newRow("500") << "500" << generic;
        // The status is the answer, whatever length the page gives itself.
        QTest::newRow("404 longer than the free space") << "long 404" << generic;
        QTest::newRow("500 longer than the free space") << "long 500" << generic;
        QTest::newRow("free space unreadable") << "free space unreadable" << (generic + "  (1004)");
        QTest::newRow("digest mismatch") << "digest mismatch" << corrupted;
        QTest::newRow("empty expected hash") << "empty hash" << corrupted;
        QTest::newRow("refused port") << "refused port" << (generic + "  (1)");
        QTest::newRow("stall") << "stall" << QStringLiteral("The operation has timed out.");
        // The digest is taken over this very page and so matches. The row gets past that check and
        // fails only when the page is read as an archive.
        QTest::newRow("body that is not an archive") << "not an archive" << generic;
        QTest::newRow("only hidden entries") << "hidden only" << generic;
        QTest::newRow("application is a link") << "application is a link" << generic;
        QTest::newRow("application lacks its executable") << "no executable" << generic;
        QTest::newRow("link pointing outside") << "link outside" << generic;
        QTest::newRow("link out of the application") << "link out of the application" << generic;
        QTest::newRow("declares more than the free space") << "free space" << noSpace;
        QTest::newRow("unzip fails on corrupt data") << "corrupt data" << generic;
    }
    // Every row goes through the same steps: make the body, bend one thing, download, and wait for
    // the error stage. The checks after that are shared, because the window must end in the same
    // state whatever went wrong.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        // Names the kinds MakeArchive() knows. The remaining ones, except the HTML page, serve a
        // good bundle, so what fails is the transfer or the digest and not the contents.
        const bool packed = kind == "hidden only" || kind == "application is a link" || kind == "no executable"
                            || kind == "link outside" || kind == "link out of the application"
                            || kind == "corrupt data" || kind == "free space";
        const QByteArray body = packed ? MakeArchive(kind)
                                : kind == "not an archive" ? QByteArray("<html>Moved to the new site</html>")
                                                           : MakeArchive("bundle");
        QString hash = md5(body);
        if (kind == "digest mismatch")
            hash = md5("something else");
        if (kind == "empty hash")
            hash.clear();
        // Leaves 65,536 bytes free and nothing held back. The "free space" archive is a few
        // kilobytes and downloads, but it declares more than 1,048,576 bytes unpacked and is
        // refused there. The "long" pages announce 1 GiB, also too much, yet the status has to
        // decide their message.
        if (kind == "free space" || kind.startsWith("long ")) { // room for the download, not for what it unpacks to
            Ovra::DiskSpace::setFreeSpaceForTesting(64 * 1024);
            Ovra::DiskSpace::setReserveForTesting(0);
        }
        if (kind == "free space unreadable")
            Ovra::DiskSpace::setFreeSpaceUnreadableForTesting();

        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([&](const ScriptedRequest &request) {
            if (request.method == "HEAD")
                return ScriptedResponse::text(200, "");
            // The error answer carries a good archive with the right digest, so the status alone
            // can make the window refuse it.
            if (kind == "404" || kind == "500")
                return ScriptedResponse::text(kind.toInt(), body);
            if (kind.startsWith("long ")) {
                // mid(5) cuts off "long " and leaves the status, 404 or 500. The server's own
                // length header is switched off in favour of one that says 1,073,741,824 bytes,
                // and the body goes on without end, so waiting for it to finish would not work.
                ScriptedResponse page = ScriptedResponse::text(kind.mid(5).toInt(), "<html>gone</html>");
                page.contentLength = false;
                page.header("Content-Length", QByteArray::number(qint64(1) << 30));
                page.endless = true;
                return page;
            }
            ScriptedResponse answer = ScriptedResponse::text(200, body);
            answer.stall = kind == "stall";
            return answer;
        });
        // A port nobody listens on, so the connection is refused before any answer.
        const QString url = kind == "refused port"
                                ? QStringLiteral("http://127.0.0.1:%1/Tolvaro2.zip").arg(ScriptedHttpServer::unusedPort())
                                : server.url("/Tolvaro2.zip");
        CapturedDebugLines debugLog;
        // Set before the download starts the timer. The stalled row needs a short period to end
        // soon; the others get five seconds, so that their own error comes first and not a
        // time-out.
        window()->tmrTimeout()->setInterval(kind == "stall" ? 300 : 5000);
        OvraUpdateWindow *w = startDownload({release("2.1", url, hash)});
        QTRY_COMPARE(Probe::stage(w), Stage::ErrorShown);

        QCOMPARE(message(), shown);
        QVERIFY(control<QLabel>("lblInstallMessage")->isVisible());
        QVERIFY(control<QProgressBar>("pbProgress")->isHidden());
        QVERIFY(!button("btnOK")->isEnabled());
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("Try Later"));
        QVERIFY(button("btnCancel")->isEnabled());
        QVERIFY(button("btnSkipVersion")->isHidden());
        QVERIFY(!w->tmrTimeout()->isActive());
        QVERIFY(!Probe::initiater(w));
        QVERIFY(!w->findChild<Ovra::HTTPSSocket *>()->IsConnected());

        const QString file = Probe::downloadFile(w);
        if (kind == "digest mismatch" || kind == "empty hash") {
            // A mismatch leaves exactly two debug lines: the digest found with the file's path,
            // then the digest expected. For the empty hash the second is an empty line, which
            // still counts as an entry.
            QCOMPARE(debugLog.lines(), (QStringList{md5(body) + ' ' + file, hash}));
            QCOMPARE(Probe::deleteOnCancel(w).size(), 1); // nothing unpacked
        } else {
            QCOMPARE(debugLog.lines(), QStringList());
        }
        if (kind == "free space" || kind == "not an archive")
            QVERIFY(!QFile::exists(QFileInfo(file).path() + "/decompressed")); // refused before unpacking

        // "Try Later" ends it like any cancel: the download folder goes with the window.
        const QString folder = QFileInfo(file).path();
        // Checked before the click, as otherwise the folder's absence afterwards would prove
        // nothing.
        QVERIFY(QFileInfo(folder).isDir());
        button("btnCancel")->click();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(quits.isEmpty());
    }

    // A hostile server on a small disk: whatever it sends, the update stops with the disk's reserve
    // still free, says why, and leaves nothing behind once the user gives up.
    void diskNeverFills_data()
    {
        // The first three rows limit the bytes of the disk, the last three its inodes. The latter
        // have 1 GiB of room, so counting bytes alone would let them through.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("megabytes"); // the disk's size
        QTest::addColumn<int>("inodes");    // the files and folders it holds, 0 for tmpfs's own bound
        const QString noSpace = QStringLiteral("There is not enough free disk space for this update.");
        QTest::newRow("no length, zeros without end") << "endless" << noSpace << 64 << 0;
        QTest::newRow("a length past the free space") << "announced" << noSpace << 64 << 0;
        QTest::newRow("an entry inflating to 1 GiB while declaring 1000 bytes")
            << "lying archive" << QStringLiteral("The downloaded file appears to be corrupted.") << 64 << 0;
        // Room for every byte, not for every entry: empty files and folders take inodes alone.
        QTest::newRow("30,000 empty files on a disk of 10,000 inodes") << "empty files" << noSpace << 1024 << 10000;
        QTest::newRow("30,000 empty folders") << "empty folders" << noSpace << 1024 << 10000;
        QTest::newRow("20 entries nested 1,000 deep") << "nested" << noSpace << 1024 << 10000;
    }
    void diskNeverFills()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        QFETCH(int, megabytes);
        QFETCH(int, inodes);
        QList<QByteArray> names;
        // Fills the list only for these two kinds; a trailing slash makes a zip entry a folder. An
        // empty list later tells that the row is not about the number of entries.
        for (int i = 0; i < 30000 && (kind == "empty files" || kind == "empty folders"); ++i)
            names << "Tolvaro2.app/" + QByteArray::number(i) + (kind == "empty folders" ? "/" : "");
        QByteArray deep;
        // 999 levels of "d/" below a numbered folder make 1,000 folders for each file. Twenty
        // entries thus need over 20,000 inodes on a disk of 10,000, although the archive lists
        // only twenty names.
        for (int level = 1; level < 1000; ++level)
            deep += "d/";
        for (int i = 0; i < 20 && kind == "nested"; ++i)
            names << "Tolvaro2.app/" + QByteArray::number(i) + '/' + deep + 'f';
        const bool served = kind == "lying archive" || !names.isEmpty();
        // The lying archive has one entry that declares 1000 bytes and inflates to 1024 MiB. The
        // placeholder text of the streaming rows is not sent; it only supplies a digest, which
        // those rows do not live to see compared.
        const QByteArray archive = kind == "lying archive"
                                       ? TestArchives::LyingArchive("Tolvaro2.app/Contents/Linux/Tolvaro2", 1000, 1024)
                                   : !names.isEmpty() ? TestArchives::StoredArchive(names)
                                                      : QByteArray("never complete");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([&](const ScriptedRequest &request) {
            if (request.method == "HEAD" || served)
                return ScriptedResponse::text(200, request.method == "HEAD" ? QByteArray() : archive);
            // One block of 64 KiB that the server repeats without end. Without a length the window
            // can learn the size only by counting what arrives; "announced" says 128 MiB
            // beforehand, on a disk of 64 MiB.
            ScriptedResponse answer = ScriptedResponse::text(200, QByteArray(64 * 1024, 'z'));
            answer.contentLength = false;
            if (kind == "announced") // twice the disk, its bytes right behind the headers
                answer.header("Content-Length", QByteArray::number(qint64(128) << 20));
            answer.endless = true;
            return answer;
        });
        // Shown before the disk is mounted: the notes' own temporary file stays out of what is measured.
        Ovra::UpdateList updates{release("2.1", server.url("/Tolvaro2.zip"), md5(archive))};
        window()->ChooseUpdate(Ovra::UpdateChecker::Create(prefs.path()), updates);
        disk = std::make_unique<SmallDisk>(QByteArray::number(megabytes) + 'm', inodes);
        // Mounting may not be possible where the tests run, and then the row is skipped rather
        // than failed.
        if (!disk->mounted())
            QSKIP(qPrintable(disk->error()));

        button("btnOK")->click();
        OvraUpdateWindow *w = window();
        // Makes sure the download really goes to the small disk. Elsewhere the measurements below
        // would pass without meaning anything.
        QVERIFY(Probe::downloadFile(w).startsWith(disk->path() + '/'));
        QTRY_COMPARE_WITH_TIMEOUT(Probe::stage(w), Stage::ErrorShown, 60000);
        QCOMPARE(message(), shown);
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("Try Later"));
        QVERIFY(!w->findChild<Ovra::HTTPSSocket *>()->IsConnected());
        QVERIFY(!Probe::zipper(w)->IsRunning());

        const std::optional<qint64> free = Ovra::DiskSpace::Free(disk->path());
        const qint64 reserve = Ovra::DiskSpace::Reserve(disk->path());
        // A tenth of the disk is kept back: 6,710,886 of the 67,108,864 bytes of a 64 MiB disk,
        // rounded down.
        QCOMPARE(reserve, qint64(megabytes) * 1024 * 1024 / 10);
        QVERIFY(free);
        QVERIFY2(*free >= reserve, qPrintable(QStringLiteral("%1 free, %2 kept").arg(*free).arg(reserve)));
        // Inodes have a reserve of their own, checked apart from the bytes, since empty files and
        // folders can use up one while hardly touching the other.
        const std::optional<qint64> freeInodes = Ovra::DiskSpace::FreeInodes(disk->path());
        const qint64 inodeReserve = Ovra::DiskSpace::InodeReserve(disk->path());
        QVERIFY(freeInodes);
        QVERIFY2(*freeInodes >= inodeReserve,
                 qPrintable(QStringLiteral("%1 inodes free, %2 kept").arg(*freeInodes).arg(inodeReserve)));
        if (!names.isEmpty()) // refused before anything was unpacked
            QVERIFY(!QFileInfo::exists(QFileInfo(Probe::downloadFile(w)).path() + "/decompressed"));
        // Read before the cancel below deletes the file. size() is also 0 for a file that does not
        // exist, so the check for "announced" holds whether or not an empty file was made.
        const qint64 downloaded = QFileInfo(Probe::downloadFile(w)).size();
        // The lower bound above would also hold for a download that broke off early. This upper
        // bound, at most two read buffers over the reserve, shows that the reserve is what stopped
        // it.
        if (kind == "endless") // it ran until the reserve, not into another error
            QVERIFY2(*free - reserve <= 2 * Ovra::HTTPSSocket::kFileReadBuffer, qPrintable(QString::number(*free - reserve)));
        if (kind == "announced")
            QCOMPARE(downloaded, qint64(0)); // refused before a byte was written
        if (kind == "lying archive") {
            QCOMPARE(downloaded, qint64(archive.size()));
            // The unpacker may have written something before the excess was noticed, but no more
            // than one block of the 1 GiB. A missing file has size 0 and passes too.
            const QFileInfo unpacked(QFileInfo(Probe::downloadFile(w)).path()
                                     + "/decompressed/Tolvaro2.app/Contents/Linux/Tolvaro2");
            QVERIFY2(unpacked.size() <= Ovra::DiskSpace::BlockSize(disk->path()), qPrintable(QString::number(unpacked.size())));
        }

        button("btnCancel")->click();
        // Nothing at all may be left on the disk, the download folder included.
        QCOMPARE(disk->entries(), QStringList());
        QVERIFY(quits.isEmpty());
    }

    void worldWritableArchiveInstallsPrivate()
    {
        const QByteArray archive = MakeArchive("world-writable");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([&](const ScriptedRequest &) { return ScriptedResponse::text(200, archive); });
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5(archive))});
        QTRY_COMPARE(Probe::stage(w), Stage::AwaitingInstall);
        // The umask can only be read by setting it, so it is set to 0 and put back at once, with
        // no file created in between.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const QString bundle = Probe::initiater(w)->ReplacementAppFolder();
        // The expected modes are what the umask allows, less write permission for group and others
        // even if the umask would grant it. With a umask of 022 or 0 alike, folders and the
        // program get 0755 and the plain file 0644.
        for (const QString &folder : {bundle, bundle + "/Contents", bundle + "/Contents/Linux"})
            QCOMPARE(ModeOf(folder), int(0777 & ~mask & ~022));
        QCOMPARE(ModeOf(bundle + "/Contents/Info.txt"), int(0666 & ~mask & ~022));
        QCOMPARE(ModeOf(bundle + "/Contents/Linux/Tolvaro2"), int(0777 & ~mask & ~022)); // no set-user bit
    }

    void dripNeverTimesOut()
    {
        const QByteArray archive = MakeArchive("bundle");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        ScriptedResponse drip = ScriptedResponse::text(200, QByteArray());
        const int pieces = 40;
        // At least one byte for each piece, so that every chunk carries something and counts as
        // progress.
        QVERIFY(archive.size() >= pieces);
        drip.chunks.clear();
        // Piece i runs from i * size / 40 to (i + 1) * size / 40, so each begins where the one
        // before ended and rounding loses nothing. For 1003 bytes the first is 0 to 25, the second
        // 25 to 50 and the last 977 to 1003.
        for (int i = 0; i < pieces; ++i)
            drip.chunks << archive.mid(i * archive.size() / pieces, (i + 1) * archive.size() / pieces - i * archive.size() / pieces);
        drip.chunkDelayMs = 100;
        server.setHandler([&](const ScriptedRequest &request) {
            return request.method == "HEAD" ? ScriptedResponse::text(200, "") : drip;
        });
        // The whole download (4 s) outlasts the no-progress period; no gap (0.1 s) comes near it.
        const int period = 3000;
        window()->tmrTimeout()->setInterval(period);
        QElapsedTimer clock;
        clock.start();
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5(archive))});
        QSet<qint64> seen;
        // The comma notes the kept value at every poll and then tests the stage, so the set
        // gathers the different values seen while the download runs.
        QTRY_VERIFY_WITH_TIMEOUT((seen << Probe::progressValue(w), Probe::stage(w) != Stage::DownloadingUpdate), 60000);
        QCOMPARE(message(), QStringLiteral("Ready to install"));
        QCOMPARE(Probe::stage(w), Stage::AwaitingInstall);
        // 3000 * 21 / 20 is 3150 ms. Qt's coarse timers may be 5 % off, so only past this mark is
        // it certain that a timer not restarted by progress would have fired.
        QVERIFY2(clock.elapsed() > period * 21 / 20, qPrintable(QString::number(clock.elapsed()))); // past the period, even a coarse one
        QVERIFY2(seen.size() >= 4, "progress came piece by piece"); // pieces, and 0 after completion
    }

    // A progress bar takes int, and 3,000,000,000 bytes do not fit one, so large totals are
    // scaled. The rows agree with dividing both numbers by total / 1000 in whole numbers: 2999
    // gives 2 and so 1499, while 3,000,000,000 gives 3,000,000 and so 500 of 1000.
    void progressOnTheBar_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("keptValue");
        QTest::addColumn<qint64>("keptMaximum");
        QTest::addColumn<int>("barMaximum");
        QTest::addColumn<int>("barValue");
        QTest::newRow("1000, not scaled") << qint64(400) << qint64(1000) << qint64(400) << qint64(1000) << 1000 << 400;
        QTest::newRow("2999 divided by 2") << qint64(2999) << qint64(2999) << qint64(1499) << qint64(1499) << 1499 << 1499;
        QTest::newRow("3 GB") << qint64(1500000000) << qint64(3000000000) << qint64(500) << qint64(1000) << 1000 << 500;
        // Without a length the received count is kept unscaled, and both ends of the bar are 0,
        // which Qt draws as a busy bar.
        QTest::newRow("no length: a busy bar") << qint64(700) << qint64(0) << qint64(700) << qint64(0) << 0 << 0;
    }
    void progressOnTheBar()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        ScriptedHttpServer server;
        QVERIFY(server.start());
        // The stalled body brings no reports of its own, so what the bar shows comes from the call
        // below.
        server.setHandler(StalledDownload);
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5("x"))});
        Probe::progress(w, received, total);
        QTEST(Probe::progressValue(w), "keptValue");
        QTEST(Probe::progressMaximum(w), "keptMaximum");
        QTEST(control<QProgressBar>("pbProgress")->maximum(), "barMaximum");
        QTEST(control<QProgressBar>("pbProgress")->value(), "barValue");
    }

    // A report starts the no-progress period again: the time-out comes a whole period after the
    // last report, and so well after the first period has ended.
    void progressRestartsTheNoProgressPeriod()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler(StalledDownload);
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5("x"))});
        QTimer *timer = w->tmrTimeout();
        QVERIFY(timer->isActive());
        const int period = timer->interval();
        // Well into the first period, and still far from its end.
        QTRY_VERIFY_WITH_TIMEOUT(timer->remainingTime() < period * 6 / 10, 2 * period);
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        // Less than six tenths of the period are left here. A report that did not restart the
        // timer could only leave the same or less, so more time left proves the restart.
        const int left = timer->remainingTime();
        Probe::progress(w, 400, 1000);
        QVERIFY2(timer->remainingTime() > left, qPrintable(QStringLiteral("%1 ms left, %2 before the report").arg(timer->remainingTime()).arg(left)));

        QElapsedTimer sinceReport;
        sinceReport.start();
        QTRY_COMPARE_WITH_TIMEOUT(Probe::stage(w), Stage::ErrorShown, 6 * period);
        QCOMPARE(message(), QStringLiteral("The operation has timed out."));
        // A timer that may run 5 % short still runs most of a period.
        QVERIFY2(sinceReport.elapsed() >= period * 9 / 10, qPrintable(QString::number(sinceReport.elapsed())));
    }

    // ---- cancel and close

    void stopDuringTheDownload()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        // The second piece follows 300 ms after the first, so the stop comes while more data is on
        // its way.
        server.setHandler([](const ScriptedRequest &request) {
            if (request.method == "HEAD")
                return ScriptedResponse::text(200, "");
            ScriptedResponse slow = ScriptedResponse::text(200, QByteArray(1000, 'a'));
            slow.chunks << QByteArray(1000, 'b');
            slow.chunkDelayMs = 300;
            return slow;
        });
        // The pointer turns null when the window object is deleted, which lets the test see that
        // closing really destroys it. The stage and the folder are checked first, while the object
        // still exists.
        QPointer<OvraUpdateWindow> w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5("x"))});
        QTRY_VERIFY(QFile::exists(Probe::downloadFile(w)));
        const QString folder = Probe::deleteOnCancel(w).first();
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("Stop"));
        button("btnCancel")->click();

        QCOMPARE(Probe::stage(w), Stage::Cancelled);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->tmrTimeout()->isActive());
        QVERIFY(!w->findChild<Ovra::HTTPSSocket *>()->IsConnected());
        QCOMPARE(message(), QStringLiteral("Downloading...")); // no error shown
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(quits.isEmpty());
        QTRY_VERIFY(!w); // the closed window goes
        // Longer than the 300 ms between the pieces, so a late piece would have had time to arrive
        // and bring the folder back.
        QTest::qWait(700);
        QVERIFY(!QFileInfo::exists(folder)); // nothing written after the stop
    }

    void stopDuringTheUnpacking()
    {
        const QByteArray archive = MakeArchive("bundle");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([&](const ScriptedRequest &) { return ScriptedResponse::text(200, archive); });
        // An unpacker that takes its time, so the stop finds it running.
        QTemporaryDir tools;
        const QString slowUnzip = TestFiles::Write(tools.filePath("unzip"), "#!/bin/bash\nsleep 30\nexec /usr/bin/unzip \"$@\"\n");
        Chmod(slowUnzip, 0755);
        Ovra::ZipShell::Tools slow;
        slow.Unzip = slowUnzip;
        // Set on the same window that startDownload() uses next, and before the download, so the
        // slow tool is in place when the unpacking begins.
        Probe::zipper(window())->setTools(slow);

        QPointer<OvraUpdateWindow> w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5(archive))});
        QTRY_VERIFY(Probe::zipper(w)->IsRunning());
        QCOMPARE(message(), QStringLiteral("Processing file..."));
        const QString folder = Probe::deleteOnCancel(w).first();
        button("btnCancel")->click();
        QCOMPARE(Probe::stage(w), Stage::Cancelled);
        // Checked right after the click: the stop has to end the running command and may not wait
        // for its 30 seconds to pass.
        QVERIFY(!Probe::zipper(w)->IsRunning());
        QVERIFY(!Probe::initiater(w));
        QCOMPARE(message(), QStringLiteral("Processing file..."));
        QVERIFY(!QFileInfo::exists(folder));
        QTRY_VERIFY(!w);
    }

    void cancelWhenReadyInstallsNothing()
    {
        const QByteArray archive = MakeArchive("bundle");
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([&](const ScriptedRequest &) { return ScriptedResponse::text(200, archive); });
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5(archive))});
        QTRY_COMPARE(Probe::stage(w), Stage::AwaitingInstall);
        // A reference of the test's own, which keeps the object alive after the window lets go.
        // Its folder must then read empty, so that no other holder can still install what the
        // cancel deleted.
        const std::shared_ptr<Ovra::UpdateInitiater> initiater = Probe::initiater(w);
        const QString folder = Probe::deleteOnCancel(w).first();
        Ovra::StartUpdate(initiater); // as if the application held it too
        button("btnCancel")->click();
        QVERIFY(!Probe::initiater(w));
        QVERIFY(initiater->ReplacementAppFolder().isEmpty());
        QVERIFY(!App::instance().UpdateInitiater());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void lateEventsAfterCancel_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("progress") << "progress";
        QTest::newRow("completion") << "completion";
        QTest::newRow("socket error") << "socket error";
        QTest::newRow("timeout") << "timeout";
        QTest::newRow("unzip error") << "unzip error";
        QTest::newRow("unzip completion") << "unzip completion";
    }
    void lateEventsAfterCancel()
    {
        QFETCH(QString, event);
        QTemporaryDir download;
        // A real archive and a complete unpacked application, so a window that still took such
        // events would act on them visibly.
        const QString zip = TestFiles::Write(download.filePath("Tolvaro2.zip"), MakeArchive("bundle"));
        const QString unpacked = download.filePath("decompressed");
        FakeBundle::Make(unpacked, "Tolvaro2.app", "Tolvaro2", "new");
        OvraUpdateWindow *w = startDownload({release("2.1", "http://127.0.0.1:1/Tolvaro2.zip", md5("x"))});
        // Cancelled before the event loop has run. The closed window is deleted only later, by
        // that loop, so it can still be given events and be examined down to the end of the test.
        button("btnCancel")->click();
        // Taken after the cancel and before the event, so that any difference found below is the
        // event's doing.
        const int barMaximum = control<QProgressBar>("pbProgress")->maximum();
        const QString shown = message();

        if (event == "progress")
            Probe::progress(w, 10, 100);
        else if (event == "completion")
            Probe::completed(w, 200, zip);
        else if (event == "socket error")
            Probe::socketError(w, 7);
        else if (event == "timeout")
            Probe::timeout(w);
        else if (event == "unzip error")
            Probe::unpackError(w);
        else
            Probe::unpacked(w, zip, unpacked);

        QCOMPARE(Probe::stage(w), Stage::Cancelled);
        QCOMPARE(message(), shown);
        QCOMPARE(control<QProgressBar>("pbProgress")->maximum(), barMaximum);
        QVERIFY(!w->tmrTimeout()->isActive());
        QVERIFY(!Probe::zipper(w)->IsRunning());
        QVERIFY(!Probe::initiater(w));
        // A late unzip completion only deletes the archive.
        QCOMPARE(QFile::exists(zip), event != "unzip completion");
    }

    void showErrorText_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        // Text that is empty or only blanks is replaced by the general sentence. Anything else
        // appears untouched, with the blanks around it, as the third row shows.
        QTest::newRow("empty") << "" << "An error has occurred.";
        QTest::newRow("blanks") << "   " << "An error has occurred.";
        QTest::newRow("kept as given") << " Disk full " << " Disk full ";
    }
    void showErrorText()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        OvraUpdateWindow *w = startDownload({release("2.1", "http://127.0.0.1:1/Tolvaro2.zip", md5("x"))});
        Probe::showError(w, given);
        QCOMPARE(message(), shown);
        QCOMPARE(Probe::stage(w), Stage::ErrorShown);
    }

    // Closing and cancelling clean up differently: a plain close deletes what is on the close
    // list, here the partial file, and leaves the folder on the cancel list alone. The test
    // removes that folder itself at the end.
    void closeWithoutCancelKeepsTheFolder()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedRequest &request) {
            ScriptedResponse answer = ScriptedResponse::text(200, "partial");
            answer.stall = request.method != "HEAD";
            answer.contentLength = false;
            return answer;
        });
        OvraUpdateWindow *w = startDownload({release("2.1", server.url("/Tolvaro2.zip"), md5("x"))});
        QTRY_VERIFY(QFile::exists(Probe::downloadFile(w)));
        const QString folder = Probe::deleteOnCancel(w).first();
        const QString file = Probe::downloadFile(w);
        w->close(); // the application quitting
        QVERIFY(!QFile::exists(file));
        QVERIFY(QFileInfo(folder).isDir());
        QDir(folder).removeRecursively();
    }

    // Quitting takes three things together: the checker's permission, a required release, and a
    // real check instead of a dry run. The first row has all three and each of the others lacks
    // one.
    void quitRule_data()
    {
        QTest::addColumn<bool>("quitOnCancel");
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("quitting");
        QTest::newRow("required release declined") << true << "required" << true;
        QTest::newRow("checker says do not quit") << false << "required" << false;
        QTest::newRow("dry run") << true << "required dry run" << false;
        QTest::newRow("no required release") << true << "optional" << false;
    }
    void quitRule()
    {
        QFETCH(bool, quitOnCancel);
        QFETCH(QString, check);
        QFETCH(bool, quitting);
        // Matches "required" and "required dry run" alike. A minimum of 2.1 lies above the running
        // 2.0, which is what makes the release required.
        const QString minimum = check.startsWith("required") ? QStringLiteral("2.1") : QString();
        QJsonObject entry = release("2.2", "http://127.0.0.1:1/Tolvaro2.zip", md5("x"), minimum)->ToJSON();
        const QByteArray list = QJsonDocument(QJsonArray{entry}).toJson();
        std::shared_ptr<Ovra::UpdateChecker> checker;
        // TestUpdate() reads the list handed to it and marks the checker as a dry run. The other
        // rows need a check against a server, because only that leaves DryRun() false.
        if (check == "required dry run") {
            checker = Ovra::UpdateChecker::Create(prefs.path());
            checker->TestUpdate(QString::fromUtf8(list));
            QVERIFY(checker->DryRun());
        } else {
            checker = checkedAgainst(list);
            QVERIFY(checker);
            QVERIFY(!checker->DryRun());
        }
        // Confirms the starting point: without it, a row expecting no quit could pass merely
        // because the checker had found nothing.
        QCOMPARE(checker->Result(), minimum.isEmpty() ? Ovra::UpdateChecker::UpdateAvailable
                                                      : Ovra::UpdateChecker::RequiredUpdateAvailable);
        checker->QuitOnCancelIfRequired = quitOnCancel;

        Ovra::UpdateList updates{release("2.2", "http://127.0.0.1:1/Tolvaro2.zip", md5("x"), minimum)};
        OvraUpdateWindow *w = window();
        w->ChooseUpdate(checker, updates);
        button("btnCancel")->click(); // "Remind Me Later"
        QCOMPARE(Probe::stage(w), Stage::Cancelled);
        QCOMPARE(quits, quitting ? QList<int>{0} : QList<int>{});
        QCOMPARE(w->isVisible(), quitting); // the quit closes it, not Cancel
    }

    // ---- skipping

    void skipOfThree()
    {
        // Given out of order on purpose. The window lists the newest first, so the first skip
        // takes 2.3 and leaves 2.2 above 2.1.
        Ovra::UpdateList updates{release("2.1", "u", md5("x")), release("2.3", "u", md5("x")), release("2.2", "u", md5("x"))};
        auto checker = Ovra::UpdateChecker::Create(prefs.path());
        OvraUpdateWindow *w = window();
        w->ChooseUpdate(checker, updates);
        // The search goes by the base type and the name; the cast holds because the factory set in
        // initTestCase() makes nothing but FakeHTMLViewer objects.
        FakeHTMLViewer *notes = static_cast<FakeHTMLViewer *>(w->findChild<HTMLViewer *>("hvNotes"));
        // Counted relative to here, as ChooseUpdate() has already shown a page. Exactly one more
        // may follow, so a refill of the list must not show the notes several times over.
        const qsizetype shownBefore = notes->pages.size();
        button("btnSkipVersion")->click();

        QCOMPARE(checker->IgnoredVersions(), QStringList{"2.3"});
        QCOMPARE(w->pumUpdates()->count(), 2);
        QCOMPARE(w->pumUpdates()->itemText(0), QStringLiteral("2.2"));
        QCOMPARE(w->pumUpdates()->currentIndex(), 0);
        QCOMPARE(notes->pages.size(), shownBefore + 1); // the first remaining row, shown once
        QCOMPARE(notes->pages.last().source, QStringLiteral("<p>2.2</p>"));
        QCOMPARE(Probe::stage(w), Stage::ChoosingUpdate);
        QVERIFY(w->isVisible());

        w->pumUpdates()->setCurrentIndex(1); // 2.1
        button("btnSkipVersion")->click();
        QCOMPARE(checker->IgnoredVersions(), (QStringList{"2.3", "2.1"}));
        QCOMPARE(w->pumUpdates()->count(), 1);
        QCOMPARE(notes->pages.last().source, QStringLiteral("<p>2.2</p>"));
        QVERIFY(control<QLabel>("lblSecondary")->text().contains("2.2")); // the one-release notice
    }

    void skipRequiredRefused_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("refused");
        // The minimum is compared with the running version 2.0: only one above it blocks skipping,
        // and an equal one is already met.
        QTest::newRow("above the running version") << "2.1" << true;
        QTest::newRow("the running version") << "2.0" << false;
        QTest::newRow("none") << "" << false;
    }
    void skipRequiredRefused()
    {
        QFETCH(QString, minimum);
        QFETCH(bool, refused);
        // Only 2.2 carries the minimum. Clicking twice shows that a refusal changes nothing and is
        // repeated, while in the allowed rows the second click goes on to skip 2.1.
        Ovra::UpdateList updates{release("2.2", "u", md5("x"), minimum), release("2.1", "u", md5("x"))};
        auto checker = Ovra::UpdateChecker::Create(prefs.path());
        OvraUpdateWindow *w = window();
        w->ChooseUpdate(checker, updates);
        button("btnSkipVersion")->click();
        button("btnSkipVersion")->click();
        if (refused) {
            const QString text = QStringLiteral("You cannot skip versions until you have updated to version 2.1 or beyond.");
            QCOMPARE(dialogs.messages, (QStringList{text, text}));
            QCOMPARE(checker->IgnoredVersions(), QStringList());
            QCOMPARE(w->pumUpdates()->count(), 2);
        } else {
            QCOMPARE(dialogs.messages, QStringList());
            QCOMPARE(checker->IgnoredVersions(), (QStringList{"2.2", "2.1"}));
        }
    }

    void skipOfTheLastWritesTheIgnoreListWhenTheWindowGoes()
    {
        QPointer<OvraUpdateWindow> w = window();
        {
            // The inner block ends the test's own hold on the list and the checker. The window
            // then has the last reference, so the checker goes with it, and that is when the
            // ignore list gets written.
            Ovra::UpdateList updates{release("2.1", "u", md5("x"))};
            w->ChooseUpdate(Ovra::UpdateChecker::Create(prefs.path()), updates);
        }
        // Taken while the window is open and compared once it is gone, so neither the skip nor the
        // window may leave a temporary item behind. The comparison is dependable because main()
        // gives this run a temporary folder of its own.
        const QStringList tempBefore = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        button("btnSkipVersion")->click();
        QVERIFY(!w->isVisible());
        QVERIFY(quits.isEmpty());
        // Skipping the last release closes the window without passing through the Cancelled stage.
        QCOMPARE(Probe::stage(w), Stage::ChoosingUpdate);
        // The checker, and with it the ignore list, goes with the window object.
        QVERIFY(!TestFiles::Read(prefs.filePath("Ovra_Preferences")).contains("2.1"));
        QTRY_VERIFY(!w);
        QVERIFY(TestFiles::Read(prefs.filePath("Ovra_Preferences")).contains("\"2.1\""));
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tempBefore);
    }
};

int main(int argc, char *argv[])
{
    // Temporary items of the window go to a folder of this run.
    QTemporaryDir temp;
    // Has to come before the application, the fixture and the window, which then put their
    // temporary folders below this one. As it is declared first it is destroyed last, after
    // everything inside it is out of use.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    App app(argc, argv);
    tst_UpdateDownload tc;
    const int status = QTest::qExec(&tc, argc, argv);
    // qExec() runs the tests without the application's own event loop, so the step that belongs to
    // the end of that loop is called by hand. The test status is kept and returned after it.
    app.Event_LoopEnded();
    return status;
}

#include "tst_UpdateDownload.moc"
