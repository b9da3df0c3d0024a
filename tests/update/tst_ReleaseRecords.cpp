// Release and download records read from the update list.
#include "OvraException.h"
#include "RuntimeException.h"
#include "ScriptedHttpServer.h"
#include "UpdateInformation.h"

#include <QtTest>

namespace {

// Stops the whole program on malformed JSON, so a slip in a test's own text cannot pass for a
// finding about the records. A document that is an array comes back as an empty object, which is
// why badlyTypedValuesFailTheRecord() does its own parsing.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return doc.object();
}

// Answers every request from a script and records what it was asked.
struct FakeWeb
{
    // Handed out by Get() as it stands at that moment. A test may change it between two Image()
    // calls to script the next answer.
    QByteArray body;
    bool raise = false;
    // Counts the clients handed out, so it also counts fetches that fail later. The request texts
    // are kept in calls, in the order they were made.
    int clients = 0;
    QStringList calls;

    // The returned function holds a plain pointer to this object and is installed in static state,
    // so the FakeWeb must stay alive and in place for as long as a record may fetch. cleanup()
    // takes the function out again after each test.
    Ovra::WebClientFactory factory()
    {
        return [this]() -> std::unique_ptr<Ovra::WebClient> { ++clients; return std::make_unique<Client>(*this); };
    }

    struct Client final : Ovra::WebClient
    {
        // Keeps a reference and not a copy, so what a client records is still there for the test
        // after the client has been destroyed.
        explicit Client(FakeWeb &web) : web(web) {}
        QByteArray Get(const QString &url, qint64 timeout) override
        {
            // Recorded before the exception is thrown, so a failed request leaves its trace too.
            web.calls << QStringLiteral("GET %1 %2").arg(url).arg(timeout);
            if (web.raise)
                throw IOException(QStringLiteral("connection reset"));
            return web.body;
        }
        qint64 HTTPStatusCode() const override { return 200; }
        // The added "?resolved" shows in the later GET whether the resolved address was used or
        // the one the record started with.
        QString GetRedirectAddress(const QString &url, qint64 timeout, qint64 hops) override
        {
            web.calls << QStringLiteral("HEAD %1 %2 %3").arg(url).arg(timeout).arg(hops);
            return url + QStringLiteral("?resolved");
        }
        FakeWeb &web;
    };
};

// Encodes a real picture of 3 by 2 pixels. The uneven size lets the tests recognise it after
// decoding and would reveal swapped sides.
QByteArray pngBytes()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    // The QImage constructor leaves the pixels uninitialised, so they are filled before being
    // encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// QtTest runs the private slots in the order of their declaration and pairs a test with its rows
// through the "_data" suffix, so the two names must change together.
class TestReleaseRecords : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void minimalReleaseHasTheDefaults();
    void fieldsAreCopiedByExactName();
    void badlyTypedValuesFailTheRecord_data();
    void badlyTypedValuesFailTheRecord();
    void validity_data();
    void validity();
    void invalidReasonFollowsTheLastTest();
    void stageCode_data();
    void stageCode();
    void versionAsDouble();
    void platformBinaryFollowsThePlatform();
    void fileName_data();
    void fileName();
    void toJSON();
    void imageWithoutAddressMakesNoRequest();
    void imageIsFetchedOnceDecoded();
    void imageFailuresAreFetchedAgain();
    void imageComesThroughTheSocketByDefault();
    void imageGivesUpAtItsDeadline_data();
    void imageGivesUpAtItsDeadline();
};

// Runs after each test and each row, because the factory and the platform are static and would
// leak into the next one. An empty factory brings back the default client, and the fixed Linux
// platform makes results the same on every machine.
void TestReleaseRecords::cleanup()
{
    Ovra::UpdateInformation::setWebClientFactory({});
    Ovra::UpdateInformation::setRunningPlatform(Ovra::UpdateInformation::Platform::Linux);
}

