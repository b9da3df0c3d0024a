#include "HTTPSSocket.h"

#include "DiskSpace.h"
#include "RegEx.h"
#include "TextEquality.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace Ovra {

namespace {

// Codes of the Error event for failures that happen before the network is reached; the others are
// QNetworkReply::NetworkError values.
constexpr qint64 kErrorBadAddress = QNetworkReply::ProtocolUnknownError;

// Credentials count only inside the authority: user and password hold no "/", "?" or "#", and the
// pattern is anchored at the very start, so nothing after the host can name another host.
bool MatchCredentials(const QString &url, QString &user, QString &password, QString &rest)
{
    static const RegEx pattern(QStringLiteral("\\A(?:https?://)([^:/\\x20@?#]+):([^:/\\x20@?#]*)@(.*)"));
    const std::optional<RegExMatch> match = pattern.Search(url);
    if (!match)
        return false;
    user = match->SubExpressionString(1);
    password = match->SubExpressionString(2);
    rest = match->SubExpressionString(3);
    return true;
}

QString DecodeURLComponent(const QString &text)
{
    // Decoding has to follow the split: a password written as "x%40y" becomes "x@y" only once its
    // "@" can no longer be taken for the end of the credentials.
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Length of a leading "scheme://", 0 when the text has none.
qsizetype SchemeLength(const QString &text)
{
    qsizetype i = 0;
    if (text.isEmpty() || !(text[0].isLetter() && text[0].unicode() < 128))
        return 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c.unicode() >= 128 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            break;
        ++i;
    }
    return text.mid(i, 3) == QLatin1String("://") ? i + 3 : 0;
}

bool AllDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The errors the transport gives an HTTP error status. It gives them only once the whole answer has
// arrived, so such an answer is as complete as a 200; any other error (refused, TLS, time-out, an
// answer cut short or malformed) means no complete answer.
bool IsStatusError(int error, int status)
{
    // An error beside a status such as 200 means the transfer itself broke, so it must not pass as
    // an answer.
    if (status < 400)
        return false;
    // This error is numbered among the proxy errors, outside the two ranges below, and a proxy
    // failure without a 407 is no answer.
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return status == 407;
    if (error == QNetworkReply::ProtocolInvalidOperationError) // 400, 418
        return true;
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
           || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// An answer is complete when a status line arrived and the transport did not fail; HTTP error
// statuses (400, 404, 407, 418, 500 ...) are answers like any other.
bool IsAnswer(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int error = reply.error();
    return error == QNetworkReply::NoError || IsStatusError(error, status.toInt());
}

// Whether the body fell short of its announced length. The transport takes a connection closed in
// the middle of a body for its end now and then, so it is counted here. A compressed body is
// unpacked on the way and cannot be counted against its length; its own framing catches a cut.
bool IsCutShort(const QNetworkReply &reply, qint64 received)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return false;
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    // Example: 600 bytes received against an announced 1000 is a cut answer. Without a length, or
    // with a compressed body, the checks above have already returned false.
    return received != length.toLongLong();
}

QString ResolveLocation(const QString &base, const QString &location)
{
    if (SchemeLength(location.trimmed()) > 0)
        return location;
    QString absoluteBase = base.trimmed();
    if (SchemeLength(absoluteBase) == 0)
        absoluteBase.prepend(QLatin1String("http://"));
    return QUrl(absoluteBase).resolved(QUrl(location.trimmed())).toString();
}

} // namespace

struct HTTPSSocket::Request
{
    QString url;
    Mode mode = Mode::Memory;
    bool synchronous = false;
    QPointer<QNetworkReply> reply;
    QByteArray body;
    std::unique_ptr<QFile> file;
    QString filePath;
    // The room the file may take: what its file system had free when the download began, less
    // the reserve.
    qint64 budget = 0;
    qint64 reserve = 0;
    qint64 block = 4096;
    InternetHeaders headers;
    qint64 received = 0;
    qint64 total = 0;
    qint64 error = 0;
    bool headersArrived = false;
    bool challengeAnswered = false;
    // Set only when a whole answer arrived, whatever its HTTP status; done below merely says that
    // the request has ended, successfully or not.
    bool complete = false;
    bool done = false;
    // Set only while Wait runs its event loop; ends that loop.
    std::function<void()> wake;
};

HTTPSSocket::HTTPSSocket(QObject *parent) : QObject(parent)
{
    mManager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&mManager, &QNetworkAccessManager::authenticationRequired, this, &HTTPSSocket::OnAuthenticationRequired);
}

HTTPSSocket::~HTTPSSocket()
{
    // Stopping also wakes a Wait that is still on the call stack; it then finds its QPointer
    // cleared and returns without touching members.
    Disconnect();
}

