/*
 * Takes one update check from its guards to its offer and leaves the outcome in mResult instead of
 * returning it. Execute fetches a packet, splits it, verifies the signature over the payload and
 * passes the payload to ProcessUpdateData, which filters the releases and hands the rest to the
 * update window. TestUpdate enters at that filtering step with text of its own, so it needs
 * neither server nor signature. HandleError decides whether a failure starts another round or ends
 * the check. The ignore list is read once at construction and written back at destruction.
 */
#include "UpdateChecker.h"

#include "DialogService.h"
#include "HTTPSSocket.h"
#include "OvraCrypto.h"
#include "OvraException.h"
#include "OvraFiles.h"
#include "OvraLocale.h"
#include "OvraVersion.h"
#include "RuntimeException.h"
#include "TextEquality.h"
#include "UpdateInformation.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Ovra {

namespace {

// The trailing blank belongs to the marker: cutting off these five bytes leaves the header's hex
// signature starting at its first digit.
const QByteArray kPacketMarker = QByteArrayLiteral("OVRA ");
constexpr qint64 kRedirectHops = 5;

} // namespace

std::shared_ptr<UpdateChecker> UpdateChecker::Create(const QString &prefFolder)
{
    // The constructor is private, so std::make_shared could not reach it. ProcessUpdateData calls
    // shared_from_this, which needs this shared owner.
    return std::shared_ptr<UpdateChecker>(new UpdateChecker(prefFolder));
}

UpdateChecker::UpdateChecker(const QString &prefFolder)
    : NewSocket([] { return std::make_unique<HTTPSSocket>(); }),
      LocateBundle([] { return TrueExecutableFile(); }),
      FolderIsWriteable([](const QString &folder) { return QFileInfo(folder).isWritable(); }),
      TreeIsWriteable([](const QString &bundle) { return IsWriteableRecursive(bundle); }),
      mPrefs(prefFolder)
{
    mPrefs.LoadPrefs();
}

UpdateChecker::~UpdateChecker()
{
    try {
        mPrefs.SavePrefs();
    } catch (...) {
        // A checker that goes away never fails; the settings of this run are then not stored.
    }
}

bool UpdateChecker::OSIsSupported()
{
#if defined(Q_OS_LINUX)
    return true;
#else
    return false;
#endif
}

bool UpdateChecker::UpdateWindowIsOpen() const
{
    return UpdateWindowService::instance().UpdateWindowIsOpen();
}

bool UpdateChecker::IsAllowed(qint64 interactionFlag) const
{
    // Zero asks whether no interaction is allowed at all. Otherwise every bit of the flag must be
    // set: with AllowedInteraction 8, the flag 136 (128 + 8) gives 8 and is refused.
    if (interactionFlag == 0)
        return AllowedInteraction == 0;
    return (qint64(AllowedInteraction) & interactionFlag) == interactionFlag;
}

void UpdateChecker::IgnoreVersion(const QString &version)
{
    if (version.isEmpty() || TextListContains(mPrefs.IgnoreVersionsPref, version))
        return;
    mPrefs.IgnoreVersionsPref.append(version);
}

void UpdateChecker::SeparatePacket(const QByteArray &packet, QByteArray &header, QByteArray &payload)
{
    // The header runs to the first CR or LF; CR LF is one break, a lone CR or LF is one too.
    qsizetype end = 0;
    while (end < packet.size() && packet[end] != '\r' && packet[end] != '\n')
        ++end;
    if (end == packet.size()) {
        header = packet;
        payload.clear();
        return;
    }
    header = packet.left(end);
    // In "OVRA 0A\r\n[]" end is 7 and the break takes 2, so the payload starts at 9. Only one
    // break is removed, because the signature covers the payload's exact bytes. At the end of the
    // packet mid returns the one byte left.
    const qsizetype breakLength = packet.mid(end, 2) == "\r\n" ? 2 : 1;
    payload = packet.mid(end + breakLength);
}

