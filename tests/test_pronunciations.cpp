// The pronunciations: the table applied to a text, and its file.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/platform.h"
#include "storage/pronunciations.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;

namespace {

// Checks how written words are replaced by what the voice should say, and the file that stores the
// table. A list of cases feeds one parameterised test, which builds a table, applies it to a text
// and compares the result. The remaining tests cover the entries a table refuses, the writing and
// reading of whole and damaged files in a scoped working folder, and the file's location.
struct ApplyCase {
    const char* name;
    std::vector<Pronunciation> table;
    std::string text;
    std::string sent;
};

// Must stay above the cases: they copy it while they are initialised, and objects in one source
// file are initialised in order of definition.
const std::vector<Pronunciation> kSql{{"SQL", "sequel"}};

// Replacement is a single pass over the original text. With a to b and b to a, "a b" gives "b a";
// one pass per entry would give "b b" and then "a a". An underscore counts as part of a word, as
// does a point between digits, so "3.5" stays while "3," changes.
const ApplyCase kApplyCases[] = {
    {"WholeWordAnyCase", kSql, "SQL, sql and Sql.", "sequel, sequel and sequel."},
    {"NotInsideAWord", kSql, "MySQL SQLite SQL_x xSQL", "MySQL SQLite SQL_x xSQL"},
    {"PunctuationAround", kSql, "(SQL)! \"SQL\"? SQL\xE2\x80\x94SQL", "(sequel)! \"sequel\"? sequel\xE2\x80\x94sequel"},
    {"ApostropheInsideAWordJoinsIt",
     {{"don", "Donald"}, {"t", "tee"}},
     "don't don\xE2\x80\x99t don",
     "don't don\xE2\x80\x99t Donald"},
    {"ApostropheAtTheEndDoesNot", {{"dogs", "dogz"}}, "the dogs' bowl", "the dogz' bowl"},
    {"NumbersKeepTheirPoint", {{"3", "three"}}, "3.5 and 3, then 3", "3.5 and three, then three"},
    {"NonAsciiCaseAndBoundaries",
     {{"\xC3\xA9T\xC3\xA9", "summer"}, {"\xD0\xBC\xD0\xB8\xD1\x80", "peace"}},
     "\xC3\x89T\xC3\x89 \xC3\xA9t\xC3\xA9s \xD0\x9C\xD0\x98\xD0\xA0!",
     "summer \xC3\xA9t\xC3\xA9s peace!"},
    {"AccentedLetterIsPartOfTheWord", {{"caf", "coffee"}}, "caf\xC3\xA9 caf", "caf\xC3\xA9 coffee"},
    {"LongestMatchWins",
     {{"New", "Knew"}, {"New York", "the Big Apple"}},
     "New York, New Delhi",
     "the Big Apple, Knew Delhi"},
    {"FirstOfEqualEntriesWins", {{"gif", "jif"}, {"GIF", "ghif"}}, "a GIF", "a jif"},
    {"ReplacedTextIsNotReplacedAgain", {{"a", "b"}, {"b", "a"}}, "a b", "b a"},
    {"ReplacementMayContainTheWord", {{"TTS", "TTS text to speech"}}, "TTS", "TTS text to speech"},
    {"EmptySayAsDropsTheWord", {{"um", ""}}, "well um, yes", "well , yes"},
    {"EntryOfSymbols", {{"C++", "C plus plus"}}, "C++ and xC++", "C plus plus and xC++"},
    {"EmptyTable", {}, "SQL stays", "SQL stays"},
    {"BadUtf8Stays", kSql, "\xFF SQL \xC3", "\xFF sequel \xC3"},
};

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

}  // namespace

TEST_P(ApplyTest, GivesTheTextTheVoiceSays) {
    EXPECT_EQ(Pronunciations(GetParam().table).apply(GetParam().text), GetParam().sent);
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ApplyTest, ::testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PronunciationsTable, LeavesOutEmptyBadAndRepeatedWords) {
    // One of four entries remains: the first is trimmed to SQL, the second is empty once trimmed,
    // the third repeats the first in another case and the last is not UTF-8.
    const Pronunciations table({{"  SQL \n", "sequel"}, {" ", "nothing"}, {"sql", "squeal"}, {"\xFF", "x"}});
    EXPECT_EQ(table.entries(), (std::vector<Pronunciation>{{"SQL", "sequel"}}));
}

TEST(PronunciationsFile, RoundTripsAnyText) {
    test::ScopedWorkDir dir;
    const Pronunciations table({{"SQL", "sequel"}, {"\xC3\xA9t\xC3\xA9", "line\nbreak\t\"quoted\"\\"}, {"um", ""}});
    table.write("p.jsonl");
    const std::string text = test::read_file("p.jsonl");
    // The accented letters and the tab must therefore be escaped. A raw line break inside a value
    // would pass here, but it would split the entry and fail the comparison below.
    for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    EXPECT_EQ(Pronunciations::read("p.jsonl").entries(), table.entries());
    // A missing file reads as an empty table, not as an error.
    EXPECT_TRUE(Pronunciations::read("missing.jsonl").empty());
}

TEST(PronunciationsFile, KeepsWhatIsReadableOfADamagedFile) {
    // Each line stands alone, so a bad one costs only itself. The CRLF ending, the unknown member
    // and the missing final line break do not cost an entry.
    const std::string text =
        "{\"word\": \"SQL\", \"say_as\": \"sequel\"}\r\n"
        "{\"word\": \"cut\", \"say_a\n"                         // cut off
        "[1, 2]\n{\"word\": 5, \"say_as\": \"x\"}\n\xFF\xFE\n"  // not entries, not UTF-8
        "{\"word\": \"GIF\", \"say_as\": \"jif\", \"extra\": [[[]]]}\n"
        "{\"word\": \"last\", \"say_as\": \"end\"}";  // no final line break
    EXPECT_EQ(Pronunciations::parse(text).entries(),
              (std::vector<Pronunciation>{{"SQL", "sequel"}, {"GIF", "jif"}, {"last", "end"}}));
    // A reader that recursed once per bracket without a limit could exhaust the stack here.
    EXPECT_TRUE(Pronunciations::parse(std::string(100000, '[')).empty());

    // Read from its file, it is kept aside as it was; a save keeps the old file too.
    test::ScopedWorkDir dir;
    test::write_file("p.jsonl", text);
    const Pronunciations table = Pronunciations::read("p.jsonl");
    // Reading alone makes this copy, before any save.
    EXPECT_EQ(test::read_file("p.jsonl.damaged"), text);
    table.write("p.jsonl");
    EXPECT_EQ(test::read_file("p.jsonl.bak"), text);
    // The first save backed up the damaged text; this one backs up the first save's output, so
    // only the .damaged copy still holds the original bytes.
    table.write("p.jsonl");
    EXPECT_EQ(test::read_file("p.jsonl.bak"), table.text());
    EXPECT_EQ(test::read_file("p.jsonl.damaged"), text);
}

TEST(PronunciationsFile, LiesBesideTheSettings) {
    PlatformFacts f = detect_platform();
    // Fixes the system so that the expected relative path holds on whatever machine runs the test.
    f.os = OsKind::Linux;
    set_platform(f);
    EXPECT_EQ(pronunciations_file_path(), fs::path("pronunciations.jsonl"));
}
