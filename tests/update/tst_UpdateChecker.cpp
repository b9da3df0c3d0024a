/*
 * Runs the update check against a scripted HTTP server on the local machine, with fakes in place
 * of the question dialog and the update window. For each test init() installs the fakes and
 * creates a new folder and server, and makeChecker() then builds a checker that points at them and
 * knows the test key. A test scripts the answers, calls Execute() or TestUpdate(), and compares
 * the result code with the requests made, the questions asked and the versions offered.
 * Preferences are written when the last reference to a checker goes, so tests release it before
 * reading the file. Further tests cover packet splitting, hex decoding, the publishing script and
 * the start-up entry point.
 */
#include "BuildSettings.h"
#include "DialogService.h"
#include "OvraCheck.h"
#include "OvraCrypto.h"
#include "OvraException.h"
#include "OvraVersion.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestKeys.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Ovra::UpdateChecker;

namespace {

// Answers the "Try Again" / "Later" question from a script (then "Later") and records it.
class FakeDialogs : public DialogService
{
public:
    // One recorded question. Apart from the explanation, execute() expects the same texts each
    // time.
    struct Question
    {
        QString message, explanation, action, cancel;
    };
    // Taken from the front, one answer per question. Once it is empty the answer is "Later", so a
    // check that keeps failing still comes to an end.
    QList<bool> tryAgain;
    QList<Question> asked;
    // Runs after the question is recorded and before it is answered, so a test can change the
    // surroundings or read a clock while the checker waits.
    std::function<void()> whileAsking;

    void ShowMessage(const QString &, const QString &) override {}
    Answer Ask(const QString &message, const QString &explanation, const QString &action,
               const QString &cancel) override
    {
        asked.append({message, explanation, action, cancel});
        if (whileAsking)
            whileAsking();
        // The emptiness test must come first, since takeFirst() requires a non-empty list.
        return !tryAgain.isEmpty() && tryAgain.takeFirst() ? Answer::Action : Answer::Cancel;
    }
    QString GetSaveFile(const QString &, const QString &, const QString &) override { return {}; }
};

// Records what would be shown. ChooseUpdate() does not set open, so tests that need an open window
// set it themselves.
class FakeWindows : public Ovra::UpdateWindowService
{
public:
    bool open = false;
    int chosen = 0;
    QStringList versions;
    // Shares ownership of the checker, as a real window would. While it is set the checker lives
    // on and its preferences stay unwritten.
    std::shared_ptr<UpdateChecker> checker;

    bool UpdateWindowIsOpen() const override { return open; }
    void ChooseUpdate(const std::shared_ptr<UpdateChecker> &c, Ovra::UpdateList &updates) override
    {
        ++chosen;
        checker = c;
        // The texts are copied out because the list belongs to the caller.
        for (const auto &update : updates)
            versions.append(update->Version);
    }
};

// Builds a release that passes the record's own validity test: a Linux or Windows binary needs
// URL, hash and executable name. Tests can then spoil one thing at a time through the version, the
// minimum or the platform key.
QJsonObject Release(const QString &version, const QString &minimum = QString(), const char *platform = "LinuxBinary")
{
    QJsonObject binary{{"URL", "http://127.0.0.1:9/Tolvaro2.zip"},
                       {"Hash", "0123456789abcdef0123456789abcdef"},
                       {"ExecutableName", "Tolvaro2"}};
    QJsonObject release{{"AppName", "Tolvaro2"}, {"Version", version}, {platform, binary}};
    // Without a minimum the key is left out, so the release does not count as required.
    if (!minimum.isEmpty())
        release.insert("MinimumRequiredVersion", minimum);
    return release;
}

// The signature covers exactly these bytes, line breaks included, so the same bytes have to be
// sent.
QByteArray List(const QList<QJsonObject> &releases)
{
    QJsonArray array;
    for (const QJsonObject &release : releases)
        array.append(release);
    return QJsonDocument(array).toJson();
}

} // namespace

// initTestCase() runs once, init() and cleanup() around each test and each row. Only the two keys
// are carried from one test to the next.
class tst_UpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void execute_data();
    void execute();
    void guardsMakeNoRequest_data();
    void guardsMakeNoRequest();
    void blankURLRaisesAfterTheGuards();
    void windowOpenedDuringTheQuestion();
    void redirectionWhenAllowed();
    void overallDeadline_data();
    void overallDeadline();
    void defaults();
    void isAllowed_data();
    void isAllowed();
    void ignoreListAndPreferences();
    void folderInPlaceOfThePreferences();
    void windowKeepsTheChecker();
    void testUpdate();
    void separatePacket_data();
    void separatePacket();
    void strictHex_data();
    void strictHex();
    void publisherTool();
    void ovraCheck();

private:
    std::shared_ptr<UpdateChecker> makeChecker();

    // The public half of mKey is given to each checker from makeChecker(). mOtherKey signs the
    // packet that must be refused and serves as the publisher's key in publisherTool().
    TestSigningKey mKey;
    TestSigningKey mOtherKey;
    FakeDialogs mDialogs;
    FakeWindows mWindows;
    std::unique_ptr<QTemporaryDir> mFolder;
    std::unique_ptr<ScriptedHttpServer> mServer;
};

// QtTest calls this before any data function, so the rows of execute_data() can already sign their
// packets with mKey.
void tst_UpdateChecker::initTestCase()
{
    mKey = TestSigningKey::make();
    mOtherKey = TestSigningKey::make();
    // With a running version of 2.0, "2.1" is newer, "2.0" is not, and a minimum of "2.0.5" makes
    // a release required. A new program version would shift all these results.
    QCOMPARE(Ovra::AppVersionString(), QStringLiteral("2.0")); // the rows below count on it
}

