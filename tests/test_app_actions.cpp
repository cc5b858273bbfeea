// The hotkey window's refusal of a combination that two actions would share, and the
// field of each row that takes a combination pressed.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app_fixture.h"
#include "ui/drop_down.h"

using namespace vox;
using vox::test::DialogEvent;

namespace {

// Works the hotkey window through its own widgets and checks the result in the menus and in
// settings.json. SetUp starts the app and opens the window, so a test begins with the saved
// combinations on show. An action's combination lies in three menus, two for modifiers and one for
// the key, which row and set_row treat as one list; a field beside them takes a pressed
// combination. One test saves clashing rows and expects an error box and an untouched file, the
// other presses keys in a field and reads the menus back.
class HotkeyWindowTest : public test::AppFixture {
protected:
    void SetUp() override {
        start();
        win = app->hotkey_settings();
        // A fatal failure in SetUp keeps the test body from running, so the tests use win without
        // checking it again.
        ASSERT_NE(win, nullptr);
    }
    QComboBox* menu(const std::string& id, int pos) const {
        return win->findChild<QComboBox*>(QString::fromStdString(id + "_" + std::to_string(pos)));
    }
    std::vector<std::string> row(const std::string& id) const {
        std::vector<std::string> shown;
        for (int pos = 1; pos <= 3; ++pos) shown.push_back(menu_value(menu(id, pos)).toStdString());
        return shown;
    }
    void set_row(const std::string& id, const std::vector<std::string>& keys) {
        // Menu names count from 1 and the list from 0, so `keys` must hold three strings; an empty
        // one stands for a menu without a key.
        for (int pos = 1; pos <= 3; ++pos) show_menu_value(menu(id, pos), QString::fromStdString(keys[pos - 1]));
    }
    QLineEdit* field(const std::string& id) const {
        return win->findChild<QLineEdit*>(QString::fromStdString(id + "_pressed"));
    }
    void save() { win->findChild<QPushButton*>("save")->click(); }

    QWidget* win = nullptr;
};

}  // namespace

TEST_F(HotkeyWindowTest, ACombinationAnotherActionHasIsRefusedAndNothingIsSaved) {
    struct Case {
        const char* id;
        std::vector<std::string> keys;
        const char* said;
    };
    const Case cases[] = {
        // The Stop hotkey's own combination, set on Record.
        {"record_start_stop",
         {"ctrl", "shift", "7"},
         "ctrl+shift+7 is already the hotkey of Stop Speaking, so it cannot be Record Start/Stop's as well. "
         "Nothing was saved."},
        // The same keys named in the other order; the later action is the one changed.
        {"quick_entry",
         {"shift", "ctrl", "0"},
         "shift+ctrl+0 is already the hotkey of Record Start/Stop, so it cannot be Quick Entry's as well. "
         "Nothing was saved."},
    };
    const std::string before = test::read_file("settings.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The row is put back at the end of the round. Otherwise Record would no longer hold
        // ctrl+shift+0, the combination the second case has to collide with.
        const std::vector<std::string> kept = row(c.id);
        set_row(c.id, c.keys);
        // Emptied so that the comparison below sees this round's box alone and also proves that no
        // second one came.
        boxes->clear();
        save();
        EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"error", "Hotkey Conflict", c.said}}));
        EXPECT_EQ(test::read_file("settings.json"), before);
        EXPECT_TRUE(win->isVisible());
        set_row(c.id, kept);
    }
    // Two hotkeys without keys share nothing: saved.
    set_row("stop_recording", {"", "", ""});
    set_row("speak_clipboard", {"", "", ""});
    save();
    // Read back from the file, not from the window: an emptied row must come back as three empty
    // strings and not as the default passed in here.
    const HotkeySettings saved = setting_hotkeys(load_settings(), default_hotkeys(app->actions()));
    EXPECT_EQ(saved.at("stop_recording"), (KeyCombo{"", "", ""}));
    EXPECT_EQ(saved.at("speak_clipboard"), (KeyCombo{"", "", ""}));
}

TEST_F(HotkeyWindowTest, AFieldTakesTheCombinationPressedIntoItsRowsMenus) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> row;
    };
    // A single modifier goes into the first menu and leaves the second empty. There is room for
    // two, so Ctrl+Shift+Alt+X keeps ctrl and shift and drops alt. A sign typed with Shift is
    // stored as its unshifted key: the question mark becomes "/".
    const Case cases[] = {
        {Qt::Key_4, Qt::ControlModifier | Qt::AltModifier, {"ctrl", "alt", "4"}},
        {Qt::Key_F5, Qt::NoModifier, {"", "", "f5"}},
        {Qt::Key_Ampersand, Qt::ShiftModifier, {"shift", "", "7"}},  // Shift+7 gives the sign
        {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, {"ctrl", "shift", "x"}},
        {Qt::Key_BracketLeft, Qt::ControlModifier, {"ctrl", "", "["}},
        {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, {"ctrl", "shift", "/"}},
    };
    QLineEdit* record = field("record_start_stop");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text(), "ctrl+shift+0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.back());
        QTest::keyClick(record, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone takes nothing yet
        EXPECT_EQ(row("record_start_stop"), (std::vector<std::string>{"ctrl", "shift", "0"}));
        QTest::keyClick(record, c.key, c.modifiers);
        EXPECT_EQ(row("record_start_stop"), c.row);
        EXPECT_EQ(record->text().toStdString(), combination_text(c.row));
        // Each round starts from this combination, which the check after the lone Shift relies on.
        // As it is set through the menus, it also shows after the loop that the field follows
        // them.
        set_row("record_start_stop", {"ctrl", "shift", "0"});
    }
    EXPECT_EQ(record->text(), "ctrl+shift+0") << "the field follows the menus";

    // Escape takes nothing, and leaves the window open; a key no hotkey takes is passed by.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Delete}) QTest::keyClick(record, key);
    EXPECT_EQ(row("record_start_stop"), (std::vector<std::string>{"ctrl", "shift", "0"}));
    EXPECT_TRUE(win->isVisible());

    // What was pressed is saved.
    QTest::keyClick(field("stop_recording"), Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    save();
    // The field of another action must fill its own row, and saving must carry that row to the
    // file.
    EXPECT_EQ(setting_hotkeys(load_settings(), default_hotkeys(app->actions())).at("stop_recording"),
              (KeyCombo{"ctrl", "alt", "r"}));
}
