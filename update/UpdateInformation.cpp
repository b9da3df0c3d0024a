#include "UpdateInformation.h"

#include "HTTPSSocket.h"
#include "OvraLocale.h"
#include "OvraVersion.h"
#include "RegEx.h"
#include "RuntimeException.h"
#include "TextEquality.h"

namespace Ovra {

namespace {

UpdateInformation::Platform &runningPlatform()
{
    // A local static is set up on first use, so static initialisation order does not matter; the
    // returned reference lets setRunningPlatform change it.
    static UpdateInformation::Platform platform = UpdateInformation::Platform::Linux;
    return platform;
}

std::unique_ptr<WebClient> makeSocket()
{
    return std::make_unique<HTTPSSocket>();
}

WebClientFactory &webClientFactory()
{
    static WebClientFactory factory = makeSocket;
    return factory;
}

// A download key: absent leaves the record without that download; anything but an object fails.
std::shared_ptr<BinaryInformation> readBinary(const QJsonObject &json, const QString &key, bool requireExecutableName)
{
    const QJsonValue value = json.value(key);
    // Null is tested first because it is not an object either and would otherwise raise the cast
    // exception.
    if (value.isNull())
        throw NilObjectException(QStringLiteral("\"%1\" is null.").arg(key));
    if (!value.isObject())
        throw IllegalCastException(QStringLiteral("\"%1\" is not an object.").arg(key));
    return std::make_shared<BinaryInformation>(requireExecutableName, value);
}

} // namespace

UpdateInformation::UpdateInformation() = default;

UpdateInformation::UpdateInformation(const QJsonValue &json)
{
    // Must run before toObject, which turns a value of another kind into an empty object without
    // failing.
    JSONToProperties(json, *this);
    const QJsonObject object = json.toObject();
    // A key holding null still counts as contained, so it reaches readBinary and raises; only a
    // missing key leaves the pointer null.
    if (object.contains(QLatin1String("MacBinary")))
        MacBinary = readBinary(object, QStringLiteral("MacBinary"), false);
    if (object.contains(QLatin1String("WindowsBinary")))
        WindowsBinary = readBinary(object, QStringLiteral("WindowsBinary"), true);
    if (object.contains(QLatin1String("LinuxBinary")))
        LinuxBinary = readBinary(object, QStringLiteral("LinuxBinary"), true);
}

QImage UpdateInformation::Image()
{
    if (!mImage.isNull())
        return mImage;
    const QString address = ImageURL.trimmed();
    if (address.isEmpty())
        return {};
    try {
        const std::unique_ptr<WebClient> client = webClientFactory()();
        if (!client)
            return {};
        const QDeadlineTimer deadline(ImageDeadlineMs);
        client->SetDeadline(deadline);
        const QString target = client->GetRedirectAddress(address, 5, 5);
        if (deadline.hasExpired())
            return {};
        const QByteArray body = client->Get(target, 5);
        if (body.isEmpty())
            return {};
        mImage = QImage::fromData(body);
        return mImage;
    } catch (const RuntimeException &) {
        mImage = QImage();
        return {};
    }
}

std::shared_ptr<BinaryInformation> UpdateInformation::PlatformBinary() const
{
    switch (runningPlatform()) {
    case Platform::Mac:
        return MacBinary;
    case Platform::Windows:
        return WindowsBinary;
    case Platform::Linux:
        break;
    }
    return LinuxBinary;
}

qint64 UpdateInformation::StageCode() const
{
    // The first matching letter decides: "1.2b4" is a beta, while "1.2.3" has no match and counts
    // as final.
    static const RegEx stageLetter(QStringLiteral("[dab]"));
    const auto match = stageLetter.Search(Version);
    if (!match)
        return FinalRelease;
    const QString letter = match->SubExpressionString(0);
    if (TextEquals(letter, u"d"))
        return DevelopmentRelease;
    if (TextEquals(letter, u"a"))
        return AlphaRelease;
    if (TextEquals(letter, u"b"))
        return BetaRelease;
    return DevelopmentRelease;
}

double UpdateInformation::VersionAsDouble() const
{
    return VersionToDouble(Version);
}

QJsonObject UpdateInformation::ToJSON() const
{
    QJsonObject json{
        {QStringLiteral("AppName"), AppName},
        {QStringLiteral("ImageURL"), ImageURL},
        {QStringLiteral("MinimumRequiredVersion"), MinimumRequiredVersion},
        {QStringLiteral("ReleaseNotes"), ReleaseNotes},
        {QStringLiteral("RequiresPayment"), RequiresPayment},
        {QStringLiteral("UseTransparency"), UseTransparency},
        {QStringLiteral("Version"), Version},
    };
    // An absent download gets no key at all. Writing null instead would make the constructor raise
    // when the object is read back.
    if (MacBinary)
        json.insert(QStringLiteral("MacBinary"), MacBinary->ToJSON());
    if (WindowsBinary)
        json.insert(QStringLiteral("WindowsBinary"), WindowsBinary->ToJSON());
    if (LinuxBinary)
        json.insert(QStringLiteral("LinuxBinary"), LinuxBinary->ToJSON());
    return json;
}

UpdateInformation::Platform UpdateInformation::RunningPlatform()
{
    return runningPlatform();
}

void UpdateInformation::setRunningPlatform(Platform platform)
{
    runningPlatform() = platform;
}

void UpdateInformation::setWebClientFactory(WebClientFactory factory)
{
    // An empty factory is swapped for makeSocket, so Image has a callable one to use.
    webClientFactory() = factory ? std::move(factory) : WebClientFactory(makeSocket);
}

bool UpdateInformation::IsInvalid(QString &reason)
{
    static const RegEx versionForm(QStringLiteral("(?mi-Us)\\A\\d+(\\.\\d+){0,2}(?:[dab]\\d+|\\x20\\(\\d+\\))?\\z"));
    if (!versionForm.Search(Version)) {
        reason = OvraLocale::kVersionMustBeInFormReason()
            + QStringLiteral(": 1, 1.2, 1.2.3, 1.2d4, 1.2a4, 1.2b4, 1.2.4b4, 1.3.4 (232), etc.");
        return true;
    }
    if (AppName.trimmed().isEmpty()) {
        reason = OvraLocale::kMissingAppNameReason();
        return true;
    }
    const std::pair<const char *, BinaryInformation *> binaries[] = {
        {"Mac ", MacBinary.get()}, {"Windows ", WindowsBinary.get()}, {"Linux ", LinuxBinary.get()}};
    for (const auto &[platform, binary] : binaries) {
        // Only downloads that are present are tested, so a release without one still passes. The
        // first invalid one, in the order above, supplies the reason.
        if (binary && !binary->IsValid()) {
            reason = QLatin1String(platform) + OvraLocale::kBinaryInfoInvalidReason() + QStringLiteral(": ")
                + binary->InvalidReason();
            return true;
        }
    }
    return false;
}

std::vector<WritableField> UpdateInformation::WritableFields()
{
    // The size must match the indices used below: a new field needs a larger vector as well as its
    // own slot. The entries point into this record, so they must not outlive it.
    std::vector<WritableField> fields(11);
    const auto text = [&](int i, const char *name, QString *field) {
        fields[i].Name = QLatin1String(name);
        fields[i].Text = field;
    };
    const auto boolean = [&](int i, const char *name, bool *field) {
        fields[i].Name = QLatin1String(name);
        fields[i].Boolean = field;
    };
    // Object fields offer only a way to clear them, unlike text and booleans, which expose the
    // member itself.
    const auto object = [&](int i, const char *name, std::function<void()> clear) {
        fields[i].Name = QLatin1String(name);
        fields[i].ClearObject = std::move(clear);
    };
    text(0, "AppName", &AppName);
    text(1, "ImageURL", &ImageURL);
    object(2, "LinuxBinary", [this] { LinuxBinary.reset(); });
    object(3, "MacBinary", [this] { MacBinary.reset(); });
    // Clearing the kept picture makes the next call of Image fetch it again.
    object(4, "mImage", [this] { mImage = QImage(); });
    text(5, "MinimumRequiredVersion", &MinimumRequiredVersion);
    text(6, "ReleaseNotes", &ReleaseNotes);
    boolean(7, "RequiresPayment", &RequiresPayment);
    boolean(8, "UseTransparency", &UseTransparency);
    text(9, "Version", &Version);
    object(10, "WindowsBinary", [this] { WindowsBinary.reset(); });
    return fields;
}

} // namespace Ovra