void tst_UpdateChecker::init()
{
    // The fakes are members that outlive a test, so scripted answers, records and callbacks are
    // cleared here. A callback left over could refer to locals of a finished test.
    mDialogs = FakeDialogs();
    mWindows.open = false;
    mWindows.chosen = 0;
    mWindows.versions.clear();
    mWindows.checker.reset();
    DialogService::setInstance(&mDialogs);
    Ovra::UpdateWindowService::setInstance(&mWindows);
    mFolder = std::make_unique<QTemporaryDir>();
    // The bundle has to exist in a writeable folder, or the write guards would end each check
    // before its request.
    QDir(mFolder->path()).mkpath("Apps/Tolvaro2.app/Contents/Linux");
    mServer = std::make_unique<ScriptedHttpServer>();
    QVERIFY(mServer->start());
}

void tst_UpdateChecker::cleanup()
{
    // Releases the checker while the test's folder still exists, because its preferences are
    // written there at that moment.
    mWindows.checker.reset();
    DialogService::setInstance(nullptr);
    Ovra::UpdateWindowService::setInstance(nullptr);
}

// Everything is set up so that Execute() passes its guards and reaches the server. Tests then
// change single fields before they call it.
std::shared_ptr<UpdateChecker> tst_UpdateChecker::makeChecker()
{
    auto checker = UpdateChecker::Create(mFolder->filePath("prefs"));
    QDir().mkpath(mFolder->filePath("prefs"));
    checker->ServerPublicRSAKey = mKey.publicKeyHex();
    checker->UpdateURL = mServer->url("/tolvaro/UpdateInformation.html");
    // One second of waiting for data keeps the stalled row short. overallDeadline() raises it, so
    // that only the deadline can strike there.
    checker->RequestTimeout = 1;
    const QString bundle = mFolder->filePath("Apps/Tolvaro2.app");
    // Captures the path by value, because the local variable is gone by the time the checker calls
    // this.
    checker->LocateBundle = [bundle] { return bundle; };
    return checker;
}

