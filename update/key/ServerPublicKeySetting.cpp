// The build's trusted key, in a library of its own: a test copy of the program that must verify
// packets signed at test time links its own definition in place of this one.
#include "OvraCheck.h"

#include "BuildSettings.h"

namespace Ovra {

QString ServerPublicKeySetting()
{
    return QString::fromLatin1(BuildSettings::UpdatePublicKey);
}

} // namespace Ovra
