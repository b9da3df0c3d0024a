#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
#include <cstddef>

namespace Utf8 {

// Length of the well-formed sequence that starts at p (at most n bytes), or 0 when the bytes
// there are not one. p[0] must be 0x80 or above.
int SequenceLength(const unsigned char *p, std::size_t n);

// Whether all n bytes are well-formed UTF-8; runs of ASCII are checked eight bytes at a time.
bool IsValid(const unsigned char *p, std::size_t n);

} // namespace Utf8