HTTPSSocket::Target HTTPSSocket::ApplyURLRule(const QString &url, bool forceSecure)
{
    Target target;
    target.URL = url;
    target.Secure = forceSecure || TextStartsWith(url.trimmed(), u"https://");
    target.Port = target.Secure ? 443 : 80;
    QString user, password, rest;
    if (MatchCredentials(url, user, password, rest)) {
        target.Username = DecodeURLComponent(user);
        target.Password = DecodeURLComponent(password);
        target.URL = rest;
    }
    return target;
}

QUrl HTTPSSocket::RequestAddress(const QString &url, bool secure, int defaultPort)
{
    QString rest = url.trimmed();
    // Whatever scheme was written is dropped; the secure argument alone decides between http and
    // https.
    rest.remove(0, SchemeLength(rest));

    qsizetype authorityEnd = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') {
            authorityEnd = i;
            break;
        }
    }
    QString host = rest.left(authorityEnd);
    QString remainder = rest.mid(authorityEnd);
    // A fragment is meant for the client and is not part of an HTTP request.
    const qsizetype fragment = remainder.indexOf(u'#');
    if (fragment >= 0)
        remainder.truncate(fragment);

    QString portText;
    // A bracketed IPv6 address contains colons itself, so the port is looked for only after the
    // bracket: "[::1]:8443" gives host "[::1]" and port text "8443".
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return QUrl();
        const QString after = host.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return QUrl();
        portText = after.mid(1);
        host.truncate(close + 1);
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        portText = host.mid(colon + 1);
        host.truncate(colon);
    }
    int port = defaultPort;
    if (!portText.isEmpty()) {
        // The length limit keeps the number small enough for toInt; "0" and "65536" are refused.
        // An empty port, as in "host:", never gets here and keeps the default.
        if (!AllDigits(portText) || portText.size() > 5 || portText.toInt() < 1 || portText.toInt() > 65535)
            return QUrl();
        port = portText.toInt();
    }
    // User information never reaches the transport: credentials are only given on a challenge.
    if (host.isEmpty() || host.contains(u'@'))
        return QUrl();

    QUrl address;
    address.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
    address.setHost(host, QUrl::StrictMode);
    address.setPort(port);
    const qsizetype query = remainder.indexOf(u'?');
    // The path is cut at the "?" so that setPath does not encode it as path text. "host?x=1" has
    // an empty path, which becomes "/".
    QString path = query >= 0 ? remainder.left(query) : remainder;
    if (path.isEmpty())
        path = QStringLiteral("/");
    address.setPath(path, QUrl::TolerantMode);
    if (query >= 0)
        address.setQuery(remainder.mid(query + 1), QUrl::TolerantMode);
    if (!address.isValid() || address.host().isEmpty())
        return QUrl();
    return address;
}

void HTTPSSocket::SetSecure(QString &url)
{
    const Target target = ApplyURLRule(url, ForceSecure);
    // The members are overwritten even when the URL carries no credentials, so those of an earlier
    // URL cannot answer a challenge for this one.
    mSecure = target.Secure;
    mPort = target.Port;
    mUsername = target.Username;
    mPassword = target.Password;
    url = target.URL;
}

