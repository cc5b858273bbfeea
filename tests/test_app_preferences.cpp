// The preferences: what a missing or mistyped key reads as, the writers' merge rule,
// and the signal a write sends for each key it changed.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "common/platform.h"
#include "openai/model_table.h"
#include "work_dir.h"

using namespace vox;
using vox::test::read_file;
using vox::test::write_file;

namespace {

// Gives each test its own working directory and a Preferences object reading there. The tests
// write settings.json by its relative path, read it back through prefs and compare the keys the
// changed() signal carried.
class PreferencesTest : public ::testing::Test {
protected:
    // Only os and home are replaced; the other facts stay as detected on the machine that runs the
    // test. The home lies inside the test's directory, away from the user's own.
    void SetUp() override {
        PlatformFacts f = detect_platform();
        f.os = OsKind::Linux;
        f.home = dir.path() / "home";
        set_platform(f);
    }

    // The keys changed() named, in the order sent.
    static QStringList named(const QSignalSpy& spy) {
        QStringList keys;
        for (const QList<QVariant>& call : spy) keys << call.at(0).toString();
        return keys;
    }

    // Walks the document with its own iterator, so the keys come in the order Settings holds them
    // and a moved key shows up in the comparison.
    static std::vector<std::string> order(const Settings& s) {
        std::vector<std::string> keys;
        for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
        return keys;
    }

    // Members are constructed in the order declared, so the directory is in place before prefs
    // exists and outlives it.
    test::ScopedWorkDir dir;
    Preferences prefs;
};

}  // namespace

// Both flag() and text() are asked for every key, whatever its kind: a text key reads as false, a
// flag key as "". One prefs object serves all the cases, so each read has to follow the document
// just written.
TEST_F(PreferencesTest, AMissingOrMistypedKeyReadsAsItsFallback) {
    struct Case {
        const char* document;
        const char* key;
        bool flag;
        std::string text;
    };
    // A value counts only with the right type: "no" for keep_spoken_phrases is a string, so the
    // fallback true stands, and 1 for enter_speaks is a number, so it reads as false. A key
    // without a fallback still gives its stored string, or "" when absent.
    const Case cases[] = {
        {R"({})", kKeepPhrasesKey, true, ""},
        {R"({"keep_spoken_phrases": "no"})", kKeepPhrasesKey, true, ""},
        {R"({"keep_spoken_phrases": false})", kKeepPhrasesKey, false, ""},
        {R"({})", kEnterSpeaksKey, false, ""},
        {R"({"enter_speaks": 1})", kEnterSpeaksKey, false, ""},
        {R"({"enter_speaks": true})", kEnterSpeaksKey, true, ""},
        {R"({"close_to_tray": null})", kCloseToTrayKey, false, ""},
        {R"({})", kSpeechModelKey, false, kDefaultSpeechModel},
        {R"({"speech_model": ["tts-1-hd"]})", kSpeechModelKey, false, kDefaultSpeechModel},
        {R"({"speech_model": "tts-1-hd"})", kSpeechModelKey, false, "tts-1-hd"},
        {R"({"transcription_model": 7})", kTranscriptionModelKey, false, kDefaultTranscriptionModel},
        {R"({})", kChatModelKey, false, kDefaultModel},
        {R"({"prompt": "Be brief."})", kPromptKey, false, "Be brief."},
        {R"({"a_key_of_no_one": "x"})", "a_key_of_no_one", false, "x"},
        {R"({})", "a_key_of_no_one", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + c.document);
        write_file("settings.json", c.document);
        EXPECT_EQ(prefs.flag(c.key), c.flag);
        EXPECT_EQ(prefs.text(c.key), c.text);
    }
}

// The document made afresh and the key list say the same of every key they share.
TEST_F(PreferencesTest, TheDefaultDocumentAgreesWithTheFallbacks) {
    // No settings.json exists here, so load() gives the default document. Only its keys are
    // walked; one that is in the list alone is not checked.
    const Settings defaults = prefs.load();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        SCOPED_TRACE(it.key());
        ASSERT_FALSE(setting_fallback(it.key()).is_null()) << "a key of the document is missing from the list";
        if (it.key() == kHotkeysKey) continue;  // setting_hotkeys() reads it
        EXPECT_EQ(*it, setting_fallback(it.key()));
    }
}

