// The output levels window and the reading of its key.
#include "ui/output_levels_window.h"

#include <QSpinBox>

namespace vox {

namespace {

constexpr int kMaxPercent = 200;

// Looks up one role's percentage and falls back to 100 at each step that fails. An out-of-range
// number is replaced, not clamped: 250 gives 100, not 200.
int stored_percent(const Settings& settings, const char* role) {
    // contains() has to come before the lookup, because operator[] on a const JSON object must not
    // be given a missing key.
    if (!settings.contains(kOutputLevelsKey) || !settings[kOutputLevelsKey].is_object()) return 100;
    const Settings& levels = settings[kOutputLevelsKey];
    if (!levels.contains(role) || !levels[role].is_number_integer()) return 100;
    // Read in the wide type so that a huge number meets the range check before it is narrowed to
    // int.
    const auto percent = levels[role].get<long long>();
    return percent < 0 || percent > kMaxPercent ? 100 : static_cast<int>(percent);
}

}  // namespace

// Dividing by 100.0 keeps the fraction: 150 becomes 1.5, and 0 is silence.
double setting_level(const Settings& settings, const char* role) { return stored_percent(settings, role) / 100.0; }

OutputLevelsWindow::OutputLevelsWindow(QWidget* parent, const Settings& settings, SaveHandler on_save)
    : SettingsWindow(parent, "output_levels", "Output Levels") {
    primary_ = add_level(0, "Primary Playback Device:", "primary", settings);
    secondary_ = add_level(1, "Secondary Playback Device:", "secondary", settings);
    microphone_ = add_level(2, "Pass-Through Microphone:", "microphone", settings);
    add_save_button(3, std::move(on_save));
}

QSpinBox* OutputLevelsWindow::add_level(int row, const char* text, const char* role, const Settings& settings) {
    add_label(row, text);
    auto* level = new QSpinBox;
    level->setObjectName(role);
    level->setAccessibleName(text);
    // The range comes before the value, since a new spin box stops at 99 and would cut a stored
    // 150 down to that.
    level->setRange(0, kMaxPercent);
    level->setSuffix(" %");
    level->setValue(stored_percent(settings, role));
    put(level, row, 1, kWest, 2);
    return level;
}

Settings OutputLevelsWindow::values() const {
    return Settings{
        {kOutputLevelsKey,
         {{"primary", primary_->value()}, {"secondary", secondary_->value()}, {"microphone", microphone_->value()}}}};
}

}  // namespace vox
