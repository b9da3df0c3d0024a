#include "FontMeasurer.h"

#include "CellText.h"

#include <cmath>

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
    : metrics(f)
{
    advance.fill(-1);
    const auto fixed = [this](QChar ch) {
        const double w = metrics.horizontalAdvance(ch) * 64.0;
        return w == std::floor(w) && w >= 0 && w < 1e9 ? static_cast<std::int32_t>(w) : -1;
    };
    for (unsigned c = 0x20; c < kTableEnd; ++c) {
        // C1 controls and the soft hyphen do not simply add their advance.
        if ((c >= 0x7F && c < 0xA0) || c == 0xAD)
            continue;
        advance[c] = fixed(QChar(static_cast<char16_t>(c)));
    }
    advance['\n'] = fixed(QChar(CellText::LineEndSign));

    // The table is exact only when text is laid out glyph by glyph; texts that kerning or
    // ligatures would change tell us if it is not.
    static const char *const probes[] = {
        "AV", "To", "Wa", "fi", "ffl", "LT", "Yo", "r.", "--", "<=", "www", "T\xc3\xb6", "\xc3\x89t\xc3\xa9",
        "f\xc3\xaf", "A\xc3\xa6V\xc5\x93", "two\nlines", "A Very Long Probe, With Kerning Pairs: AVAT 1234567890"};
    tableValid = true;
    for (const char *probe : probes) {
        const std::string_view v(probe);
        const double sum = tableSum(v);
        if (sum < 0 || sum != metrics.horizontalAdvance(CellText::Display(v))) {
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

QFont FontMeasurer::PlainFont(QFont font)
{
    font.setKerning(false);
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}
