// Small text helpers shared by the window's operations: trimming and UTF-8 decoding.
#pragma once

#include <string>

namespace vox {

// The text with white space removed from both ends.
inline std::string trim_whitespace(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// What next_code_point() gives for a byte that does not start a well-formed sequence.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at s[i] and moves i past it. A bad lead or
// continuation byte, a cut-off, overlong or surrogate sequence, or a value
// beyond U+10FFFF gives kInvalidUtf8 and moves i one byte on.
inline char32_t next_code_point(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 0 || c >= 0xF5 || i + extra >= s.size()) {
        ++i;
        return kInvalidUtf8;
    }
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return kInvalidUtf8;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalidUtf8;
    }
    i += extra + 1;
    return cp;
}

inline bool is_valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();)
        if (next_code_point(s, i) == kInvalidUtf8) return false;
    return true;
}

}  // namespace vox
