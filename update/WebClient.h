#pragma once
// What the update engine needs of a web client. Ovra::HTTPSSocket implements it; tests plug in
// fakes. The engine makes a new client for every request or redirect chain.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <memory>

namespace Ovra {

class WebClient
{
public:
    virtual ~WebClient() = default;

    // A synchronous GET: the body exactly as received, or empty when nothing arrived (time-out,
    // refused connection, unknown host, empty answer). Never raises. Redirects are not followed.
    virtual QByteArray Get(const QString &url, qint64 timeoutSeconds) = 0;

    // The status code of the last answer's status line; 0 when none arrived.
    virtual qint64 HTTPStatusCode() const = 0;

    // Follows "Location" headers with header-only requests, at most maximumHops of them
    // (0 or less: no limit), and returns the last address, trimmed.
    virtual QString GetRedirectAddress(const QString &url, qint64 timeoutSeconds, qint64 maximumHops) = 0;

    // A moment after which every synchronous request of this client gives up as though no answer
    // came, however steadily data arrives; by default there is none. A fake that answers at once
    // may ignore it.
    virtual void SetDeadline(QDeadlineTimer deadline) { Q_UNUSED(deadline); }
};

using WebClientFactory = std::function<std::unique_ptr<WebClient>()>;

} // namespace Ovra
