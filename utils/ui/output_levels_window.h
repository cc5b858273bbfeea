// The output levels window: how loud the primary and the secondary device play, and
// how loud the microphone pass-through carries the input device, from 0 to 200 % of
// the recorded level.
#pragma once

#include "app/preferences.h"
#include "ui/window_layout.h"

class QSpinBox;

namespace vox {

// The level of a device role ("primary", "secondary", "microphone") in `settings`, as a factor;
// 1 where none is stored or the stored one is no whole percentage from 0 to 200.
double setting_level(const Settings& settings, const char* role);

class OutputLevelsWindow : public SettingsWindow {
public:
    OutputLevelsWindow(QWidget* parent, const Settings& settings, SaveHandler on_save);

    // {"output_levels": {"primary": <percent>, "secondary": <percent>, "microphone": <percent>}}
    Settings values() const override;

private:
    QSpinBox* add_level(int row, const char* text, const char* role, const Settings& settings);

    QSpinBox* primary_ = nullptr;
    QSpinBox* secondary_ = nullptr;
    QSpinBox* microphone_ = nullptr;
};

}  // namespace vox
