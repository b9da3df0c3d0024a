// OvraException and the module's message texts.
#include "Localization.h"
#include "OvraException.h"
#include "OvraLocale.h"

#include <QtTest>

class TestOvraMessages : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and after each data row, whether it passed or failed. The
    // lookups installed below capture local variables by reference, so one left in place would
    // write into a stack frame that is gone, and the next test would not see the built-in texts.
    void cleanup() { Localization::setLookup({}); }
    void exceptionCarriesMessageAndOrigin();
    void exceptionTexts();
    void localeTexts_data();
    void localeTexts();
    void everyLocaleTextIsInTheTable();
    void eachCallIsOneLookupWithItsKey();
};

void TestOvraMessages::exceptionCarriesMessageAndOrigin()
{
    // Caught through the base class on purpose: a handler that knows RuntimeException alone must
    // still receive the message, and the number is 0 because none was given.
    try {
        throw OvraException(QStringLiteral("Version is not properly formatted: x"), QStringLiteral("Ovra.VersionToDouble"));
    } catch (const RuntimeException &e) {
        QCOMPARE(e.Message(), QStringLiteral("Version is not properly formatted: x"));
        QCOMPARE(e.ErrorNumber(), 0);
        // A cast to a reference throws std::bad_cast when the type is wrong, so an exception that
        // had lost its derived type would fail the test here.
        const auto &ovra = dynamic_cast<const OvraException &>(e);
        // The constructor's second argument, the origin, is expected at the end of the stack list.
        QCOMPARE(ovra.Stack().last(), QStringLiteral("Ovra.VersionToDouble"));
    }
}

// Works in two passes: first the texts with no lookup installed, then the keys, recorded by a
// lookup that hands each text back unchanged.
void TestOvraMessages::exceptionTexts()
{
    // The apostrophe is U+2019, spelled as its three UTF-8 bytes. A hex escape swallows as many
    // hex digits as follow it; the t after \x99 is not one, so the escape ends where it should.
    QCOMPARE(OvraException::kErrorCantFindLibsFolder(), QString::fromUtf8("Can\xe2\x80\x99t locate this applications Libs folder."));
    QCOMPARE(OvraException::kErrorImproperFunction(), QStringLiteral("This function cannot be used on this platform."));
    QCOMPARE(OvraException::kErrorMissingUpdateURL(), QStringLiteral("The update URL is missing."));

    QStringList keys;
    // Keys are appended in the order of the calls, so the final comparison checks order and number
    // as well as spelling.
    Localization::setLookup([&](const QString &key, const QString &text, const QString &) {
        keys << key;
        return text;
    });
    // The returned texts are dropped here; these calls are made for the keys they send to the
    // lookup.
    OvraException::kErrorCantFindLibsFolder();
    OvraException::kErrorImproperFunction();
    OvraException::kErrorMissingUpdateURL();
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators between macro arguments.
    QCOMPARE(keys, (QStringList{QStringLiteral("OvraException.kErrorCantFindLibsFolder"),
                                QStringLiteral("OvraException.kErrorImproperFunction"),
                                QStringLiteral("OvraException.kErrorMissingUpdateURL")}));
}

using TextFunction = QString (*)(const QString &);
// Makes the function pointer type known to Qt's meta-type system, through which the table stores a
// cell and QFETCH reads it back by type.
Q_DECLARE_METATYPE(TextFunction)

