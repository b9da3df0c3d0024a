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
    double StringWidth(std::string_view utf8) override;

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

        QFont font;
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
