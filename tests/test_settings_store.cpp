// The settings document and the JSON text forms it is written in.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/platform.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;
using vox::test::read_file;
using vox::test::write_file;

namespace {

// The literals join into one line without a final line break. Comparisons with it are byte for
// byte, so key order and the space after each comma and colon count. It has no max_tokens, which
// readers must therefore supply.
const char* kDefaultDocument =
    R"({"chat_gpt_completion": false, "model": "gpt-4o-mini", "prompt": "", "auto_apply_ai_to_recording": false, )"
    R"("hotkeys": {"record_start_stop": ["ctrl", "shift", "0"], "stop_recording": ["ctrl", "shift", "9"], )"
    R"("play_last_audio": ["ctrl", "shift", "8"]}})";

// Runs each test in a work directory of its own with Linux as the platform, where the document is
// settings.json by relative path. Tests can thus write and read the file directly, around the
// store.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from the detected facts and overrides just the system and the home, so the tests
        // take the same paths on another host and stay out of the user's own home.
        PlatformFacts f = detect_platform();
        f.os = OsKind::Linux;
        f.home = dir.path() / "home";
        set_platform(f);
    }
    // A member, so it exists before SetUp asks it for its path.
    test::ScopedWorkDir dir;
};

}  // namespace

// The hotkeys that the program's first document holds.
const HotkeySettings kFirstHotkeys{{"record_start_stop", {"ctrl", "shift", "0"}},
                                   {"stop_recording", {"ctrl", "shift", "9"}},
                                   {"play_last_audio", {"ctrl", "shift", "8"}}};

// A read of a missing document writes it. The later reads find the file and must leave it alone,
// even though a key is missing from it.
TEST_F(SettingsStoreTest, FirstReadCreatesTheDefaultDocumentByteForByte) {
    Settings s = load_settings(kDefaultModel, kFirstHotkeys);
    std::string text = read_file("settings.json");
    EXPECT_EQ(text, kDefaultDocument);
    EXPECT_EQ(text.size(), 248u);
    EXPECT_EQ(s, Settings::parse(kDefaultDocument));
    // Readers take 750 for the missing max_tokens, and reading writes nothing back.
    EXPECT_EQ(setting_max_tokens(load_settings()), 750);
    EXPECT_EQ(read_file("settings.json"), kDefaultDocument);
}

// Each text is compared with its written form and then parsed back, so an escape must be both the
// expected one and correct JSON.
TEST(JsonText, EscapesEverythingOutsidePrintableAscii) {
    struct Case {
        const char* utf8;
        const char* written;
    } cases[] = {
        {"line one\nline two \xC3\x9C", R"("line one\nline two \u00dc")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"tab\tcr\rbs\bff\f", R"("tab\tcr\rbs\bff\f")"},
        {"quote\" back\\ slash/", R"("quote\" back\\ slash/")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"\xC3\xA9", R"("\u00e9")"},
    };
    // Characters above U+FFFF need two escapes: for U+1F600, 0xF600 remains after taking off
    // 0x10000, which gives d83d and de00. 0x7f is escaped though JSON does not ask for it, and the
    // slash is left plain.
    for (const auto& c : cases) {
        std::string out = quote_ascii(c.utf8);
        EXPECT_EQ(out, c.written) << c.utf8;
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.utf8);
    }
}

// The caller chooses the line ending. Empty lists and objects stay closed on one line, and nothing
// follows the last brace.
TEST(JsonText, IndentedFormUsesItsOwnLineEnding) {
    nlohmann::ordered_json doc =
        nlohmann::ordered_json::parse(R"({"presets": [{"category": "Gr\u00fc\u00dfe", "phrases": []}], "e": {}})");
    EXPECT_EQ(
        dump_indented(doc, 2, "\r\n"),
        "{\r\n  \"presets\": [\r\n    {\r\n      \"category\": \"Gr\\u00fc\\u00dfe\",\r\n      \"phrases\": []\r\n"
        "    }\r\n  ],\r\n  \"e\": {}\r\n}");
}