void UpdateChecker::Execute()
{
    if (UpdateWindowIsOpen()) {
        mResult = UpdateWindowAlreadyOpen;
        return;
    }
    if (!OSIsSupported()) {
        mResult = UnsupportedOS;
        return;
    }
    // A program outside any bundle has nothing an update could replace.
    const QString bundle = LocateBundle();
    // The parent folder must be writeable too, since the replacement is put there under the
    // bundle's name. The empty test comes first, so the other two get a real path.
    if (bundle.isEmpty() || !FolderIsWriteable(QFileInfo(bundle).absolutePath()) || !TreeIsWriteable(bundle)) {
        mResult = NoWritePermission;
        return;
    }

    // An earlier TestUpdate leaves this set, and the version comparison would then ignore the
    // running version.
    mDryRun = false;
    if (UpdateURL.trimmed().isEmpty())
        throw OvraException(OvraException::kErrorMissingUpdateURL(), QStringLiteral("Ovra.UpdateChecker.Execute"));
    QString url = UpdateURL;
    QDeadlineTimer deadline(FetchDeadlineMs);
    if (AllowRedirection) {
        const std::unique_ptr<WebClient> socket = NewSocket();
        socket->SetDeadline(deadline);
        // The redirect is resolved once, on the same deadline as the first fetch; later attempts
        // reuse the resolved address.
        url = socket->GetRedirectAddress(url, RequestTimeout, kRedirectHops);
    }

    for (bool firstAttempt = true;; firstAttempt = false) {
        // "Try Again" gives the new request a time of its own.
        if (!firstAttempt)
            deadline = QDeadlineTimer(FetchDeadlineMs);
        QByteArray body;
        qint64 status = 0;
        {
            // The block destroys the socket before an error question or the update window can
            // appear.
            const std::unique_ptr<WebClient> socket = NewSocket();
            socket->SetDeadline(deadline);
            body = socket->Get(url, RequestTimeout);
            status = socket->HTTPStatusCode();
        }
        // Tested before the body, so a 404 means "no update" whether or not an error page came
        // with it, and the user is not asked.
        if (status == 404) {
            mResult = NoUpdateAvailable;
            return;
        }
        if (body.isEmpty()) {
            if (HandleError(OvraLocale::kErrorNoUpdateData()))
                continue;
            return;
        }

        QByteArray header;
        QByteArray payload;
        SeparatePacket(body, header, payload);
        if (!header.startsWith(kPacketMarker)) {
            if (HandleError(OvraLocale::kErrorIncorrectPacketMarker()))
                continue;
            return;
        }
        const std::optional<QByteArray> signature = DecodeHexStrict(header.mid(kPacketMarker.size()));
        // Checked on the raw bytes before they are parsed. A header that is not valid hex gives no
        // signature, and the short circuit then keeps it from being dereferenced.
        if (!signature || !RSAVerifySignature(payload, *signature, ServerPublicRSAKey)) {
            if (HandleError(OvraLocale::kErrorIncorrectPacketSignature()))
                continue;
            return;
        }
        // False means that the user chose "Try Again", so the loop fetches a new packet instead of
        // parsing the same one again.
        if (ProcessUpdateData(payload))
            return;
    }
}

void UpdateChecker::TestUpdate(const QString &updateJSON)
{
    if (UpdateWindowIsOpen()) {
        mResult = UpdateWindowAlreadyOpen;
        return;
    }
    mDryRun = true;
    const QByteArray bytes = updateJSON.toUtf8();
    // Each round parses the same bytes, so malformed text asks again until the user declines;
    // without permission for the error dialog the first round ends it.
    while (!ProcessUpdateData(bytes)) {
    }
}

// Returns true when the check is over, even after a failure the user gave up on, and false to ask
// for another attempt. One bad entry fails the whole list, because the window opens only after the
// loop.
bool UpdateChecker::ProcessUpdateData(const QByteArray &updateJSON)
{
    try {
        mResult = NoUpdateAvailable;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(updateJSON, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isArray())
            throw JSONException(QStringLiteral("The update list is not a JSON array"), parseError.error);
        const QJsonArray list = document.array();
        // A dry run compares with -1, so releases no newer than the running program can be offered
        // as well.
        const double current = DryRun() ? -1 : VersionToDouble(AppVersionString());

        UpdateList offered;
        bool required = false;
        for (const QJsonValue &element : list) {
            if (!element.isObject())
                throw JSONException(QStringLiteral("An entry of the update list is not an object"), 0);
            auto record = std::make_shared<UpdateInformation>(element);
            if (!record->PlatformBinary())
                continue;
            if (record->StageCode() < AllowedStage)
                continue;
            // VersionAsDouble raises for a malformed Version, so it runs only for releases that
            // have a download here and an allowed stage.
            if (record->VersionAsDouble() <= current)
                continue;
            // With 1.0 running, a release 1.3 whose minimum is 1.2 is required.
            if (!record->MinimumRequiredVersion.isEmpty() && VersionToDouble(record->MinimumRequiredVersion) > current) {
                // A required release is offered whatever the ignore list says.
                offered.push_back(record);
                required = true;
                continue;
            }
            if (HonorIgnored && TextListContains(mPrefs.IgnoreVersionsPref, record->Version)) {
                // Stands only if nothing else is offered; otherwise the result is overwritten
                // below.
                mResult = IgnoredUpdateAvailable;
                continue;
            }
            offered.push_back(record);
        }

        if (!offered.empty()) {
            // One required release marks the whole result as required. The result is set even when
            // the window is not allowed, so a caller can still read it from Result.
            mResult = required ? RequiredUpdateAvailable : UpdateAvailable;
            if (IsAllowed(kAllowUpdateWindow)) {
                // An error question may have come before this attempt; a window opened meanwhile
                // must not be handed a second list.
                if (UpdateWindowIsOpen()) {
                    mResult = UpdateWindowAlreadyOpen;
                    return true;
                }
                UpdateWindowService::instance().ChooseUpdate(shared_from_this(), offered);
            }
        }
        return true;
    } catch (const std::exception &) {
        return !HandleError(OvraLocale::kErrorBadUpdateData());
    }
}

// True means try again and leaves mResult to the next attempt. Any answer other than the action
// button counts as "Later".
bool UpdateChecker::HandleError(const QString &errorMessage)
{
    if (!IsAllowed(kAllowErrorDialog)) {
        mResult = CheckError;
        return false;
    }
    const DialogService::Answer answer =
        DialogService::instance().Ask(OvraLocale::kErrorOccurredMessage(), errorMessage,
                                      OvraLocale::kTryAgainButton(), OvraLocale::kLaterButton());
    if (answer == DialogService::Answer::Action)
        return true;
    mResult = CheckError;
    return false;
}

} // namespace Ovra
