/*
 * Walks the bytes from character to character: IsValid steps over ASCII itself and hands each
 * other byte to SequenceLength, whose result is the next step or, when 0, ends the check.
 */
#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace Utf8 {

int SequenceLength(const unsigned char *p, std::size_t n)
{
    const unsigned char c = p[0];
    int len;
    // Only the second byte's range varies: the raised lower bounds after E0 and F0 shut out
    // overlong forms, the lowered upper bounds after ED and F4 surrogates and values past
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested before p[1] is read, so a sequence cut off by the end, such as E2 82
    // with n = 2, gives 0 without reading past it.
    if (static_cast<std::size_t>(len) > n || p[1] < lo || p[1] > hi)
        return 0;
    for (int k = 2; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return len;
}

bool IsValid(const unsigned char *p, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t chunk;
            // Copied because p + i need not be aligned for a 64-bit read.
            std::memcpy(&chunk, p + i, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = SequenceLength(p + i, n - i);
        if (len == 0)
            return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

} // namespace Utf8
