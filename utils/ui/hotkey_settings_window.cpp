// The hotkey settings window: its rows of key menus and the combinations it saves.
#include "ui/hotkey_settings_window.h"

#include <QComboBox>
#include <string>
#include <vector>

#include "hotkeys/hotkey_service.h"

namespace vox {

namespace {

// The names the window offers: the modifier positions, then the main key.
std::vector<std::string> modifier_names() { return {"", "ctrl", "shift", "alt", "tab", "altgr"}; }

// The six hotkeys, top to bottom: settings key, label of their row, stored combination.
struct HotkeyRow {
    const char* key;
    const char* label;
    KeyCombo HotkeySettings::*combo;
};
constexpr std::array<HotkeyRow, kHotkeyCount> kHotkeyRows{{
    {"record_start_stop", "Record Start/Stop:", &HotkeySettings::record_start_stop},
    {"stop_recording", "Stop Recording:", &HotkeySettings::stop_recording},
    {"play_last_audio", "Play Last Audio:", &HotkeySettings::play_last_audio},
    {"stop_speaking", "Stop Speaking:", &HotkeySettings::stop_speaking},
    {"speak_clipboard", "Speak Clipboard:", &HotkeySettings::speak_clipboard},
    {"quick_entry", "Quick Entry:", &HotkeySettings::quick_entry},
}};

}  // namespace

HotkeySettingsWindow::HotkeySettingsWindow(QWidget* parent, const HotkeySettings& stored, SaveHandler on_save)
    : SettingsWindow(parent, "hotkey_settings", "Hotkey Settings") {
    for (int r = 0; r < static_cast<int>(kHotkeyRows.size()); ++r)
        rows_[r] = add_row(r, kHotkeyRows[r].key, kHotkeyRows[r].label, stored.*kHotkeyRows[r].combo);
    add_save_button(static_cast<int>(kHotkeyRows.size()), std::move(on_save));
}

// The label and three menus, each showing the stored name at its position (blank
// past the end of the list), even a name the menu does not offer.
HotkeySettingsWindow::Row HotkeySettingsWindow::add_row(int row, const char* key, const char* label,
                                                        const KeyCombo& keys) {
    add_label(row, label);
    Row menus{};
    for (int pos = 0; pos < 3; ++pos) {
        menus[pos] =
            add_menu(row, pos + 1, QString("%1_%2").arg(key).arg(pos + 1), QString("%1 %2").arg(label).arg(pos + 1),
                     pos < 2 ? modifier_names() : hotkey_main_key_names());
        show_menu_value(menus[pos], QString::fromStdString(pos < static_cast<int>(keys.size()) ? keys[pos] : ""));
    }
    return menus;
}

Settings HotkeySettingsWindow::values() const {
    Settings hotkeys = Settings::object();
    for (size_t r = 0; r < rows_.size(); ++r) {
        Settings names = Settings::array();
        for (QComboBox* menu : rows_[r]) names.push_back(menu_value(menu).toStdString());
        hotkeys[kHotkeyRows[r].key] = names;
    }
    return hotkeys;
}

}  // namespace vox
