// The push-to-talk window and the setting it saves.
#include "ui/push_to_talk_window.h"

#include <QComboBox>
#include <QSpinBox>

namespace vox {

namespace {

// Shows the stored key and its two delays as a menu and two number fields, and reads them back as
// one setting. The menu text None stands for no key and is translated to and from the empty name.
constexpr const char* kNoKey = "None";

}  // namespace

PushToTalkWindow::PushToTalkWindow(QWidget* parent, const PushToTalkSetting& stored, SaveHandler on_save)
    : SettingsWindow(parent, "push_to_talk", "Push-to-Talk Key") {
    add_label(0, "Push-to-Talk Key:");
    std::vector<std::string> keys{kNoKey};
    // The two ends come from separate calls, so both must refer to the same list.
    keys.insert(keys.end(), push_to_talk_key_names().begin(), push_to_talk_key_names().end());
    key_ = add_menu(0, 1, "key", "Push-to-Talk Key:", keys);
    show_menu_value(key_, QString::fromStdString(stored.on() ? stored.key : kNoKey));
    press_before_ = add_time(1, "Press before speech (ms):", "press_before_ms", stored.press_before_ms);
    hold_after_ = add_time(2, "Hold after speech (ms):", "hold_after_ms", stored.hold_after_ms);
    add_save_button(3, std::move(on_save));
}

QSpinBox* PushToTalkWindow::add_time(int row, const char* text, const char* name, int ms) {
    QSpinBox* time = add_number(row, text, name, 0, kMaxPushToTalkMs, ms);
    // The step affects only the arrows and wheel: 125 can still be typed.
    time->setSingleStep(10);
    return time;
}

Settings PushToTalkWindow::values() const {
    const std::string key = menu_value(key_).toStdString();
    // With None chosen, the key passed is empty but both times still go along.
    return Settings{{kPushToTalkKey, push_to_talk_value({key == kNoKey ? std::string() : key, press_before_->value(),
                                                         hold_after_->value()})}};
}

}  // namespace vox
