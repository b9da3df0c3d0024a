/*
 * Compares texts one UTF-16 unit at a time with only A to Z folded, so the result does not depend
 * on the locale.
 */
#include "TextEquality.h"

namespace {

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

} // namespace

bool TextEquals(QStringView a, QStringView b)
{
    // Folding never changes a length, so texts of different sizes cannot be equal.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
            return false;
    }
    return true;
}

bool TextListContains(const QStringList &list, QStringView text)
{
    for (const QString &entry : list) {
        if (TextEquals(entry, text))
            return true;
    }
    return false;
}

bool TextStartsWith(QStringView text, QStringView prefix)
{
    // The size test must come first, since first() may not be asked for more than the text holds.
    // An empty prefix fits every text.
    return text.size() >= prefix.size() && TextEquals(text.first(prefix.size()), prefix);
}