std::shared_ptr<HTTPSSocket::Request> HTTPSSocket::Start(const QByteArray &method, const QString &url, Mode mode,
                                                         const QString &file, bool synchronous)
{
    Disconnect();
    mStatus = 0;
    QString adjusted = url;
    SetSecure(adjusted);

    auto request = std::make_shared<Request>();
    request->url = url;
    request->mode = mode;
    request->synchronous = synchronous;
    request->filePath = file;

    // A request that fails before the network is reached ends at once with its error.
    const auto endedWith = [&request](qint64 code) {
        request->error = code;
        request->done = true;
        return request;
    };
    const QUrl address = RequestAddress(adjusted, mSecure, mPort);
    if (!address.isValid())
        return endedWith(kErrorBadAddress);
    if (mode == Mode::File) {
        request->file = std::make_unique<QFile>(file);
        // Unbuffered: the free space read before each write then counts everything written so far.
        if (!request->file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return endedWith(kErrorFileNotWritable);
        request->reserve = DiskSpace::Reserve(file);
        request->block = DiskSpace::BlockSize(file);
        // A disk whose free space cannot be read is not written blind.
        const std::optional<qint64> free = DiskSpace::Free(file);
        if (!free)
            return endedWith(kErrorFreeSpaceUnknown);
        request->budget = *free - request->reserve;
    }

    // Cached credentials or connections of an earlier request must not carry over to this one.
    mManager.clearAccessCache();
    QNetworkRequest networkRequest(address);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setTransferTimeout(0);

    QNetworkReply *reply = nullptr;
    if (method == "GET")
        reply = mManager.get(networkRequest);
    else if (method == "HEAD")
        reply = mManager.head(networkRequest);
    else
        reply = mManager.sendCustomRequest(networkRequest, method);
    request->reply = reply;
    // A download is written as it comes, in pieces of at most this much: a server faster than the
    // main thread then waits instead of piling up in memory, and the check before each write stops
    // within one piece of the reserve.
    if (mode == Mode::File)
        reply->setReadBufferSize(kFileReadBuffer);
    mCurrent = request;

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, request] {
        QNetworkReply *r = request->reply;
        if (!r || request->done)
            return;
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            mStatus = status.toInt();
            request->headersArrived = true;
        }
        request->headers = InternetHeaders(r->rawHeaderPairs());
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            request->total = length.toLongLong();
        // An announced length that does not fit is refused before anything is written: here, once
        // the transport has done with the headers, or by the check before each write if data comes first.
        if (request->mode != Mode::File)
            return;
        if (const qint64 code = NoRoomFor(*request, request->total)) {
            QMetaObject::invokeMethod(
                this,
                [this, request, code] {
                    if (!request->done)
                        OutOfRoom(request, code);
                },
                Qt::QueuedConnection);
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [request](qint64, qint64 total) {
        if (total > 0)
            request->total = total;
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, request] { ReadAvailable(request); });
    connect(reply, &QNetworkReply::finished, this, [this, request] { Finish(request); });
    return request;
}

void HTTPSSocket::ReadAvailable(const std::shared_ptr<Request> &request)
{
    QNetworkReply *reply = request->reply;
    if (!reply || request->done)
        return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    if (request->mode == Mode::Memory) {
        if (request->body.size() + chunk.size() > kMaximumBodySize) {
            Fail(request, kErrorAnswerTooLarge);
            return;
        }
        request->body.append(chunk);
    } else if (request->mode == Mode::File) {
        // A body without end, or longer than announced, stops as soon as it would eat into the reserve.
        if (const qint64 code = NoRoomFor(*request, std::max(request->total, request->received + chunk.size()))) {
            OutOfRoom(request, code);
            return;
        }
        if (request->file->write(chunk) != chunk.size()) {
            // Something else may have filled the disk meanwhile.
            const std::optional<qint64> free = DiskSpace::Free(request->filePath);
            Fail(request, free && *free <= request->reserve ? kErrorNotEnoughSpace : kErrorFileNotWritable);
            return;
        }
    }
    request->received += chunk.size();
    if (!request->synchronous)
        emit ReceiveProgress(request->received, request->total, chunk);
}

qint64 HTTPSSocket::NoRoomFor(const Request &request, qint64 size)
{
    const qint64 target = DiskSpace::RoundUp(size, request.block);
    if (target > request.budget)
        return kErrorNotEnoughSpace;
    // Checked against what is free now too, for anything else that writes to the same disk.
    const std::optional<qint64> free = DiskSpace::Free(request.filePath);
    if (!free)
        return kErrorFreeSpaceUnknown;
    const qint64 growth = target - DiskSpace::RoundUp(request.received, request.block);
    return *free - growth >= request.reserve ? 0 : kErrorNotEnoughSpace;
}

void HTTPSSocket::OutOfRoom(const std::shared_ptr<Request> &request, qint64 code)
{
    // A status arrives with the headers, before any of the body.
    QNetworkReply *reply = request->reply;
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (!status.isValid() || status.toInt() == 200) {
        Fail(request, code);
        return;
    }
    // An error page, a redirection or the like: the caller wants its status, not all of its body.
    mStatus = status.toInt();
    request->headersArrived = true;
    request->headers = InternetHeaders(reply->rawHeaderPairs());
    Stop(request);
    request->complete = true;
    request->error = 0;
    if (!request->synchronous)
        emit DownloadComplete(request->url, mStatus, request->headers, request->filePath);
}

void HTTPSSocket::Stop(std::shared_ptr<Request> request)
{
    if (request->done)
        return;
    // Set before abort, which can emit finished at once; together with the disconnect it keeps
    // Finish from reporting a stopped request.
    request->done = true;
    request->complete = false;
    request->body.clear();
    if (QNetworkReply *reply = request->reply) {
        reply->disconnect(this);
        reply->abort();
        // Deferred deletion, because Stop may be running inside one of the reply's own signals.
        reply->deleteLater();
    }
    if (request->file)
        request->file->close();
    if (mCurrent == request)
        mCurrent.reset();
    if (request->wake)
        request->wake();
}

