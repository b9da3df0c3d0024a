#pragma once
#include <QString>

namespace Ovra {

// Runs the update check for the named application at start-up: makes the application's folder,
// creates the checker on it and executes it synchronously.
void OvraCheck(const QString &appName);

} // namespace Ovra
