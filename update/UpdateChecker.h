#pragma once
// The update check: fetches the signed update packet, checks its marker and RSA signature, reads
// the release list, keeps the releases that are newer, of an allowed stage and not ignored, and
// hands them to the update window. Errors are put to the user as a "Try Again" / "Later" question.
//
// A checker is always held by a shared pointer (Create): the update window keeps the checker that
// opened it, and the preferences are saved when the last holder lets go.
#include "Preferences.h"
#include "UpdateWindowService.h"
#include "WebClient.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ovra {

class UpdateChecker : public std::enable_shared_from_this<UpdateChecker>
{
public:
    enum ResultType : qint64 {
        NotYetChecked = -9999,
        UpdateWindowAlreadyOpen = -100,
        UnsupportedOS = -70,
        NoWritePermission = -50,
        CheckError = -1,
        NoUpdateAvailable = 0,
        IgnoredUpdateAvailable = 1,
        UpdateAvailable = 2,
        RequiredUpdateAvailable = 3,
    };

    // Interaction bits of AllowedInteraction.
    static constexpr quint32 kAllowErrorDialog = 8;
    static constexpr quint32 kAllowUpdateWindow = 128;

    // A checker on the preferences folder; loads the preferences file "Ovra_Preferences" in it.
    static std::shared_ptr<UpdateChecker> Create(const QString &prefFolder);
    // Saves the preferences; never fails.
    ~UpdateChecker();

    UpdateChecker(const UpdateChecker &) = delete;
    UpdateChecker &operator=(const UpdateChecker &) = delete;

    quint32 AllowedInteraction = 0xFFFF;
    qint64 AllowedStage = 0;
    bool AllowRedirection = false;
    QImage DefaultImage;
    bool DefaultUseTransparency = true;
    bool HonorIgnored = true;
    bool QuitOnCancelIfRequired = true;
    QString ServerPublicRSAKey;
    QString UpdateURL;

    // Seconds without data after which a request gives up.
    qint64 RequestTimeout = 5;
    // Milliseconds that the fetches of one attempt may take together, the redirect chain and the
    // answer: a server that trickles data must not hold the start for longer.
    qint64 FetchDeadlineMs = 30000;
    // Makes the socket of each attempt (a new one every time).
    WebClientFactory NewSocket;
    // The application bundle an update would replace ("" when the program lies in no bundle), and
    // the writeable tests of the guard; tests replace them (CI runs as root).
    std::function<QString()> LocateBundle;
    std::function<bool(const QString &folder)> FolderIsWriteable;
    std::function<bool(const QString &bundle)> TreeIsWriteable;

    bool DryRun() const { return mDryRun; }
    void Execute();
    void IgnoreVersion(const QString &version);
    void ResetIgnored() { mPrefs.IgnoreVersionsPref.clear(); }
    ResultType Result() const { return mResult; }
    void TestUpdate(const QString &updateJSON);

    const QStringList &IgnoredVersions() const { return mPrefs.IgnoreVersionsPref; }
    QString PrefFile() const { return mPrefs.PrefFile(); }

    bool UpdateWindowIsOpen() const;
    static bool OSIsSupported();
    bool IsAllowed(qint64 interactionFlag) const;

    // Splits a packet at its first line break (CR LF, CR or LF): the header before it, the payload
    // after it, byte for byte. Without a line break the header is the whole packet.
    static void SeparatePacket(const QByteArray &packet, QByteArray &header, QByteArray &payload);

private:
    explicit UpdateChecker(const QString &prefFolder);

    bool HandleError(const QString &errorMessage);
    bool ProcessUpdateData(const QByteArray &updateJSON);

    // The persisted settings (the ignore list, IgnoreVersionsPref) and their file.
    Preferences mPrefs;
    bool mDryRun = false;
    ResultType mResult = NotYetChecked;
};

} // namespace Ovra
