#include "FontMeasurer.h"

#include "CellText.h"

namespace {

QFont withBold(QFont f, bool on)
{
    f.setBold(on);
    return f;
}

// Beyond this many remembered texts the cache starts afresh, so memory stays bounded on files
// whose fields are nearly all different.
constexpr size_t kCacheLimit = 200000;

} // namespace

FontMeasurer::Face::Face(const QFont &f)
    : font(f), metrics(f)
{
    for (int c = 0x20; c < 0x7F; ++c)
        advance[static_cast<size_t>(c)] = metrics.horizontalAdvance(QChar(c));
    // The table is exact only when text is laid out glyph by glyph; pairs that kerning or
    // ligatures would change tell us if it is not.
    static const char *const probes[] = {"AV", "To", "Wa", "fi", "ffl", "LT", "Yo", "r.", "--", "<=", "www",
                                         "A Very Long Probe, With Kerning Pairs: AVAT 1234567890"};
    tableValid = true;
    for (const char *probe : probes) {
        double sum = 0;
        for (const char *p = probe; *p; ++p)
            sum += advance[static_cast<unsigned char>(*p)];
        if (sum != metrics.horizontalAdvance(QString::fromLatin1(probe))) {
            tableValid = false;
            break;
        }
    }
}

double FontMeasurer::Face::measureWhole(std::string_view utf8)
{
    std::string key(utf8);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    const double w = metrics.horizontalAdvance(CellText::Display(utf8));
    if (cache.size() >= kCacheLimit)
        cache.clear();
    cache.emplace(std::move(key), w);
    return w;
}

FontMeasurer::FontMeasurer(const QFont &font)
    : face{Face(withBold(font, false)), Face(withBold(font, true))}, bold(font.bold())
{
}

void FontMeasurer::setBold(bool on)
{
    bold = on;
}

double FontMeasurer::StringWidth(std::string_view utf8)
{
    Face &f = face[bold];
    if (f.tableValid) {
        double sum = 0;
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c >= 0x7F)
                return f.measureWhole(utf8);
            sum += f.advance[c];
        }
        return sum;
    }
    return f.measureWhole(utf8);
}

QFont FontMeasurer::PlainFont(QFont font)
{
    font.setKerning(false);
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}
