// The abbreviations: the expansion due before the cursor, the table's entries, and its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/platform.h"
#include "storage/abbreviations.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;

namespace {

// Checks the abbreviation table first as a pure lookup and then as a file. The parameterised cases
// share this one constant table, hand expand_at a text with the cursor at its end, and compare the
// range to replace and the words to put there. Separate tests move the cursor, build tables from
// unfit entries, and pass them through JSON. The file tests read and write a.json by its relative
// name, so each makes its ScopedWorkDir before anything else.
const Abbreviations kTable({{"brb", "be right back"},
                            {"idk", "I don't know"},
                            {"ASAP", "as soon as possible"},
                            {"ça", "ça va"},
                            {"é", "\xC3\xA9t\xC3\xA9"}});

struct ExpandCase {
    const char* name;
    std::string text;  // typed so far; the cursor at its end
    std::optional<Expansion> expected;
};

const ExpandCase kExpandCases[] = {
    {"Space", "ok brb ", Expansion{3, 6, "be right back"}},
    {"Punctuation", "brb,", Expansion{0, 3, "be right back"}},
    {"QuestionMarkAfterQuote", "\"idk?", Expansion{1, 4, "I don't know"}},
    {"CapitalAtASentenceStart", "Done. Brb ", Expansion{6, 9, "Be right back"}},
    {"AllCapitals", "BRB!", Expansion{0, 3, "BE RIGHT BACK"}},
    {"AsTheTableWritesIt", "ASAP ", Expansion{0, 4, "as soon as possible"}},
    {"LowerCaseOfACapitalEntry", "asap.", Expansion{0, 4, "as soon as possible"}},
    {"OtherScriptsCapitalised",
     "\xC3\x87"
     "a ",
     Expansion{0, 3,
               "\xC3\x87"
               "a va"}},
    {"OneLetterCapitalIsNoAllCapitals", "\xC3\x89 ", Expansion{0, 2, "\xC3\x89t\xC3\xA9"}},
    {"NotInsideAWord", "xbrb ", std::nullopt},
    {"NotAtAWordsStart", "brbx ", std::nullopt},
    {"NotAfterAnApostropheInAWord", "don't't'brb ", std::nullopt},
    {"AfterADashOrASlash", "x-brb ", Expansion{2, 5, "be right back"}},
    {"NotBeforeALetter", "brb", std::nullopt},
    {"NotBeforeAnApostrophe", "brb'", std::nullopt},
    {"NotBeforeADash", "brb-", std::nullopt},
    {"NotTwice", "be right back ", std::nullopt},
    {"NothingTyped", "", std::nullopt},
    {"BrokenUtf8Before",
     "\xFF"
     "brb ",
     Expansion{1, 4, "be right back"}},
};

class Expand : public testing::TestWithParam<ExpandCase> {};

}  // namespace

TEST_P(Expand, BeforeTheCursor) {
    const ExpandCase& c = GetParam();
    EXPECT_EQ(kTable.expand_at(c.text, c.text.size()), c.expected);
}

// The generator turns the name field into the test's name, so names must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Abbreviations, Expand, testing::ValuesIn(kExpandCases),
                         [](const testing::TestParamInfo<ExpandCase>& info) { return info.param.name; });

TEST(Abbreviations, LooksOnlyBeforeTheCursor) {
    const std::string text = "brb, and more";
    // At 4 the comma lies just before the cursor and ends the word. At 3 the comma is still ahead,
    // so nothing is due although the text contains it. The text has 13 bytes, so the last call
    // asks at 14, past the end, and must get nullopt.
    EXPECT_EQ(kTable.expand_at(text, 4), (Expansion{0, 3, "be right back"}));
    EXPECT_EQ(kTable.expand_at(text, 3), std::nullopt);
    EXPECT_EQ(kTable.expand_at(text, text.size() + 1), std::nullopt);
    // A word longer than every abbreviation is not read whole, however long.
    const std::string paste = std::string(20000, 'x') + " ";
    EXPECT_EQ(kTable.expand_at(paste, paste.size()), std::nullopt);
}

