#include "HTTPSSocket.h"
#include "DiskSpace.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestKeys.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

using Ovra::HTTPSSocket;

namespace {

// Threads of this process, ending ones included.
int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

class tst_HTTPSSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void urlRule_data();
    void urlRule();
    void requestAddress_data();
    void requestAddress();
    void invalidAddressSendsNothing();

    void synchronousAnswers_data();
    void synchronousAnswers();
    void everyStatusIsAnAnswer_data();
    void everyStatusIsAnAnswer();
    void statusResetBeforeEveryRequest();
    void idleTimeoutRestartsOnData();
    void deadlineEndsEveryWait();
    void redirectsAreNotFollowed();
    void pathAndQueryReachTheServer();

    void authentication_data();
    void authentication();

    void redirectChains_data();
    void redirectChains();

    void asynchronousDownload();
    void disconnectIsSilent();
    void asynchronousFailureReportsError();
    void synchronousDownloadToFile();
    void downloadKeepsTheReserve_data();
    void downloadKeepsTheReserve();

    void tls_data();
    void tls();

private:
    TestCertificate mTrusted;
    int mThreads = 0;
};

void tst_HTTPSSocket::initTestCase()
{
    mThreads = ThreadCount();
    mTrusted = TestCertificate::make("localhost");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(mTrusted.certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void tst_HTTPSSocket::cleanupTestCase()
{
    // The network thread of the last socket may still be ending, with OpenSSL's state for it not
    // yet freed; exiting now would race that clean-up against OpenSSL's own at exit (a leak
    // report on a busy machine). Let it end first.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= mThreads, 10000);
}

void tst_HTTPSSocket::urlRule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("forceSecure");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("handedOn");

    const QString u = "https://h.example/p";
    QTest::newRow("https, no credentials") << u << false << true << "" << "" << u;
    QTest::newRow("http") << "http://h.example/p" << false << false << "" << "" << "http://h.example/p";
    QTest::newRow("http forced secure") << "http://h.example/p" << true << true << "" << "" << "http://h.example/p";
    QTest::newRow("blank before https: secure, credentials stay")
        << " https://u:p@h.example/" << false << true << "" << "" << " https://u:p@h.example/";
    QTest::newRow("escaped at sign, port, path and query")
        << "https://user:p%40ss@h.example:8443/a/b?q=1" << false << true << "user" << "p@ss"
        << "h.example:8443/a/b?q=1";
    QTest::newRow("empty password") << "http://user:@h.example/" << false << false << "user" << "" << "h.example/";
    QTest::newRow("scheme in capitals") << "HTTPS://u:p@h.example/" << false << true << "u" << "p" << "h.example/";
    QTest::newRow("user without password stays") << "http://user@h.example/" << false << false << "" << ""
                                                  << "http://user@h.example/";
    QTest::newRow("at sign in the path") << "http://h.example/a:b@c" << false << false << "" << ""
                                         << "http://h.example/a:b@c";
    QTest::newRow("host confusion through the query")
        << "http://good.example?a:b@evil.example/" << false << false << "" << "" << "http://good.example?a:b@evil.example/";
    QTest::newRow("host confusion through the fragment")
        << "http://good.example#a:b@evil.example/" << false << false << "" << "" << "http://good.example#a:b@evil.example/";
    QTest::newRow("credentials on a second line")
        << "http://good.example/\nhttp://a:b@evil.example/" << false << false << "" << ""
        << "http://good.example/\nhttp://a:b@evil.example/";
    QTest::newRow("empty") << "" << false << false << "" << "" << "";
    QTest::newRow("relative") << "/path" << false << false << "" << "" << "/path";
}

void tst_HTTPSSocket::urlRule()
{
    QFETCH(QString, url);
    QFETCH(bool, forceSecure);
    const HTTPSSocket::Target target = HTTPSSocket::ApplyURLRule(url, forceSecure);
    QTEST(target.Secure, "secure");
    QCOMPARE(target.Port, target.Secure ? 443 : 80);
    QTEST(target.Username, "username");
    QTEST(target.Password, "password");
    QTEST(target.URL, "handedOn");
}

void tst_HTTPSSocket::requestAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("expected"); // "" for an address that is never requested

    QTest::newRow("host, own port, path, query") << "h.example:8443/a?q=1" << true << "https://h.example:8443/a?q=1";
    QTest::newRow("default port and path") << "http://h.example" << false << "http://h.example:80/";
    QTest::newRow("scheme follows the rule, not the text") << "https://h.example/x" << false << "http://h.example:80/x";
    QTest::newRow("other scheme still http") << "ftp://h.example/x" << false << "http://h.example:80/x";
    QTest::newRow("fragment never sent") << "http://h.example/p#top" << false << "http://h.example:80/p";
    QTest::newRow("query right after host") << "http://h.example?x=1" << false << "http://h.example:80/?x=1";
    QTest::newRow("later scheme text is path") << "h.example/go?u=http://evil.example/" << false
                                               << "http://h.example:80/go?u=http://evil.example/";
    QTest::newRow("IPv6 literal") << "http://[::1]:8080/x" << false << "http://[::1]:8080/x";
    QTest::newRow("file scheme") << "file:///etc/passwd" << false << "";
    QTest::newRow("data scheme") << "data:text/plain,hi" << false << "";
    QTest::newRow("port out of range") << "http://h.example:99999/" << false << "";
    QTest::newRow("port not a number") << "http://h.example:+80/" << false << "";
    QTest::newRow("user information") << "http://user@h.example/" << false << "";
    QTest::newRow("empty") << "" << false << "";
}

