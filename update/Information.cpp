/*
 * Tests a record against its own validity rule and fills its fields from a JSON object.
 * JSONToProperties walks the target's field table, looks each name up in the object and writes
 * through the pointers held there, so they must stay good for the whole loop. It does not run the
 * validity test; a caller that wants one calls IsValid afterwards.
 */
#include "Information.h"

#include "RuntimeException.h"
#include "TextEquality.h"

#include <QVariant>

namespace Ovra {

Information::~Information() = default;

bool Information::IsValid()
{
    // Starts empty on each call, so the reason of an earlier failure cannot linger.
    QString reason;
    const bool invalid = IsInvalid(reason);
    mInvalidReason = reason;
    return !invalid;
}

namespace {

QString toText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return value.toVariant().toString();
    // Null ends here, so it empties a text field, whereas a missing key leaves the field as it
    // was.
    return {};
}

bool toBoolean(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return TextEquals(value.toString(), u"true");
    if (value.isDouble())
        return value.toDouble() != 0;
    return false;
}

} // namespace

void JSONToProperties(const QJsonValue &json, Information &target)
{
    if (json.isNull() || json.isUndefined())
        throw NilObjectException(QStringLiteral("There is no JSON object to read the record from."));
    if (!json.isObject())
        throw IllegalCastException(QStringLiteral("The record's JSON value is not an object."));

    const QJsonObject object = json.toObject();
    for (const WritableField &field : target.WritableFields()) {
        const auto it = object.constFind(field.Name);
        if (it == object.constEnd())
            continue;
        const QJsonValue value = it.value();
        if (value.isObject() || value.isArray())
            continue;
        if (field.Text) {
            *field.Text = toText(value);
        } else if (field.Boolean) {
            *field.Boolean = toBoolean(value);
        } else if (field.ClearObject) {
            if (!value.isNull())
                throw IllegalCastException(QStringLiteral("The value of \"%1\" is not an object.").arg(field.Name));
            field.ClearObject();
        }
    }
}

} // namespace Ovra
