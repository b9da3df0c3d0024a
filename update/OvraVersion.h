#pragma once
// Version texts ("1", "1.2", "1.2.3", each optionally followed by "d"n, "a"n, "b"n or " (n)") and
// the comparable numbers made of them.
#include <QString>

namespace Ovra {

// Stage codes, numbered like the build's own StageCode.
enum StageCodes : qint64 { DevelopmentRelease = 0, AlphaRelease = 1, BetaRelease = 2, FinalRelease = 3 };

// The version as one number: parts worth 1,000,000, 1,000 and 1, plus 0 / 0.1 / 0.2 / 0.4 for
// the stages d / a / b / final, plus the build number / 10,000. "" gives 0. A text with no line
// in the version form raises OvraException (origin "Ovra.VersionToDouble").
double VersionToDouble(const QString &version);

// The version text for the given numbers, in a form VersionToDouble accepts for stages 0 to 3.
QString VersionStringFor(qint64 majorVersion, qint64 minorVersion, qint64 bugVersion, qint64 stageCode,
                         qint64 nonReleaseVersion);

// The running application's version, from the build's version settings.
QString AppVersionString();

} // namespace Ovra
