#pragma once
// Opening an address in the system's default browser. Tests put their own opener in place.
#include <QUrl>

#include <functional>

namespace SystemBrowser {

using Opener = std::function<bool(const QUrl &address)>;

// Hands the address to the opener in use (QDesktopServices::openUrl unless replaced).
bool ShowURL(const QUrl &address);
// An empty opener restores the system's.
void setOpener(Opener opener);

} // namespace SystemBrowser
