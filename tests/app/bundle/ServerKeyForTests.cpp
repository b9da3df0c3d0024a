// The tests' copy of the program trusts the key made for this build's tests (its private half
// lies in the build folder only), so that a test can sign the update packets it serves.
#include "OvraCheck.h"

namespace Ovra {

QString ServerPublicKeySetting()
{
    return QStringLiteral(TOLVARO_TEST_UPDATE_PUBLIC_KEY);
}

} // namespace Ovra