void tst_HTTPSSocket::requestAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, secure);
    QFETCH(QString, expected);
    const QUrl address = HTTPSSocket::RequestAddress(url, secure, secure ? 443 : 80);
    if (expected.isEmpty()) {
        QVERIFY2(!address.isValid(), qPrintable(address.toString()));
        return;
    }
    QVERIFY(address.isValid());
    QCOMPARE(address.toString(), expected);
}

void tst_HTTPSSocket::invalidAddressSendsNothing()
{
    HTTPSSocket socket;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(socket.Get(QStringLiteral("file:///etc/passwd"), 5), QByteArray());
    QCOMPARE(socket.HTTPStatusCode(), 0);
    QVERIFY(!socket.IsConnected());
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed()))); // not the 5 s wait for data
}

void tst_HTTPSSocket::synchronousAnswers_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray binary("OVRA 00\r\n[\"\x00\xff\"]\r\n", 18);
    QTest::newRow("bytes unchanged") << ScriptedResponse::text(200, binary) << binary << 200;
    QTest::newRow("404 keeps its body") << ScriptedResponse::text(404, "gone") << QByteArray("gone") << 404;
    QTest::newRow("empty 200") << ScriptedResponse::text(200, "") << QByteArray() << 200;
    ScriptedResponse unannounced = ScriptedResponse::text(200, "until close");
    unannounced.contentLength = false;
    QTest::newRow("body ended by the close") << unannounced << QByteArray("until close") << 200;
    ScriptedResponse early = ScriptedResponse::text(200, "first");
    early.chunks.append("second");
    early.closeEarly = true;
    QTest::newRow("early close is no answer") << early << QByteArray() << 200;
    for (const int status : {418, 500}) {
        early.status = status;
        QTest::newRow(qPrintable(QStringLiteral("early close of a %1 page is no answer").arg(status)))
            << early << QByteArray() << status;
    }
    ScriptedResponse stall = ScriptedResponse::text(200, "never");
    stall.stall = true;
    QTest::newRow("stall after the header") << stall << QByteArray() << 200;
    ScriptedResponse silent;
    silent.headDelayMs = 3000;
    QTest::newRow("no answer in time") << silent << QByteArray() << 0;
    QTest::newRow("larger than the limit")
        << ScriptedResponse::text(200, QByteArray(HTTPSSocket::kMaximumBodySize + 1, 'x')) << QByteArray() << 200;
}