TEST_F(SettingsStoreTest, PromptWithLineBreakAndUmlautRoundTrips) {
    load_settings();
    merge_settings({{"prompt", "Be brief.\nSay \xC3\x9C"}, {"model", "\xF0\x9F\x98\x80"}});
    std::string text = read_file("settings.json");
    EXPECT_NE(text.find(R"("prompt": "Be brief.\nSay \u00dc")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("model": "\ud83d\ude00")"), std::string::npos) << text;
    // Printable ASCII only, which also rules out any line break: the document is one line, and the
    // break in the prompt is stored as an escape.
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    Settings back = load_settings();
    EXPECT_EQ(back["prompt"], "Be brief.\nSay \xC3\x9C");
    EXPECT_EQ(back["model"], "\xF0\x9F\x98\x80");
}

TEST_F(SettingsStoreTest, MergeKeepsUnknownKeysInPlaceAndAppendsNewOnes) {
    write_file(
        "settings.json",
        R"({"chat_gpt_completion": false, "theme_note": "mine", "model": "gpt-4o", "hotkeys": {"stop_recording": ["alt", "", "x"]}})");
    // Keys already present change where they stand, those not present follow at the end in the
    // order given here, and theme_note, which is not named, stays second.
    merge_settings({{"chat_gpt_completion", true},
                    {"model", "gpt-4o-mini"},
                    {"prompt", "p"},
                    {"auto_apply_ai_to_recording", false},
                    {"max_tokens", 1500}});
    EXPECT_EQ(
        read_file("settings.json"),
        R"({"chat_gpt_completion": true, "theme_note": "mine", "model": "gpt-4o-mini", "hotkeys": {"stop_recording": ["alt", "", "x"]}, )"
        R"("prompt": "p", "auto_apply_ai_to_recording": false, "max_tokens": 1500})");
    // A second writer of other keys leaves these alone.
    merge_settings({{"hotkeys", {{"record_start_stop", {"ctrl", "alt", "r"}}}}});
    Settings s = load_settings();
    EXPECT_EQ(s["theme_note"], "mine");
    EXPECT_EQ(setting_max_tokens(s), 1500);
    // Reading keeps the order of the file too; a map sorted by name would begin with
    // auto_apply_ai_to_recording.
    EXPECT_EQ(s.begin().key(), "chat_gpt_completion");
}

// A wrong type counts as missing and is not converted: "yes" is no true, and "lots" is no number.
TEST_F(SettingsStoreTest, ReadersTakeDefaultsForMissingOrMistypedKeys) {
    write_file(
        "settings.json",
        R"({"max_tokens": "lots", "chat_gpt_completion": "yes", "hotkeys": {"stop_recording": ["alt", "", "x"]}})");
    Settings s = load_settings();
    EXPECT_EQ(setting_max_tokens(s), 750);
    EXPECT_FALSE(setting_flag(s, "chat_gpt_completion"));
    EXPECT_EQ(setting_text(s, "model", "gpt-4o-mini"), "gpt-4o-mini");
    HotkeySettings defaults = kFirstHotkeys;
    // In neither the document nor the first hotkeys, so it can come only from the defaults passed
    // to the reader.
    defaults["stop_speaking"] = {"ctrl", "shift", "7"};
    // Merged entry by entry: stop_recording comes from the document, its empty middle key
    // included, and the other three from the defaults.
    HotkeySettings h = setting_hotkeys(s, defaults);
    EXPECT_EQ(h, (HotkeySettings{{"record_start_stop", {"ctrl", "shift", "0"}},
                                 {"stop_recording", {"alt", "", "x"}},
                                 {"play_last_audio", {"ctrl", "shift", "8"}},
                                 {"stop_speaking", {"ctrl", "shift", "7"}}}))
        << "an entry not in the document reads as its default";
    EXPECT_EQ(setting_hotkeys(Settings::parse(R"({"hotkeys": {"stop_speaking": "ctrl+7"}})"), defaults), defaults)
        << "neither is an entry that is not a list";
    EXPECT_EQ(setting_max_tokens(Settings::parse(R"({"max_tokens": 0})")), 750);
}