// Each row scripts the server and the user and states the outcome. The expected number of requests
// is part of it, since it tells a retry from a single attempt.
void tst_UpdateChecker::execute_data()
{
    QTest::addColumn<QList<ScriptedResponse>>("responses"); // empty: nothing listens on the port
    QTest::addColumn<QList<bool>>("tryAgain");
    QTest::addColumn<quint32>("interaction");
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<qint64>("allowedStage");
    // Codes as the rows use them: -1 for a list that could not be fetched or accepted, 0 for
    // nothing to offer, 1 when the newer release is ignored, 2 for an update that may be put off
    // and 3 for a required one.
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("explanations");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("offered");

    const auto ok = [](const QByteArray &body) { return QList<ScriptedResponse>{ScriptedResponse::text(200, body)}; };
    const auto packet = [this](const QList<QJsonObject> &releases) { return mKey.packet(List(releases)); };
    const QString noData = "No update data was available.";
    const QString marker = "The update packet signature marker was incorrect.";
    const QString signature = "The RSA signature of the update packet cannot be verified.";
    const QString badData = "The update data cannot be read.";
    // The default of AllowedInteraction. Rows further down clear bit 8 or bit 128 from it.
    const quint32 all = 0xFFFF;
    const QStringList none;

    // A 404 means that there is no update, and its body does not count: the signed, newer release
    // inside is not offered and no question is asked.
    QTest::newRow("404 with a body") << QList<ScriptedResponse>{ScriptedResponse::text(404, packet({Release("2.1")}))}
                                     << QList<bool>() << all << none << qint64(0) << 0 << none << 1 << none;
    QTest::newRow("empty list") << ok(mKey.packet("[]")) << QList<bool>() << all << none << qint64(0) << 0 << none
                                << 1 << none;
    // In contrast to the signed empty list above, an empty body is an error and leads to the
    // question.
    QTest::newRow("empty 200") << ok("") << QList<bool>() << all << none << qint64(0) << -1 << QStringList{noData}
                               << 1 << none;
    // For statuses other than 404 the body is examined like any packet, so an error page fails at
    // the marker and not because of its status.
    for (const int status : {400, 407, 418, 500}) {
        QTest::newRow(qPrintable(QStringLiteral("HTML error page %1").arg(status)))
            << QList<ScriptedResponse>{ScriptedResponse::text(status, "<html><body>Server error</body></html>")}
            << QList<bool>() << all << none << qint64(0) << -1 << QStringList{marker} << 1 << none;
    }
    // Nothing listens there, so the server counts no request, while the user gets the same
    // explanation as for an empty answer.
    QTest::newRow("refused port") << QList<ScriptedResponse>() << QList<bool>() << all << none << qint64(0) << -1
                                  << QStringList{noData} << 0 << none;
    ScriptedResponse stall = ScriptedResponse::text(200, packet({Release("2.1")}));
    stall.stall = true;
    QTest::newRow("stall longer than the time-out") << QList<ScriptedResponse>{stall} << QList<bool>() << all << none
                                                    << qint64(0) << -1 << QStringList{noData} << 1 << none;
    ScriptedResponse drip;
    const QByteArray dripped = packet({Release("2.1")});
    // Cuts the packet into at most 40 pieces. With 1000 bytes, for example, a piece has 1000 / 40
    // + 1 = 26 bytes, which makes 39 pieces. Adding 1 also keeps the step from being 0 for a short
    // packet.
    for (qsizetype i = 0; i < dripped.size(); i += dripped.size() / 40 + 1)
        drip.chunks.append(dripped.mid(i, dripped.size() / 40 + 1));
    drip.chunkDelayMs = 50; // 2 s: longer than the time-out altogether, never more than 0.05 s without data
    QTest::newRow("slow drip") << QList<ScriptedResponse>{drip} << QList<bool>() << all << none << qint64(0) << 2
                               << none << 1 << QStringList{"2.1"};
    QByteArray changed = packet({Release("2.1")});
    // The third byte from the end is the line break before the closing bracket. Putting a blank
    // there leaves the JSON just as readable, so only the signature can give the change away.
    changed[changed.size() - 3] = changed[changed.size() - 3] == ' ' ? '\t' : ' ';
    QTest::newRow("changed payload byte") << ok(changed) << QList<bool>() << all << none << qint64(0) << -1
                                          << QStringList{signature} << 1 << none;
    // The packet is well formed and correctly signed, but by a key that the checker does not have.
    QTest::newRow("wrong key") << ok(mOtherKey.packet(List({Release("2.1")}))) << QList<bool>() << all << none
                               << qint64(0) << -1 << QStringList{signature} << 1 << none;
    // Without a line break all of it is header and the payload is empty, so a signature made over
    // the list does not match.
    QTest::newRow("no line break") << ok("OVRA " + mKey.sign(List({Release("2.1")})).toHex().toUpper()) << QList<bool>() << all << none
                                   << qint64(0) << -1 << QStringList{signature} << 1 << none;
    // Position 5 lies just behind "OVRA ", so the first two digits of the signature are replaced.
    // Text that is not hex is reported in the same way as a signature that does not match.
    QTest::newRow("bad hex in the signature") << ok(packet({Release("2.1")}).replace(5, 2, "G0")) << QList<bool>()
                                              << all << none << qint64(0) << -1 << QStringList{signature} << 1 << none;
    // Has CR LF inside the payload as well. If the line ends were normalised before the signature
    // is tested, this packet would be refused.
    const QByteArray crlfList = "[\r\n" + QJsonDocument(Release("2.1")).toJson(QJsonDocument::Compact) + "\r\n]\r\n";
    QTest::newRow("CR LF framing, CR LF in the payload") << ok(mKey.packet(crlfList, "\r\n")) << QList<bool>() << all
                                                         << none << qint64(0) << 2 << none << 1 << QStringList{"2.1"};
    QTest::newRow("lower-case marker") << ok(packet({Release("2.1")}).replace(0, 5, "ovra ")) << QList<bool>() << all
                                       << none << qint64(0) << -1 << QStringList{marker} << 1 << none;
    // Removes the blank after "OVRA". The marker is all five characters, and the rows around this
    // one show that case and position count too.
    QTest::newRow("marker without the blank") << ok(packet({Release("2.1")}).remove(4, 1)) << QList<bool>() << all
                                              << none << qint64(0) << -1 << QStringList{marker} << 1 << none;
    QTest::newRow("blank before the marker") << ok(" " + packet({Release("2.1")})) << QList<bool>() << all << none
                                             << qint64(0) << -1 << QStringList{marker} << 1 << none;
    // One bad version discards the whole list, so the two good releases beside it are not offered
    // either.
    QTest::newRow("bad version among good entries")
        << ok(packet({Release("2.1"), Release("2.x"), Release("2.2")})) << QList<bool>() << all << none << qint64(0)
        << -1 << QStringList{badData} << 1 << none;
    QTest::newRow("entry that is no object") << ok(mKey.packet("[\"2.1\"]")) << QList<bool>() << all << none
                                             << qint64(0) << -1 << QStringList{badData} << 1 << none;
    // The signature is correct, so the check gets as far as reading the data and fails there with
    // a different explanation.
    QTest::newRow("payload that is no JSON") << ok(mKey.packet("[{")) << QList<bool>() << all << none << qint64(0)
                                             << -1 << QStringList{badData} << 1 << none;
    QTest::newRow("ignored release") << ok(packet({Release("2.1")})) << QList<bool>() << all << QStringList{"2.1"}
                                     << qint64(0) << 1 << none << 1 << none;
    // The minimum 2.0.5 lies above the running 2.0, which makes the release required. It is
    // offered even though the user chose to ignore it.
    QTest::newRow("ignored release that is required")
        << ok(packet({Release("2.1", "2.0.5")})) << QList<bool>() << all << QStringList{"2.1"} << qint64(0) << 3
        << none << 1 << QStringList{"2.1"};
    // A single required release raises the result for the whole list, and the window still
    // receives both in the order of the list.
    QTest::newRow("two newer, one required") << ok(packet({Release("2.2", "2.1"), Release("2.1")})) << QList<bool>()
                                             << all << none << qint64(0) << 3 << none << 1
                                             << QStringList{"2.2", "2.1"};
    QTest::newRow("same version not offered") << ok(packet({Release("2.0")})) << QList<bool>() << all << none
                                              << qint64(0) << 0 << none << 1 << none;
    // The release is newer, but its binary is for the Mac, so on Linux it does not count.
    QTest::newRow("another platform only") << ok(packet({Release("2.1", "", "MacBinary")})) << QList<bool>() << all
                                           << none << qint64(0) << 0 << none << 1 << none;
    QTest::newRow("all stages offered by default") << ok(packet({Release("2.1d1"), Release("2.1a2"), Release("2.1b3")}))
                                                   << QList<bool>() << all << none << qint64(0) << 2 << none << 1
                                                   << QStringList{"2.1d1", "2.1a2", "2.1b3"};
    // The beta has stage code 2, which is below the allowed 3, so only the final 2.2 remains.
    QTest::newRow("final stage only") << ok(packet({Release("2.1b3"), Release("2.2")})) << QList<bool>() << all << none
                                      << qint64(3) << 2 << none << 1 << QStringList{"2.2"};
    // The second failure is asked about again, so there are two questions for two requests.
    QTest::newRow("Try Again, then Later") << QList<ScriptedResponse>{ScriptedResponse::text(200, ""),
                                                                      ScriptedResponse::text(200, "")}
                                           << QList<bool>{true, false} << all << none << qint64(0) << -1
                                           << QStringList{noData, noData} << 2 << none;
    QTest::newRow("Try Again, then an update")
        << QList<ScriptedResponse>{ScriptedResponse::text(200, "<html/>"),
                                   ScriptedResponse::text(200, packet({Release("2.1")}))}
        << QList<bool>{true} << all << none << qint64(0) << 2 << QStringList{marker} << 2 << QStringList{"2.1"};
    // "Try Again" is scripted but never used: with bit 8 cleared there is no question, and so no
    // second request.
    QTest::newRow("no error question without bit 8") << ok("") << QList<bool>{true} << (all & ~8u) << none
                                                     << qint64(0) << -1 << none << 1 << none;
    // The result still says that an update is required. Only the window is held back.
    QTest::newRow("no window without bit 128") << ok(packet({Release("2.1", "2.0.1")})) << QList<bool>()
                                               << (all & ~128u) << none << qint64(0) << 3 << none << 1 << none;
    QTest::newRow("no interaction at all") << ok(mKey.packet("[{")) << QList<bool>{true} << 0u << none << qint64(0)
                                           << -1 << none << 1 << none;
}

