// The hotkey settings window: a row for each hotkey of the table of actions, with two
// modifier menus, a main key menu and a field that takes the combination pressed.
#pragma once

#include <QLineEdit>
#include <array>
#include <functional>
#include <vector>

#include "app/actions.h"
#include "ui/window_layout.h"

class QComboBox;

namespace vox {

// A field that takes the next key combination pressed while it has the keyboard
// focus: its modifiers (ctrl, shift, alt, altgr; the first two) and its main key,
// handed to `taken`. Escape gives the focus up and takes nothing. It shows `shown()`
// while it waits for nothing.
class KeyCatcher : public QLineEdit {
public:
    KeyCatcher(std::function<QString()> shown, std::function<void(const KeyCombo&)> taken);
    // Shows `shown()` again, as after a change of the menus.
    void show_keys();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<QString()> shown_;
    std::function<void(const KeyCombo&)> taken_;
};

class HotkeySettingsWindow : public SettingsWindow {
public:
    // Shows the stored combinations of the actions' hotkeys, each name at its position.
    HotkeySettingsWindow(QWidget* parent, Actions actions, const HotkeySettings& stored, SaveHandler on_save);

    // The hotkeys' ids, each with the list of its three menus' names.
    Settings values() const override;

private:
    struct Row {
        const char* id;
        std::array<QComboBox*, 3> menus;
    };
    Row add_row(int row, const Action& action, const KeyCombo& keys);

    std::vector<Row> rows_;
};

}  // namespace vox
