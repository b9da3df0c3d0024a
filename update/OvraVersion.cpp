/*
 * Turns version texts into numbers that can be compared with < and builds such texts from separate
 * numbers. VersionToDouble splits a text with one regular expression and adds up the pieces;
 * VersionStringFor works the other way, and AppVersionString feeds it the build's settings.
 */
#include "OvraVersion.h"

#include "BuildSettings.h"
#include "OvraException.h"
#include "RegEx.h"
#include "TextEquality.h"

#include <QStringList>

#include <cstdlib>

namespace Ovra {

namespace {

// A run of ASCII digits as a double; "" reads as 0.
double value(const QString &digits)
{
    if (digits.isEmpty())
        return 0;
    return std::strtod(digits.toLatin1().constData(), nullptr);
}

const RegEx &versionPattern()
{
    // The (?| group restarts numbering in each alternative, so stage and build are groups 2 and 3
    // in both forms: "1.2b3" gives "b" and "3", "1.2 (7)" gives a blank and "7".
    static const RegEx pattern(QStringLiteral("(?mi-Us)^([\\d.]+)(?|([dab])(\\d+)|( )\\((\\d+)\\))?$"));
    return pattern;
}

} // namespace

double VersionToDouble(const QString &version)
{
    if (version.isEmpty())
        return 0;
    const auto match = versionPattern().Search(version);
    if (!match)
        throw OvraException(QStringLiteral("Version is not properly formatted: ") + version,
                            QStringLiteral("Ovra.VersionToDouble"));

    const QString numbers = match->SubExpressionString(1);
    QString stage, build;
    if (match->SubExpressionCount() >= 3) {
        stage = match->SubExpressionString(2);
        build = match->SubExpressionString(3);
    }

    QStringList parts = numbers.split(u'.');
    // Pads missing parts with empty strings, which count as 0, and drops parts beyond the third.
    parts.resize(3);
    // For "1.2.3b4" the loop gives 1, 1002, 1002003; the stage then adds 0.2 and the build 0.0004,
    // making 1002003.2004.
    double v = 0;
    for (const QString &part : parts)
        v = 1000 * v + value(part);

    // The order of operations decides the exact double; keep it.
    if (TextEquals(stage, u"d"))
        v = value(build) / 10000 + v;
    else if (TextEquals(stage, u"a"))
        v = (v + 0.1) + value(build) / 10000;
    else if (TextEquals(stage, u"b"))
        v = (v + 0.2) + value(build) / 10000;
    else
        v = (v + 0.4) + value(build) / 10000;
    return v;
}

QString VersionStringFor(qint64 majorVersion, qint64 minorVersion, qint64 bugVersion, qint64 stageCode,
                         qint64 nonReleaseVersion)
{
    QString text = QString::number(majorVersion) + u'.' + QString::number(minorVersion);
    // A bug version of 0 can be left out because VersionToDouble reads a missing part as 0.
    if (bugVersion >= 1)
        text += u'.' + QString::number(bugVersion);
    switch (stageCode) {
    case FinalRelease:
        if (nonReleaseVersion > 0)
            text += QStringLiteral(" (") + QString::number(nonReleaseVersion) + u')';
        break;
    case DevelopmentRelease:
        // The number is written even when it is 0, since the pattern demands digits after a stage
        // letter.
        text += u'd' + QString::number(nonReleaseVersion);
        break;
    case AlphaRelease:
        text += u'a' + QString::number(nonReleaseVersion);
        break;
    case BetaRelease:
        text += u'b' + QString::number(nonReleaseVersion);
        break;
    default:
        break;
    }
    return text;
}

QString AppVersionString()
{
    return VersionStringFor(BuildSettings::MajorVersion, BuildSettings::MinorVersion, BuildSettings::BugVersion,
                            BuildSettings::StageCode, BuildSettings::NonReleaseVersion);
}

} // namespace Ovra
