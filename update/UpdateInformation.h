#pragma once
// One release of the update list, with up to three downloads (macOS, Windows, Linux).
#include "BinaryInformation.h"
#include "WebClient.h"

#include <QImage>

#include <memory>

namespace Ovra {

class UpdateInformation : public Information
{
public:
    enum class Platform { Mac, Windows, Linux };

    // An empty release with the defaults of a release object without keys.
    UpdateInformation();
    // A release read from one release object of the update list. Raises a RuntimeException when
    // the value is no object, or a download key or another object field holds a value of the
    // wrong kind (a string, number or null where an object belongs). No validity test runs here.
    explicit UpdateInformation(const QJsonValue &json);

    QString AppName;
    QString ImageURL;
    QString MinimumRequiredVersion;
    QString ReleaseNotes; // HTML source
    bool RequiresPayment = false;
    bool UseTransparency = true;
    QString Version;
    std::shared_ptr<BinaryInformation> MacBinary;
    std::shared_ptr<BinaryInformation> WindowsBinary;
    std::shared_ptr<BinaryInformation> LinuxBinary;
    // Milliseconds that the picture's fetch may take altogether, redirects and body: a server that
    // trickles data must not hold the window that shows the release for longer.
    qint64 ImageDeadlineMs = 15000;

    // The release's picture, fetched through a web client on first use and kept once decoded; a
    // null image when there is none or the fetch or decode fails or outlasts ImageDeadlineMs (the
    // next read fetches again).
    QImage Image();
    // The download for the platform this program runs on; null when the release has none.
    std::shared_ptr<BinaryInformation> PlatformBinary() const;
    // 0 development, 1 alpha, 2 beta, 3 final, from the first "d", "a" or "b" in Version.
    qint64 StageCode() const;
    // VersionToDouble(Version); raises OvraException for a malformed Version.
    double VersionAsDouble() const;

    QJsonObject ToJSON() const override;

    // The platform PlatformBinary picks: Linux in this program; tests may switch it.
    static Platform RunningPlatform();
    static void setRunningPlatform(Platform platform);
    // Makes the web client for each picture fetch (a new HTTPSSocket unless replaced; an empty
    // factory restores that). A factory that gives no client makes Image return no picture.
    static void setWebClientFactory(WebClientFactory factory);

protected:
    bool IsInvalid(QString &reason) override;
    std::vector<WritableField> WritableFields() override;

private:
    QImage mImage;
};

} // namespace Ovra
