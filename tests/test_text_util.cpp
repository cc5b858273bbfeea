// Trimming white space from typed text, in any script.
#include <gtest/gtest.h>

#include "common/text_util.h"

using vox::trim_whitespace;

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceFromBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t\r\n hi \f\v", "hi"},
        {"\xE3\x80\x80\xE3\x81\x93\xE3\x82\x93\xE3\x80\x80", "\xE3\x81\x93\xE3\x82\x93"},  // ideographic space
        {"\xE2\x80\x83word\xE2\x80\x8A", "word"},                                          // em space, hair space
        {"\xC2\xA0\xC2\x85x\xE2\x80\xAF\xE2\x81\x9F", "x"},      // no-break, NEL, narrow, math
        {"\xE2\x80\xA8\xE1\x9A\x80 line \xE2\x80\xA9", "line"},  // separators, ogham space
        {"a\xE3\x80\x80 b", "a\xE3\x80\x80 b"},                  // inner space stays
        {"\xE2\x80\x8B"
         "x"
         "\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "x"
         "\xE2\x80\x8B"},                           // zero width is no space
        {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},  // a character before it stays whole
        {"\xE3\x80", "\xE3\x80"},                   // a cut sequence is kept
        {"\xE3\x80\x80\xE3\x80\x80", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.in), c.out) << c.in;
}