void tst_UpdateChecker::execute()
{
    QFETCH(QList<ScriptedResponse>, responses);
    QFETCH(QList<bool>, tryAgain);
    QFETCH(QStringList, ignored);
    QFETCH(QStringList, explanations);
    QFETCH(QStringList, offered);

    auto checker = makeChecker();
    // Replaces the address with a port that nothing listens on, since a server without scripted
    // answers would still accept the connection.
    if (responses.isEmpty())
        checker->UpdateURL = QStringLiteral("http://127.0.0.1:%1/x").arg(ScriptedHttpServer::unusedPort());
    // Answers are handed out in this order, one for each attempt.
    for (const ScriptedResponse &response : responses)
        mServer->enqueue(response);
    mDialogs.tryAgain = tryAgain;
    QFETCH(quint32, interaction);
    checker->AllowedInteraction = interaction;
    QFETCH(qint64, allowedStage);
    checker->AllowedStage = allowedStage;
    for (const QString &version : ignored)
        checker->IgnoreVersion(version);

    // The interaction, stage and ignored versions must all be set by now, because the whole check
    // runs within this call.
    checker->Execute();

    QTEST(int(checker->Result()), "result");
    QTEST(mServer->requestCount(), "requests");
    QStringList asked;
    for (const FakeDialogs::Question &question : mDialogs.asked) {
        asked.append(question.explanation);
        QCOMPARE(question.message, QStringLiteral("An error has occurred. Would you like to try again now or later?"));
        QCOMPARE(question.action, QStringLiteral("Try Again"));
        QCOMPARE(question.cancel, QStringLiteral("Later"));
    }
    QCOMPARE(asked, explanations);
    QCOMPARE(mWindows.versions, offered);
    QCOMPARE(mWindows.chosen, offered.isEmpty() ? 0 : 1);
    // The window must receive this very checker, since it may go on to change and hold it.
    if (!offered.isEmpty())
        QCOMPARE(mWindows.checker, checker);
    // Without permission to follow redirects there is no HEAD request, and each new attempt asks
    // for the same address again.
    for (const ScriptedRequest &request : mServer->requests()) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/tolvaro/UpdateInformation.html"));
    }
    QVERIFY(!checker->DryRun());
}

// The guards come before any network traffic. The rows distinguish an open window (-100) from a
// place that cannot be updated (-50).
void tst_UpdateChecker::guardsMakeNoRequest_data()
{
    QTest::addColumn<int>("guard"); // 0 window open, 1 no bundle, 2 holder read-only, 3 bundle read-only
    QTest::addColumn<int>("result");
    // The blank URL would raise an exception if it were looked at, so the result -100 shows that
    // the window is tested first.
    QTest::newRow("update window open, blank URL") << 0 << -100;
    QTest::newRow("no bundle") << 1 << -50;
    QTest::newRow("folder over the bundle not writeable") << 2 << -50;
    QTest::newRow("bundle not writeable throughout") << 3 << -50;
}

void tst_UpdateChecker::guardsMakeNoRequest()
{
    QFETCH(int, guard);
    auto checker = makeChecker();
    // An answer is ready, so a request that slips past the guards is served and counted.
    mServer->enqueue(ScriptedResponse::text(200, ""));
    QString holderTested, treeTested;
    // Both replacements note the folder they are asked about, so the test can check the arguments
    // as well as the result.
    checker->FolderIsWriteable = [&](const QString &folder) {
        holderTested = folder;
        return guard != 2;
    };
    checker->TreeIsWriteable = [&](const QString &bundle) {
        treeTested = bundle;
        return guard != 3;
    };
    if (guard == 0) {
        mWindows.open = true;
        checker->UpdateURL = "   ";
    }
    if (guard == 1)
        checker->LocateBundle = [] { return QString(); };

    checker->Execute();
    QTEST(int(checker->Result()), "result");
    QCOMPARE(mServer->requestCount(), 0);
    QCOMPARE(mDialogs.asked.size(), 0);
    if (guard == 2) {
        // The folder tested is the one that contains the bundle, because replacing the bundle as a
        // whole means writing there.
        QCOMPARE(holderTested, mFolder->filePath("Apps"));
        QVERIFY2(treeTested.isEmpty(), "the tree is tested only when the folder over it is writeable");
    }
    if (guard == 3)
        QCOMPARE(treeTested, mFolder->filePath("Apps/Tolvaro2.app"));
}

