/*
 * Decodes a field and puts one sign in place of each line end.
 */
#include "CellText.h"

namespace CellText {

QString Display(std::string_view utf8)
{
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (utf8.find_first_of("\r\n") != std::string_view::npos) {
        // The pair goes first, or CR LF would show as two signs.
        text.replace(QLatin1String("\r\n"), QString(LineEndSign));
        text.replace(QLatin1Char('\r'), LineEndSign);
        text.replace(QLatin1Char('\n'), LineEndSign);
    }
    return text;
}

} // namespace CellText
