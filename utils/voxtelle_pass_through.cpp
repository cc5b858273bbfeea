// The Settings menu's Microphone Pass-Through: the main window's input device carried
// on to where the speech goes, so that a call hears the user beside the speech. With
// the virtual microphone the sound server's loopback carries it into the virtual
// cable; without it the program copies the input device to the primary device
// itself. It follows the device menus, is remembered in the settings, and goes with
// the virtual microphone's loopback and with the program.
#include <QAction>
#include <QComboBox>
#include <QMenu>

#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

constexpr const char* kPassThroughKey = "microphone_pass_through";
constexpr const char* kPassThroughTitle = "Microphone Pass-Through Error";

}  // namespace

void Voxtelle::follow_pass_through_devices() {
    for (QComboBox* menu : {input_device_menu, device_menu})
        connect(menu, &QComboBox::currentTextChanged, this, [this] { restore_pass_through(); });
}

vox::PassThrough& Voxtelle::pass_through() {
    if (virtual_microphone_.exists()) return server_pass_through_;
    return local_pass_through_;
}

void Voxtelle::restore_pass_through() {
    if (stored_flag(kPassThroughKey)) resume_pass_through();
}

void Voxtelle::toggle_pass_through() {
    const bool start = !has_pass_through();
    try {
        bool changed = true;
        if (start)
            changed = carry_input();
        else
            stop_pass_through();
        if (changed) merge_into_settings(vox::Settings{{kPassThroughKey, start}});
    } catch (const vox::SettingsError& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to remember the microphone pass-through: ") + e.what());
    } catch (const std::exception& e) {
        dialogs().error(kPassThroughTitle, std::string(start ? "Failed to start the microphone pass-through: "
                                                             : "Failed to stop the microphone pass-through: ") +
                                               e.what());
    }
    pass_through_action->setChecked(has_pass_through());
}

void Voxtelle::resume_pass_through() {
    try {
        carry_input();
    } catch (const std::exception& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to start the microphone pass-through: ") + e.what());
    }
    if (pass_through_action) pass_through_action->setChecked(has_pass_through());
}

bool Voxtelle::carry_input() {
    vox::PassThrough& kind = pass_through();
    const bool own_copy = &kind == &local_pass_through_;  // the loopback has its own end
    const vox::DeviceLookup now;                          // the devices found are those the streams open on
    std::vector<std::string> gone;
    const std::optional<int> input = find_chosen(now, input_device_index, kNoDevice, true, gone);
    const std::optional<int> primary =
        own_copy ? find_chosen(now, device_index, kNoPrimaryDevice, false, gone) : std::nullopt;
    if (!gone.empty()) {
        kind.stop();
        report_unavailable(gone);
        return false;
    }
    // The loopback takes the server's default input when the menu shows none.
    if (!input && own_copy) {
        kind.stop();
        throw vox::AudioError("no input device is chosen");
    }
    kind.set_level(microphone_level());
    kind.start(input.value_or(-1), primary);
    return true;
}

void Voxtelle::stop_pass_through() {
    server_pass_through_.stop();
    local_pass_through_.stop();
}

void Voxtelle::apply_pass_through_level() {
    try {
        pass_through().set_level(microphone_level());
    } catch (const std::exception& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to set the microphone's level: ") + e.what());
    }
}