void tst_HTTPSSocket::synchronousAnswers()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(QByteArray, body);
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.setHandler([response](const ScriptedRequest &) { return response; });
    HTTPSSocket socket;
    QCOMPARE(socket.Get(server.url(), 1), body);
    QTEST(int(socket.HTTPStatusCode()), "status");
    // When the server ends the line itself, Qt's transport sends the request once more (twice at
    // most) if the answer came in before it had noted its own request as sent, as it can when the
    // server answers at once; the same request each time, never another.
    const bool serverEndsTheLine = response.closeEarly || !response.contentLength;
    if (serverEndsTheLine) {
        QVERIFY2(server.requestCount() >= 1 && server.requestCount() <= 3, qPrintable(QString::number(server.requestCount())));
        for (const ScriptedRequest &request : server.requests())
            QCOMPARE(request.target, server.requests().first().target);
    } else {
        QCOMPARE(server.requestCount(), 1);
    }
    QVERIFY(!socket.IsConnected());
}

void tst_HTTPSSocket::everyStatusIsAnAnswer_data()
{
    QTest::addColumn<int>("status");
    // The transport reports these statuses as errors of its own, each a different one; the body
    // and the status must still reach the caller, synchronously and asynchronously.
    for (const int status : {400, 401, 403, 404, 405, 407, 409, 410, 418, 422, 500, 501, 502, 503, 599})
        QTest::newRow(qPrintable(QString::number(status))) << status;
}

void tst_HTTPSSocket::everyStatusIsAnAnswer()
{
    QFETCH(int, status);
    const QByteArray page = "<html><body>status " + QByteArray::number(status) + "</body></html>";
    ScriptedHttpServer server;
    QVERIFY(server.start());
    HTTPSSocket socket;

    server.enqueue(ScriptedResponse::text(status, page));
    QCOMPARE(socket.Get(server.url(), 2), page);
    QCOMPARE(int(socket.HTTPStatusCode()), status);

    QSignalSpy received(&socket, &HTTPSSocket::PageReceived);
    QSignalSpy error(&socket, &HTTPSSocket::Error);
    server.enqueue(ScriptedResponse::text(status, page));
    socket.Get(server.url());
    QVERIFY(received.wait(3000));
    QCOMPARE(received.at(0).at(1).toLongLong(), status);
    QCOMPARE(received.at(0).at(3).toByteArray(), page);

    QTemporaryDir folder;
    const QString file = folder.filePath("download.zip");
    QSignalSpy complete(&socket, &HTTPSSocket::DownloadComplete);
    server.enqueue(ScriptedResponse::text(status, page));
    socket.Get(server.url("/a.zip"), file);
    QVERIFY(complete.wait(3000));
    QCOMPARE(complete.at(0).at(1).toLongLong(), status);
    QCOMPARE(TestFiles::Read(file), page);
    QCOMPARE(error.count(), 0);
}

void tst_HTTPSSocket::statusResetBeforeEveryRequest()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(404, "x"));
    HTTPSSocket socket;
    socket.Get(server.url(), 2);
    QCOMPARE(socket.HTTPStatusCode(), 404);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(ScriptedHttpServer::unusedPort());
    QCOMPARE(socket.Get(refused, 2), QByteArray());
    QCOMPARE(socket.HTTPStatusCode(), 0);
}

void tst_HTTPSSocket::idleTimeoutRestartsOnData()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    ScriptedResponse drip;
    const QByteArray letters = "abcdefghijklmnopqrstuvwxyzABCD";
    for (const char letter : letters)
        drip.chunks.append(QByteArray(1, letter));
    drip.chunkDelayMs = 100; // 3 s in all, never more than 0.1 s without data
    server.enqueue(drip);
    HTTPSSocket socket;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(socket.Get(server.url(), 2), letters);
    QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed()))); // longer than the wait

    // Below 1 waits without limit.
    server.enqueue(drip);
    QCOMPARE(socket.Get(server.url(), 0), letters);
}

