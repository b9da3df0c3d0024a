/*
 * Converts between QColor and a word with red at bit 16, green at 8 and blue at 0; the top byte is
 * ignored on reading and zero on writing, so alpha is lost.
 */
#include "ColorWord.h"

namespace ColorWord {

QColor ToColor(std::uint32_t word)
{
    // For example, 0x00FF8000 gives red 255, green 128, blue 0.
    return QColor(static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                  static_cast<int>(word & 0xFF));
}

std::uint32_t FromColor(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return (static_cast<std::uint32_t>(rgb.red()) << 16) | (static_cast<std::uint32_t>(rgb.green()) << 8) |
           static_cast<std::uint32_t>(rgb.blue());
}

} // namespace ColorWord
