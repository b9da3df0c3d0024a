// Fuzz target: the text of a cell as the sheet's XML holds it. Whatever the field's bytes, the
// result must be well-formed UTF-8 that XML can hold (no markup character left bare, no control
// character but tab and line feed, no U+FFFE/U+FFFF), no longer than a cell takes, and a field
// that needs no change must come through as it was.
#include "CellXml.h"
#include "Utf8.h"
#include "XmlBuffer.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize)
{
    // An input that starts with 0xFF stands for its rest repeated past a cell's limit.
    std::string repeated;
    const uint8_t *data = input;
    size_t size = inputSize;
    if (inputSize > 1 && input[0] == 0xFF) {
        while (repeated.size() <= static_cast<size_t>(CellXml::kMaxCharacters) + 8)
            repeated.append(reinterpret_cast<const char *>(input + 1), inputSize - 1);
        data = reinterpret_cast<const uint8_t *>(repeated.data());
        size = repeated.size();
    }
    const std::string_view field(reinterpret_cast<const char *>(data), size);
    XmlBuffer xml;
    const int changes = CellXml::AppendInlineString(xml, field);
    const std::string_view all(xml.data(), xml.size());

    const std::string_view plainOpen = "<is><t>";
    const std::string_view keptOpen = "<is><t xml:space=\"preserve\">";
    const std::string_view close = "</t></is>";
    const bool kept = all.substr(0, keptOpen.size()) == keptOpen;
    check(kept || all.substr(0, plainOpen.size()) == plainOpen);
    check(all.size() >= close.size() && all.substr(all.size() - close.size()) == close);
    const size_t from = kept ? keptOpen.size() : plainOpen.size();
    const std::string_view text = all.substr(from, all.size() - from - close.size());

    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    check(Utf8::IsValid(p, text.size()));
    long long units = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        check(c != '<' && c != '>');
        check(c >= 0x20 || c == '\t' || c == '\n');
        if (c == '&') {
            const std::string_view rest = text.substr(i);
            const size_t n = rest.substr(0, 5) == "&amp;" ? 5 : rest.substr(0, 4) == "&lt;" || rest.substr(0, 4) == "&gt;" ? 4 : 0;
            check(n != 0);
            i += n;
            ++units;
            continue;
        }
        if (c == '_' && i + 7 <= text.size() && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
            // An escape form counts as the one character it stands for.
            bool hex = p[i + 6] == '_';
            for (size_t k = 2; k < 6 && hex; ++k)
                hex = std::isxdigit(p[i + k]) != 0;
            if (hex) {
                i += 7;
                ++units;
                continue;
            }
        }
        if (c < 0x80) {
            ++i;
            ++units;
            continue;
        }
        const int len = Utf8::SequenceLength(p + i, text.size() - i);
        check(len > 0);
        check(!(len == 3 && c == 0xEF && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)));
        units += len == 4 ? 2 : 1;
        i += static_cast<size_t>(len);
    }
    check(units <= CellXml::kMaxCharacters);
    // Only a field longer than a cell is cut, and then to within one character of the limit.
    if (changes & CellXml::Cut)
        check(size > static_cast<size_t>(CellXml::kMaxCharacters) && units >= CellXml::kMaxCharacters - 1);

    // A field of plain text without anything to escape is copied whole.
    bool plain = size <= static_cast<size_t>(CellXml::kMaxCharacters);
    for (size_t i = 0; i < size && plain; ++i)
        plain = data[i] >= 0x20 && data[i] < 0x7F && data[i] != '&' && data[i] != '<' && data[i] != '>' && data[i] != '_';
    if (plain)
        check(text == field && changes == CellXml::Kept);
    return 0;
}
