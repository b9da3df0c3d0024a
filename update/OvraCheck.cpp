#include "OvraCheck.h"

#include "BuildSettings.h"
#include "UpdateChecker.h"

#include <QDir>
#include <QStandardPaths>

namespace Ovra {

QString UpdateURLSetting()
{
    const QString fromEnvironment = qEnvironmentVariable("TOLVARO_UPDATE_URL");
    if (!fromEnvironment.trimmed().isEmpty())
        return fromEnvironment;
    return QString::fromUtf8(BuildSettings::UpdateURL);
}

void OvraCheck(const QString &appName)
{
    // A build made without an update server (and no server named in the environment) has
    // nothing to ask; the checker itself would refuse a blank address.
    const QString url = UpdateURLSetting();
    if (url.trimmed().isEmpty())
        return;

    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = QDir(data).filePath(appName);
    QDir().mkpath(folder);

    std::shared_ptr<UpdateChecker> checker = UpdateChecker::Create(folder);
    checker->ServerPublicRSAKey = ServerPublicKeySetting();
    checker->UpdateURL = url;
    checker->Execute();
    // Unless the update window took it, the checker goes here and saves the preferences.
}

} // namespace Ovra
