#pragma once
// One platform's download of a release: the archive's address, its MD5 digest and the name of the
// executable inside it.
#include "Information.h"

namespace Ovra {

class BinaryInformation : public Information
{
public:
    explicit BinaryInformation(bool requireExecutableName);
    // Fills the fields from a binary object of the update list; see JSONToProperties.
    BinaryInformation(bool requireExecutableName, const QJsonValue &json);

    QString ExecutableName;
    QString Hash; // MD5 as hex text
    QString URL;

    bool IsExecutableNameRequired() const { return mIsExecutableNameRequired; }

    // The archive's file name: the last "/"-separated part of URL, percent-decoded. "" for an
    // empty URL. A name that would leave its folder (holding "/", "\" or NUL, or being "", "."
    // or "..") gives its last safe part, or "update.zip" when it has none.
    QString FileName() const;

    QJsonObject ToJSON() const override;

protected:
    bool IsInvalid(QString &reason) override;
    std::vector<WritableField> WritableFields() override;

private:
    bool mIsExecutableNameRequired;
};

} // namespace Ovra