void tst_HTTPSSocket::deadlineEndsEveryWait()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    ScriptedResponse drip;
    drip.chunks = QList<QByteArray>(150, "x");
    drip.chunkDelayMs = 100; // 15 s in all, never a second without data
    server.enqueue(drip);
    HTTPSSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.SetDeadline(QDeadlineTimer(800));
    QCOMPARE(socket.Get(server.url(), 1), QByteArray());
    QVERIFY2(clock.elapsed() >= 800 && clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!socket.IsConnected());

    // Once it has passed, a wait without limit and a redirect chain end at once.
    server.enqueue(drip);
    QCOMPARE(socket.Get(server.url(), 0), QByteArray());
    QCOMPARE(socket.GetRedirectAddress(server.url("/start"), 5, 5), server.url("/start"));
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
}

void tst_HTTPSSocket::redirectsAreNotFollowed()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::redirect(server.url("/elsewhere").toUtf8()).header("X", "y"));
    server.enqueue(ScriptedResponse::text(200, "followed"));
    HTTPSSocket socket;
    QCOMPARE(socket.Get(server.url(), 2), QByteArray());
    QCOMPARE(socket.HTTPStatusCode(), 302);
    QCOMPARE(server.requestCount(), 1);
}

void tst_HTTPSSocket::pathAndQueryReachTheServer()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(200, "ok"));
    HTTPSSocket socket;
    const QString url = QStringLiteral("http://me:secret@127.0.0.1:%1/tolvaro/UpdateInformation.html?a=1#frag")
                            .arg(server.port());
    QCOMPARE(socket.Get(url, 2), QByteArray("ok"));
    QCOMPARE(server.requests().at(0).method, QByteArray("GET"));
    QCOMPARE(server.requests().at(0).target, QByteArray("/tolvaro/UpdateInformation.html?a=1"));
    // Credentials are given only on a challenge.
    QVERIFY(server.requests().at(0).header("Authorization").isEmpty());
}

void tst_HTTPSSocket::authentication_data()
{
    QTest::addColumn<QString>("credentials"); // written into the URL before the host
    QTest::addColumn<int>("handler");         // 0 none, 1 answers "boss:chief", 2 declines
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("status");

    const QByteArray good = "Basic " + QByteArray("user:p@ss").toBase64();
    QTest::newRow("URL credentials answer the challenge") << "user:p%40ss@" << 0 << good << 2 << 200;
    QTest::newRow("wrong credentials answered once") << "user:wrong@" << 0 << QByteArray() << 2 << 401;
    QTest::newRow("no credentials, no answer") << "" << 0 << QByteArray() << 1 << 401;
    QTest::newRow("empty password is answered")
        << "user:@" << 0 << "Basic " + QByteArray("user:").toBase64() << 2 << 401;
    QTest::newRow("own handler wins")
        << "user:wrong@" << 1 << "Basic " + QByteArray("boss:chief").toBase64() << 2 << 200;
    QTest::newRow("declining handler falls back to URL") << "user:p%40ss@" << 2 << good << 2 << 200;
}

