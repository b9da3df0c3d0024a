#pragma once
// Exact text widths in a font, fast enough for millions of cells. Text made of printable ASCII,
// the Latin letters up to U+024F and line ends (shown as a sign) is summed from a table of
// character advances; that is only done when the font lays such text out glyph by glyph, without
// kerning or ligatures, which is checked against the font itself when the measurer is made. All
// other text is measured whole by Qt and remembered per distinct text.
#include "TextMeasurer.h"

#include <QFont>
#include <QFontMetricsF>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

class FontMeasurer final : public TextMeasurer
{
public:
    explicit FontMeasurer(const QFont &font);

    void setBold(bool on) override;
    bool Bold() const override { return bold; }
    double StringWidth(std::string_view utf8) override
    {
        Face &f = face[bold];
        if (f.tableValid) {
            const double sum = f.tableSum(utf8);
            if (sum >= 0)
                return sum;
        }
        return f.measureWhole(utf8);
    }

    // Whether the table serves plain ASCII in the current weight (for tests and benchmarks).
    bool UsesAsciiTable() const { return face[bold].tableValid; }

    // The font a list should draw with so that the table applies: no kerning, no shaping.
    static QFont PlainFont(QFont font);

private:
    struct Face
    {
        explicit Face(const QFont &f);
        double measureWhole(std::string_view utf8);
        // The width from the table; negative when the text has a character the table lacks.
        double tableSum(std::string_view utf8) const;

        QFontMetricsF metrics;
        // Advance of each code point below kTableEnd; negative where the table does not apply.
        static constexpr unsigned kTableEnd = 0x250;
        // In 1/64 pixel, the unit Qt lays text out in, so sums are exact integers.
        std::array<std::int32_t, kTableEnd> advance{};
        bool tableValid = false;
        std::unordered_map<std::string, double> cache;
    };

    std::array<Face, 2> face;
    bool bold;
};

// Inline: it runs once for every cell of a list.
inline double FontMeasurer::Face::tableSum(std::string_view utf8) const
{
    std::int64_t sum = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    while (p < end) {
        unsigned c = *p;
        if (c < 0x80) {
            ++p;
        } else if ((c & 0xE0) == 0xC0 && p + 1 < end && (p[1] & 0xC0) == 0x80) {
            c = ((c & 0x1F) << 6) | (p[1] & 0x3F);
            if (c >= kTableEnd)
                return -1;
            p += 2;
        } else {
            return -1;
        }
        const std::int32_t a = advance[c];
        if (a < 0)
            return -1;
        sum += a;
    }
    return static_cast<double>(sum) / 64.0;
}
