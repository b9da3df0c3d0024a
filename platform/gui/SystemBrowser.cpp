/*
 * Sends addresses to a replaceable opener, or to the desktop's.
 */
#include "SystemBrowser.h"

#include <QDesktopServices>

namespace SystemBrowser {

namespace {
Opener &installed()
{
    // Made on first use, empty until setOpener fills it.
    static Opener opener;
    return opener;
}
} // namespace

bool ShowURL(const QUrl &address)
{
    if (const Opener &opener = installed())
        return opener(address);
    return QDesktopServices::openUrl(address);
}

void setOpener(Opener opener)
{
    installed() = std::move(opener);
}

} // namespace SystemBrowser
