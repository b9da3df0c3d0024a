/*
 * Builds the exception around its message and origin, and supplies message texts that are looked
 * up by key with an English text passed along.
 */
#include "OvraException.h"

#include "Localization.h"

OvraException::OvraException(const QString &message, const QString &origin) : RuntimeException(message)
{
    // Nothing else adds to the list, so Stack() holds exactly this one entry.
    mStack.append(origin);
}

// Keeps nothing between calls: the lookup runs again with the language given each time.
QString OvraException::kErrorCantFindLibsFolder(const QString &language)
{
    return Localization::GetLocalizedString(QStringLiteral("OvraException.kErrorCantFindLibsFolder"),
                                            QStringLiteral("Can\u2019t locate this applications Libs folder."), language);
}

QString OvraException::kErrorImproperFunction(const QString &language)
{
    return Localization::GetLocalizedString(QStringLiteral("OvraException.kErrorImproperFunction"),
                                            QStringLiteral("This function cannot be used on this platform."), language);
}

QString OvraException::kErrorMissingUpdateURL(const QString &language)
{
    return Localization::GetLocalizedString(QStringLiteral("OvraException.kErrorMissingUpdateURL"),
                                            QStringLiteral("The update URL is missing."), language);
}