// A save rewrites the whole document, so numbers under keys it does not know must be carried as
// text. Through a double, 1e3 and 0.50 would lose their spelling and the 30-digit integer its last
// digits.
TEST_F(SettingsStoreTest, KeysNoOneNamesKeepTheirNumbersAsWritten) {
    // Written by hand: numbers that a reader would turn into floats or round.
    const std::string others =
        R"("big": 123456789012345678901234567890, "neg": -98765432109876543210, "ratio": 1e3, "half": 0.50, )"
        R"("exact": 3.14159265358979323846264338, "zero": -0.0, "list": [1.0, 18446744073709551615, -9223372036854775808, 2E-7])";
    write_file("settings.json", R"({"model": "gpt-4o", )" + others + "}");
    merge_settings({{"model", "gpt-4o-mini"}});
    // Only the model may differ; the rest is compared with the very string that was written.
    EXPECT_EQ(read_file("settings.json"), R"({"model": "gpt-4o-mini", )" + others + "}");
    // The document line printed before a rewrite shows them the same way.
    EXPECT_EQ(dump_one_line(load_settings()), read_file("settings.json"));
}

// Anything that is not an integer from 1 to 9223372036854775807, the largest long long, reads as
// 750. 1e3 is refused for its form although its value is whole, and 18446744073709551615 because
// it does not fit: a plain cast would make it -1.
TEST_F(SettingsStoreTest, TokenLimitIsTheStoredIntegerAboveZero) {
    struct Case {
        const char* stored;
        long long limit;
    } cases[] = {
        {"1500", 1500},
        {"4096", 4096},
        {"2000000", 2000000},
        {"-5", 750},
        {"-1", 750},
        {"9223372036854775807", 9223372036854775807},
        {"0", 750},
        {"\"1500\"", 750},
        {"1500.5", 750},
        {"1e3", 750},
        {"18446744073709551615", 750},
        {"123456789012345678901234567890", 750},
        {"null", 750},
    };
    for (const Case& c : cases) {
        write_file("settings.json", std::string(R"({"max_tokens": )") + c.stored + "}");
        EXPECT_EQ(setting_max_tokens(load_settings()), c.limit) << c.stored;
    }
}

