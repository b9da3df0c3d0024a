#pragma once
// The update module's own exception: a message and the operation that raised it.
#include "RuntimeException.h"

#include <QStringList>

class OvraException : public RuntimeException
{
public:
    // origin is the module-qualified name of the raising operation, e.g. "Ovra.VersionToDouble";
    // it becomes the last entry of Stack().
    OvraException(const QString &message, const QString &origin);

    QStringList Stack() const { return mStack; }

    // Message texts, looked up under "OvraException." + the constant's name.
    static QString kErrorCantFindLibsFolder(const QString &language = QString());
    static QString kErrorImproperFunction(const QString &language = QString());
    static QString kErrorMissingUpdateURL(const QString &language = QString());

private:
    QStringList mStack;
};
