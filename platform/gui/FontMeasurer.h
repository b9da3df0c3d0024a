#pragma once
// Exact text widths in a font, fast enough for millions of cells. Printable ASCII is summed
// from a table of character advances; that is only done when the font draws such text without
// kerning or ligatures (checked against the font itself when the measurer is made). All other
// text is measured whole by Qt and remembered per distinct text.
#include "TextMeasurer.h"

#include <QFont>
#include <QFontMetricsF>

#include <array>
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

        QFont font;
        QFontMetricsF metrics;
        std::array<double, 128> advance{};
        bool tableValid = false;
        std::unordered_map<std::string, double> cache;
    };

    std::array<Face, 2> face;
    bool bold;
};
