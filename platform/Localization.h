#pragma once
// The localised-string lookup: a key such as "OvraLocale.kWindowTitle", the built-in English text
// and a language ("" means the current language). By default translations come from the Qt
// translators installed in the application, with the key's first part as the context and the
// rest as the disambiguation; without a translation the built-in text comes back unchanged.
#include <QString>

#include <functional>

namespace Localization {

using Lookup = std::function<QString(const QString &key, const QString &defaultText, const QString &language)>;

QString GetLocalizedString(const QString &key, const QString &defaultText, const QString &language);

// Replaces the lookup (tests, another store); an empty function restores the Qt lookup.
void setLookup(Lookup lookup);

} // namespace Localization
