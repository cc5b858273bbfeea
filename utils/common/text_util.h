// Small text helpers shared by the stores, the JSON text forms and the window: trimming, UTF-8 decoding and encoding.
#pragma once

#include <cctype>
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
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF)
            return 3;  // U+2000..200A, 2028, 2029, 202F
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

// Appends the code point's UTF-8 sequence (U+FFFD's for a value that is no code point).
inline void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text with its ASCII letters in lower case (other bytes as they are).
inline std::string ascii_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether two texts say the same words: compared without regard to case (ASCII),
// white space and punctuation, the typographic kind (curly quotes, dashes, "…",
// "«»", "¡¿") included.
inline bool same_words(const std::string& a, const std::string& b) {
    auto words = [](const std::string& s) {
        std::string kept;
        for (size_t i = 0; i < s.size(); ++i) {
            const auto u = static_cast<unsigned char>(s[i]);
            const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0u;
            if (u == 0xE2 && (next == 0x80 || next == 0x81)) {  // U+2000..U+207F: spaces, dashes, quotes
                i += 2;
            } else if (u == 0xC2 && next >= 0xA0 && next <= 0xBF) {  // U+00A0..U+00BF
                i += 1;
            } else if (u >= 0x80 || std::isalnum(u)) {
                kept += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
            }
        }
        return kept;
    };
    return words(a) == words(b);
}

}  // namespace vox
