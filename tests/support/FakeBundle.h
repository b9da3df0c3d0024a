#pragma once
// Fake application bundles for the installer tests: the executable records its marker and the
// arguments it was started with into the file named by TOLVARO_TEST_RECORD, and does nothing else.
#include <QString>
#include <QStringList>

namespace FakeBundle {

inline constexpr char kRecordVariable[] = "TOLVARO_TEST_RECORD";

// Makes parent/name/Contents/Linux/executable; returns the bundle's path.
QString Make(const QString &parent, const QString &name, const QString &executable, const QString &marker);
// The marker of the bundle at bundlePath, or "" when it holds no fake executable of that name.
QString MarkerOf(const QString &bundlePath, const QString &executable);
// The marker and arguments that a started fake executable recorded, or empty when none ran.
QStringList ReadRecord(const QString &recordPath);

} // namespace FakeBundle
