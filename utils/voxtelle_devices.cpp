// The audio devices as the window offers them: the device menus, which follow the
// devices as they come and go, the chosen devices found as they are now, and the
// desktop's sound server: its sinks and sources in the menus, and the virtual
// microphone in the Settings menu.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <iostream>
#include <tuple>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "ui/drop_down.h"
#include "ui/queued_call.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

constexpr const char* kVirtualMicrophoneKey = "virtual_microphone";
constexpr const char* kVirtualMicrophoneTitle = "Virtual Microphone Error";

}  // namespace

void Voxtelle::prepare_sound_server() {
    auto server = vox::SoundServer::connect();
    if (!server) return;
    sound_server_found_ = true;
    // Before the first module: whatever ends the program, they leave with it.
    vox::ModuleWatch::start();
    try {
        if (int n = vox::VirtualMicrophone::remove_leftovers(*server))
            std::cout << "Removed " << n << " sound server modules left by an earlier run." << std::endl;
    } catch (const vox::SoundServerError& e) {
        std::cerr << "Could not look for modules left by an earlier run: " << e.what() << std::endl;
    }
    if (!stored_flag(kVirtualMicrophoneKey)) return;
    try {
        virtual_microphone_.create(*server);
    } catch (const vox::SoundServerError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string("Failed to create the virtual microphone: ") + e.what());
    }
}

namespace {

// The devices there are now: PortAudio's, then the sound server's (as listed in `server`).
// PortAudio lists its devices anew only when no instance of it is open elsewhere in
// the program (while a recording runs, they stay as they were when it started).
std::pair<vox::DeviceMap, vox::DeviceMap> list_devices(const vox::ServerDevices& server) {
    std::pair<vox::DeviceMap, vox::DeviceMap> maps;
    try {
        // One PortAudio instance over both lists, so the devices are probed once.
        vox::PortAudioSession one_scan(vox::PortAudioSession::Relist);
        maps.first = vox::get_audio_devices();
        maps.second = vox::get_input_devices();
    } catch (const std::exception& e) {
        std::cerr << "Could not list the audio devices: " << e.what() << std::endl;
    }
    vox::add_server_devices(maps.first, server.sinks, false);
    vox::add_server_devices(maps.second, server.sources, true);
    return maps;
}

QStringList menu_entries(const vox::DeviceMap& map) {
    QStringList entries;
    for (const std::string& name : map.names()) entries << QString::fromStdString(name);
    return entries;
}

}  // namespace

Voxtelle::DeviceListing Voxtelle::list_all_devices(bool with_sound_server) {
    DeviceListing now;
    if (with_sound_server) {
        try {
            if (auto connection = vox::SoundServer::connect()) now.server = connection->devices();
        } catch (const vox::SoundServerError& e) {
            std::cerr << "Could not list the sound server's devices: " << e.what() << std::endl;
        }
    }
    std::tie(now.outputs, now.inputs) = list_devices(now.server);
    return now;
}

void Voxtelle::refresh_devices() {
    wait_for_devices();  // start-up's listing is older than this one
    show_listing(list_all_devices(sound_server_found_));
}

void Voxtelle::list_devices_in_background() {
    device_listing_ = std::async(std::launch::async, [this, with_server = sound_server_found_] {
#if defined(Q_OS_LINUX)
        // Behind the GUI thread, which draws the window meanwhile: on a busy machine
        // the window comes first and the devices a little later.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
        DeviceListing now = list_all_devices(with_server);
        // Until audio is first played, the program holds no PortAudio instance: an idle
        // window keeps no ALSA plugins in memory.
        vox::PortAudioSession::end_kept_instance();
        on_gui([this] { wait_for_devices(); });  // takes it as soon as this returns it
        return now;
    });
}

bool Voxtelle::wait_for_devices() {
    if (!device_listing_.valid()) return false;
    show_listing(device_listing_.get());
#if defined(__GLIBC__)
    // What probing the hosts left behind in the listing thread's memory goes back to the system.
    ::malloc_trim(0);
#endif
    if (virtual_microphone_.exists()) choose_virtual_cable();
    // A remembered pass-through starts once there are devices to carry.
    vox::queue_on(this, [this] { restore_pass_through(); });
    if (sound_server_found_) {
        // The watch's thread lists PortAudio's devices too, so the window waits for nothing.
        device_watch_ =
            std::make_unique<vox::DeviceWatch>(listed_server_devices_, [this](const vox::ServerDevices& now) {
                const auto maps = list_devices(now);
                on_gui([this, maps] { show_devices(maps.first, maps.second); });
            });
    }
    return true;
}

