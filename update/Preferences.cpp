/*
 * Ties the settings object to its file through one property table. An empty folder gives an empty
 * path, with which loading does nothing and saving returns false.
 */
#include "Preferences.h"

#include <QDir>

namespace Ovra {

Preferences::Preferences(const QString &prefFolder)
    : mPrefFile(prefFolder.isEmpty() ? QString() : QDir(prefFolder).filePath(PreferencesFileName()))
{
}

void Preferences::LoadPrefs()
{
    Ovra::LoadPrefs(mPrefFile, PersistedProperties());
}

bool Preferences::SavePrefs()
{
    return Ovra::SavePrefs(mPrefFile, PersistedProperties());
}

std::vector<PersistedProperty> Preferences::PersistedProperties()
{
    return {PersistedProperty::StringArray(QStringLiteral("IgnoreVersionsPref"), IgnoreVersionsPref)};
}

} // namespace Ovra
