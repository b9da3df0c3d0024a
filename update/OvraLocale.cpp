/*
 * Expands the header's one table of texts twice, into a lookup function for each row and into the
 * array behind Entries(), so a new row reaches both without an edit in these lines.
 */
#include "OvraLocale.h"

#include "Localization.h"

namespace OvraLocale {

namespace {

QString lookUp(const char *name, const char *builtInText, const QString &language)
{
    return Localization::GetLocalizedString(QStringLiteral("OvraLocale.") + QLatin1String(name),
                                            QString::fromUtf8(builtInText), language);
}

constexpr Entry kEntries[] = {
#define OVRA_LOCALE_ENTRY(name, text) {#name, text},
    OVRA_LOCALE_TEXTS(OVRA_LOCALE_ENTRY)
#undef OVRA_LOCALE_ENTRY
};

} // namespace

#define OVRA_LOCALE_DEFINE(name, text) \
    QString name(const QString &language) { return lookUp(#name, text, language); }
OVRA_LOCALE_TEXTS(OVRA_LOCALE_DEFINE)
#undef OVRA_LOCALE_DEFINE

std::span<const Entry> Entries()
{
    return kEntries;
}

} // namespace OvraLocale
