#pragma once
// A growable byte buffer for the sheet's XML: appends without the checks and formatting of the
// standard streams, and keeps its memory when cleared, so one buffer serves piece after piece.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

class XmlBuffer
{
public:
    void clear() { used = 0; }
    std::size_t size() const { return used; }
    const char *data() const { return bytes.get(); }

    // Makes room for n more bytes; write into end() and then advance().
    char *reserve(std::size_t n)
    {
        if (used + n > capacity)
            grow(used + n);
        return bytes.get() + used;
    }
    void advance(std::size_t n) { used += n; }

    void append(const char *p, std::size_t n)
    {
        std::memcpy(reserve(n), p, n);
        used += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void append(char c) { *reserve(1) = c; ++used; }

    // Writes v in decimal to out, which has room for kDecimalDigits, and returns the length: the
    // sheet's numbers without the locale and checks of the standard formatters.
    static constexpr std::size_t kDecimalDigits = 20;
    static std::size_t formatDecimal(unsigned long long v, char *out)
    {
        char digits[kDecimalDigits];
        std::size_t k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (std::size_t i = 0; i < k; ++i)
            out[i] = digits[k - 1 - i];
        return k;
    }

private:
    void grow(std::size_t need)
    {
        std::size_t next = capacity ? capacity * 2 : 64 * 1024;
        while (next < need)
            next *= 2;
        std::unique_ptr<char[]> larger(new char[next]);
        if (used)
            std::memcpy(larger.get(), bytes.get(), used);
        bytes = std::move(larger);
        capacity = next;
    }

    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
};
