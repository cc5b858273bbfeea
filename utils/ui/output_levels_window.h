// The output levels window: how loud the primary and the secondary device play, and
// how loud the microphone pass-through carries the input device, from 0 to 200 % of
// the recorded level.
#pragma once

#include "app/levels.h"
#include "ui/window_layout.h"

class QSpinBox;

namespace vox {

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