void HTTPSSocket::Fail(const std::shared_ptr<Request> &request, qint64 code)
{
    Stop(request);
    // Emitting comes last here too. A synchronous caller gets no event and only sees that complete
    // is false.
    request->error = code;
    if (!request->synchronous)
        emit Error(code);
}

void HTTPSSocket::Finish(const std::shared_ptr<Request> &request)
{
    QNetworkReply *reply = request->reply;
    if (!reply || request->done)
        return;
    ReadAvailable(request);
    if (request->done)
        return;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        mStatus = status.toInt();
        request->headersArrived = true;
        request->headers = InternetHeaders(reply->rawHeaderPairs());
    }
    request->complete = IsAnswer(*reply);
    request->error = request->complete ? 0 : qint64(reply->error());
    // The file keeps the last chunks in its buffer: a write that fails only now fails the download.
    if (request->complete && request->file && !request->file->flush()) {
        request->complete = false;
        request->error = kErrorFileNotWritable;
    }
    if (request->complete && request->mode != Mode::Headers && mStatus != 204 && mStatus != 304
        && IsCutShort(*reply, request->received)) {
        request->complete = false;
        request->error = QNetworkReply::RemoteHostClosedError;
    }
    request->done = true;
    if (!request->complete)
        request->body.clear();
    if (request->file)
        request->file->close();
    reply->disconnect(this);
    reply->deleteLater();
    if (mCurrent == request)
        mCurrent.reset();
    if (request->wake)
        request->wake();
    if (request->synchronous)
        return;

    if (!request->complete) {
        emit Error(request->error);
        return;
    }
    switch (request->mode) {
    case Mode::Memory:
        emit PageReceived(request->url, mStatus, request->headers, request->body);
        break;
    case Mode::Headers:
        emit HeadersReceived(request->headers, mStatus);
        break;
    case Mode::File:
        emit DownloadComplete(request->url, mStatus, request->headers, request->filePath);
        break;
    }
}

// Returns false only when the socket was destroyed during the wait; the caller must then leave
// without touching members. Time-outs return true, with the request stopped and incomplete.
bool HTTPSSocket::Wait(const std::shared_ptr<Request> &request, qint64 timeoutSeconds)
{
    if (request->done)
        return true;
    if (mDeadline.hasExpired()) {
        Stop(request);
        return true;
    }
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may end the wait before the deadline
    bool timedOut = false;
    const auto restart = [&] {
        // A time-out below 1 sets no idle limit. The cap of 24 hours, 86400000 ms, keeps the value
        // within int.
        if (timeoutSeconds >= 1)
            idle.start(int(std::min<qint64>(timeoutSeconds, 24 * 3600) * 1000));
    };
    QNetworkReply *reply = request->reply;
    // Each sign of life restarts the idle timer, so a slow but steady download may last far longer
    // than the time-out; only the deadline timer is never restarted.
    connect(reply, &QNetworkReply::readyRead, &loop, restart);
    connect(reply, &QNetworkReply::metaDataChanged, &loop, restart);
    connect(reply, &QNetworkReply::encrypted, &loop, restart);
    const auto giveUp = [&] {
        timedOut = true;
        loop.quit();
    };
    connect(&idle, &QTimer::timeout, &loop, giveUp);
    connect(&deadline, &QTimer::timeout, &loop, giveUp);
    if (!mDeadline.isForever())
        deadline.start(int(std::min<qint64>(mDeadline.remainingTime(), 24 * 3600 * 1000)));
    request->wake = [&loop] { loop.quit(); };
    QPointer<HTTPSSocket> self(this);
    // Started before the loop, so the time spent connecting counts as idle too.
    restart();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The callback refers to the local loop and must not outlive it.
    request->wake = nullptr;
    if (!self)
        return false;
    if (timedOut)
        Stop(request);
    return true;
}

void HTTPSSocket::StartAsync(const QByteArray &method, const QString &url, Mode mode, const QString &file)
{
    const auto request = Start(method, url, mode, file, false);
    if (!request->done)
        return;
    // A request that could not start still reports, as every asynchronous form does, later.
    const qint64 code = request->error;
    // With this as context, the call is dropped if the socket is destroyed first.
    QTimer::singleShot(0, this, [this, code] { emit Error(code); });
}

QByteArray HTTPSSocket::FetchBody(const QByteArray &method, const QString &url, qint64 timeoutSeconds)
{
    const auto request = Start(method, url, Mode::Memory, QString(), true);
    if (!Wait(request, timeoutSeconds))
        return QByteArray();
    // An empty result may also be a complete answer with an empty body.
    return request->complete ? request->body : QByteArray();
}