// Here the window is closed and the folders are writeable, so the check gets as far as the
// address. A missing address is raised to the caller, not put to the user as a question.
void tst_UpdateChecker::blankURLRaisesAfterTheGuards()
{
    auto checker = makeChecker();
    // Blanks and tabs alone count as no address.
    checker->UpdateURL = " \t ";
    try {
        checker->Execute();
        QFAIL("no exception");
    } catch (const OvraException &e) {
        QCOMPARE(e.Message(), QStringLiteral("The update URL is missing."));
        QCOMPARE(e.Stack().last(), QStringLiteral("Ovra.UpdateChecker.Execute"));
    }
    // The exception leaves the result at its starting value, so the attempt does not look like a
    // finished check.
    QCOMPARE(int(checker->Result()), int(UpdateChecker::NotYetChecked));
    QCOMPARE(mServer->requestCount(), 0);
}

void tst_UpdateChecker::windowOpenedDuringTheQuestion()
{
    auto checker = makeChecker();
    mServer->enqueue(ScriptedResponse::text(200, ""));
    mServer->enqueue(ScriptedResponse::text(200, mKey.packet(List({Release("2.1")}))));
    mDialogs.tryAgain = {true};
    // Opens the window while the first failure is being asked about, which is after the guard at
    // the start has passed.
    mDialogs.whileAsking = [this] { mWindows.open = true; };
    checker->Execute();
    // The second request still goes out and brings a good update. The window is tested again
    // before the update is offered, so nothing is shown and the result is -100.
    QCOMPARE(mServer->requestCount(), 2);
    QCOMPARE(mWindows.chosen, 0);
    QCOMPARE(int(checker->Result()), int(UpdateChecker::UpdateWindowAlreadyOpen));
}

void tst_UpdateChecker::redirectionWhenAllowed()
{
    auto checker = makeChecker();
    checker->AllowRedirection = true;
    const QByteArray moved = mServer->url("/moved/UpdateInformation.html").toUtf8();
    mServer->setHandler([&](const ScriptedRequest &request) {
        if (request.target == "/tolvaro/UpdateInformation.html")
            return ScriptedResponse::redirect(moved);
        // Answers the HEAD request at the new address too, and its status 200 is what ends the
        // chain.
        return ScriptedResponse::text(200, mKey.packet("[]"));
    });
    checker->Execute();
    QCOMPARE(int(checker->Result()), 0);
    // HEAD to the old address, HEAD to the new one, then a single GET. The list is asked for only
    // where the chain ends.
    QCOMPARE(mServer->requestCount(), 3);
    QCOMPARE(mServer->requests().at(0).method, QByteArray("HEAD"));
    QCOMPARE(mServer->requests().at(1).method, QByteArray("HEAD"));
    QCOMPARE(mServer->requests().at(2).method, QByteArray("GET"));
    QCOMPARE(mServer->requests().at(2).target, QByteArray("/moved/UpdateInformation.html"));
}

void tst_UpdateChecker::overallDeadline_data()
{
    QTest::addColumn<bool>("redirects");   // the answer comes after a chain of header requests
    QTest::addColumn<QList<bool>>("tryAgain");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("offered");

    QTest::newRow("trickling answer") << false << QList<bool>() << -1 << QStringList();
    QTest::newRow("redirect chain and answer together") << true << QList<bool>() << -1 << QStringList();
    // Had the second attempt shared the first one's deadline, no time would be left for it and the
    // result would be -1.
    QTest::newRow("Try Again has a deadline of its own") << false << QList<bool>{true} << 2 << QStringList{"2.1"};
}

void tst_UpdateChecker::overallDeadline()
{
    QFETCH(bool, redirects);
    QFETCH(QList<bool>, tryAgain);
    QFETCH(QStringList, offered);
    const qint64 deadline = 2000;
    // Each piece comes well within the three-second wait for data, the whole well after the deadline.
    // The chain of two header requests (1 s) and the slow answer (1.5 s) each end before it, together
    // only after it.
    const QByteArray packet = mKey.packet(List({Release("2.1")}));
    ScriptedResponse drip;
    // Forty single bytes at 100 ms take 4 s, twice the deadline, while no pause comes near the 3 s
    // wait for data.
    for (const char byte : packet.left(40))
        drip.chunks.append(QByteArray(1, byte));
    drip.chunks.append(packet.mid(40));
    drip.chunkDelayMs = 100;
    ScriptedResponse slow = ScriptedResponse::text(200, packet);
    // With two header answers of 0.5 s before it, this one would be complete after 2.5 s. Separate
    // limits for the chain and the answer would both be kept, so only a common deadline ends it.
    slow.headDelayMs = 1500;
    int gets = 0;
    mServer->setHandler([&](const ScriptedRequest &request) {
        if (request.method == "HEAD") {
            ScriptedResponse hop = request.target == "/final" ? ScriptedResponse::text(200, "")
                                                              : ScriptedResponse::redirect(mServer->url("/final").toUtf8());
            hop.headDelayMs = 500;
            return hop;
        }
        // Counts only GET requests, since HEAD returned earlier. From the second one on the packet
        // comes at once, so a retry succeeds if it is given time of its own.
        if (++gets > 1)
            return ScriptedResponse::text(200, packet);
        return redirects ? slow : drip;
    });
    auto checker = makeChecker();
    checker->RequestTimeout = 3;
    checker->FetchDeadlineMs = deadline;
    checker->AllowRedirection = redirects;
    mDialogs.tryAgain = tryAgain;

    QElapsedTimer clock;
    clock.start();
    QList<qint64> askedAt;
    // The question comes directly after the failed fetch, so its time shows when the fetch gave
    // up. Timing the whole of Execute() would include the retry.
    mDialogs.whileAsking = [&] { askedAt.append(clock.elapsed()); };
    checker->Execute();

    QTEST(int(checker->Result()), "result");
    QCOMPARE(mDialogs.asked.size(), 1);
    QCOMPARE(mDialogs.asked.at(0).explanation, QStringLiteral("No update data was available."));
    // Before the deadline the failure would have another cause. The wide upper margin is for slow
    // machines.
    QVERIFY2(askedAt.at(0) >= deadline && askedAt.at(0) < deadline + 5000, qPrintable(QString::number(askedAt.at(0))));
    QCOMPARE(mWindows.versions, offered);
    // One GET for the first attempt and one more for each "Try Again".
    QCOMPARE(gets, 1 + tryAgain.size());
}