void TestOvraMessages::localeTexts_data()
{
    // A row's name does double duty: it labels the result, and localeTexts() builds the expected
    // lookup key from it. It must therefore be spelled exactly like the function.
    QTest::addColumn<TextFunction>("function");
    QTest::addColumn<QString>("expected");
    // Written out independently of the table in OvraLocale.h, so a slip in either shows.
    const struct
    {
        const char *name;
        TextFunction function;
        // Markers such as <<Version>> and the ampersands in "&Cancel" and "Quit && Install" are
        // expected as they stand: the functions return the raw text and leave filling in to their
        // callers.
        const char *text;
    } rows[] = {
        {"kBadDownloadMessage", OvraLocale::kBadDownloadMessage, "The downloaded file appears to be corrupted."},
        {"kBinaryInfoInvalidReason", OvraLocale::kBinaryInfoInvalidReason, "Binary information is not valid"},
        {"kCancelButton", OvraLocale::kCancelButton, "&Cancel"},
        {"kCannotSkipVersionsMessage", OvraLocale::kCannotSkipVersionsMessage,
         "You cannot skip versions until you have updated to version <<Version>> or beyond."},
        {"kDownloadingMessage", OvraLocale::kDownloadingMessage, "Downloading..."},
        {"kDryRunMessage", OvraLocale::kDryRunMessage, "(Dry run, not really installing)"},
        {"kErrorBadUpdateData", OvraLocale::kErrorBadUpdateData, "The update data cannot be read."},
        {"kErrorIncorrectPacketMarker", OvraLocale::kErrorIncorrectPacketMarker,
         "The update packet signature marker was incorrect."},
        {"kErrorIncorrectPacketSignature", OvraLocale::kErrorIncorrectPacketSignature,
         "The RSA signature of the update packet cannot be verified."},
        {"kErrorNoUpdateData", OvraLocale::kErrorNoUpdateData, "No update data was available."},
        {"kErrorOccurredMessage", OvraLocale::kErrorOccurredMessage,
         "An error has occurred. Would you like to try again now or later?"},
        {"kGenericErrorMessage", OvraLocale::kGenericErrorMessage, "An error has occurred."},
        {"kInstallButton", OvraLocale::kInstallButton, "Install Update"},
        {"kLaterButton", OvraLocale::kLaterButton, "Later"},
        {"kMainNotice", OvraLocale::kMainNotice, "A new version of <<AppName>> is available!"},
        {"kMissingAppNameReason", OvraLocale::kMissingAppNameReason, "Missing app name"},
        {"kMissingReason", OvraLocale::kMissingReason, "Missing"},
        {"kNoUpdateInfoMessage", OvraLocale::kNoUpdateInfoMessage, "NO UPDATE INFORMATION"},
        {"kNotEnoughSpaceMessage", OvraLocale::kNotEnoughSpaceMessage,
         "There is not enough free disk space for this update."},
        {"kPaymentRequiredMessage", OvraLocale::kPaymentRequiredMessage,
         "This update is not free and will require payment. Proceed anyway?"},
        {"kProceedButton", OvraLocale::kProceedButton, "Proceed"},
        {"kProcessingFileMessage", OvraLocale::kProcessingFileMessage, "Processing file..."},
        {"kQuitButton", OvraLocale::kQuitButton, "Quit && Install"},
        {"kReadyMessage", OvraLocale::kReadyMessage, "Ready to install"},
        {"kReleaseNotesLabel", OvraLocale::kReleaseNotesLabel, "Release Notes:"},
        {"kRemindMeLaterButton", OvraLocale::kRemindMeLaterButton, "Remind Me Later"},
        {"kSecondaryNoticeMultiple", OvraLocale::kSecondaryNoticeMultiple,
         "You have version <<ThisVersion>> and there are multiple updates available. Install one?"},
        {"kSecondaryNoticeOne", OvraLocale::kSecondaryNoticeOne,
         "You have version <<ThisVersion>>. Would you like to install version <<NewVersion>>?"},
        {"kSkipVersionButton", OvraLocale::kSkipVersionButton, "Skip Version"},
        {"kStopButton", OvraLocale::kStopButton, "Stop"},
        {"kThisApplication", OvraLocale::kThisApplication, "this application"},
        {"kTimedOutMessage", OvraLocale::kTimedOutMessage, "The operation has timed out."},
        {"kTryAgainButton", OvraLocale::kTryAgainButton, "Try Again"},
        {"kTryLaterButton", OvraLocale::kTryLaterButton, "Try Later"},
        {"kVersionMustBeInFormReason", OvraLocale::kVersionMustBeInFormReason, "Version must be in one of these forms"},
        {"kVersionsLabel", OvraLocale::kVersionsLabel, "Available Versions:"},
        {"kWindowTitle", OvraLocale::kWindowTitle, "Update Available"},
    };
    // Latin-1 is enough for the conversion because the texts are plain ASCII, which
    // everyLocaleTextIsInTheTable() demands of the built-in ones.
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.function << QString::fromLatin1(row.text);
}

// Checks each function twice: without a lookup it must return its built-in text, and with one it
// must return what the lookup says.
void TestOvraMessages::localeTexts()
{
    QFETCH(TextFunction, function);
    QFETCH(QString, expected);
    // Depends on cleanup() having removed the lookup that the previous row installed.
    QCOMPARE(function(QString()), expected);

    // The key is "OvraLocale." + the row's name, and the language reaches the lookup unchanged.
    QString seenKey, seenLanguage;
    // The answer "x" equals none of the built-in texts, so getting it back proves that the
    // lookup's result is used and not the text passed to it.
    Localization::setLookup([&](const QString &key, const QString &, const QString &language) {
        seenKey = key;
        seenLanguage = language;
        return QStringLiteral("x");
    });
    QCOMPARE(function(QString()), QStringLiteral("x"));
    // For the row kStopButton, for example, the key has to be "OvraLocale.kStopButton".
    QCOMPARE(seenKey, QStringLiteral("OvraLocale.") + QLatin1String(QTest::currentDataTag()));
    QCOMPARE(seenLanguage, QString());
}

void TestOvraMessages::everyLocaleTextIsInTheTable()
{
    const auto entries = OvraLocale::Entries();
    // QCOMPARE needs the same type on both sides, hence the cast. A new text changes this count,
    // the one at the end of this function and the rows of localeTexts_data(), which number 37 as
    // well.
    QCOMPARE(entries.size(), std::size_t(37));
    QSet<QString> names;
    for (const auto &e : entries) {
        names.insert(QLatin1String(e.name));
        const QString text = QString::fromUtf8(e.builtInText);
        // Stray blanks at either end or a doubled blank in the middle are refused. The entry's
        // name is the failure message, since the loop has no data row to identify it.
        QVERIFY2(text == text.trimmed() && !text.contains(QStringLiteral("  ")), e.name);
        for (QChar c : text)
            QVERIFY2(c.unicode() < 128, e.name);
    }
    // A set drops duplicates, so 37 names out of 37 entries means that no name occurs twice.
    QCOMPARE(names.size(), 37);
}

// Guards against caching. Were a text remembered after its first use, a lookup installed or
// changed later would have no effect on it.
void TestOvraMessages::eachCallIsOneLookupWithItsKey()
{
    int calls = 0;
    Localization::setLookup([&](const QString &, const QString &text, const QString &) {
        ++calls;
        return text;
    });
    OvraLocale::kWindowTitle();
    OvraLocale::kWindowTitle();
    // The same function called twice has to raise the counter to 2; a remembered text would leave
    // it at 1.
    QCOMPARE(calls, 2);
    // Asking for a language translates nothing by itself: this lookup ignores the language and
    // returns the text it was given, so the English text comes back.
    QCOMPARE(OvraLocale::kSecondaryNoticeOne(QStringLiteral("de")),
             QStringLiteral("You have version <<ThisVersion>>. Would you like to install version <<NewVersion>>?"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_GUILESS_MAIN(TestOvraMessages)
#include "tst_OvraMessages.moc"