// Runs before the first cleanup(), when the platform is still whatever the program started with.
// That does no harm here: with all three binaries absent, PlatformBinary() is null on each of
// them.
void TestReleaseRecords::minimalReleaseHasTheDefaults()
{
    Ovra::UpdateInformation release(parse(R"j({"AppName": "Tolvaro2", "Version": "2.1"})j"));
    QCOMPARE(release.AppName, QStringLiteral("Tolvaro2"));
    QCOMPARE(release.Version, QStringLiteral("2.1"));
    QVERIFY(release.UseTransparency);
    QVERIFY(!release.RequiresPayment);
    QCOMPARE(release.ImageDeadlineMs, 15000);
    QVERIFY(!release.MacBinary && !release.WindowsBinary && !release.LinuxBinary);
    QVERIFY(!release.PlatformBinary());
    QVERIFY(release.IsValid());

    // A record made without JSON must start from the same defaults, since other tests build one
    // this way and then set single fields.
    const Ovra::UpdateInformation empty;
    QVERIFY(empty.UseTransparency);
    QVERIFY(empty.Version.isEmpty());
}

void TestReleaseRecords::fieldsAreCopiedByExactName()
{
    // Mixes real keys with near misses. "appname" differs in case only, "PlatformBinary",
    // "StageCode" and "VersionAsDouble" are names of methods, and "Unknown" matches nothing. All
    // of them must be passed over without spoiling the fields beside them.
    Ovra::UpdateInformation release(parse(R"j({
        "AppName": "T", "Version": "1.2", "MinimumRequiredVersion": "1.0", "ReleaseNotes": "<b>new</b>",
        "ImageURL": "http://x/p.png", "UseTransparency": false, "RequiresPayment": true,
        "appname": "wrong case", "Image": "ignored", "PlatformBinary": 5, "StageCode": 1, "VersionAsDouble": 2,
        "Unknown": {"nested": true},
        "WindowsBinary": {"URL": "u", "Hash": "h", "ExecutableName": "run.exe", "IsExecutableNameRequired": false,
                          "Extra": 1},
        "LinuxBinary": {"URL": 7, "Hash": true, "ExecutableName": ["not", "copied"]}
    })j"));
    QCOMPARE(release.AppName, QStringLiteral("T"));
    QCOMPARE(release.MinimumRequiredVersion, QStringLiteral("1.0"));
    QCOMPARE(release.ReleaseNotes, QStringLiteral("<b>new</b>"));
    QCOMPARE(release.ImageURL, QStringLiteral("http://x/p.png"));
    QVERIFY(!release.UseTransparency);
    QVERIFY(release.RequiresPayment);
    QVERIFY(!release.MacBinary);
    // Both objects are created because their keys are present, even though the values inside the
    // Linux one have the wrong types.
    QVERIFY(release.WindowsBinary && release.LinuxBinary);
    QCOMPARE(release.WindowsBinary->ExecutableName, QStringLiteral("run.exe"));
    QVERIFY(release.WindowsBinary->IsExecutableNameRequired() == false); // the key overrides the constructor
    // The Linux object has no such key, so the value given at construction stands.
    QVERIFY(release.LinuxBinary->IsExecutableNameRequired());
    // Other scalar kinds are converted; nested values are passed over.
    QCOMPARE(release.LinuxBinary->URL, QStringLiteral("7"));
    QCOMPARE(release.LinuxBinary->Hash, QStringLiteral("true"));
    QVERIFY(release.LinuxBinary->ExecutableName.isEmpty());

    // Conversion towards bool and text: "FALSE" is read without regard to case, the number 1
    // becomes true, and null leaves a text empty without failing the record.
    Ovra::UpdateInformation converted(parse(R"j({"UseTransparency": "FALSE", "RequiresPayment": 1, "AppName": null})j"));
    QVERIFY(!converted.UseTransparency);
    QVERIFY(converted.RequiresPayment);
    QVERIFY(converted.AppName.isEmpty());
}

