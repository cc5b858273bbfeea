// The presets document: first-run copy, reading, the written form, the changes,
// the browser's views and the wrapping of phrases into tile labels.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "common/platform.h"
#include "storage/json_text.h"
#include "storage/presets.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;
using nlohmann::ordered_json;
using vox::test::read_file;
using vox::test::write_file;

namespace {

// Runs the presets functions on real files in a scoped working folder and on JSON built in memory.
// Most of the fixture's tests write a document under config, load it, and compare the returned
// list, the message or the bytes on disk with what is expected. The platform facts are shared
// state that decides the line endings, so the fixture sets Linux before each test and a test that
// needs another system switches afterwards. The last two tests need no fixture: one checks how
// phrases wrap into labels, the other the content of the example document in the source tree.
class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override { on(OsKind::Linux); }
    void on(OsKind os) {
        // Only the system is replaced; the other facts stay as detected on the machine that runs
        // the test.
        PlatformFacts f = detect_platform();
        f.os = os;
        set_platform(f);
    }
    PresetsLoad load() { return load_presets_document(kPresetsDocument, "example.json"); }
    void write_document(const std::string& text) {
        // The folder may not exist yet, and one that does is accepted, so a test can write several
        // documents in a row.
        fs::create_directories("config");
        write_file(kPresetsDocument, text);
    }

    // As a member it is constructed before SetUp and destroyed after the test body. Each test gets
    // its own fixture object, so the relative paths used here do not carry files from one test to
    // the next.
    test::ScopedWorkDir dir;
};

// Mixes three line endings: CRLF after the opening brace, LF after the bracket and a lone CR
// before the closing bracket. A copy that converts just one kind fails the comparison.
const char* kExample =
    "{\r\n  \"presets\": [\n    {\"category\": \"Caf\xC3\xA9\", \"phrases\": [{\"text\": \"Un caf\xC3\xA9\", "
    "\"isFavourite\": true}]}\r  ]\n}\n";

}  // namespace

TEST_F(PresetsTest, FirstRunCopiesTheExampleWithPlatformLineEndings) {
    struct Case {
        OsKind os;
        const char* eol;
    } cases[] = {{OsKind::Linux, "\n"}, {OsKind::MacOS, "\n"}, {OsKind::Windows, "\r\n"}};
    for (const Case& c : cases) {
        on(c.os);
        // The example is copied only when there is no document. Without this, the second round
        // would read the first round's copy, still with the Linux line endings.
        fs::remove_all("config");
        write_file("example.json", kExample);
        PresetsLoad r = load();
        std::string eol = c.eol;
        // The copy changes line endings and nothing else: the compact spacing and the raw accented
        // letters stay, unlike in a saved document. On Windows the CRLF of the example must stay
        // one CRLF, not become CR CR LF.
        EXPECT_EQ(read_file(kPresetsDocument), "{" + eol + "  \"presets\": [" + eol +
                                                   "    {\"category\": \"Caf\xC3\xA9\", \"phrases\": [{\"text\": \"Un "
                                                   "caf\xC3\xA9\", \"isFavourite\": true}]}" +
                                                   eol + "  ]" + eol + "}" + eol);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.presets, ordered_json::parse(kExample)["presets"]);
    }
}

