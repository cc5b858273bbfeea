// Documents that cannot be read, seen from the window: one notice at start, the
// defaults in every settings window, the file kept aside byte for byte, and
// Settings → Reset Settings….
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "storage/json_text.h"
#include "storage/presets.h"
#include "ui/drop_down.h"

namespace fs = std::filesystem;
using namespace vox;
using nlohmann::ordered_json;
using vox::test::DialogEvent;
using vox::test::read_file;
using vox::test::write_file;

namespace {

// One damaged document: what names the round in the trace of a failing check, text holds the raw
// bytes. It is a std::string with its own length because one of the texts contains NUL bytes.
struct Damaged {
    const char* what;
    std::string text;
};

// Each kind of damage seen in the field, also in a document of the right size's hundredfold.
std::vector<Damaged> damaged_documents(const std::string& good_start) {
    // good_start must be an object left open after a comma. The first text then closes the object
    // right behind a comma, and the last one never ends its string of 10 << 20 = 10485760 letters.
    // The array is valid JSON, just not an object. The binary text states its length, 12, because
    // without it the string would stop at the first NUL, after 8 bytes.
    return {
        {"trailing comma", good_start + "\"x\": 1,\n}"},
        {"wrong type", "[{\"presets\": 1}, 2]"},
        {"empty file", ""},
        {"binary junk", std::string("\x89PNG\r\n\x1A\n\x00\x00\xFF\xFE", 12)},
        {"10 MB", good_start + "\"x\": \"" + std::string(10 << 20, 'y')},
    };
}

class DocumentsTest : public test::AppFixture {
protected:
    // The old window is destroyed before start() runs, so the documents just written are met by a
    // fresh start and not by a window that has already read them.
    void restart() {
        app.reset();
        start();
    }
    // Returns copies, so a caller may go on using them after boxes->clear(). The title has to
    // match exactly.
    std::vector<DialogEvent> boxes_titled(const std::string& title) const {
        std::vector<DialogEvent> found;
        for (const DialogEvent& e : boxes->events())
            if (e.title == title) found.push_back(e);
        return found;
    }
    // Relies on Settings being the first menu of the bar. The text must match to the last
    // character, the "…" included; submenus are not searched, and nullptr means there is no such
    // entry.
    QAction* settings_entry(const QString& text) const {
        for (QAction* a : app->menubar->actions().first()->menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

}  // namespace

TEST_F(DocumentsTest, DamagedSettingsAreToldOnceKeptAsideAndEveryWindowOpensOnTheDefaults) {
    // The readable start sets true and 99, where the defaults are false and 750. If values were
    // picked out of the part before the damage, the checks in the ChatGPT window below would show
    // it.
    for (const Damaged& d : damaged_documents("{\"chat_gpt_completion\": true, \"max_tokens\": 99,\n")) {
        SCOPED_TRACE(d.what);
        // Removes the copy of the round before, so that the one compared below must have been made
        // by this start.
        fs::remove("settings.json.damaged");
        write_file("settings.json", d.text);
        restart();
        const std::vector<DialogEvent> notices = boxes_titled("Settings Not Read");
        ASSERT_EQ(notices.size(), 1u) << "one notice at start";
        EXPECT_EQ(notices[0].kind, "info");
        const std::string& notice = notices[0].message;
        EXPECT_EQ(notice.rfind("The settings file settings.json ", 0), 0u) << notice;
        // A syntax error is told with its line. The array parses without one, so for it the notice
        // may speak of the missing JSON object instead.
        EXPECT_TRUE(notice.find("line ") != std::string::npos || notice.find("JSON object") != std::string::npos)
            << notice;
        EXPECT_NE(notice.find("The defaults are in use. The damaged file is kept as settings.json.damaged."),
                  std::string::npos)
            << notice;
        // Compared inside EXPECT_TRUE, so a mismatch does not print both texts, which may be over
        // 10 MB long.
        EXPECT_TRUE(read_file("settings.json.damaged") == d.text) << "kept byte for byte";

        // Forgets the notice, so that the check for no boxes further down covers just the settings
        // windows and the check entry.
        boxes->clear();
        for (const char* id :
             {"chat_gpt_settings", "hotkey_settings", "output_levels", "push_to_talk_settings", "pronunciations"}) {
            QWidget* win = app->open_settings_window(id);
            ASSERT_NE(win, nullptr) << id;
            if (std::string(id) == "chat_gpt_settings") {
                EXPECT_FALSE(win->findChild<QCheckBox*>("chat_gpt_completion")->isChecked());
                EXPECT_EQ(menu_value(win->findChild<QComboBox*>("max_tokens")).toStdString(), "750");
            }
            win->close();
        }
        // The entry is on by default, so one trigger stores false. That first save makes
        // settings.json readable again and must leave the damaged copy alone.
        settings_entry("Keep Spoken Phrases")->trigger();
        EXPECT_TRUE(boxes->events().empty()) << "no box at a check entry";
        EXPECT_EQ(parse_json_text(read_file("settings.json"))["keep_spoken_phrases"], false);
        EXPECT_TRUE(read_file("settings.json.damaged") == d.text);
    }
}

TEST_F(DocumentsTest, ValuesOfTheWrongTypeReadAsTheirDefaultsEach) {
    // Valid JSON throughout, but with values that do not fit: 1 must not pass for true, "no" must
    // not pass for false, and -1 has the right type but is out of range for max_tokens.
    write_file("settings.json", R"({"chat_gpt_completion": "yes", "model": 5, "prompt": [], "max_tokens": -1, )"
                                R"("auto_apply_ai_to_recording": 1, "output_levels": {"primary": "loud"}, )"
                                R"("push_to_talk": {"key": 3, "press_before_ms": "x"}, "hotkeys": [1], )"
                                R"("keep_spoken_phrases": "no", "close_to_tray": null})");
    // Kept to show at the end that opening and closing the windows did not write the file.
    const std::string stored = read_file("settings.json");
    start();
    EXPECT_TRUE(boxes_titled("Settings Not Read").empty()) << "the document itself is read";
    EXPECT_TRUE(app->keeps_spoken_phrases());
    QWidget* win = app->open_settings_window("chat_gpt_settings");
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(win->findChild<QCheckBox*>("chat_gpt_completion")->isChecked());
    EXPECT_FALSE(win->findChild<QCheckBox*>("auto_apply_ai_to_recording")->isChecked());
    EXPECT_EQ(menu_value(win->findChild<QComboBox*>("max_tokens")).toStdString(), "750");
    EXPECT_EQ(menu_value(win->findChild<QComboBox*>("model")).toStdString(), app->default_model);
    win->close();
    for (const char* id : {"hotkey_settings", "output_levels", "push_to_talk_settings"}) {
        QWidget* other = app->open_settings_window(id);
        ASSERT_NE(other, nullptr) << id;
        other->close();
    }
    EXPECT_EQ(read_file("settings.json"), stored) << "reading changes nothing";
}

TEST_F(DocumentsTest, DamagedPresetsAreKeptAsideAndAHeartClickLosesNothing) {
    for (const Damaged& d : damaged_documents("{\"presets\": [{\"category\": \"Mine\", \"phrases\": []}],\n")) {
        SCOPED_TRACE(d.what);
        // Removing a path that does not exist is no error, so this may come before the directory
        // is made.
        fs::remove("config/presets.json.damaged");
        fs::create_directories("config");
        write_file(kPresetsDocument, d.text);
        restart();
        const std::vector<DialogEvent> errors = boxes_titled("Error");
        // The boxes are not cleared between rounds here, so the count of one also needs restart()
        // to begin with an empty record.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].message.rfind("Error loading presets: ", 0), 0u) << errors[0].message;
        EXPECT_NE(errors[0].message.find("The file is kept as presets.json.damaged."), std::string::npos)
            << errors[0].message;
        EXPECT_TRUE(read_file("config/presets.json.damaged") == d.text);
        EXPECT_TRUE(read_file(kPresetsDocument) == d.text) << "left as it is until a change";
        ASSERT_TRUE(test::process_events_until(
            [&] {
                // The label is looked up anew at each poll and tested for null before its text is
                // read.
                return widget<QLabel>("status_label") &&
                       widget<QLabel>("status_label")->text().contains("could not be read");
            },
            std::chrono::seconds(2)))
            << "the status line says the phrases could not be read";

        // A heart click on a Recent tile saves the text beside a copy of the old file.
        emit app->findChild<PresetBrowser*>()->recent_favourite_requested("said before");
        // No events are processed after the signal, so the save must be complete when emit
        // returns.
        EXPECT_TRUE(read_file("config/presets.json.damaged") == d.text);
        // Parsing proves that the new file is whole; it holds one category whatever the damage
        // was.
        EXPECT_EQ(ordered_json::parse(read_file(kPresetsDocument))["presets"].size(), 1u);
    }
}

TEST_F(DocumentsTest, ResetSettingsAsksFirstThenPutsTheDefaultsBackKeepingTheOldFile) {
    const std::string mine = R"({"prompt": "Be brief.", "close_to_tray": true, "keep_spoken_phrases": false})";
    write_file("settings.json", mine);
    start();
    QAction* reset = settings_entry("Reset Settings\u2026");
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(app->keeps_spoken_phrases());

    // Declined: nothing changes.
    boxes->clear();
    // The answer has to be set before the trigger, since the question is put and answered inside
    // it.
    boxes->answer(std::nullopt);
    reset->trigger();
    ASSERT_EQ(boxes->events().size(), 1u);
    EXPECT_EQ(boxes->events()[0].kind, "question");
    EXPECT_EQ(boxes->events()[0].title, "Reset Settings");
    EXPECT_EQ(read_file("settings.json"), mine);
    EXPECT_FALSE(app->keeps_spoken_phrases());

    // Accepted: the defaults, the old file beside them, and the window takes them up.
    boxes->clear();
    boxes->answer("yes");
    reset->trigger();
    const ordered_json now = parse_json_text(read_file("settings.json"));
    EXPECT_EQ(now["prompt"], "");
    // Absent, not false: the defaults replace the old document and are not merged into it.
    EXPECT_FALSE(now.contains("close_to_tray"));
    EXPECT_EQ(read_file("settings.json.bak"), mine);
    EXPECT_TRUE(app->keeps_spoken_phrases());
    EXPECT_TRUE(settings_entry("Keep Spoken Phrases")->isChecked());
    EXPECT_EQ(boxes->events().size(), 1u) << "the question only; the result is in the status line";
}