// Uses Create() directly, because makeChecker() overwrites several of the values tested here.
void tst_UpdateChecker::defaults()
{
    const auto checker = UpdateChecker::Create(mFolder->filePath("prefs"));
    QCOMPARE(checker->AllowedInteraction, 0xFFFFu);
    QCOMPARE(checker->AllowedStage, 0);
    QVERIFY(!checker->AllowRedirection);
    QVERIFY(checker->DefaultImage.isNull());
    QVERIFY(checker->DefaultUseTransparency);
    QVERIFY(checker->HonorIgnored);
    QVERIFY(checker->QuitOnCancelIfRequired);
    QVERIFY(checker->ServerPublicRSAKey.isEmpty());
    QVERIFY(checker->UpdateURL.isEmpty());
    // The wait for data is given in seconds, while the deadline in the next line is in
    // milliseconds.
    QCOMPARE(checker->RequestTimeout, 5);
    QCOMPARE(checker->FetchDeadlineMs, 30000);
    // The number behind NotYetChecked, which Result() gives until a check has ended.
    QCOMPARE(int(checker->Result()), -9999);
    QVERIFY(!checker->DryRun());
    QVERIFY(UpdateChecker::OSIsSupported());
    QCOMPARE(checker->PrefFile(), QDir(mFolder->filePath("prefs")).filePath("Ovra_Preferences"));
}

// A flag may combine several bits, and all of them must be allowed. Zero is a case of its own: it
// is allowed only when no interaction is allowed at all.
void tst_UpdateChecker::isAllowed_data()
{
    QTest::addColumn<quint32>("allowed");
    QTest::addColumn<qint64>("flag");
    QTest::addColumn<bool>("expected");
    QTest::newRow("0 with all bits") << 0xFFFFu << qint64(0) << false;
    QTest::newRow("0 with none") << 0u << qint64(0) << true;
    QTest::newRow("error dialog") << 0xFFFFu << qint64(8) << true;
    QTest::newRow("update window") << 0xFFFFu << qint64(128) << true;
    // 136 is 8 + 128. Only 8 is set, and part of the flag is not enough.
    QTest::newRow("both, one missing") << 8u << qint64(136) << false;
    // Bit 40 cannot be set in a mask of 32 bits, so even a full mask does not allow it.
    QTest::newRow("bit above 32") << 0xFFFFFFFFu << (qint64(1) << 40) << false;
}

void tst_UpdateChecker::isAllowed()
{
    auto checker = makeChecker();
    QFETCH(quint32, allowed);
    QFETCH(qint64, flag);
    checker->AllowedInteraction = allowed;
    QTEST(checker->IsAllowed(flag), "expected");
}

void tst_UpdateChecker::ignoreListAndPreferences()
{
    {
        // The inner block ends the life of this checker, which writes the file that the next one
        // reads.
        auto checker = makeChecker();
        checker->IgnoreVersion("2.1");
        // Of the five calls two take effect: the empty text is dropped and repetitions are not
        // added again.
        checker->IgnoreVersion("");
        checker->IgnoreVersion("2.1");
        checker->IgnoreVersion("2.2b1");
        checker->IgnoreVersion("2.2B1"); // the same under the program's text equality
        QCOMPARE(checker->IgnoredVersions(), QStringList({"2.1", "2.2b1"}));
        QVERIFY2(!QFile::exists(checker->PrefFile()), "nothing is written before the checker goes");
    }
    // A second checker on the same folder, which finds the list through the file alone.
    auto checker = makeChecker();
    QCOMPARE(checker->IgnoredVersions(), QStringList({"2.1", "2.2b1"}));
    checker->ResetIgnored();
    QVERIFY(checker->IgnoredVersions().isEmpty());
    const QString file = checker->PrefFile();
    // The file path was fetched beforehand, because the checker must be gone before the written
    // file can be read.
    checker.reset();
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // An emptied list is written as an empty array. If nothing were written, the old entries would
    // come back at the next start.
    QCOMPARE(QJsonDocument::fromJson(written.readAll()).object(),
             QJsonObject({{"IgnoreVersionsPref", QJsonArray()}}));
}

// The preferences can be neither read nor written here, and the check must still run to its normal
// end.
void tst_UpdateChecker::folderInPlaceOfThePreferences()
{
    const QString inPlace = QDir(mFolder->filePath("prefs")).filePath("Ovra_Preferences");
    // Creates a folder under the very name that the preferences file would have.
    QVERIFY(QDir().mkpath(inPlace));
    TestFiles::Write(inPlace + "/inside", "kept");
    auto checker = makeChecker();
    mServer->enqueue(ScriptedResponse::text(200, mKey.packet("[]")));
    checker->Execute();
    QCOMPARE(mServer->requestCount(), 1);
    QCOMPARE(int(checker->Result()), int(UpdateChecker::NoUpdateAvailable));
    // Saving is attempted here. It must neither raise an exception nor clear the folder out of its
    // way, as the file inside shows.
    checker.reset();
    QVERIFY(QFileInfo(inPlace).isDir());
    QCOMPARE(TestFiles::Read(inPlace + "/inside"), QByteArray("kept"));
}