// Where a nested object is expected there is no conversion, unlike for the scalar fields. JSON
// null leads to NilObjectException, and any other wrong kind listed here to IllegalCastException.
void TestReleaseRecords::badlyTypedValuesFailTheRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("nilObject"); // else an illegal cast

    QTest::newRow("MacBinary a string") << QByteArray(R"j({"MacBinary": "x"})j") << false;
    QTest::newRow("MacBinary a number") << QByteArray(R"j({"MacBinary": 1})j") << false;
    QTest::newRow("MacBinary null") << QByteArray(R"j({"MacBinary": null})j") << true;
    QTest::newRow("MacBinary an array") << QByteArray(R"j({"MacBinary": []})j") << false;
    QTest::newRow("WindowsBinary a boolean") << QByteArray(R"j({"WindowsBinary": true})j") << false;
    QTest::newRow("LinuxBinary null") << QByteArray(R"j({"LinuxBinary": null})j") << true;
    // "mImage" is no ordinary unknown key: a text under that name fails the record, where
    // "Unknown" in the test above was passed over.
    QTest::newRow("the private picture") << QByteArray(R"j({"mImage": "data"})j") << false;
    // The rows written as arrays test the list entry itself, not a field within it.
    QTest::newRow("list entry is a string") << QByteArray(R"j(["release"])j") << false;
    QTest::newRow("list entry is null") << QByteArray("[null]") << true;
}

void TestReleaseRecords::badlyTypedValuesFailTheRecord()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, nilObject);
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // For an array the first entry is handed over, so "[null]" gives the constructor a null value.
    // For the other rows the whole object goes in.
    const QJsonValue value = doc.isArray() ? doc.array().first() : QJsonValue(doc.object());
    if (nilObject)
        QVERIFY_THROWS_EXCEPTION(NilObjectException, Ovra::UpdateInformation{value});
    else
        QVERIFY_THROWS_EXCEPTION(IllegalCastException, Ovra::UpdateInformation{value});
}

// Besides the accepted forms, the rows fix the order of the tests: version, then name, then the
// binaries. Within a binary the hash comes before the URL. Since one reason is reported, a
// different order would change the text for records with several faults.
void TestReleaseRecords::validity_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason"); // "" for a valid record

    const QString versionReason = QStringLiteral(
        "Version must be in one of these forms: 1, 1.2, 1.2.3, 1.2d4, 1.2a4, 1.2b4, 1.2.4b4, 1.3.4 (232), etc.");
    QTest::newRow("valid") << QByteArray(R"j({"AppName": "T", "Version": "1.2.3"})j") << "";
    QTest::newRow("build number form") << QByteArray(R"j({"AppName": "T", "Version": "1.3.4 (232)"})j") << "";
    QTest::newRow("upper-case stage letter") << QByteArray(R"j({"AppName": "T", "Version": "1.2D4"})j") << "";
    QTest::newRow("leading blank") << QByteArray(R"j({"AppName": "T", "Version": " 1.2"})j") << versionReason;
    QTest::newRow("four numbers") << QByteArray(R"j({"AppName": "T", "Version": "1.2.3.4"})j") << versionReason;
    QTest::newRow("blank before stage") << QByteArray(R"j({"AppName": "T", "Version": "1.2 b4"})j") << versionReason;
    // The \n is a JSON escape, so the version really ends in a line feed. A pattern closed with a
    // plain "$" would accept it, because that also matches before a final line feed.
    QTest::newRow("trailing line end") << QByteArray(R"j({"AppName": "T", "Version": "1.2\n"})j") << versionReason;
    // Guards against matching line by line, where the second line "1.2" would be enough to pass.
    QTest::newRow("second line") << QByteArray(R"j({"AppName": "T", "Version": "x\n1.2"})j") << versionReason;
    QTest::newRow("no version") << QByteArray(R"j({"AppName": "T"})j") << versionReason;
    // Both fields are bad here, and the version is the one reported.
    QTest::newRow("version before name") << QByteArray(R"j({"AppName": " ", "Version": "v1"})j") << versionReason;
    QTest::newRow("blank name") << QByteArray(R"j({"AppName": "   ", "Version": "1.2"})j") << "Missing app name";
    QTest::newRow("Mac binary needs no executable")
        << QByteArray(R"j({"AppName": "T", "Version": "1", "MacBinary": {"URL": "u", "Hash": "h"}})j") << "";
    QTest::newRow("Windows binary needs an executable")
        << QByteArray(R"j({"AppName": "T", "Version": "1", "WindowsBinary": {"URL": "u", "Hash": "h"}})j")
        << "Windows Binary information is not valid: Missing Executable Name";
    // A name of blanks counts as missing, just like the absent key in the Windows row.
    QTest::newRow("Linux binary needs an executable")
        << QByteArray(R"j({"AppName": "T", "Version": "1", "LinuxBinary": {"URL": "u", "Hash": "h", "ExecutableName": " "}})j")
        << "Linux Binary information is not valid: Missing Executable Name";
    QTest::newRow("executable not required by key")
        << QByteArray(R"j({"AppName": "T", "Version": "1",
                          "WindowsBinary": {"URL": "u", "Hash": "h", "IsExecutableNameRequired": false}})j")
        << "";
    // The empty object lacks both hash and URL, so this row shows which of them is named first.
    QTest::newRow("hash reported before URL")
        << QByteArray(R"j({"AppName": "T", "Version": "1", "MacBinary": {}})j")
        << "Mac Binary information is not valid: Missing Hash";
    QTest::newRow("missing URL")
        << QByteArray(R"j({"AppName": "T", "Version": "1", "MacBinary": {"Hash": "h", "URL": "  "}})j")
        << "Mac Binary information is not valid: Missing URL";
    QTest::newRow("Mac reported before Windows")
        << QByteArray(R"j({"AppName": "T", "Version": "1", "MacBinary": {}, "WindowsBinary": {}})j")
        << "Mac Binary information is not valid: Missing Hash";
}

