// The output levels window.
#include "ui/output_levels_window.h"

#include <QSpinBox>

namespace vox {

OutputLevelsWindow::OutputLevelsWindow(QWidget* parent, const Settings& settings, SaveHandler on_save)
    : SettingsWindow(parent, "output_levels", "Output Levels") {
    primary_ = add_level(0, "Primary Playback Device:", "primary", settings);
    secondary_ = add_level(1, "Secondary Playback Device:", "secondary", settings);
    microphone_ = add_level(2, "Pass-Through Microphone:", "microphone", settings);
    add_save_button(3, std::move(on_save));
}

QSpinBox* OutputLevelsWindow::add_level(int row, const char* text, const char* role, const Settings& settings) {
    QSpinBox* level = add_number(row, text, role, 0, kMaxLevelPercent, stored_level_percent(settings, role));
    level->setSuffix(" %");
    return level;
}

Settings OutputLevelsWindow::values() const {
    return Settings{
        {kOutputLevelsKey,
         {{"primary", primary_->value()}, {"secondary", secondary_->value()}, {"microphone", microphone_->value()}}}};
}

}  // namespace vox
