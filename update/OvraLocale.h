#pragma once
// The update module's message texts. Each function looks its text up under "OvraLocale." + its
// own name, with the built-in English text as the default. Placeholders such as "<<AppName>>"
// and the "&" access-key markers come back as they are; the caller fills them in.
#include <QString>

#include <span>

// The one table of texts: name, built-in English text.
#define OVRA_LOCALE_TEXTS(X) \
    X(kBadDownloadMessage, "The downloaded file appears to be corrupted.") \
    X(kBinaryInfoInvalidReason, "Binary information is not valid") \
    X(kCancelButton, "&Cancel") \
    X(kCannotSkipVersionsMessage, "You cannot skip versions until you have updated to version <<Version>> or beyond.") \
    X(kDownloadingMessage, "Downloading...") \
    X(kDryRunMessage, "(Dry run, not really installing)") \
    X(kErrorBadUpdateData, "The update data cannot be read.") \
    X(kErrorIncorrectPacketMarker, "The update packet signature marker was incorrect.") \
    X(kErrorIncorrectPacketSignature, "The RSA signature of the update packet cannot be verified.") \
    X(kErrorNoUpdateData, "No update data was available.") \
    X(kErrorOccurredMessage, "An error has occurred. Would you like to try again now or later?") \
    X(kGenericErrorMessage, "An error has occurred.") \
    X(kInstallButton, "Install Update") \
    X(kLaterButton, "Later") \
    X(kMainNotice, "A new version of <<AppName>> is available!") \
    X(kMissingAppNameReason, "Missing app name") \
    X(kMissingReason, "Missing") \
    X(kNoUpdateInfoMessage, "NO UPDATE INFORMATION") \
    X(kNotEnoughSpaceMessage, "There is not enough free disk space for this update.") \
    X(kPaymentRequiredMessage, "This update is not free and will require payment. Proceed anyway?") \
    X(kProceedButton, "Proceed") \
    X(kProcessingFileMessage, "Processing file...") \
    X(kQuitButton, "Quit && Install") \
    X(kReadyMessage, "Ready to install") \
    X(kReleaseNotesLabel, "Release Notes:") \
    X(kRemindMeLaterButton, "Remind Me Later") \
    X(kSecondaryNoticeMultiple, "You have version <<ThisVersion>> and there are multiple updates available. Install one?") \
    X(kSecondaryNoticeOne, "You have version <<ThisVersion>>. Would you like to install version <<NewVersion>>?") \
    X(kSkipVersionButton, "Skip Version") \
    X(kStopButton, "Stop") \
    X(kThisApplication, "this application") \
    X(kTimedOutMessage, "The operation has timed out.") \
    X(kTryAgainButton, "Try Again") \
    X(kTryLaterButton, "Try Later") \
    X(kVersionMustBeInFormReason, "Version must be in one of these forms") \
    X(kVersionsLabel, "Available Versions:") \
    X(kWindowTitle, "Update Available")

namespace OvraLocale {

#define OVRA_LOCALE_DECLARE(name, text) QString name(const QString &language = QString());
OVRA_LOCALE_TEXTS(OVRA_LOCALE_DECLARE)
#undef OVRA_LOCALE_DECLARE

struct Entry
{
    const char *name;
    const char *builtInText;
};

// Every constant in table order, for translation tools and tests.
std::span<const Entry> Entries();

} // namespace OvraLocale