void TestReleaseRecords::validity()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    Ovra::UpdateInformation release(parse(json));
    // IsValid() has to be called first, because InvalidReason() only repeats what the last test
    // found. An empty reason in the row stands for a valid record.
    QCOMPARE(release.IsValid(), reason.isEmpty());
    QCOMPARE(release.InvalidReason(), reason);
}

void TestReleaseRecords::invalidReasonFollowsTheLastTest()
{
    Ovra::UpdateInformation release(parse(R"j({"AppName": "", "Version": "1.0"})j"));
    // The record is already unacceptable, yet no reason is given until IsValid() has run.
    QVERIFY(release.InvalidReason().isEmpty());
    QVERIFY(!release.IsValid());
    QCOMPARE(release.InvalidReason(), QStringLiteral("Missing app name"));
    release.AppName = QStringLiteral("T");
    // The fields are looked at afresh on each call, and a successful test clears the earlier
    // reason.
    QVERIFY(release.IsValid());
    QVERIFY(release.InvalidReason().isEmpty());
}

// The codes rise with maturity: d is 0, a is 1, b is 2, and a version without a stage letter is 3.
// This order is what allows a minimum stage to be compared as a number.
void TestReleaseRecords::stageCode_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("stage");
    // The LL suffix gives the literal the type of the qint64 column. QtTest demands the exact type
    // and does not convert a plain int.
    QTest::newRow("final") << "1.2.3" << 3LL;
    QTest::newRow("final with build") << "1.3.4 (232)" << 3LL;
    QTest::newRow("one number") << "2" << 3LL;
    QTest::newRow("empty") << "" << 3LL;
    QTest::newRow("development") << "1.2.3d4" << 0LL;
    QTest::newRow("alpha") << "1.2a4" << 1LL;
    QTest::newRow("beta") << "1.2.4b4" << 2LL;
    QTest::newRow("upper-case beta") << "1.2B4" << 2LL;
}