void tst_HTTPSSocket::authentication()
{
    QFETCH(QString, credentials);
    QFETCH(int, handler);
    QFETCH(QByteArray, authorization);
    const QList<QByteArray> accepted = {"Basic " + QByteArray("user:p@ss").toBase64(),
                                        "Basic " + QByteArray("boss:chief").toBase64()};
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.setHandler([&](const ScriptedRequest &request) {
        if (accepted.contains(request.header("Authorization")))
            return ScriptedResponse::text(200, "welcome");
        return ScriptedResponse::text(401, "who?").header("WWW-Authenticate", "Basic realm=\"updates\"");
    });
    HTTPSSocket socket;
    QString realm;
    if (handler != 0) {
        socket.setAuthenticationRequiredHandler(
            [&](const QString &r, const Ovra::InternetHeaders &, QString &name, QString &password) {
                realm = r;
                name = "boss";
                password = "chief";
                return handler == 1;
            });
    }
    const QByteArray body = socket.Get("http://" + credentials + QStringLiteral("127.0.0.1:%1/").arg(server.port()), 2);
    QTEST(server.requestCount(), "requests");
    QTEST(int(socket.HTTPStatusCode()), "status");
    QCOMPARE(body, socket.HTTPStatusCode() == 200 ? QByteArray("welcome") : QByteArray("who?"));
    if (!authorization.isEmpty())
        QCOMPARE(server.requests().last().header("Authorization"), authorization);
    if (handler != 0)
        QCOMPARE(realm, QStringLiteral("updates"));
}

void tst_HTTPSSocket::redirectChains_data()
{
    QTest::addColumn<QString>("start");    // path on the server; "" for the empty URL, "refused" for no server
    QTest::addColumn<qint64>("maxHops");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("result");   // path on the server, or "" / "refused" as above

    // /chain/N redirects to /chain/N-1 until /chain/0, which answers without "Location";
    // /loop/N redirects to /loop/N+1 for ever; /blank answers with a padded Location;
    // /relative gives a relative Location; /ok200 carries a Location on a 200 answer.
    QTest::newRow("empty URL, no request") << "" << qint64(5) << 0 << "";
    QTest::newRow("two redirects then the end") << "/chain/2" << qint64(5) << 3 << "/chain/0";
    QTest::newRow("endless chain stops at five") << "/loop/0" << qint64(5) << 5 << "/loop/5";
    QTest::newRow("one hop") << "/loop/0" << qint64(1) << 1 << "/loop/1";
    QTest::newRow("one hop without Location") << "/chain/0" << qint64(1) << 1 << "/chain/0";
    QTest::newRow("unlimited is still bounded") << "/loop/0" << qint64(0) << 20 << "/loop/20";
    QTest::newRow("no answer keeps the URL") << "refused" << qint64(5) << 0 << "refused";
    QTest::newRow("blanks around Location trimmed") << "/blank" << qint64(5) << 2 << "/chain/0";
    QTest::newRow("relative Location resolved") << "/relative" << qint64(5) << 2 << "/chain/0";
    QTest::newRow("Location on a 200 answer followed") << "/ok200" << qint64(5) << 2 << "/chain/0";
}

void tst_HTTPSSocket::redirectChains()
{
    QFETCH(QString, start);
    QFETCH(qint64, maxHops);
    QFETCH(QString, result);
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.setHandler([&](const ScriptedRequest &request) {
        const QString path = QString::fromUtf8(request.target);
        const int n = path.section('/', 2).toInt();
        if (path.startsWith("/chain/") && n > 0)
            return ScriptedResponse::redirect(server.url(QStringLiteral("/chain/%1").arg(n - 1)).toUtf8());
        if (path.startsWith("/loop/"))
            return ScriptedResponse::redirect(server.url(QStringLiteral("/loop/%1").arg(n + 1)).toUtf8(), 301);
        if (path == "/blank")
            return ScriptedResponse::redirect("  " + server.url("/chain/0").toUtf8() + "  ");
        if (path == "/relative")
            return ScriptedResponse::redirect("../chain/0");
        if (path == "/ok200")
            return ScriptedResponse::redirect(server.url("/chain/0").toUtf8(), 200);
        return ScriptedResponse::text(200, "end");
    });
    const QString refused = QStringLiteral("http://127.0.0.1:%1/x").arg(ScriptedHttpServer::unusedPort());
    const auto address = [&](const QString &path) {
        if (path.isEmpty())
            return QString();
        return path == "refused" ? refused : server.url(path);
    };
    HTTPSSocket socket;
    const QString url = start == "refused" ? "  " + refused + " " : address(start);
    QCOMPARE(socket.GetRedirectAddress(url, 2, maxHops), address(result));
    QTEST(server.requestCount(), "requests");
    for (const ScriptedRequest &request : server.requests())
        QCOMPARE(request.method, QByteArray("HEAD"));
    if (start == "/blank")
        QCOMPARE(server.requests().at(1).target, QByteArray("/chain/0"));
}

