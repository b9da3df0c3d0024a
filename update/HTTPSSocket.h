#pragma once
// The update module's HTTP client on QNetworkAccessManager.
//
// Before every request it picks plain or secure transport and the port from the URL, takes a
// user name and password written into the URL's authority out of it (kept to answer a challenge),
// and builds the address it requests itself, always as http or https. Redirects are never followed
// by the transport; GetRedirectAddress walks "Location" headers with header requests instead.
// TLS peer and host-name verification always stay on. A download into a file never takes the
// reserve of its disk (DiskSpace), whatever the server announces or sends; an answer whose status
// is not 200 is not what was asked for, so its body is written only as far as it fits, and the
// answer is reported with its status however long it says it is.
//
// One request at a time: a new request stops the one still running. The synchronous forms wait in
// a local event loop that takes no user input, giving up when no data has arrived for the time-out
// or when the deadline, if one is set, has passed.
#include "InternetHeaders.h"
#include "WebClient.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAuthenticator;
class QNetworkReply;

namespace Ovra {

class HTTPSSocket : public QObject, public WebClient
{
    Q_OBJECT

public:
    // Handler of a server's authentication challenge: may fill name and password and return true
    // to answer with them; false leaves the answer to the credentials taken out of the URL.
    // The headers are those the transport has made known by then (it may not have any yet).
    using AuthenticationHandler =
        std::function<bool(const QString &realm, const InternetHeaders &headers, QString &name, QString &password)>;

    // What the URL rule makes of one URL: transport, port and credentials, and the URL to hand on
    // (scheme and credentials taken out when the URL carried credentials).
    struct Target
    {
        bool Secure = false;
        int Port = 80;
        QString Username;
        QString Password;
        QString URL;
    };

    // Codes of the Error event for failures of the socket's own; the others are
    // QNetworkReply::NetworkError values.
    static constexpr qint64 kErrorFileNotWritable = 1001;
    static constexpr qint64 kErrorAnswerTooLarge = 1002;
    // A download into a file that would leave less than the reserve free on its file system
    // (DiskSpace): refused when its announced length does not fit, stopped when its data stops fitting.
    static constexpr qint64 kErrorNotEnoughSpace = 1003;
    // A download into a file whose file system's free space cannot be read: nothing is written blind.
    static constexpr qint64 kErrorFreeSpaceUnknown = 1004;

    // Largest answer body kept in memory; a larger one counts as no answer.
    static constexpr qint64 kMaximumBodySize = 32 * 1024 * 1024;
    // Most of a download's answer held in memory before it is written to its file.
    static constexpr qint64 kFileReadBuffer = 256 * 1024;
    // Bound of a redirect chain that the caller left unlimited.
    static constexpr qint64 kUnlimitedHopBound = 20;
    static constexpr int kConnectionType = 3;

    explicit HTTPSSocket(QObject *parent = nullptr);
    ~HTTPSSocket() override;

    // True: every request is made secure on port 443, whatever the URL's scheme.
    bool ForceSecure = false;

    // Asynchronous: the answer comes as PageReceived, or Error.
    void Get(const QString &url);
    // Asynchronous download of the body into the file: ReceiveProgress, then DownloadComplete or Error.
    void Get(const QString &url, const QString &file);
    // Synchronous download into the file; true when a complete answer was written (for a status
    // other than 200, its body as far as it fitted).
    bool Get(const QString &url, const QString &file, qint64 timeoutSeconds);
    // Synchronous: the body as received, "" when no complete answer arrived.
    QByteArray Get(const QString &url, qint64 timeoutSeconds) override;

    // Asynchronous header request: HeadersReceived, or Error.
    void GetHeaders(const QString &url);
    // Synchronous header request: this request's headers, nothing when no header block arrived.
    std::optional<InternetHeaders> GetHeaders(const QString &url, qint64 timeoutSeconds);

    void SendRequest(const QString &method, const QString &url);
    void SendRequest(const QString &method, const QString &url, const QString &file);
    bool SendRequest(const QString &method, const QString &url, const QString &file, qint64 timeoutSeconds);
    QByteArray SendRequest(const QString &method, const QString &url, qint64 timeoutSeconds);

    QString GetRedirectAddress(const QString &url, qint64 timeoutSeconds, qint64 maximumHops) override;

    // Every synchronous wait, each hop of GetRedirectAddress included, also ends at this moment.
    void SetDeadline(QDeadlineTimer deadline) override { mDeadline = deadline; }

    // Status of the last answer's status line; reset to 0 before every request.
    qint64 HTTPStatusCode() const override { return mStatus; }
    // True while a request is running.
    bool IsConnected() const;
    // Stops the running request silently: no event follows.
    void Disconnect();

    // The settings the last request was made with.
    bool Secure() const { return mSecure; }
    int Port() const { return mPort; }
    int ConnectionType() const { return kConnectionType; }

    void setAuthenticationRequiredHandler(AuthenticationHandler handler) { mAuthenticationHandler = std::move(handler); }

    // The URL rule on its own, without touching a socket.
    static Target ApplyURLRule(const QString &url, bool forceSecure);
    // The address actually requested for a URL that went through the rule: the part after the first
    // "://" split into host, optional port and path, rebuilt as http or https. Invalid when unusable.
    static QUrl RequestAddress(const QString &url, bool secure, int defaultPort);

signals:
    void PageReceived(const QString &url, qint64 status, const Ovra::InternetHeaders &headers, const QByteArray &content);
    void HeadersReceived(const Ovra::InternetHeaders &headers, qint64 status);
    void ReceiveProgress(qint64 received, qint64 total, const QByteArray &data);
    void DownloadComplete(const QString &url, qint64 status, const Ovra::InternetHeaders &headers, const QString &file);
    void Error(qint64 code);

private:
    enum class Mode { Memory, Headers, File };
    struct Request;

    void SetSecure(QString &url);
    std::shared_ptr<Request> Start(const QByteArray &method, const QString &url, Mode mode, const QString &file,
                                   bool synchronous);
    bool Wait(const std::shared_ptr<Request> &request, qint64 timeoutSeconds);
    void ReadAvailable(const std::shared_ptr<Request> &request);
    // What keeps the file from taking a body of size: 0 when it fits, else the error code.
    static qint64 NoRoomFor(const Request &request, qint64 size);
    // The file cannot take more of the body: a download fails with code; an answer with another
    // status than 200 ends as that answer, its body kept as far as it was written.
    void OutOfRoom(const std::shared_ptr<Request> &request, qint64 code);
    void Finish(const std::shared_ptr<Request> &request);
    void Stop(std::shared_ptr<Request> request); // by value: it may reset mCurrent
    void Fail(const std::shared_ptr<Request> &request, qint64 code);
    void OnAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void StartAsync(const QByteArray &method, const QString &url, Mode mode, const QString &file);
    QByteArray FetchBody(const QByteArray &method, const QString &url, qint64 timeoutSeconds);
    bool FetchToFile(const QByteArray &method, const QString &url, const QString &file, qint64 timeoutSeconds);

    QNetworkAccessManager mManager;
    QDeadlineTimer mDeadline{QDeadlineTimer::Forever};
    std::shared_ptr<Request> mCurrent;
    qint64 mStatus = 0;
    bool mSecure = false;
    int mPort = 80;
    QString mUsername;
    QString mPassword;
    AuthenticationHandler mAuthenticationHandler;
};

} // namespace Ovra
