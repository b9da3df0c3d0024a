#pragma once
// The update checker's persisted settings and their file, "Ovra_Preferences" in the preferences
// folder. The checker owns one, loads it when it is made and saves it when it is done.
#include "OvraPreferences.h"

namespace Ovra {

class Preferences
{
public:
    explicit Preferences(const QString &prefFolder);

    // The versions the user chose to skip, in the order they were skipped.
    QStringList IgnoreVersionsPref;

    QString PrefFile() const { return mPrefFile; }

    void LoadPrefs();
    bool SavePrefs();

    // The table of persisted properties; every entry's name ends in "Pref".
    std::vector<PersistedProperty> PersistedProperties();

private:
    QString mPrefFile;
};

} // namespace Ovra
