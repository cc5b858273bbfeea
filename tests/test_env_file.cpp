// The .env reader: what people write in it, and variables that are already set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/env_file.h"
#include "work_dir.h"

using namespace vox;

// Feeds the parser one text of twelve lines and compares the whole ordered list, so a lost, extra
// or moved pair fails.
TEST(EnvFile, ParsesWhatPeopleWrite) {
    const std::string text =
        "\xEF\xBB\xBF# the key\n"
        "\n"
        "OPENAI_API_KEY=sk-plain\n"
        "export EXPORTED = spaced value \n"
        "SINGLE='it''s # not a comment'\n"
        "DOUBLE=\"line\\nnext \\\"q\\\"\"\r\n"
        "INLINE=value # comment\n"
        "HASH=abc#def\n"
        "EMPTY=\n"
        "not an assignment\n"
        "=novalue\n"
        "TWO=a=b\n";
    // SINGLE ends at its second quote, so the rest of that line is dropped. A # starts a comment
    // after a space, as in INLINE, but stays part of abc#def. TWO splits at its first = only.
    std::vector<std::pair<std::string, std::string>> expected{
        {"OPENAI_API_KEY", "sk-plain"},
        {"EXPORTED", "spaced value"},
        {"SINGLE", "it"},
        {"DOUBLE", "line\nnext \"q\""},
        {"INLINE", "value"},
        {"HASH", "abc#def"},
        {"EMPTY", ""},
        {"TWO", "a=b"},
    };
    EXPECT_EQ(parse_env_text(text), expected);
}

TEST(EnvFile, NeverOverridesAVariableAlreadySet) {
    test::ScopedWorkDir dir;
    test::write_file("keys.env", "VOX_SET=from-file\nVOX_EMPTY=from-file\nVOX_NEW=from-file\n");
    ::setenv("VOX_SET", "from-env", 1);
    ::setenv("VOX_EMPTY", "", 1);
    ::unsetenv("VOX_NEW");
    load_env_file("keys.env");
    EXPECT_STREQ(std::getenv("VOX_SET"), "from-env");
    // Set but empty still counts as set. EXPECT_STREQ tells "" from null, so an unset variable
    // would fail here too.
    EXPECT_STREQ(std::getenv("VOX_EMPTY"), "");
    EXPECT_STREQ(std::getenv("VOX_NEW"), "from-file");
    load_env_file("missing.env");  // no error
}