void Voxtelle::show_listing(const DeviceListing& now) {
    listed_server_devices_ = now.server;
    show_devices(now.outputs, now.inputs);
}

void Voxtelle::show_devices(const vox::DeviceMap& outputs, const vox::DeviceMap& inputs) {
    available_devices = outputs;
    available_input_devices = inputs;
    if (!device_menu) return;  // the menus, once built, start from the maps
    vox::set_menu_entries(input_device_menu, menu_entries(inputs));
    vox::set_menu_entries(device_menu, menu_entries(outputs));
    vox::set_menu_entries(device_menu_2, menu_entries(outputs));
}

void Voxtelle::follow_devices() {
    for (QComboBox* menu : {input_device_menu, device_menu, device_menu_2})
        if (auto* choice = dynamic_cast<vox::ChoiceMenu*>(menu))
            choice->on_open([this] {
                if (!wait_for_devices() && !sound_server_found_) refresh_devices();
            });
    // A device menu chosen from with the keyboard offers the devices from its first key on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && (now == input_device_menu || now == device_menu || now == device_menu_2)) wait_for_devices();
    });
}

std::optional<int> Voxtelle::find_chosen(const vox::DeviceLookup& now, const vox::TextVar& choice, const char* unchosen,
                                         bool input, std::vector<std::string>& gone) {
    const std::string name = read_on_gui([this, &choice] {
        wait_for_devices();
        return choice.get();
    });
    if (name == unchosen) return std::nullopt;
    std::optional<int> index = now.find(input ? available_input_devices : available_devices, name, input);
    if (!index) gone.push_back(name);
    return index;
}

void Voxtelle::report_unavailable(const std::vector<std::string>& gone) {
    for (const std::string& name : gone)
        dialogs().error("Device Unavailable",
                        "The device \"" + name + "\" is not available. Connect it or choose another device.");
}

bool Voxtelle::find_chosen_outputs(const vox::DeviceLookup& now, std::optional<int>& primary,
                                   std::optional<int>& secondary) {
    std::vector<std::string> gone;
    primary = find_chosen(now, device_index, kNoPrimaryDevice, false, gone);
    secondary = find_chosen(now, device_index_2, kNoDevice, false, gone);
    report_unavailable(gone);
    return gone.empty();
}

std::string Voxtelle::server_menu_name(const char* server_name, bool input) const {
    for (const auto& [name, index] : (input ? available_input_devices : available_devices).entries())
        if (const auto endpoint = vox::server_endpoint(index); endpoint && endpoint->server_name == server_name)
            return name;
    return {};
}

void Voxtelle::choose_virtual_cable() {
    const std::string cable = server_menu_name(vox::kVirtualCableName, false);
    if (!cable.empty() && device_index.get() == kNoPrimaryDevice)
        vox::show_menu_value(device_menu, QString::fromStdString(cable));
}

// The new cable joins both output menus (and becomes the primary device when none
// is chosen), the new microphone the input menu. A menu that showed a withdrawn
// device goes on showing it; playing or recording then reports it as unavailable.
void Voxtelle::toggle_virtual_microphone() {
    const bool create = !virtual_microphone_.exists();
    try {
        auto server = vox::SoundServer::connect();
        if (!server) throw vox::SoundServerError("the sound server does not answer");
        if (create) {
            local_pass_through_.stop();
            virtual_microphone_.create(*server);
        } else {
            server_pass_through_.stop(*server);
            virtual_microphone_.remove(*server);
        }
        refresh_devices();
        if (create) choose_virtual_cable();
        remember_virtual_microphone(create);
        if (create) restore_pass_through();
    } catch (const vox::SoundServerError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string(create ? "Failed to create the virtual microphone: "
                                                                    : "Failed to remove the virtual microphone: ") +
                                                     e.what());
    }
    virtual_microphone_action->setChecked(virtual_microphone_.exists());
    if (pass_through_action) pass_through_action->setChecked(has_pass_through());
}

void Voxtelle::remember_virtual_microphone(bool on) {
    try {
        merge_into_settings(vox::Settings{{kVirtualMicrophoneKey, on}});
    } catch (const vox::SettingsError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string("Failed to remember the virtual microphone: ") + e.what());
    }
}

void Voxtelle::remove_virtual_microphone_at_exit() {
    if (!virtual_microphone_.exists()) return;
    try {
        auto server = vox::SoundServer::connect();
        if (!server) throw vox::SoundServerError("the sound server does not answer");
        server_pass_through_.stop(*server);
        virtual_microphone_.remove(*server);
    } catch (const vox::SoundServerError& e) {
        std::cerr << "Could not remove the virtual microphone: " << e.what() << std::endl;
    }
}