TEST_F(PreferencesTest, AMergeKeepsTheOrderAndOtherKeysAndNamesEachChangedKeyOnce) {
    write_file("settings.json", R"({"zeta": 1, "prompt": "a", "enter_speaks": false, "hotkeys": {"x": ["y"]}})");
    QSignalSpy spy(&prefs, &Preferences::changed);
    // One value of each kind: enter_speaks goes from false to true at its place, prompt is already
    // "a", and the two absent keys go to the end in the order given. That makes three signals for
    // four values.
    prefs.merge({{kEnterSpeaksKey, true}, {"new_key", 2}, {kPromptKey, "a"}, {kCloseToTrayKey, true}});
    const Settings after = prefs.load();
    EXPECT_EQ(order(after),
              (std::vector<std::string>{"zeta", "prompt", "enter_speaks", "hotkeys", "new_key", "close_to_tray"}));
    EXPECT_EQ(after["zeta"], 1);
    EXPECT_EQ(after["hotkeys"], Settings::parse(R"({"x": ["y"]})"));
    EXPECT_TRUE(prefs.flag(kEnterSpeaksKey));
    EXPECT_EQ(named(spy), (QStringList{"enter_speaks", "new_key", "close_to_tray"})) << "prompt kept its value";

    // The same values again change nothing.
    spy.clear();
    prefs.merge({{kEnterSpeaksKey, true}, {kCloseToTrayKey, true}});
    EXPECT_TRUE(spy.isEmpty());
}

TEST_F(PreferencesTest, WithoutADocumentAMergeStartsFromTheDefaults) {
    EXPECT_EQ(prefs.stored(), Settings::object()) << "reading creates no document";
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.merge({{kChatGptCompletionKey, false}, {kVirtualMicrophoneKey, true}});
    EXPECT_EQ(named(spy), QStringList{"virtual_microphone"}) << "false is the default document's value";
    const Settings after = prefs.load();
    // The default document's first key in front and the added key at the back show that the
    // defaults were written out too, not just the two merged values.
    EXPECT_EQ(order(after).front(), kChatGptCompletionKey);
    EXPECT_EQ(order(after).back(), kVirtualMicrophoneKey);
}

TEST_F(PreferencesTest, ADamagedDocumentIsKeptAsideAndTheDefaultsTakeItsPlace) {
    // The text breaks off after the comma, so it does not parse, although enter_speaks can be read
    // in it by eye.
    const std::string broken = R"({"enter_speaks": true,)";
    write_file("settings.json", broken);
    const std::string notice = prefs.damage();
    EXPECT_NE(notice.find("settings.json"), std::string::npos) << notice;
    EXPECT_NE(notice.find("line 1"), std::string::npos) << notice;
    EXPECT_NE(notice.find("The defaults are in use"), std::string::npos) << notice;
    EXPECT_EQ(read_file("settings.json.damaged"), broken);
    EXPECT_EQ(prefs.damage(), "") << "said once";
    // Unlike a missing document, which stored() gives as an empty object, a damaged one is
    // replaced by the full defaults. The true in the broken text is not salvaged, so the flag
    // below reads false.
    EXPECT_EQ(prefs.stored(), default_settings());
    EXPECT_FALSE(prefs.flag(kEnterSpeaksKey));
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.merge({{kEnterSpeaksKey, true}});
    EXPECT_EQ(named(spy), QStringList{kEnterSpeaksKey});
    // The merge writes a new settings.json and must leave the copy with the user's broken text
    // alone.
    EXPECT_EQ(read_file("settings.json.damaged"), broken);
}

TEST_F(PreferencesTest, AnUnreadableDocumentIsLeftAsItIsAndNothingIsSaidToChange) {
    // A directory in the file's place cannot be read, not even by root.
    std::filesystem::create_directory("settings.json");
    QSignalSpy spy(&prefs, &Preferences::changed);
    // The capture has to start before the first read, which prints the message; fetching the text
    // below ends it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(prefs.stored(), Settings::object());
    EXPECT_FALSE(prefs.flag(kEnterSpeaksKey));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not read the settings: "), std::string::npos);
    // The value equals what flag() just returned, yet the merge throws: an unreadable document is
    // not treated as an empty one to write over.
    EXPECT_THROW(prefs.merge({{kEnterSpeaksKey, false}}), SettingsError);
    EXPECT_THROW(prefs.reset(), SettingsError);
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_TRUE(std::filesystem::is_directory("settings.json"));
}