TEST(Abbreviations, EntriesThatCannotBeAbbreviationsAreLeftOut) {
    // Seven pairs go in and one comes out. Both sides are trimmed before they are judged, so " brb
    // " is kept as "brb" while an expansion of two spaces counts as empty. Of two entries
    // differing only in case, the first stays.
    const Abbreviations table({{" brb ", " be right back "},
                               {"BRB", "later"},  // the same abbreviation in another case
                               {"two words", "x"},
                               {"e.g.", "for example"},
                               {"", "x"},
                               {"empty", "  "},
                               {"bad\xFF", "x"}});
    EXPECT_EQ(table.entries(), (std::vector<Abbreviation>{{"brb", "be right back"}}));
    EXPECT_EQ(Abbreviations::from_json(table.to_json()).entries(), table.entries());
    // An element of the wrong kind is skipped by itself: the 5 and the object with a number for
    // its abbreviation go, and "ty" before them is still read.
    EXPECT_EQ(
        Abbreviations::from_json(nlohmann::ordered_json::parse(
                                     R"([{"abbreviation": "ty", "expansion": "thank you"}, 5, {"abbreviation": 1}])"))
            .entries(),
        (std::vector<Abbreviation>{{"ty", "thank you"}}));
}

TEST(AbbreviationsFile, StartsWithTheStarterListAndKeepsWhatIsSaved) {
    test::ScopedWorkDir dir;
    std::string notice;
    const Abbreviations first = Abbreviations::read("a.json", &notice);
    EXPECT_EQ(first.entries(), Abbreviations::starter().entries());
    EXPECT_TRUE(first.expand_at("brb ", 4));
    EXPECT_FALSE(fs::exists("a.json")) << "written once the user saves";
    EXPECT_EQ(notice, "");

    const Abbreviations mine(std::vector<Abbreviation>{{"omw", "on my way"}});
    mine.write("a.json");
    EXPECT_EQ(Abbreviations::read("a.json").entries(), mine.entries());
    // An empty table must still leave a file behind, since a missing file reads as the starter
    // list. This second write also moves the omw entry into a.json.bak, which is compared byte for
    // byte below, indentation and last newline included.
    Abbreviations().write("a.json");
    EXPECT_TRUE(Abbreviations::read("a.json").empty()) << "an emptied list stays empty";
    EXPECT_EQ(test::read_file("a.json.bak"),
              "[\n  {\n    \"abbreviation\": \"omw\",\n    \"expansion\": \"on my way\"\n  }\n]\n");
}

TEST(AbbreviationsFile, ADamagedFileIsKeptAsideAndStartedAfresh) {
    test::ScopedWorkDir dir;
    // Three kinds of damage: JSON cut off midway, valid JSON that is an object where a list
    // belongs, and a list holding a byte that is not UTF-8.
    for (const std::string& damaged :
         {std::string("[{\"abbreviation\": \"omw\", "), std::string("{\"brb\": 1}"), std::string("[\"\xFF\"]")}) {
        SCOPED_TRACE(damaged);
        test::write_file("a.json", damaged);
        std::string notice;
        const Abbreviations table = Abbreviations::read("a.json", &notice);
        EXPECT_EQ(table.entries(), Abbreviations::starter().entries());
        // The kept copy must equal this round's text, so a later damaged file replaces the copy of
        // an earlier one.
        EXPECT_EQ(test::read_file("a.json.damaged"), damaged);
        EXPECT_EQ(Abbreviations::read("a.json").entries(), Abbreviations::starter().entries()) << "a fresh file";
        EXPECT_NE(notice.find("kept as a.json.damaged and the starter list is in use"), std::string::npos) << notice;
    }
}

TEST(AbbreviationsFile, LiesBesideTheSettings) {
    PlatformFacts f = detect_platform();
    // Only the system is overridden and the other facts stay as detected, so the expected relative
    // path does not depend on where the test runs.
    f.os = OsKind::Linux;
    set_platform(f);
    EXPECT_EQ(abbreviations_file_path(), fs::path("abbreviations.json"));
}
