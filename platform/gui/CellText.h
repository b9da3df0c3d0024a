#pragma once
// How a list cell shows its text. Rows have a fixed height, so a line end inside a field is
// shown as a return sign instead of starting a second, invisible line. The list draws and
// the column sizing measures this same text.
#include <QString>
#include <string_view>

namespace CellText {

inline constexpr char16_t LineEndSign = u'\u21B5';

QString Display(std::string_view utf8);

} // namespace CellText