void tst_HTTPSSocket::asynchronousDownload()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    ScriptedResponse response;
    response.status = 200;
    response.chunks = {QByteArray(70000, 'a'), QByteArray(30000, 'b')};
    response.chunkDelayMs = 50;
    server.enqueue(response);
    QTemporaryDir folder;
    const QString file = folder.filePath("download.zip");

    HTTPSSocket socket;
    QSignalSpy progress(&socket, &HTTPSSocket::ReceiveProgress);
    QSignalSpy complete(&socket, &HTTPSSocket::DownloadComplete);
    QSignalSpy error(&socket, &HTTPSSocket::Error);
    socket.Get(server.url("/a.zip"), file);
    QVERIFY(socket.IsConnected());
    QVERIFY(complete.wait(5000));
    QVERIFY(!socket.IsConnected());
    QCOMPARE(error.count(), 0);
    QVERIFY(progress.count() >= 2);
    QCOMPARE(progress.last().at(0).toLongLong(), 100000);
    QCOMPARE(progress.last().at(1).toLongLong(), 100000);
    QCOMPARE(complete.at(0).at(0).toString(), server.url("/a.zip"));
    QCOMPARE(complete.at(0).at(1).toLongLong(), 200);
    QCOMPARE(complete.at(0).at(3).toString(), file);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), response.chunks[0] + response.chunks[1]);
}

void tst_HTTPSSocket::disconnectIsSilent()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    ScriptedResponse slow;
    slow.chunks = {"a", "b", "c"};
    slow.chunkDelayMs = 200;
    server.enqueue(slow);
    QTemporaryDir folder;
    HTTPSSocket socket;
    QSignalSpy progress(&socket, &HTTPSSocket::ReceiveProgress);
    QSignalSpy complete(&socket, &HTTPSSocket::DownloadComplete);
    QSignalSpy error(&socket, &HTTPSSocket::Error);
    socket.Get(server.url(), folder.filePath("f"));
    QVERIFY(progress.wait(3000));
    socket.Disconnect();
    const qsizetype reported = progress.count(); // a busy main thread may take two pieces at once
    QVERIFY(!socket.IsConnected());
    QTest::qWait(800);
    QCOMPARE(progress.count(), reported);
    QCOMPARE(complete.count(), 0);
    QCOMPARE(error.count(), 0);
}

void tst_HTTPSSocket::asynchronousFailureReportsError()
{
    HTTPSSocket socket;
    QSignalSpy error(&socket, &HTTPSSocket::Error);
    QSignalSpy page(&socket, &HTTPSSocket::PageReceived);
    socket.Get(QStringLiteral("http://127.0.0.1:%1/").arg(ScriptedHttpServer::unusedPort()));
    QVERIFY(error.wait(3000));
    QVERIFY(error.at(0).at(0).toLongLong() != 0);

    // An address that is never requested is reported later too, not from inside the call.
    socket.GetHeaders(QStringLiteral("file:///etc/passwd"));
    QCOMPARE(error.count(), 1);
    QVERIFY(error.wait(5000));

    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(500, "broken"));
    socket.Get(server.url());
    QVERIFY(page.wait(3000));
    QCOMPARE(page.at(0).at(1).toLongLong(), 500);
    QCOMPARE(page.at(0).at(3).toByteArray(), QByteArray("broken"));

    // A download whose last bytes cannot be written is no download.
    QSignalSpy complete(&socket, &HTTPSSocket::DownloadComplete);
    server.enqueue(ScriptedResponse::text(200, "archive"));
    socket.Get(server.url(), QStringLiteral("/dev/full"));
    QVERIFY(error.wait(3000));
    QCOMPARE(error.last().at(0).toLongLong(), 1001);
    QCOMPARE(complete.count(), 0);
}