void TestReleaseRecords::stageCode()
{
    QFETCH(QString, version);
    QFETCH(qint64, stage);
    Ovra::UpdateInformation release;
    release.Version = version;
    QCOMPARE(release.StageCode(), stage);
}

void TestReleaseRecords::versionAsDouble()
{
    Ovra::UpdateInformation release;
    QCOMPARE(release.VersionAsDouble(), 0.0);
    release.Version = QStringLiteral("1.2b4");
    // The value fits 1 x 1000000 + 2 x 1000 for the numbers, .2 for beta (stage code 2) and .0004
    // for the 4 after it. QCOMPARE allows doubles a relative difference of about one in 10^12,
    // here roughly 0.000001, so the last digit is still checked.
    QCOMPARE(release.VersionAsDouble(), 1002000.2004);
    release.Version = QStringLiteral("1.2 beta");
    // An empty version counts as 0.0, but text that does not fit the forms raises an exception.
    QVERIFY_THROWS_EXCEPTION(OvraException, release.VersionAsDouble());
}

void TestReleaseRecords::platformBinaryFollowsThePlatform()
{
    Ovra::UpdateInformation release(parse(R"j({"MacBinary": {"URL": "mac"}, "LinuxBinary": {"URL": "linux"}})j"));
    // Confirms the platform set by the previous cleanup(), on which the next line depends.
    QCOMPARE(Ovra::UpdateInformation::RunningPlatform(), Ovra::UpdateInformation::Platform::Linux);
    QCOMPARE(release.PlatformBinary()->URL, QStringLiteral("linux"));
    Ovra::UpdateInformation::setRunningPlatform(Ovra::UpdateInformation::Platform::Mac);
    QCOMPARE(release.PlatformBinary()->URL, QStringLiteral("mac"));
    Ovra::UpdateInformation::setRunningPlatform(Ovra::UpdateInformation::Platform::Windows);
    // There is no Windows entry, and the answer is null, not another platform's binary.
    QVERIFY(!release.PlatformBinary());
}

// The rows fit these steps: take what follows the last plain slash, decode the percent signs, then
// split again at slash, backslash and NUL and keep the last usable piece. Empty pieces, "." and
// ".." are not usable, and "update.zip" stands in when nothing is left.
void TestReleaseRecords::fileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("empty URL") << "" << "";
    QTest::newRow("percent-decoded") << "https://host/dl/My%20App.zip" << "My App.zip";
    // The query is not cut off, so it becomes part of the name.
    QTest::newRow("query kept") << "https://host/setup.zip?x=1" << "setup.zip?x=1";
    QTest::newRow("no slash") << "archive.zip" << "archive.zip";
    QTest::newRow("plus stays") << "http://h/a+b.zip" << "a+b.zip";
    // Nothing follows the last slash. The folder name "dl" is not taken instead.
    QTest::newRow("regression: ends in a slash") << "https://host/dl/" << "update.zip";
    QTest::newRow("regression: encoded parent") << "https://host/%2E%2E" << "update.zip";
    QTest::newRow("regression: dot") << "https://host/." << "update.zip";
    // Decodes to "a/../evil.zip", so the split after decoding is what keeps the folders out of the
    // name.
    QTest::newRow("regression: encoded slash") << "https://host/a%2F..%2Fevil.zip" << "evil.zip";
    QTest::newRow("regression: encoded absolute path") << "https://host/%2Fetc%2Fcron.d" << "cron.d";
    QTest::newRow("regression: backslash") << "https://host/..%5Cevil.zip" << "evil.zip";
    QTest::newRow("regression: NUL") << "https://host/x%00y.zip" << "y.zip";
    // Decodes to "good.zip/../". The empty end and the ".." are skipped, which leaves "good.zip".
    QTest::newRow("regression: trailing encoded slash") << "https://host/good.zip%2F..%2F" << "good.zip";
}

void TestReleaseRecords::fileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    Ovra::BinaryInformation binary(false);
    binary.URL = url;
    QCOMPARE(binary.FileName(), name);
}