TEST_F(PresetsTest, MissingExampleIsReportedAndLeavesNoDocument) {
    // The second round starts from what the first failure left, a config folder without a
    // document, and must fail in the same way.
    for (int start = 0; start < 2; ++start) {
        PresetsLoad r = load();
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with this prefix.
        EXPECT_EQ(r.error.rfind("Failed to copy example presets: ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find("example.json"), std::string::npos) << r.error;
        EXPECT_EQ(r.presets, ordered_json::array());
        EXPECT_FALSE(fs::exists(kPresetsDocument));
        // Also proves that the folder itself exists, since is_empty throws for a missing path.
        EXPECT_TRUE(fs::is_empty("config"));
    }
}

TEST_F(PresetsTest, UnreadableDocumentsAreReportedKeptAsideAndLeftUntouched) {
    // Being valid JSON is not enough: the third text has a list at the top and the fourth an
    // object where the list of presets belongs. The last one nests kMaxJsonDepth brackets inside
    // the outer object and list, so it goes two levels past that number.
    const std::string documents[] = {
        "\xEF\xBB\xBF{\"presets\": []}",  // byte-order mark
        "",
        "[{\"category\": \"A\", \"phrases\": []}]",
        "{\"presets\": {\"category\": \"A\"}}",
        "{\"presets\": [{\"category\": \"\xC3\"}]}",  // not UTF-8
        "{\"presets\": [",
        // Nested beyond the reader's depth: its written form would grow with the square of the depth.
        "{\"presets\": [" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "]}",
    };
    for (const std::string& text : documents) {
        write_document(text);
        PresetsLoad r = load();
        EXPECT_EQ(r.error.rfind("Error loading presets: ", 0), 0u) << text << " gave " << r.error;
        EXPECT_GT(r.error.size(), std::string("Error loading presets: ").size());
        EXPECT_EQ(r.presets, ordered_json::array());
        // An empty list is also what a document without presets gives; the flag and the message
        // tell a failed reading from that.
        EXPECT_TRUE(r.unread);
        EXPECT_EQ(read_file(kPresetsDocument), text);
        // All the texts go through the same folder, so each failed reading must replace the copy
        // kept by the one before.
        EXPECT_EQ(read_file(std::string(kPresetsDocument) + ".damaged"), text);
        EXPECT_NE(r.error.find("The file is kept as presets.json.damaged."), std::string::npos) << r.error;
    }
}

TEST_F(PresetsTest, DocumentWithoutPresetsIsAnEmptyListWithoutMessage) {
    for (const char* text : {"{}", "{\"other\": 1}", "{\"presets\": []}"}) {
        write_document(text);
        PresetsLoad r = load();
        EXPECT_EQ(r.error, "") << text;
        EXPECT_EQ(r.presets, ordered_json::array()) << text;
    }
}

TEST_F(PresetsTest, EverySaveKeepsThePreviousDocumentAsBak) {
    // Written on one line, not in the form a save produces, so the backup matches only if it holds
    // the old bytes and not a fresh serialisation.
    const std::string first = R"({"presets": [{"category": "A", "phrases": []}]})";
    write_document(first);
    ordered_json presets = load().presets;
    add_phrase(presets, "A", "one", false);
    write_presets_document(kPresetsDocument, presets);
    EXPECT_EQ(read_file(std::string(kPresetsDocument) + ".bak"), first);
    // Taken before the next save replaces it. The second backup must equal this text and no longer
    // the first document: one generation is kept.
    const std::string second = read_file(kPresetsDocument);
    add_phrase(presets, "A", "two", false);
    write_presets_document(kPresetsDocument, presets);
    EXPECT_EQ(read_file(std::string(kPresetsDocument) + ".bak"), second);
}

TEST_F(PresetsTest, ChangesAreWrittenInTheExactForm) {
    // Unknown members of a phrase or category must survive in their place, while the top-level
    // version is dropped, because a load returns just the presets list. The weight must keep its
    // digits: an ordinary double would be written as 1.5.
    write_document(R"({"version": 2, "presets": [
        {"category": "Greetings", "phrases": [{"text": "Caf\u00e9 \ud83d\ude00", "isFavourite": false, "note": "x", "weight": 1.50}], "colour": "red"},
        {"category": "Greetings", "phrases": []},
        {"category": "Games", "phrases": [{"text": "gg", "isFavourite": true}, {"text": "gg", "isFavourite": false}]}]})");
    ordered_json presets = load().presets;

    // Two categories share this name; the phrase goes into the first and the second stays empty.
    add_phrase(presets, "Greetings", "Hello\tthere \"you\"", false);
    // No category has this name, so one is added at the end of the list.
    add_phrase(presets, "New", "First", true);
    flip_favourite(presets[0]["phrases"][0]);
    // Removes both phrases with this text, whatever their flag, and leaves the category with an
    // empty list.
    remove_phrases(presets[2], "gg");
    write_presets_document(kPresetsDocument, presets);
    // Characters outside ASCII are written as escapes, the emoji as a surrogate pair, and no line
    // break follows the last brace.
    EXPECT_EQ(read_file(kPresetsDocument),
              "{\n"
              "  \"presets\": [\n"
              "    {\n"
              "      \"category\": \"Greetings\",\n"
              "      \"phrases\": [\n"
              "        {\n"
              "          \"text\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
              "          \"isFavourite\": true,\n"
              "          \"note\": \"x\",\n"
              "          \"weight\": 1.50\n"
              "        },\n"
              "        {\n"
              "          \"text\": \"Hello\\tthere \\\"you\\\"\",\n"
              "          \"isFavourite\": false\n"
              "        }\n"
              "      ],\n"
              "      \"colour\": \"red\"\n"
              "    },\n"
              "    {\n"
              "      \"category\": \"Greetings\",\n"
              "      \"phrases\": []\n"
              "    },\n"
              "    {\n"
              "      \"category\": \"Games\",\n"
              "      \"phrases\": []\n"
              "    },\n"
              "    {\n"
              "      \"category\": \"New\",\n"
              "      \"phrases\": [\n"
              "        {\n"
              "          \"text\": \"First\",\n"
              "          \"isFavourite\": true\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");

    on(OsKind::Windows);
    EXPECT_EQ(
        presets_document_text(ordered_json::parse(R"([{"category": "A", "phrases": []}])")),
        "{\r\n  \"presets\": [\r\n    {\r\n      \"category\": \"A\",\r\n      \"phrases\": []\r\n    }\r\n  ]\r\n}");
}