void tst_HTTPSSocket::synchronousDownloadToFile()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(200, "archive"));
    QTemporaryDir folder;
    HTTPSSocket socket;
    QVERIFY(socket.Get(server.url(), folder.filePath("a"), 2));
    QFile file(folder.filePath("a"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("archive"));
    QVERIFY(!socket.Get(server.url(), folder.filePath("missing/folder/a"), 2));
    server.enqueue(ScriptedResponse::text(200, "archive"));
    QVERIFY(!socket.Get(server.url(), QStringLiteral("/dev/full"), 2)); // the disk is full
    QVERIFY(!socket.SendRequest("GET", QStringLiteral("http://127.0.0.1:%1/").arg(ScriptedHttpServer::unusedPort()),
                                folder.filePath("b"), 2));
}

void tst_HTTPSSocket::downloadKeepsTheReserve_data()
{
    // The file system stands in with a free space of 4 MiB; the download may take it less the
    // reserve. The body is 512 KiB, then, when endless, zeros without end.
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("reserve");
    QTest::addColumn<QByteArray>("announced"); // Content-Length sent, "" for none
    QTest::addColumn<bool>("endless");
    QTest::addColumn<bool>("readable"); // whether the free space can be read
    QTest::addColumn<qint64>("error");  // 0: the answer is reported with its status
    QTest::addColumn<qint64>("written"); // -1: up to the reserve
    const qint64 kib = 1024;
    const qint64 noSpace = HTTPSSocket::kErrorNotEnoughSpace;
    QTest::newRow("announced length fits")
        << 200 << qint64(0) << QByteArray("524288") << false << true << qint64(0) << 512 * kib;
    QTest::newRow("announced length fits beside the reserve")
        << 200 << 3584 * kib << QByteArray("524288") << false << true << qint64(0) << 512 * kib;
    QTest::newRow("announced length past the free space")
        << 200 << qint64(0) << QByteArray("8388608") << true << true << noSpace << qint64(0);
    QTest::newRow("announced length into the reserve")
        << 200 << 3584 * kib << QByteArray("786432") << true << true << noSpace << qint64(0);
    QTest::newRow("no length, no end") << 200 << 1024 * kib << QByteArray() << true << true << noSpace << qint64(-1);
    QTest::newRow("small length, no end")
        << 200 << 1024 * kib << QByteArray("1000") << true << true << qint64(0) << qint64(1000);
    // A disk whose room is unknown is not written blind, and says so as no full disk does.
    QTest::newRow("free space unreadable, no end") << 200 << qint64(0) << QByteArray() << true << false
                                                   << HTTPSSocket::kErrorFreeSpaceUnknown << qint64(0);
    // An error page is no download: its status is the answer, whatever length it gives.
    QTest::newRow("404 announcing a length past the free space")
        << 404 << qint64(0) << QByteArray("8388608") << true << true << qint64(0) << qint64(0);
    QTest::newRow("500 without length or end")
        << 500 << 1024 * kib << QByteArray() << true << true << qint64(0) << qint64(-1);
    QTest::newRow("404 that fits is kept whole")
        << 404 << qint64(0) << QByteArray("1000") << true << true << qint64(0) << qint64(1000);
}