void TestReleaseRecords::toJSON()
{
    Ovra::BinaryInformation binary(true);
    binary.URL = QStringLiteral("u");
    binary.Hash = QStringLiteral("h");
    // An empty executable name is left out altogether, even for a binary built with true.
    QCOMPARE(binary.ToJSON(), parse(R"j({"Hash": "h", "URL": "u"})j"));
    binary.ExecutableName = QStringLiteral("run");
    QCOMPARE(binary.ToJSON(), parse(R"j({"Hash": "h", "URL": "u", "ExecutableName": "run"})j"));

    // MinimumRequiredVersion is empty on purpose: in a release an empty text is still written,
    // unlike the executable name of a binary.
    const QJsonObject source = parse(R"j({"AppName": "T", "Version": "1.2", "MinimumRequiredVersion": "",
        "ReleaseNotes": "n", "ImageURL": "i", "UseTransparency": false, "RequiresPayment": true,
        "LinuxBinary": {"URL": "u", "Hash": "h", "ExecutableName": "run"}})j");
    const QJsonObject written = Ovra::UpdateInformation(source).ToJSON();
    QVERIFY(!written.contains(QLatin1String("MacBinary")));
    QVERIFY(!written.contains(QLatin1String("WindowsBinary")));
    // Compares whole objects, so a lost key and an additional one both fail. The order of keys
    // plays no part.
    QCOMPARE(written, source);
}

void TestReleaseRecords::imageWithoutAddressMakesNoRequest()
{
    FakeWeb web;
    // A good picture is ready, so a null image can only mean that it was not asked for.
    web.body = pngBytes();
    Ovra::UpdateInformation::setWebClientFactory(web.factory());
    Ovra::UpdateInformation release;
    release.ImageURL = QStringLiteral("  ");
    QVERIFY(release.Image().isNull());
    QCOMPARE(web.clients, 0);
}

void TestReleaseRecords::imageIsFetchedOnceDecoded()
{
    FakeWeb web;
    web.body = pngBytes();
    Ovra::UpdateInformation::setWebClientFactory(web.factory());
    Ovra::UpdateInformation release;
    // The blanks around the address must be gone in the recorded requests below.
    release.ImageURL = QStringLiteral(" http://host/pic.png ");

    const QImage image = release.Image();
    QCOMPARE(image.size(), QSize(3, 2));
    // The address is resolved first, with a time-out of 5 and at most 5 hops, and the GET then
    // goes to the result.
    QCOMPARE(web.calls, (QStringList{QStringLiteral("HEAD http://host/pic.png 5 5"),
                                     QStringLiteral("GET http://host/pic.png?resolved 5")}));
    // The second call is answered from the picture already decoded, so the number of clients stays
    // at 1.
    QVERIFY(!release.Image().isNull());
    QCOMPARE(web.clients, 1);
}

// Only a decoded picture is kept. An empty body, bytes that are no picture and an exception each
// give a null image and leave the next call free to try again, with a new client each time.
void TestReleaseRecords::imageFailuresAreFetchedAgain()
{
    FakeWeb web;
    Ovra::UpdateInformation::setWebClientFactory(web.factory());
    Ovra::UpdateInformation release;
    release.ImageURL = QStringLiteral("http://host/pic.png");

    QVERIFY(release.Image().isNull()); // empty body
    web.body = "not a picture";
    QVERIFY(release.Image().isNull());
    web.raise = true;
    QVERIFY(release.Image().isNull());
    QCOMPARE(web.clients, 3);

    web.raise = false;
    web.body = pngBytes();
    QVERIFY(!release.Image().isNull());
    QCOMPARE(web.clients, 4);

    // A factory that gives no client: nothing is fetched and nothing fails.
    Ovra::UpdateInformation::setWebClientFactory([] { return std::unique_ptr<Ovra::WebClient>(); });
    // A fresh record is needed, because the first one now holds its picture and would not turn to
    // the factory at all.
    Ovra::UpdateInformation other;
    other.ImageURL = QStringLiteral("http://host/pic.png");
    QVERIFY(other.Image().isNull());
}