bool HTTPSSocket::FetchToFile(const QByteArray &method, const QString &url, const QString &file, qint64 timeoutSeconds)
{
    const auto request = Start(method, url, Mode::File, file, true);
    if (!Wait(request, timeoutSeconds))
        return false;
    // True means a complete answer, not a successful status: the file may hold a server's error
    // page, which HTTPStatusCode reveals.
    return request->complete;
}

void HTTPSSocket::Get(const QString &url)
{
    StartAsync("GET", url, Mode::Memory, QString());
}

void HTTPSSocket::Get(const QString &url, const QString &file)
{
    StartAsync("GET", url, Mode::File, file);
}

bool HTTPSSocket::Get(const QString &url, const QString &file, qint64 timeoutSeconds)
{
    return FetchToFile("GET", url, file, timeoutSeconds);
}

QByteArray HTTPSSocket::Get(const QString &url, qint64 timeoutSeconds)
{
    return FetchBody("GET", url, timeoutSeconds);
}

void HTTPSSocket::GetHeaders(const QString &url)
{
    StartAsync("HEAD", url, Mode::Headers, QString());
}

std::optional<InternetHeaders> HTTPSSocket::GetHeaders(const QString &url, qint64 timeoutSeconds)
{
    const auto request = Start("HEAD", url, Mode::Headers, QString(), true);
    // Arrived headers are enough, even if the request was stopped or failed afterwards; Stop keeps
    // them.
    if (!Wait(request, timeoutSeconds) || !request->headersArrived)
        return std::nullopt;
    return request->headers;
}

void HTTPSSocket::SendRequest(const QString &method, const QString &url)
{
    StartAsync(method.toLatin1(), url, Mode::Memory, QString());
}

void HTTPSSocket::SendRequest(const QString &method, const QString &url, const QString &file)
{
    StartAsync(method.toLatin1(), url, Mode::File, file);
}

bool HTTPSSocket::SendRequest(const QString &method, const QString &url, const QString &file, qint64 timeoutSeconds)
{
    return FetchToFile(method.toLatin1(), url, file, timeoutSeconds);
}

QByteArray HTTPSSocket::SendRequest(const QString &method, const QString &url, qint64 timeoutSeconds)
{
    return FetchBody(method.toLatin1(), url, timeoutSeconds);
}

QString HTTPSSocket::GetRedirectAddress(const QString &url, qint64 timeoutSeconds, qint64 maximumHops)
{
    QString current = url;
    if (current.isEmpty())
        return current;
    // A limit below 1 means unlimited, bounded at 20 hops.
    qint64 remaining = maximumHops >= 1 ? maximumHops : kUnlimitedHopBound;
    QPointer<HTTPSSocket> self(this);
    while (true) {
        // Each hop is a request of its own with a fresh idle time-out and its own credentials, so
        // an absolute Location without any gets none from the hop before.
        const std::optional<InternetHeaders> headers = GetHeaders(current, timeoutSeconds);
        // A failed hop ends the walk with the last address reached instead of an empty result.
        if (!self || !headers)
            break;
        const QString location = headers->Value(QStringLiteral("Location"));
        if (location.trimmed().isEmpty())
            break;
        current = ResolveLocation(current, location);
        // With a limit of 1, one Location is followed and its target returned unrequested, so the
        // result may itself redirect.
        if (--remaining == 0)
            break;
    }
    return current.trimmed();
}

bool HTTPSSocket::IsConnected() const
{
    return mCurrent && !mCurrent->done;
}

void HTTPSSocket::Disconnect()
{
    if (mCurrent)
        Stop(mCurrent);
}

void HTTPSSocket::OnAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // One answer per request: a rejected answer ends the request with the server's 401.
    if (!mCurrent || mCurrent->reply != reply || mCurrent->challengeAnswered)
        return;
    // Marked before the handler runs, so a repeated challenge is refused above whatever the
    // handler decides.
    mCurrent->challengeAnswered = true;
    QString name;
    QString password;
    // The handler goes first and the URL's credentials are the fallback. If neither supplies a
    // name, the authenticator stays unfilled and the challenge goes unanswered.
    if (mAuthenticationHandler
        && mAuthenticationHandler(authenticator->realm(), InternetHeaders(reply->rawHeaderPairs()), name, password)) {
        authenticator->setUser(name);
        authenticator->setPassword(password);
        return;
    }
    if (!mUsername.isEmpty()) {
        authenticator->setUser(mUsername);
        authenticator->setPassword(mPassword);
    }
}

} // namespace Ovra