void tst_UpdateChecker::windowKeepsTheChecker()
{
    auto checker = makeChecker();
    mServer->enqueue(ScriptedResponse::text(200, mKey.packet(List({Release("2.1")}))));
    checker->Execute();
    QCOMPARE(mWindows.chosen, 1);
    const QString file = checker->PrefFile();
    // Gives up the test's own reference. The one held by the fake window keeps the checker alive.
    checker.reset();
    QVERIFY2(!QFile::exists(file), "the window still holds the checker");
    // A choice made after Execute() has returned is still saved, because writing waits for the
    // last reference.
    mWindows.checker->IgnoreVersion("2.1");
    mWindows.checker.reset();
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(written.readAll()).object().value("IgnoreVersionsPref").toArray(),
             QJsonArray({"2.1"}));
}

// TestUpdate() takes the list as plain text, with neither server nor signature, and passes it
// through the same selection, questions and window as a fetched one.
void tst_UpdateChecker::testUpdate()
{
    auto checker = makeChecker();
    checker->IgnoreVersion("1.0");
    // 1.0 is on the ignore list and drops out. 0.5 and 2.0 would not be newer than the running
    // 2.0, and the minimum 0.1 would not make 0.5 required, but in a dry run both are offered and
    // the result is 3.
    checker->TestUpdate(QString::fromUtf8(List({Release("1.0"), Release("0.5", "0.1"), Release("2.0")})));
    QVERIFY(checker->DryRun());
    // In a dry run every version is newer and any minimum makes a release required.
    QCOMPARE(int(checker->Result()), 3);
    QCOMPARE(mWindows.versions, QStringList({"0.5", "2.0"}));
    QCOMPARE(mServer->requestCount(), 0);

    mDialogs.tryAgain = {true};
    checker->TestUpdate("not json");
    // "Try Again" reads the same text once more and fails again. The answers are then used up, so
    // the second question ends it.
    QCOMPARE(mDialogs.asked.size(), 2);
    QCOMPARE(int(checker->Result()), -1);

    // The guard for an open window holds for a dry run too.
    mWindows.open = true;
    checker->TestUpdate("[]");
    QCOMPARE(int(checker->Result()), -100);

    mWindows.open = false;
    mServer->enqueue(ScriptedResponse::text(404, ""));
    // A real check leaves dry-run mode even if it finds nothing. Otherwise the version comparison
    // would stay switched off.
    checker->Execute();
    QVERIFY(!checker->DryRun());
}

// The header ends at the first line break, which may be LF, CR or CR LF. What follows is the
// payload and must stay untouched, because the signature covers its exact bytes.
void tst_UpdateChecker::separatePacket_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("payload");
    // Without a break everything is header and the payload is empty.
    QTest::newRow("no line break") << QByteArray("OVRA AB") << QByteArray("OVRA AB") << QByteArray();
    QTest::newRow("LF") << QByteArray("H\n[1]\n") << QByteArray("H") << QByteArray("[1]\n");
    QTest::newRow("CR") << QByteArray("H\r[1]") << QByteArray("H") << QByteArray("[1]");
    // Only the first CR LF is used up. The second belongs to the payload.
    QTest::newRow("CR LF is one break") << QByteArray("H\r\n\r\n[1]") << QByteArray("H") << QByteArray("\r\n[1]");
    QTest::newRow("CR CR is two") << QByteArray("H\r\r[1]") << QByteArray("H") << QByteArray("\r[1]");
    QTest::newRow("LF CR is two") << QByteArray("H\n\r[1]") << QByteArray("H") << QByteArray("\r[1]");
    // Passing through a text type would replace these bytes, and the signature could no longer
    // match.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("H\xff\n\xfe") << QByteArray("H\xff") << QByteArray("\xfe");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
}

void tst_UpdateChecker::separatePacket()
{
    QFETCH(QByteArray, packet);
    // The old contents show that both outputs are overwritten, even where the result is empty.
    QByteArray header = "stale";
    QByteArray payload = "stale";
    UpdateChecker::SeparatePacket(packet, header, payload);
    QTEST(header, "header");
    QTEST(payload, "payload");
}

// QByteArray::fromHex() skips characters that are not hex digits. The strict function refuses the
// whole text instead, so each of these bad inputs has to give no value.
void tst_UpdateChecker::strictHex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    // The length is stated because the first byte is zero and would otherwise end the string.
    QTest::newRow("upper and lower case") << QByteArray("00aBfF") << true << QByteArray("\x00\xab\xff", 3);
    // Valid, with zero bytes as the result, which is different from having no value.
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("odd length") << QByteArray("ABC") << false << QByteArray();
    QTest::newRow("blank inside") << QByteArray("AB CD") << false << QByteArray();
    QTest::newRow("letter beyond F") << QByteArray("0G") << false << QByteArray();
    QTest::newRow("trailing CR") << QByteArray("AB\r") << false << QByteArray();
}

void tst_UpdateChecker::strictHex()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const std::optional<QByteArray> bytes = Ovra::DecodeHexStrict(text);
    QCOMPARE(bytes.has_value(), valid);
    // Rows that are not valid have no bytes to compare, so their last column is left unused.
    if (valid)
        QTEST(*bytes, "bytes");
}

