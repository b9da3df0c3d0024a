#include "OvraCheck.h"

namespace Ovra {

void OvraCheck(const QString &appName)
{
    Q_UNUSED(appName); // the check itself comes with the update checker
}

} // namespace Ovra
