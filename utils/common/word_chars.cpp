// The code points of words and their case.
#include "common/word_chars.h"

#include "common/text_util.h"

namespace vox {

// Sorts and maps single code points by chains of range tests in which the first match returns, so
// special cases stand before the ranges that contain them. The functions keep no state and give
// one result for one code point, whatever its neighbours are. A code point that no test names
// counts as part of a word and keeps its case.
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // The marker 0xFFFFFFFF lies above every range in the table below and would otherwise pass as
    // a word character.
    if (c == kInvalidUtf8) return false;
    if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;  // ª µ º among Latin-1's signs
    if (c == 0xD7 || c == 0xF7) return false;                   // × ÷
    struct Range {
        char32_t first, last;
    };
    // Both ends are inclusive, and what falls in a gap is a word character: the full-width digits
    // 0xFF10 to 0xFF19 lie between two ranges.
    static constexpr Range kNotWords[] = {
        {0x037E, 0x037E}, {0x0387, 0x0387}, {0x055A, 0x055F}, {0x0589, 0x058A}, {0x05BE, 0x05BE}, {0x05C0, 0x05C0},
        {0x05C3, 0x05C3}, {0x05F3, 0x05F4}, {0x060C, 0x060D}, {0x061B, 0x061F}, {0x066A, 0x066D}, {0x06D4, 0x06D4},
        {0x0964, 0x0965}, {0x0E4F, 0x0E4F}, {0x0E5A, 0x0E5B}, {0x1680, 0x1680}, {0x2000, 0x206F}, {0x20A0, 0x2BFF},
        {0x2E00, 0x2E7F}, {0x3000, 0x303F}, {0xE000, 0xF8FF}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFEFF, 0xFEFF},
        {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF}};
    for (const Range& r : kNotWords)
        if (c >= r.first && c <= r.last) return false;
    return true;
}

char32_t fold_case(char32_t c) {
    auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    auto even_to_odd = [c] { return c % 2 == 0 ? c + 1 : c; };
    auto odd_to_even = [c] { return c % 2 == 1 ? c + 1 : c; };
    if (in('A', 'Z') || (in(0xC0, 0xDE) && c != 0xD7)) return c + 0x20;
    if (c == 0x2019) return '\'';  // the typographic apostrophe is the typed one
    if (c < 0x100) return c;
    // Must precede the parity ranges: 0x130 is even and would become 0x131, the dotless i.
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    if (in(0x100, 0x137) || in(0x14A, 0x177)) return even_to_odd();
    // Here the capitals are the odd ones: 0x139 becomes 0x13A.
    if (in(0x139, 0x148) || in(0x179, 0x17E)) return odd_to_even();
    if (c == 0x386) return 0x3AC;
    if (in(0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (in(0x38E, 0x38F)) return c + 63;
    // 0x3A2 is unassigned; adding 0x20 would turn it into 0x3C2, the final sigma.
    if (in(0x391, 0x3AB) && c != 0x3A2) return c + 0x20;
    if (c == 0x3C2) return 0x3C3;  // the final sigma
    if (in(0x400, 0x40F)) return c + 0x50;
    if (in(0x410, 0x42F)) return c + 0x20;
    if (in(0x460, 0x481) || in(0x48A, 0x4BF) || in(0x4D0, 0x52F)) return even_to_odd();
    if (c == 0x4C0) return 0x4CF;
    if (in(0x4C1, 0x4CE)) return odd_to_even();
    if (in(0x531, 0x556)) return c + 0x30;
    if (c == 0x1E9E) return 0xDF;
    if (in(0x1E00, 0x1E95) || in(0x1EA0, 0x1EFF)) return even_to_odd();
    if (in(0xFF21, 0xFF3A)) return c + 0x20;
    return c;
}

char32_t upper_case(char32_t c) {
    auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    // Stops at 0xFE because 0xFF has its capital outside Latin-1; subtracting 0x20 would give
    // 0xDF, another small letter.
    if (in('a', 'z') || (in(0xE0, 0xFE) && c != 0xF7)) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (in(0x100, 0x137) || in(0x14A, 0x177)) return c % 2 == 1 ? c - 1 : c;
    if (in(0x139, 0x148) || in(0x179, 0x17E)) return c % 2 == 0 ? c - 1 : c;
    // Tested before the range below, which would give the unassigned 0x3A2.
    if (c == 0x3C2) return 0x3A3;  // the final sigma
    if (in(0x3B1, 0x3C9)) return c - 0x20;
    if (in(0x430, 0x44F)) return c - 0x20;
    if (in(0x450, 0x45F)) return c - 0x50;
    return c;
}

}  // namespace vox
