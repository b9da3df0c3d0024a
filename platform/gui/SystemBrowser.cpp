#include "SystemBrowser.h"

#include <QDesktopServices>
#include <QStringList>

#include <algorithm>

namespace SystemBrowser {

namespace {
Opener &installed()
{
    static Opener opener;
    return opener;
}

bool isMailAddress(const QUrl &address)
{
    return address.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
}

// Whether the address, decoded as the mail program decodes it, holds a control character: a line
// break there would start a header of the page's choosing (a hidden bcc, say).
bool holdsControlCharacter(const QUrl &address)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(address.toEncoded()));
    return std::any_of(decoded.cbegin(), decoded.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A mail address from a page goes with its recipients, subject, text and copies only: mail
// programs honour further keys, attach= among them, which would add a local file of the page's
// choosing to the message, and bcc=, which would send it where the user cannot see. The pairs
// kept stay as they were written, encoding and all.
QUrl withMailKeysOnly(const QUrl &address)
{
    if (!isMailAddress(address))
        return address;
    static const QStringList allowed{QStringLiteral("to"), QStringLiteral("subject"), QStringLiteral("body"),
                                     QStringLiteral("cc")};
    QStringList kept;
    if (address.hasQuery()) {
        for (const QString &pair : address.query(QUrl::FullyEncoded).split(u'&')) {
            // The key as the mail program reads it: decoded, so that "%61ttach" is attach.
            const QString key = QUrl::fromPercentEncoding(pair.section(u'=', 0, 0).toUtf8());
            if (allowed.contains(key, Qt::CaseInsensitive))
                kept << pair;
        }
    }
    QUrl safe = address;
    // A null text removes the part; a fragment means nothing in a mail address.
    safe.setQuery(kept.isEmpty() ? QString() : kept.join(u'&'));
    safe.setFragment(QString());
    return safe;
}
} // namespace

bool ShowURL(const QUrl &address)
{
    if (isMailAddress(address) && holdsControlCharacter(address))
        return false;
    const QUrl safe = withMailKeysOnly(address);
    if (const Opener &opener = installed())
        return opener(safe);
    return QDesktopServices::openUrl(safe);
}

void setOpener(Opener opener)
{
    installed() = std::move(opener);
}

} // namespace SystemBrowser
