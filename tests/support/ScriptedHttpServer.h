#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS. Every connection carries one
// request; the answer is played from a script: status, headers, body chunks with delays, a stall,
// an early close, or a body without end. Requests are recorded so that tests can count and inspect them.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>

struct ScriptedRequest
{
    QByteArray method;
    QByteArray target; // the request target as sent, e.g. "/tolvaro/UpdateInformation.html?x=1"
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;
};

struct ScriptedResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<QByteArray> chunks;  // the body, sent piece by piece
    int headDelayMs = 0;       // wait before anything is sent
    int chunkDelayMs = 0;      // wait before each chunk
    bool stall = false;        // after the header block, send nothing more and keep the line open
    bool closeEarly = false;   // announce the whole body, send the first chunk only, then close
    bool contentLength = true; // send a Content-Length header (else the close ends the body)
    bool endless = false;      // after the chunks, zeros without end, as fast as the client takes them

    static ScriptedResponse text(int status, const QByteArray &body);
    static ScriptedResponse redirect(const QByteArray &location, int status = 302);
    ScriptedResponse &header(const QByteArray &name, const QByteArray &value);
};

Q_DECLARE_METATYPE(ScriptedResponse)

class ScriptedHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedResponse(const ScriptedRequest &)>;

    // A plain server.
    ScriptedHttpServer();
    // A TLS server with the given certificate and key.
    ScriptedHttpServer(const QSslCertificate &certificate, const QSslKey &key);
    ~ScriptedHttpServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool start();
    quint16 port() const { return serverPort(); }
    // "http://127.0.0.1:<port><path>" (https for the TLS server).
    QString url(const QString &path = QStringLiteral("/")) const;

    // Answers are taken from the queue first, then from the handler; with neither, 404.
    void enqueue(const ScriptedResponse &response) { mQueue.append(response); }
    void setHandler(Handler handler) { mHandler = std::move(handler); }

    const QList<ScriptedRequest> &requests() const { return mRequests; }
    int requestCount() const { return int(mRequests.size()); }
    void clearRequests() { mRequests.clear(); }

    // A port on 127.0.0.1 that nothing listens on, kept so for the rest of the process.
    static quint16 unusedPort();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket *socket);
    void play(QTcpSocket *socket, const ScriptedResponse &response);

    bool mSecure = false;
    QSslCertificate mCertificate;
    QSslKey mKey;
    QList<ScriptedResponse> mQueue;
    Handler mHandler;
    QList<ScriptedRequest> mRequests;
};
