/*
 * Holds the address, digest and executable name of one download and moves them between JSON,
 * validation and the file system. The JSON constructor fills the fields, IsInvalid judges them,
 * and FileName derives a local name from the URL.
 */
#include "BinaryInformation.h"

#include "OvraLocale.h"

#include <QUrl>

namespace Ovra {

namespace {

bool isSafeName(QStringView name)
{
    return !name.isEmpty() && name != u"." && name != u"..";
}

} // namespace

BinaryInformation::BinaryInformation(bool requireExecutableName) : mIsExecutableNameRequired(requireExecutableName)
{
}

BinaryInformation::BinaryInformation(bool requireExecutableName, const QJsonValue &json)
    : BinaryInformation(requireExecutableName)
{
    // Delegation has already set the flag, so it holds the caller's value before any JSON is
    // applied.
    JSONToProperties(json, *this);
}

QString BinaryInformation::FileName() const
{
    if (URL.isEmpty())
        return {};
    const QString lastPart = URL.section(u'/', -1);
    const QString name = QUrl::fromPercentEncoding(lastPart.toUtf8());

    // The name becomes a path inside the download folder: it must stay a plain name.
    QString normalised = name;
    normalised.replace(u'\\', u'/').replace(QChar(0), u'/');
    // An encoded separator only shows after decoding: a last part of "a%2Fb.zip" becomes "a/b.zip"
    // and yields "b.zip", while "..%2F.." has no usable part and falls through to "update.zip".
    const QStringList parts = normalised.split(u'/');
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (isSafeName(*it))
            return *it;
    }
    return QStringLiteral("update.zip");
}

QJsonObject BinaryInformation::ToJSON() const
{
    QJsonObject json{{QStringLiteral("Hash"), Hash}, {QStringLiteral("URL"), URL}};
    if (!ExecutableName.isEmpty())
        json.insert(QStringLiteral("ExecutableName"), ExecutableName);
    return json;
}

bool BinaryInformation::IsInvalid(QString &reason)
{
    // The checks run in order and stop at the first blank field; reason stays untouched when the
    // result is false.
    if (Hash.trimmed().isEmpty()) {
        reason = OvraLocale::kMissingReason() + QStringLiteral(" Hash");
        return true;
    }
    if (URL.trimmed().isEmpty()) {
        reason = OvraLocale::kMissingReason() + QStringLiteral(" URL");
        return true;
    }
    if (mIsExecutableNameRequired && ExecutableName.trimmed().isEmpty()) {
        reason = OvraLocale::kMissingReason() + QStringLiteral(" Executable Name");
        return true;
    }
    return false;
}

std::vector<WritableField> BinaryInformation::WritableFields()
{
    // The entries point into this object, so the list must not outlive it.
    std::vector<WritableField> fields(4);
    fields[0].Name = QStringLiteral("ExecutableName");
    fields[0].Text = &ExecutableName;
    fields[1].Name = QStringLiteral("Hash");
    fields[1].Text = &Hash;
    fields[2].Name = QStringLiteral("IsExecutableNameRequired");
    fields[2].Boolean = &mIsExecutableNameRequired;
    fields[3].Name = QStringLiteral("URL");
    fields[3].Text = &URL;
    return fields;
}

} // namespace Ovra
