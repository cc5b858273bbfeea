// The push-to-talk window: the key the program holds down while it speaks (or
// None), how long before the speech it goes down and how long after it comes up.
#pragma once

#include "app/push_to_talk.h"
#include "ui/window_layout.h"

class QComboBox;
class QSpinBox;

namespace vox {

class PushToTalkWindow : public SettingsWindow {
public:
    PushToTalkWindow(QWidget* parent, const PushToTalkSetting& stored, SaveHandler on_save);

    // {"push_to_talk": {"key": <name or "">, "press_before_ms": <ms>, "hold_after_ms": <ms>}}
    Settings values() const override;

private:
    QSpinBox* add_time(int row, const char* text, const char* name, int ms);

    QComboBox* key_ = nullptr;
    QSpinBox* press_before_ = nullptr;
    QSpinBox* hold_after_ = nullptr;
};

}  // namespace vox
