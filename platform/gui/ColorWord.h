#pragma once
// Stored colour words: 0x00RRGGBB.
#include <QColor>
#include <cstdint>

namespace ColorWord {

QColor ToColor(std::uint32_t word);
std::uint32_t FromColor(const QColor &colour);

} // namespace ColorWord
