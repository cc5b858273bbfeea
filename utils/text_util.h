// Small text helpers shared by the window's operations.
#pragma once

#include <cstddef>
#include <string>

namespace vox {

namespace detail {

// The Unicode white space code point that the UTF-8 sequence at s[at] encodes,
// and its length in bytes; 0 when the sequence there is not white space.
inline size_t white_space_length(const std::string& s, size_t at) {
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && byte(at + 1) == 0x80) {
        const unsigned t = byte(at + 2);
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
    return 0;
}

}  // namespace detail

// The UTF-8 text with white space removed from both ends: the ASCII white space
// and every other character Unicode counts as white space (no-break space, the
// U+2000 spaces, the ideographic space, line and paragraph separators, ...).
inline std::string trim_whitespace(const std::string& s) {
    size_t b = 0;
    while (b < s.size()) {
        const size_t n = detail::white_space_length(s, b);
        if (n == 0) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        size_t start = e - 1;  // the first byte of the last character
        while (start > b && e - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const size_t n = detail::white_space_length(s, start);
        if (n == 0 || start + n != e) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace vox
