#pragma once
#include <QString>

namespace Ovra {

// Runs the update check for the named application at start-up: makes the application's folder in
// the user's data folder, creates the checker on it with the update address and the server's key
// of the build, and executes it synchronously.
void OvraCheck(const QString &appName);

// The address of the update packet: the build's setting, or TOLVARO_UPDATE_URL from the
// environment when that is set and not empty.
QString UpdateURLSetting();
// The update server's RSA public key (DER SubjectPublicKeyInfo in hex), from the build's settings
// (defined in update/key/).
QString ServerPublicKeySetting();

} // namespace Ovra