void TestReleaseRecords::imageComesThroughTheSocketByDefault()
{
    // Regression: without a factory installed by the tests no picture was ever fetched.
    ScriptedHttpServer server;
    QVERIFY(server.start());
    // Plays a redirect followed by the picture. HEAD gets an empty body, so the picture can only
    // come from the GET.
    server.setHandler([](const ScriptedRequest &request) {
        if (request.target == "/pic")
            return ScriptedResponse::redirect("/real.png");
        return request.method == "HEAD" ? ScriptedResponse::text(200, QByteArray()) : ScriptedResponse::text(200, pngBytes());
    });
    Ovra::UpdateInformation release;
    // No factory is set in this test, so it relies on cleanup() having removed the one installed
    // before.
    release.ImageURL = server.url(QStringLiteral("/pic"));
    QCOMPARE(release.Image().size(), QSize(3, 2));
    QStringList seen;
    for (const ScriptedRequest &request : server.requests())
        seen << QString::fromLatin1(request.method + ' ' + request.target);
    QCOMPARE(seen, (QStringList{QStringLiteral("HEAD /pic"), QStringLiteral("HEAD /real.png"),
                                QStringLiteral("GET /real.png")}));
}

void TestReleaseRecords::imageGivesUpAtItsDeadline_data()
{
    QTest::addColumn<bool>("redirects"); // an endless chain of slow hops instead of a slow body
    QTest::newRow("trickling picture") << false;
    QTest::newRow("slow redirect chain") << true;
}

void TestReleaseRecords::imageGivesUpAtItsDeadline()
{
    QFETCH(bool, redirects);
    const qint64 deadline = 2000;
    // Every piece and every hop comes well within the wait for data; the whole picture (3 s) and the
    // whole chain of five hops (6 s) would come well after the deadline, which falls in the second hop.
    const QByteArray picture = pngBytes();
    ScriptedResponse drip;
    // Thirty single bytes, 100 ms apart, make up the 3 s. The rest of the picture follows in one
    // piece.
    for (const char byte : picture.left(30))
        drip.chunks.append(QByteArray(1, byte));
    drip.chunks.append(picture.mid(30));
    drip.chunkDelayMs = 100;
    ScriptedHttpServer server;
    QVERIFY(server.start());
    int hop = 0;
    server.setHandler([&](const ScriptedRequest &request) {
        if (request.method != "HEAD")
            return redirects ? ScriptedResponse::text(200, picture) : drip;
        if (!redirects)
            return ScriptedResponse::text(200, QByteArray());
        // A new number for each hop keeps the addresses different, so the chain cannot be ended by
        // noticing a repeated one.
        ScriptedResponse next = ScriptedResponse::redirect(QByteArray("/hop") + QByteArray::number(++hop));
        // The first hop is answered after 1.2 s and the second would be at 2.4 s, beyond the 2 s
        // deadline.
        next.headDelayMs = 1200;
        return next;
    });
    Ovra::UpdateInformation release;
    release.ImageURL = server.url(QStringLiteral("/pic.png"));
    release.ImageDeadlineMs = deadline;

    QElapsedTimer clock;
    clock.start();
    QVERIFY(release.Image().isNull());
    // The lower bound shows that the deadline ended the fetch and not some earlier failure, with
    // 50 ms allowed for timer precision. The upper bound leaves room for a busy machine.
    QVERIFY2(clock.elapsed() >= deadline - 50 && clock.elapsed() < deadline + 2000,
             qPrintable(QString::number(clock.elapsed())));
    // Past the deadline nothing more is asked: the chain's end is not fetched.
    if (redirects)
        QVERIFY(server.requests().last().method == "HEAD");
}

// Runs on a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReleaseRecords)
#include "tst_ReleaseRecords.moc"
