/*
 * Sends each string lookup to the installed function if there is one, and otherwise to Qt's
 * translators, provided the wanted language is the current one.
 */
#include "Localization.h"

#include "TextEquality.h"

#include <QCoreApplication>
#include <QLocale>

namespace Localization {

namespace {

Lookup &customLookup()
{
    // Built on first use, so setLookup also works during another file's static initialisation.
    static Lookup lookup;
    return lookup;
}

bool isCurrentLanguage(const QString &language)
{
    if (language.isEmpty())
        return true;
    const QString current = QLocale().name(); // e.g. "de_DE"
    return TextEquals(current, language) || TextEquals(current.section(u'_', 0, 0), language);
}

QString qtLookup(const QString &key, const QString &defaultText, const QString &language)
{
    // Qt's translators hold the current language only; another language gets the built-in text.
    if (!isCurrentLanguage(language))
        return defaultText;
    // Only the first dot splits: "A.b.c" gives context "A" and name "b.c". A key without a dot is
    // all context and passes a null disambiguation.
    const qsizetype dot = key.indexOf(u'.');
    const QByteArray context = (dot < 0 ? key : key.left(dot)).toUtf8();
    const QByteArray name = (dot < 0 ? QString() : key.mid(dot + 1)).toUtf8();
    const QByteArray source = defaultText.toUtf8();
    return QCoreApplication::translate(context.constData(), source.constData(),
                                       name.isEmpty() ? nullptr : name.constData());
}

} // namespace

QString GetLocalizedString(const QString &key, const QString &defaultText, const QString &language)
{
    if (customLookup())
        return customLookup()(key, defaultText, language);
    return qtLookup(key, defaultText, language);
}

void setLookup(Lookup lookup)
{
    customLookup() = std::move(lookup);
}

} // namespace Localization
