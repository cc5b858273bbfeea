// The Settings menu's Microphone Pass-Through: the main window's input device carried
// into the virtual microphone by the sound server, so that a call hears the user
// beside the speech. It follows the input menu, is remembered in the settings, and
// goes with the virtual microphone and with the program.
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

constexpr const char* kPassThroughKey = "microphone_pass_through";
constexpr const char* kPassThroughTitle = "Microphone Pass-Through Error";

}  // namespace

void Voxtelle::add_pass_through_entry() {
    if (!sound_server_found_) return;
    const QList<QAction*> menus = menubar->actions();
    if (menus.isEmpty() || !menus.first()->menu()) return;
    pass_through_action = menus.first()->menu()->addAction("Microphone Pass-Through");
    pass_through_action->setCheckable(true);
    connect(pass_through_action, &QAction::triggered, this, [this] { toggle_pass_through(); });
    connect(input_device_menu, &QComboBox::currentTextChanged, this, [this] { restore_pass_through(); });
    restore_pass_through();
}

void Voxtelle::restore_pass_through() {
    if (stored_flag(kPassThroughKey)) resume_pass_through();
}

void Voxtelle::toggle_pass_through() {
    const bool start = !pass_through_.active();
    try {
        if (start && !virtual_microphone_.exists())
            throw vox::SoundServerError("it needs the virtual microphone: turn on Settings > Virtual Microphone first");
        auto server = vox::SoundServer::connect();
        if (!server) throw vox::SoundServerError("the sound server does not answer");
        if (start)
            pass_through_.start(*server, pass_through_source(*server));
        else
            pass_through_.stop(*server);
        merge_into_settings(vox::Settings{{kPassThroughKey, start}});
    } catch (const vox::SoundServerError& e) {
        dialogs().error(kPassThroughTitle, std::string(start ? "Failed to start the microphone pass-through: "
                                                             : "Failed to stop the microphone pass-through: ") +
                                               e.what());
    } catch (const vox::SettingsError& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to remember the microphone pass-through: ") + e.what());
    }
    pass_through_action->setChecked(pass_through_.active());
}

void Voxtelle::resume_pass_through() {
    if (!virtual_microphone_.exists()) return;
    try {
        auto server = vox::SoundServer::connect();
        if (!server) throw vox::SoundServerError("the sound server does not answer");
        pass_through_.start(*server, pass_through_source(*server));
    } catch (const vox::SoundServerError& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to start the microphone pass-through: ") + e.what());
    }
    if (pass_through_action) pass_through_action->setChecked(pass_through_.active());
}

// The input menu's device when the server has it, else the server's default input.
std::string Voxtelle::pass_through_source(vox::SoundServer& server) {
    if (const auto index = available_input_devices.find(input_device_index.get()))
        if (const auto endpoint = vox::server_endpoint(*index)) return endpoint->server_name;
    return server.default_source();
}