// Runs the real publishing script and checks its packet with the program's own functions, so the
// two sides cannot drift apart in format, key encoding or signature.
void tst_UpdateChecker::publisherTool()
{
    QTemporaryDir folder;
    // The publisher's key as a PEM file, in the PKCS #8 form that openssl genpkey writes.
    const QString key = TestFiles::Write(folder.filePath("private.pem"), mOtherKey.privateKeyPem());
    // The CR LF line ends must come through the script unchanged, or the comparison with the
    // payload fails.
    const QByteArray list = "[\r\n {\"Version\": \"2.1\"}\r\n]\r\n";
    QFile listFile(TestFiles::Write(folder.filePath("list.json"), list));

    const QString tool = QStringLiteral(TOLVARO_SOURCE_DIR "/scripts/publish-update");
    QProcess publisher;
    // In this form the script prints the public key belonging to the PEM file, as the same hex
    // text that ServerPublicRSAKey takes.
    publisher.start("/bin/bash", {tool, "--public-key", key});
    QVERIFY(publisher.waitForFinished(30000));
    QCOMPARE(publisher.exitCode(), 0);
    const QString publicKey = QString::fromLatin1(publisher.readAllStandardOutput()).trimmed();
    QCOMPARE(publicKey, mOtherKey.publicKeyHex());

    publisher.start("/bin/bash", {tool, key, listFile.fileName(), folder.filePath("packet")});
    QVERIFY(publisher.waitForFinished(30000));
    QCOMPARE(publisher.exitCode(), 0);
    QFile packetFile(folder.filePath("packet"));
    QVERIFY(packetFile.open(QIODevice::ReadOnly));
    QByteArray header, payload;
    UpdateChecker::SeparatePacket(packetFile.readAll(), header, payload);
    QVERIFY(header.startsWith("OVRA "));
    QCOMPARE(payload, list);
    // Skips the five characters of "OVRA ". The rest of the header must be pure hex, so a stray
    // blank or line end from the script would show here.
    const std::optional<QByteArray> signature = Ovra::DecodeHexStrict(header.mid(5));
    QVERIFY(signature);
    QVERIFY(Ovra::RSAVerifySignature(payload, *signature, publicKey));
    // The reverse tests: one added blank, another key and a key cut off after 100 characters. Each
    // must give false, and the damaged key must not raise an exception.
    QVERIFY(!Ovra::RSAVerifySignature(payload + " ", *signature, publicKey));
    QVERIFY(!Ovra::RSAVerifySignature(payload, *signature, mKey.publicKeyHex()));
    QVERIFY(!Ovra::RSAVerifySignature(payload, *signature, publicKey.left(100)));

    // A missing list is an error, not an empty packet.
    publisher.start("/bin/bash", {tool, key, folder.filePath("missing.json")});
    QVERIFY(publisher.waitForFinished(30000));
    QVERIFY(publisher.exitCode() != 0);
    QVERIFY(publisher.readAllStandardOutput().isEmpty());
}

void tst_UpdateChecker::ovraCheck()
{
    // The data folder lies in the test's own folder: nothing is written into the home folder, and
    // runs beside each other never share it.
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(mFolder->filePath("data")));
    // A failed QVERIFY leaves the function at once, so the variable is restored by a scope guard
    // and not by a last statement.
    const auto restoreDataHome = qScopeGuard([&] {
        if (oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldDataHome);
    });
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Makes sure that the changed variable has taken effect before anything is created or removed
    // under this path.
    QCOMPARE(data, mFolder->filePath("data"));
    const QString folder = QDir(data).filePath("Tolvaro2-check-test");
    // Starts without the folder, so finding it later proves that OvraCheck() created it.
    QDir(folder).removeRecursively();
    mServer->enqueue(ScriptedResponse::text(404, ""));
    qputenv("TOLVARO_UPDATE_URL", mServer->url("/staging.html").toUtf8());
    // The variable takes precedence over the address set at build time.
    QCOMPARE(Ovra::UpdateURLSetting(), mServer->url("/staging.html"));

    // The test program lies in no bundle: the check ends at the write guard, without a request.
    Ovra::OvraCheck("Tolvaro2-check-test");
    QVERIFY(QFileInfo(folder).isDir());
    // The file is there as soon as OvraCheck() returns, so its checker has already been released.
    QVERIFY(QFile::exists(QDir(folder).filePath("Ovra_Preferences")));
    QCOMPARE(mServer->requestCount(), 0);
    QCOMPARE(mDialogs.asked.size(), 0);
    QDir(folder).removeRecursively();

    // Without the variable, or with a blank one, the build's own address holds (empty by default).
    qputenv("TOLVARO_UPDATE_URL", "  ");
    QCOMPARE(Ovra::UpdateURLSetting(), QString::fromUtf8(BuildSettings::UpdateURL));
    qunsetenv("TOLVARO_UPDATE_URL");
    QCOMPARE(Ovra::UpdateURLSetting(), QString::fromUtf8(BuildSettings::UpdateURL));
    // The built-in key must be plain hex. An empty key passes as well, since empty text is valid
    // for the strict decoder.
    QVERIFY(Ovra::DecodeHexStrict(Ovra::ServerPublicKeySetting().toLatin1()));

    // A blank address means no check at all: no folder, no question, no exception.
    if (QString::fromUtf8(BuildSettings::UpdateURL).trimmed().isEmpty()) {
        Ovra::OvraCheck("Tolvaro2-check-test");
        // The folder was removed above, so its absence shows that this call stopped before setting
        // up a checker.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(mDialogs.asked.size(), 0);
    }
}

// Needs an event loop for sockets and timers but no display, since dialogs and windows are faked.
QTEST_GUILESS_MAIN(tst_UpdateChecker)
#include "tst_UpdateChecker.moc"
