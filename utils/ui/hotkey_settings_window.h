// The hotkey settings window: for each of the six hotkeys, two modifier menus
// and a main key menu.
#pragma once

#include <array>

#include "ui/window_layout.h"

class QComboBox;

namespace vox {

inline constexpr size_t kHotkeyCount = 6;

class HotkeySettingsWindow : public SettingsWindow {
public:
    // Shows the stored combinations, each name at its position.
    HotkeySettingsWindow(QWidget* parent, const HotkeySettings& stored, SaveHandler on_save);

    // The six settings keys of the hotkeys, each with the list of its three menus' names.
    Settings values() const override;

private:
    using Row = std::array<QComboBox*, 3>;
    Row add_row(int row, const char* key, const char* label, const KeyCombo& keys);

    std::array<Row, kHotkeyCount> rows_{};
};

}  // namespace vox
