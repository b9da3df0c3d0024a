#pragma once
// Base of the release and download records: a validity test that keeps its reason, the way back
// to JSON, and the table of fields that JSONToProperties fills by name.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <vector>

namespace Ovra {

// A field that a JSON key of the same name may set. Exactly one of the three is given.
struct WritableField
{
    QString Name;
    QString *Text = nullptr;
    bool *Boolean = nullptr;
    // An object field (a record, a picture): a JSON null clears it, any other value is refused.
    std::function<void()> ClearObject;
};

class Information
{
public:
    virtual ~Information();

    // Runs the record's validity rule and keeps its reason (empty when the record is valid).
    bool IsValid();
    QString InvalidReason() const { return mInvalidReason; }

    virtual QJsonObject ToJSON() const = 0;

protected:
    Information() = default;
    Information(const Information &) = default;
    Information &operator=(const Information &) = default;

    // The validity rule: returns true when the record is not valid, with the reason in reason.
    virtual bool IsInvalid(QString &reason) = 0;
    virtual std::vector<WritableField> WritableFields() = 0;

    friend void JSONToProperties(const QJsonValue &json, Information &target);

private:
    QString mInvalidReason;
};

// Copies the keys of a JSON object into the target's writable fields of the same names (exact
// letter case). Nested objects and arrays are passed over. Text fields take strings unchanged
// and other scalars as their text; Boolean fields take booleans unchanged, "true" (any case) or a
// non-zero number as true, anything else as false; object fields take null as "none" and raise
// IllegalCastException for any other value. A JSON value that is no object raises
// NilObjectException (null or missing) or IllegalCastException. Fields copied before a failure
// stay set.
void JSONToProperties(const QJsonValue &json, Information &target);

} // namespace Ovra
