/*
 * Plays scripted HTTP answers on the loopback interface, one request per connection. An accepted
 * descriptor becomes a plain or TLS socket, whose bytes are buffered until the header block is
 * complete; the request is then recorded and a response taken from the queue, the handler or a
 * 404. That response becomes a list of delayed steps run by single-shot timers, so a slow answer
 * does not block other connections. Nothing is answered unless the server's thread runs its event
 * loop. Connections share one queue, so answers are handed out in the order in which requests
 * complete their headers.
 */
#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Step = std::pair<int, std::function<void()>>;

// Takes one step off the shared list, waits, runs it and calls itself for the rest, so delays add
// up: with headDelayMs 100 and chunkDelayMs 50, the second chunk goes out about 200 ms after the
// start.
void RunSteps(const QPointer<QTcpSocket> &guard, const std::shared_ptr<QList<Step>> &steps)
{
    if (!guard || steps->isEmpty())
        return;
    const Step step = steps->takeFirst();
    // The socket is the timer's context object, so a pending step is dropped when the socket is
    // destroyed. The shared pointer keeps the list alive between steps, after play has returned.
    QTimer::singleShot(step.first, guard, [guard, steps, step] {
        step.second();
        RunSteps(guard, steps);
    });
}

} // namespace

// The first match wins, without regard to case. An absent header gives an empty array, as does one
// sent without a value, so isEmpty() cannot tell them apart.
QByteArray ScriptedRequest::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray &body)
{
    ScriptedResponse response;
    response.status = status;
    // An empty body adds no chunk, so play schedules no body step and announces a length of 0.
    if (!body.isEmpty())
        response.chunks.append(body);
    return response;
}

ScriptedResponse ScriptedResponse::redirect(const QByteArray &location, int status)
{
    ScriptedResponse response;
    response.status = status;
    response.headers.append({"Location", location});
    return response;
}

// Appends and does not replace: two calls with one name send two header lines. The returned
// reference is to this object, so after chaining on a temporary, copy the result within the same
// statement.
ScriptedResponse &ScriptedResponse::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

ScriptedHttpServer::ScriptedHttpServer() = default;

ScriptedHttpServer::ScriptedHttpServer(const QSslCertificate &certificate, const QSslKey &key)
    : mSecure(true), mCertificate(certificate), mKey(key)
{
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    close();
}

bool ScriptedHttpServer::start()
{
    // Port 0 lets the system choose, so url() and port() are meaningful only once this has
    // returned true.
    return listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(mSecure ? "https" : "http").arg(port()).arg(path);
}

quint16 ScriptedHttpServer::unusedPort()
{
    // The port stays bound, without listening, until the process ends: connections to it are
    // refused, and no server of this or of a test running beside it can be given it meanwhile
    // (a port merely found free and let go could be, and would then answer). No SO_REUSEADDR,
    // so that a listening server cannot share it either.
    static std::vector<int> held;
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero here, so bind picks a free one and getsockname reads it
    // back in network byte order. A return value of 0 means failure.
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(descriptor);
        return 0;
    }
    // Each successful call uses up one descriptor for good and yields a port different from those
    // already held.
    held.push_back(descriptor);
    return ntohs(address.sin_port);
}

// The socket is not passed to addPendingConnection, so nextPendingConnection() does not hand it
// out. It is a child of the server and is destroyed with it at the latest.
void ScriptedHttpServer::incomingConnection(qintptr descriptor)
{
    if (!mSecure) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        serve(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    // Certificate and key must be in place before startServerEncryption begins the handshake.
    socket->setLocalCertificate(mCertificate);
    socket->setPrivateKey(mKey);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A client that refuses the certificate simply goes away.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
    socket->startServerEncryption();
    serve(socket);
}

void ScriptedHttpServer::serve(QTcpSocket *socket)
{
    // A request may arrive in several reads, so its bytes are gathered here; the lambda below
    // keeps the buffer alive.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // Without the property, each later read would find the same header block and play a second
        // answer. Whatever follows the first header block, such as a request body, is not
        // recorded.
        if (end < 0 || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);

        ScriptedRequest request;
        // Splitting at the line feed leaves a carriage return that trimmed() removes. "GET /a?x=1
        // HTTP/1.1" gives method "GET" and target "/a?x=1"; value() yields empty parts when a
        // malformed line has too few.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // Recorded before the answer is chosen, so a handler that looks at requests() finds the
        // current one last.
        mRequests.append(request);

        ScriptedResponse response;
        if (!mQueue.isEmpty())
            response = mQueue.takeFirst();
        else if (mHandler)
            response = mHandler(request);
        else
            response = ScriptedResponse::text(404, "Not Found");
        if (request.method == "HEAD")
            response.chunks.clear();
        play(socket, response);
    });
}

void ScriptedHttpServer::play(QTcpSocket *socket, const ScriptedResponse &response)
{
    QPointer<QTcpSocket> guard(socket);
    const auto sendHead = [guard, response] {
        if (!guard)
            return;
        // Counts all chunks, whatever is really sent: with closeEarly and chunks of 10 and 20
        // bytes, 30 are announced and 10 follow. Endless zeros are not counted.
        qsizetype length = 0;
        for (const QByteArray &chunk : response.chunks)
            length += chunk.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        for (const auto &pair : response.headers)
            head += pair.first + ": " + pair.second + "\r\n";
        if (response.contentLength)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += "Connection: close\r\n\r\n";
        guard->write(head);
    };

    // The steps run one after another, each after its delay.
    auto steps = std::make_shared<QList<Step>>();
    steps->append({response.headDelayMs, sendHead});
    // A stalled answer gets no closing step either, so the server leaves the connection open.
    if (!response.stall) {
        for (qsizetype i = 0; i < response.chunks.size(); ++i) {
            const QByteArray chunk = response.chunks[i];
            steps->append({response.chunkDelayMs, [guard, chunk] {
                               if (guard)
                                   guard->write(chunk);
                           }});
            if (response.closeEarly)
                break;
        }
        if (response.endless) {
            // Kept a few pieces ahead of what the line has taken, until the client goes away.
            steps->append({0, [guard] {
                               const QByteArray zeros(64 * 1024, '\0');
                               const auto pump = [guard, zeros] {
                                   // Queues up to 4 x 64 KiB = 256 KiB, which bounds memory while
                                   // the client reads slowly; each bytesWritten signal tops it up
                                   // again.
                                   while (guard && guard->state() == QAbstractSocket::ConnectedState
                                          && guard->bytesToWrite() < 4 * zeros.size())
                                       guard->write(zeros);
                               };
                               if (guard)
                                   QObject::connect(guard, &QTcpSocket::bytesWritten, guard, pump);
                               pump();
                           }});
        } else {
            // disconnectFromHost first sends what is still queued, so the last chunk is not cut
            // off. The resulting disconnected signal deletes the socket.
            steps->append({0, [guard] {
                               if (guard)
                                   guard->disconnectFromHost();
                           }});
        }
    }

    RunSteps(guard, steps);
}
