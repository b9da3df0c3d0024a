#pragma once
// The preferences file: one JSON object whose keys are the names of the persisted properties.
// A property is persisted when its name ends in "Pref" (compared byte for byte); since C++ has no
// run-time property list, the owner describes its properties in a table of PersistedProperty.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace Ovra {

// The file's name inside the preferences folder.
QString PreferencesFileName();

// One property of the table. Text arrays go through JSONToStringArray / StringArrayToJSON; any
// other type is handed the JSON value itself and converts it (a failure is an exception).
struct PersistedProperty
{
    QString Name;
    std::function<QStringList()> ReadStrings;
    std::function<void(const QStringList &)> WriteStrings;
    std::function<QJsonValue()> ReadValue;
    std::function<void(const QJsonValue &)> WriteValue;

    bool IsStringArray() const { return bool(ReadStrings); }

    static PersistedProperty StringArray(const QString &name, QStringList &field);
    static PersistedProperty Value(const QString &name, std::function<QJsonValue()> read,
                                   std::function<void(const QJsonValue &)> write);
};

// Whether a property of this name is persisted: the name ends in "Pref", letter case significant.
bool IsPersistedName(const QString &name);

// Loads the persisted properties from the file. A missing file, or anything but a regular file in
// its place (a link is not followed), loads nothing; any failure (not readable, not JSON, not an
// object, a value its property cannot take) ends the load there, silently: properties already
// loaded keep their new values, the rest their old ones.
void LoadPrefs(const QString &prefFile, const std::vector<PersistedProperty> &properties);

// Writes every persisted property to the file, always, through a temporary file in the same folder
// and a rename, so that a failure leaves the previous file whole and a link in the file's place is
// replaced, never written through. A folder in its place stays. Returns false when nothing could
// be written; the failure is not otherwise reported.
bool SavePrefs(const QString &prefFile, const std::vector<PersistedProperty> &properties);

QStringList JSONToStringArray(const QJsonArray &json);
QJsonArray StringArrayToJSON(const QStringList &values);

// The JSON writer of the file: readable layout, two blanks of indentation per level, "/" inside
// strings written "\/", UTF-8.
QByteArray ToReadableJSON(const QJsonValue &value);

} // namespace Ovra