// Each case is read, read again and then saved over, with the copy checked after both the first
// read and the save.
TEST_F(SettingsStoreTest, DamagedDocumentIsKeptAsideByteForByteAndTheDefaultsTakeItsPlace) {
    struct Case {
        const char* what;
        // A std::string because one case contains zero bytes, at which a plain C string would end;
        // that case is built with its length given.
        std::string text;
        const char* place;  // what the notice names beside the file
    } cases[] = {
        {"trailing comma", "{\"chat_gpt_completion\": true,\n \"prompt\": \"x\",\n}", "line 3"},
        {"cut short", "{\"chat_gpt_completion\": true, \"prompt\": \"half", "line 1"},
        {"wrong type", "[1, 2]", "does not hold a JSON object"},
        {"empty", "", "line 1"},
        {"binary junk", std::string("\x00\xFF\xFE\x89PNG\r\n\x1A\n", 12), "line 1"},
        {"nested too deeply", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "256 levels"},
        {"10 MB", "{\"prompt\": \"" + std::string(10 << 20, 'x'), "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the copy left by the case before, so the one found below was made by this case's
        // read.
        fs::remove("settings.json.damaged");
        write_file("settings.json", c.text);
        const SettingsRead read = read_settings(kDefaultModel, kFirstHotkeys);
        EXPECT_EQ(read.settings, Settings::parse(kDefaultDocument));
        EXPECT_EQ(read.notice.rfind("The settings file settings.json ", 0), 0u) << read.notice;
        EXPECT_NE(read.notice.find(c.place), std::string::npos) << read.notice;
        EXPECT_NE(read.notice.find("The defaults are in use. The damaged file is kept as settings.json.damaged."),
                  std::string::npos)
            << read.notice;
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both texts on failure, and one of
        // them is over 10 MB.
        EXPECT_TRUE(read_file("settings.json.damaged") == c.text);
        EXPECT_EQ(read_file("settings.json"), kDefaultDocument);
        // Read again: nothing to tell, and the copy stays.
        EXPECT_EQ(read_settings(kDefaultModel, kFirstHotkeys).notice, "");
        merge_settings({{"prompt", "x"}});
        EXPECT_TRUE(read_file("settings.json.damaged") == c.text);
    }
}

// Defaults may replace a damaged document only once it has been kept. If that fails, reading and
// merging both throw and the file stays untouched.
TEST_F(SettingsStoreTest, DamagedDocumentThatCannotBeKeptAsideIsLeftAsItIs) {
    // A directory in the copy's place.
    fs::create_directories("settings.json.damaged/x");
    write_file("settings.json", "{,");
    EXPECT_THROW(load_settings(), SettingsError);
    EXPECT_THROW(merge_settings({{"prompt", "x"}}), SettingsError);
    EXPECT_EQ(read_file("settings.json"), "{,");
}

// The first save has no earlier file and creates one; the second must leave exactly that text in
// the .bak.
TEST_F(SettingsStoreTest, EverySaveKeepsThePreviousVersionAsBak) {
    merge_settings({{"prompt", "one"}});
    const std::string one = read_file("settings.json");
    merge_settings({{"prompt", "two"}});
    EXPECT_EQ(read_file("settings.json.bak"), one);
    EXPECT_NE(read_file("settings.json").find("\"two\""), std::string::npos);
}

// The return value names the copy, and the name depends on the old content: .bak for a document
// that parses, .damaged for one that does not. Both are kept byte for byte.
TEST_F(SettingsStoreTest, ResetKeepsTheOldFileAsideAndWritesTheDefaults) {
    write_file("settings.json", R"({"prompt": "mine", "extra": 1})");
    EXPECT_EQ(reset_settings(kDefaultModel, kFirstHotkeys), "settings.json.bak");
    EXPECT_EQ(read_file("settings.json"), kDefaultDocument);
    EXPECT_EQ(read_file("settings.json.bak"), R"({"prompt": "mine", "extra": 1})");
    // Cut off after the colon, so it does not parse and the second reset takes the other name.
    write_file("settings.json", "{\"prompt\": ");
    EXPECT_EQ(reset_settings(kDefaultModel, kFirstHotkeys), "settings.json.damaged");
    EXPECT_EQ(read_file("settings.json"), kDefaultDocument);
    EXPECT_EQ(read_file("settings.json.damaged"), "{\"prompt\": ");
}

TEST_F(SettingsStoreTest, UnreadableDocumentIsReportedAndKept) {
    // A directory in the file's place cannot be read, not even by root.
    fs::create_directory("settings.json");
    // Shows afterwards that the directory was neither removed nor moved aside: a document that
    // cannot be read is not treated as a damaged one, for which defaults would be written.
    test::write_file("settings.json/keep", "x");
    EXPECT_THROW(load_settings(), SettingsError);
    EXPECT_THROW(merge_settings({{"prompt", "x"}}), SettingsError);
    EXPECT_EQ(read_file("settings.json/keep"), "x");
}

TEST_F(SettingsStoreTest, OnMacTheDocumentLivesInApplicationSupport) {
    // Starts from the facts SetUp has set, so the home still lies in the work directory and only
    // the system changes.
    PlatformFacts f = platform();
    f.os = OsKind::MacOS;
    set_platform(f);
    // The test creates none of the directories on this path, so the first read has to make them
    // before it writes.
    load_settings(kDefaultModel, kFirstHotkeys);
    fs::path expected = dir.path() / "home/Library/Application Support/velloray-voxtelle/settings.json";
    EXPECT_EQ(settings_file_path("settings.json"), expected.string());
    EXPECT_EQ(read_file(expected), kDefaultDocument);
    // The relative path used on Linux must stay unused here.
    EXPECT_FALSE(fs::exists("settings.json"));
}
