#pragma once
// Opening an address in the system's default browser. Tests put their own opener in place.
#include <QUrl>

#include <functional>

namespace SystemBrowser {

using Opener = std::function<bool(const QUrl &address)>;

// Hands the address to the opener in use (QDesktopServices::openUrl unless replaced). A mailto
// address keeps its recipients and only its to, subject, body and cc keys; every other key
// (attach=, bcc= and their kind) and a fragment are dropped first, also on the way to a test's
// opener. A mailto address holding a control character anywhere, written or percent-encoded,
// reaches no opener: the answer is then false.
bool ShowURL(const QUrl &address);
// An empty opener restores the system's.
void setOpener(Opener opener);

} // namespace SystemBrowser
