#include "CellXml.h"

#include "Utf8.h"

#include <array>
#include <cstdint>

namespace {

// 1 for the bytes that cannot be copied as they stand: markup, control characters other than tab
// and line feed, the underscore (it may start an escape form) and every byte of a multi-byte
// sequence (they need checking and count differently).
constexpr std::array<std::uint8_t, 256> makeSpecial()
{
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] = (c < 0x20 && c != '\t' && c != '\n') || c == '&' || c == '<' || c == '>' ||
                                    c == '_' || c >= 0x80;
    return t;
}
constexpr std::array<std::uint8_t, 256> kSpecial = makeSpecial();

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Readers of the workbook turn "_xHHHH_" in a text into the character HHHH.
bool startsEscapeForm(const unsigned char *p, size_t n)
{
    return n >= 7 && p[0] == '_' && (p[1] == 'x' || p[1] == 'X') && isHex(p[2]) && isHex(p[3]) && isHex(p[4]) &&
           isHex(p[5]) && p[6] == '_';
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void appendEscape(XmlBuffer &out, unsigned code)
{
    static const char hex[] = "0123456789ABCDEF";
    char *p = out.reserve(7);
    p[0] = '_';
    p[1] = 'x';
    p[2] = hex[(code >> 12) & 15];
    p[3] = hex[(code >> 8) & 15];
    p[4] = hex[(code >> 4) & 15];
    p[5] = hex[code & 15];
    p[6] = '_';
    out.advance(7);
}

// The text of a field that needs more than a copy.
int appendRewritten(XmlBuffer &out, const unsigned char *p, size_t n)
{
    int changes = CellXml::Kept;
    long long units = 0;
    size_t i = 0;
    while (i < n) {
        // A run of plain ASCII is copied whole, as far as the cell has room.
        size_t run = i;
        while (run < n && !kSpecial[p[run]])
            ++run;
        if (run > i) {
            size_t take = run - i;
            const long long room = CellXml::kMaxCharacters - units;
            if (static_cast<long long>(take) > room) {
                out.append(reinterpret_cast<const char *>(p + i), static_cast<size_t>(room));
                return changes | CellXml::Cut;
            }
            out.append(reinterpret_cast<const char *>(p + i), take);
            units += static_cast<long long>(take);
            i = run;
            continue;
        }
        const unsigned char c = p[i];
        size_t consumed = 1;
        long long pieceUnits = 1;
        int len = 1;
        if (c >= 0x80) {
            len = Utf8::SequenceLength(p + i, n - i);
            if (len == 4)
                pieceUnits = 2;
            if (len > 0)
                consumed = static_cast<size_t>(len);
        }
        if (units + pieceUnits > CellXml::kMaxCharacters)
            return changes | CellXml::Cut;
        units += pieceUnits;
        i += consumed;
        switch (c) {
        case '&': out.append("&amp;"); continue;
        case '<': out.append("&lt;"); continue;
        case '>': out.append("&gt;"); continue;
        case '_':
            if (startsEscapeForm(p + i - 1, n - i + 1))
                appendEscape(out, '_'); // an escaped underscore; the rest follows as text
            else
                out.append('_');
            continue;
        default: break;
        }
        if (c < 0x80) {
            appendEscape(out, c);
        } else if (len == 0) {
            out.append("\xEF\xBF\xBD");
            changes |= CellXml::Repaired;
        } else if (len == 3 && c == 0xEF && p[i - 2] == 0xBF && (p[i - 1] == 0xBE || p[i - 1] == 0xBF)) {
            appendEscape(out, p[i - 1] == 0xBE ? 0xFFFE : 0xFFFF);
        } else {
            out.append(reinterpret_cast<const char *>(p + i - consumed), consumed);
        }
    }
    return changes;
}

} // namespace

std::string CellXml::ColumnName(long long column)
{
    std::string letters;
    for (long long c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters;
}

std::string CellXml::CellName(long long row, long long column)
{
    char digits[XmlBuffer::kDecimalDigits];
    return ColumnName(column) + std::string(digits, XmlBuffer::formatDecimal(static_cast<unsigned long long>(row + 1), digits));
}

int CellXml::AppendInlineString(XmlBuffer &out, std::string_view field)
{
    const auto *p = reinterpret_cast<const unsigned char *>(field.data());
    const size_t n = field.size();
    // Space at either end is lost on reading unless the text says it is kept; a text that may be
    // cut may end in one.
    if (n && (isSpace(p[0]) || isSpace(p[n - 1]) || n > static_cast<size_t>(kMaxCharacters)))
        out.append("<is><t xml:space=\"preserve\">");
    else
        out.append("<is><t>");
    int changes = Kept;
    unsigned special = 0;
    for (size_t i = 0; i < n; ++i)
        special |= kSpecial[p[i]];
    if (!special && n <= static_cast<size_t>(kMaxCharacters))
        out.append(field);
    else
        changes = appendRewritten(out, p, n);
    out.append("</t></is>");
    return changes;
}