TEST_F(PresetsTest, FailedWriteKeepsTheOldDocumentWhole) {
    write_document(R"({"presets": [{"category": "A", "phrases": []}]})");
    std::string before = read_file(kPresetsDocument);
    ordered_json presets = load().presets;
    add_phrase(presets, "A", std::string(200, 'x'), false);
    // A file size limit makes the write fail part-way, whatever the test's rights.
    ::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, crossing the limit makes the write return an error instead of
    // ending the process. The old limit is kept so that it can be put back.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, because a process may raise that again without special
    // rights. The phrase alone has 200 characters, so the new document cannot fit in 100 bytes.
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // A failed EXPECT_THROW lets the test go on, so the limit is restored in either case.
    EXPECT_THROW(write_presets_document(kPresetsDocument, presets), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(read_file(kPresetsDocument), before);
    EXPECT_EQ(fs::directory_iterator("config")->path().filename(), "presets.json") << "no temporary file is left";
    // The change stays in memory after the failed write, so it can still be saved later.
    EXPECT_EQ(presets[0]["phrases"][0]["text"], std::string(200, 'x'));
}

TEST_F(PresetsTest, ViewsAndTabsTolerateOddEntries) {
    ordered_json presets = ordered_json::parse(R"([
        {"category": "A", "phrases": [{"text": "a1", "isFavourite": true}, {"text": 5}, "x", {"text": "a2"}]},
        {"category": "Favourites", "phrases": [{"text": "f1", "isFavourite": true}, {"text": "f2", "isFavourite": "yes"}]},
        {"category": 7, "phrases": [{"text": "n1", "isFavourite": true}]},
        {"phrases": "none"},
        "junk",
        {"category": "A", "phrases": [{"text": "second A", "isFavourite": false}]}])");
    // The category called Favourites shares the fixed tab instead of getting a second one, and the
    // repeated A keeps both tabs. Entries without a text name give no tab.
    EXPECT_EQ(tab_names(presets), (std::vector<std::string>{"All", "Favourites", "A", "A"}));
    EXPECT_EQ(category_names(presets), (std::vector<std::string>{"A", "Favourites", "A"}));
    // A place is the category's index and the phrase's index in the raw lists. Skipped entries
    // still count, so a2 is {0, 3} after the two malformed phrases, and the category named 7 still
    // contributes {2, 0}.
    EXPECT_EQ(view_phrases(presets, "All"), (std::vector<PhrasePlace>{{0, 0}, {0, 3}, {1, 0}, {1, 1}, {2, 0}, {5, 0}}));
    // Chosen by the flag, not by the category's name: f2 lies in Favourites, but its flag is the
    // string "yes", so {1, 1} is missing.
    EXPECT_EQ(view_phrases(presets, "Favourites"), (std::vector<PhrasePlace>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(view_phrases(presets, "A"), (std::vector<PhrasePlace>{{0, 0}, {0, 3}}));
    EXPECT_TRUE(view_phrases(presets, "Missing").empty());
    EXPECT_EQ(find_phrase(presets, "second A"), "second A");
    EXPECT_EQ(find_phrase(presets, "SECOND, a"), "second A");  // the same words, written otherwise
    EXPECT_EQ(find_phrase(presets, "none"), std::nullopt);

    flip_favourite(presets[1]["phrases"][1]);  // a mistyped flag counts as false
    EXPECT_TRUE(is_favourite(presets[1]["phrases"][1]));
    // For adding, Favourites is a category like the others: its phrases grow from two to three and
    // no seventh entry appears.
    add_phrase(presets, "Favourites", "f3", false);
    EXPECT_EQ(presets[1]["phrases"].size(), 3u);
    EXPECT_EQ(presets.size(), 6u);
}

// A line of 20 characters stays whole, while "joining the call today", with 22, loses its last
// word. A word too long for a line is never split: it moves whole to the second line, even if that
// leaves the first one empty. Text that remains after two lines becomes "...".
TEST(WrapText, FollowsTheTileRules) {
    struct Case {
        const char* text;
        const char* label;
    } cases[] = {
        {"Hello there", "Hello there"},
        {"I will be right back", "I will be right back"},
        {"I will be right back with you", "I will be right back\nwith you"},
        {"Could you please repeat the question", "Could you please\nrepeat the question"},
        {"Thanks everyone for joining the call today", "Thanks everyone for\njoining the call\n..."},
        {"one two three four five six seven eight nine ten", "one two three four\nfive six seven eight\n..."},
        {"Antidisestablishmentarianism", "\nAntidisestablishmentarianism"},
        {"Antidisestablishmentarianism is long", "\nAntidisestablishmentarianism\n..."},
        {"Yes Antidisestablishmentarianism", "Yes\nAntidisestablishmentarianism"},
        {"Good   morning\nteam", "Good morning team"},
        {"", ""},
        {" \t\n ", ""},
        // Lengths are characters: a word of twenty accented letters fits on the first line.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"no\xC2\xA0"
         "break",
         "no break"},  // a no-break space separates words too
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_text(c.text), c.label) << c.text;
    // With 2 lines of 5 characters, "cc dd" would fit on the second line, yet that line goes to
    // "...": the last line is not used for words.
    EXPECT_EQ(wrap_text("aa bb cc dd", 2, 5), "aa bb\n...");
}

TEST(ExamplePresets, IsAUsefulDocument) {
    std::string text = read_file(fs::path(VOXTELLE_SOURCE_DIR) / kExamplePresets);
    EXPECT_GT(text.size(), 11000u);
    EXPECT_LT(text.size(), 15000u);
    ordered_json presets = ordered_json::parse(text)["presets"];
    EXPECT_GE(presets.size(), 5u);
    size_t favourites = 0, non_ascii = 0;
    for (const auto& c : presets) {
        // ASSERT stops the test at a wrong type, before the conversions further down could throw.
        ASSERT_TRUE(c["category"].is_string());
        ASSERT_FALSE(c["phrases"].empty());
        for (const auto& p : c["phrases"]) {
            ASSERT_TRUE(p["text"].is_string());
            ASSERT_TRUE(p["isFavourite"].is_boolean());
            favourites += p["isFavourite"].get<bool>();
            // Counts bytes, so one accented letter of two bytes adds 2. The unsigned type matters:
            // where char is signed, these bytes would be negative and never reach 0x80.
            for (unsigned char ch : p["text"].get<std::string>()) non_ascii += ch >= 0x80;
        }
    }
    EXPECT_GT(favourites, 5u);
    EXPECT_GT(non_ascii, 0u);
}