void tst_HTTPSSocket::downloadKeepsTheReserve()
{
    QFETCH(int, status);
    QFETCH(qint64, reserve);
    QFETCH(QByteArray, announced);
    QFETCH(bool, endless);
    QFETCH(bool, readable);
    QFETCH(qint64, error);
    QFETCH(qint64, written);
    const qint64 free = 4 << 20;
    Ovra::DiskSpace::setFreeSpaceForTesting(free);
    if (!readable)
        Ovra::DiskSpace::setFreeSpaceUnreadableForTesting();
    Ovra::DiskSpace::setReserveForTesting(reserve);
    const auto restore = qScopeGuard([] {
        Ovra::DiskSpace::setFreeSpaceForTesting(std::nullopt);
        Ovra::DiskSpace::setReserveForTesting(std::nullopt);
    });

    ScriptedHttpServer server;
    QVERIFY(server.start());
    ScriptedResponse response = ScriptedResponse::text(status, QByteArray(512 * 1024, 'z'));
    response.contentLength = false;
    if (!announced.isEmpty())
        response.header("Content-Length", announced);
    response.endless = endless;
    server.enqueue(response);
    QTemporaryDir folder;
    const QString file = folder.filePath("download.zip");
    HTTPSSocket socket;
    QSignalSpy progress(&socket, &HTTPSSocket::ReceiveProgress);
    QSignalSpy complete(&socket, &HTTPSSocket::DownloadComplete);
    QSignalSpy errors(&socket, &HTTPSSocket::Error);
    socket.Get(server.url("/a.zip"), file);
    QTRY_VERIFY(!complete.isEmpty() || !errors.isEmpty());
    QVERIFY(!socket.IsConnected());

    if (error == 0) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(complete.count(), 1);
        QCOMPARE(complete.at(0).at(1).toLongLong(), qint64(status));
        QCOMPARE(complete.at(0).at(3).toString(), file);
    } else {
        QCOMPARE(complete.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toLongLong(), error);
    }
    const qint64 size = QFileInfo(file).size();
    if (written >= 0) {
        QCOMPARE(size, written);
        if (written == 0) // refused before a byte is written
            QCOMPARE(progress.count(), 0);
        return;
    }
    // Stopped with the reserve still free.
    QVERIFY2(size <= free - reserve, qPrintable(QString::number(size)));
    QVERIFY2(size >= free - reserve - 2 * HTTPSSocket::kFileReadBuffer, qPrintable(QString::number(size)));
}

void tst_HTTPSSocket::tls_data()
{
    QTest::addColumn<int>("certificate"); // 0 trusted, 1 unknown issuer, 2 trusted but for another host
    QTest::addColumn<bool>("forceSecure");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("trusted certificate") << 0 << false << QByteArray("secret list");
    QTest::newRow("forced secure on an http URL") << 0 << true << QByteArray("secret list");
    QTest::newRow("unknown issuer refused") << 1 << false << QByteArray();
    QTest::newRow("wrong host name refused") << 2 << false << QByteArray();
}

void tst_HTTPSSocket::tls()
{
    QFETCH(int, certificate);
    QFETCH(bool, forceSecure);
    TestCertificate serverCertificate = mTrusted;
    if (certificate == 1)
        serverCertificate = TestCertificate::make("localhost");
    if (certificate == 2) {
        serverCertificate = TestCertificate::make("other.example", false);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(serverCertificate.certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ScriptedHttpServer server(serverCertificate.certificate, serverCertificate.key);
    QVERIFY(server.start());
    server.enqueue(ScriptedResponse::text(200, "secret list"));
    HTTPSSocket socket;
    socket.ForceSecure = forceSecure;
    QString url = server.url("/list");
    if (forceSecure)
        url.replace("https://", "http://");
    QTEST(socket.Get(url, 3), "body");
    QVERIFY(socket.Secure());
    QCOMPARE(socket.Port(), 443);
    QCOMPARE(socket.ConnectionType(), 3);
    QCOMPARE(server.requestCount(), certificate == 0 ? 1 : 0);
}

QTEST_GUILESS_MAIN(tst_HTTPSSocket)
#include "tst_HTTPSSocket.moc"
