// The audio devices: their listing and the sound server's reports, the chosen devices
// found as they are now, the virtual microphone, the pass-through and the output levels.
#include "app/devices.h"

#include <iostream>
#include <tuple>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "app/preferences.h"
#include "audio/device_listing.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"

namespace vox {

namespace {

constexpr const char* kVirtualMicrophoneTitle = "Virtual Microphone Error";
constexpr const char* kPassThroughTitle = "Microphone Pass-Through Error";

// The devices there are now: PortAudio's, then the sound server's (as listed in `server`).
// PortAudio lists its devices anew only when no instance of it is open elsewhere in
// the program (while a recording runs, they stay as they were when it started). With
// `portaudio_elsewhere`, another process lists PortAudio's when it can.
std::pair<DeviceMap, DeviceMap> list_devices(const ServerDevices& server, bool portaudio_elsewhere = false) {
    std::optional<DeviceMaps> listed;
    if (portaudio_elsewhere) listed = DeviceListing::list();
    DeviceMaps maps = listed ? *listed : list_portaudio_devices();
    add_server_devices(maps.first, server.sinks, false);
    add_server_devices(maps.second, server.sources, true);
    return maps;
}

}  // namespace

Devices::Devices(Choices choices, Host host) : choices_(std::move(choices)), host_(std::move(host)) {}

Devices::~Devices() { stop_following(); }

void Devices::prepare_sound_server() {
    auto server = SoundServer::connect();
    if (!server) return;
    sound_server_found_ = true;
    // Before the first module: whatever ends the program, they leave with it.
    ModuleWatch::start();
    try {
        if (int n = VirtualMicrophone::remove_leftovers(*server))
            std::cout << "Removed " << n << " sound server modules left by an earlier run." << std::endl;
    } catch (const SoundServerError& e) {
        std::cerr << "Could not look for modules left by an earlier run: " << e.what() << std::endl;
    }
    if (!setting_flag(host_.stored_settings(), kVirtualMicrophoneKey)) return;
    try {
        virtual_microphone_.create(*server);
    } catch (const SoundServerError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string("Failed to create the virtual microphone: ") + e.what());
    }
}

Devices::Listing Devices::list_all(bool with_sound_server, bool portaudio_elsewhere) {
    Listing now;
    if (with_sound_server) {
        try {
            if (auto connection = SoundServer::connect()) now.server = connection->devices();
        } catch (const SoundServerError& e) {
            std::cerr << "Could not list the sound server's devices: " << e.what() << std::endl;
        }
    }
    std::tie(now.outputs, now.inputs) = list_devices(now.server, portaudio_elsewhere);
    return now;
}

void Devices::refresh() {
    wait_for_devices();  // start-up's listing is older than this one
    show(list_all(sound_server_found_));
}

void Devices::menu_opening() {
    if (!wait_for_devices() && !sound_server_found_) refresh();
}

void Devices::list_in_background() {
    listing_ = std::async(std::launch::async, [this, with_server = sound_server_found_] {
#if defined(__linux__)
        // Behind the GUI thread, which draws the window meanwhile: on a busy machine
        // the window comes first and the devices a little later.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
        // Until audio is first played, the program holds no PortAudio instance: an idle
        // window keeps no ALSA plugins in memory, nor what they leave behind when the
        // listing is another process's.
        Listing now = list_all(with_server, true);
        PortAudioSession::end_kept_instance();
        host_.post([this] { wait_for_devices(); });  // takes it as soon as this returns it
        return now;
    });
}

bool Devices::wait_for_devices() {
    if (!listing_.valid()) return false;
    show(listing_.get());
#if defined(__GLIBC__)
    // What probing the hosts left behind in the listing thread's memory goes back to the system.
    ::malloc_trim(0);
#endif
    if (virtual_microphone_.exists()) choose_virtual_cable();
    // A remembered pass-through starts once there are devices to carry.
    host_.post([this] { restore_pass_through(); });
    if (sound_server_found_) {
        // The watch's thread lists PortAudio's devices too, so the GUI thread waits for nothing.
        watch_ = std::make_unique<DeviceWatch>(listed_server_devices_, [this](const ServerDevices& now) {
            const auto maps = list_devices(now);
            host_.post([this, maps] { show(maps.first, maps.second); });
        });
    }
    return true;
}

void Devices::stop_following() {
    if (listing_.valid()) listing_.wait();  // its thread posts to the GUI thread: it ends first
    watch_.reset();                         // reports nothing more
}

void Devices::show(const Listing& now) {
    listed_server_devices_ = now.server;
    show(now.outputs, now.inputs);
}

void Devices::show(const DeviceMap& outputs, const DeviceMap& inputs) {
    outputs_ = outputs;
    inputs_ = inputs;
    emit listed(outputs_, inputs_);
}

std::string Devices::server_menu_name(const char* server_name, bool input) const {
    for (const auto& [name, index] : (input ? inputs_ : outputs_).entries())
        if (const auto endpoint = server_endpoint(index); endpoint && endpoint->server_name == server_name) return name;
    return {};
}

std::string Devices::chosen(const std::function<std::string()>& choice) {
    return host_.read_on_gui([this, &choice] {
        wait_for_devices();
        return choice();
    });
}

std::optional<int> Devices::find_chosen(const DeviceLookup& now, const std::function<std::string()>& choice,
                                        const char* unchosen, bool input, std::vector<std::string>& gone) {
    const std::string name = chosen(choice);
    if (name == unchosen) return std::nullopt;
    std::optional<int> index = now.find(input ? inputs_ : outputs_, name, input);
    if (!index) gone.push_back(name);
    return index;
}

std::optional<int> Devices::find_input(const DeviceLookup& now, std::vector<std::string>& gone) {
    return find_chosen(now, choices_.input, kNoDevice, true, gone);
}

void Devices::report_unavailable(const std::vector<std::string>& gone) {
    for (const std::string& name : gone)
        dialogs().error("Device Unavailable",
                        "The device \"" + name + "\" is not available. Connect it or choose another device.");
}

std::optional<Devices::Outputs> Devices::find_outputs(const DeviceLookup& now) {
    Outputs found;
    std::vector<std::string>& gone = found.missing;
    found.primary = find_chosen(now, choices_.primary, kNoPrimaryDevice, false, gone);
    found.primary_chosen = found.primary || !gone.empty();
    found.secondary = find_chosen(now, choices_.secondary, kNoDevice, false, gone);
    if (!found.primary && !found.secondary && !gone.empty()) {
        report_unavailable(gone);
        return std::nullopt;
    }
    return found;
}

std::vector<std::optional<int>> Devices::Outputs::to_play_on() const {
    if (!primary_chosen) return {std::nullopt};
    std::vector<std::optional<int>> devices;
    for (const std::optional<int>& device : {primary, secondary})
        if (device) devices.push_back(device);
    return devices;
}

std::vector<double> Devices::Outputs::levels_of(const std::vector<double>& both) const {
    if (primary_chosen && !primary) return {both.at(1)};  // the secondary plays alone
    return both;
}

std::string Devices::Outputs::missing_note() const {
    std::string note;
    for (const std::string& name : missing)
        note += (note.empty() ? "" : "; ") + ("The device \"" + name + "\" is missing; the speech plays without it");
    return note;
}

void Devices::choose_virtual_cable() {
    const std::string cable = server_menu_name(kVirtualCableName, false);
    if (!cable.empty() && choices_.primary() == kNoPrimaryDevice) emit primary_offered(cable);
}

void Devices::toggle_virtual_microphone() {
    const bool create = !virtual_microphone_.exists();
    try {
        auto server = SoundServer::connect();
        if (!server) throw SoundServerError("the sound server does not answer");
        if (create) {
            local_pass_through_.stop();
            virtual_microphone_.create(*server);
        } else {
            server_pass_through_.stop(*server);
            virtual_microphone_.remove(*server);
        }
        refresh();
        if (create) choose_virtual_cable();
        remember_virtual_microphone(create);
        if (create) restore_pass_through();
    } catch (const SoundServerError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string(create ? "Failed to create the virtual microphone: "
                                                                    : "Failed to remove the virtual microphone: ") +
                                                     e.what());
    }
    emit virtual_microphone_changed(virtual_microphone_.exists());
    emit pass_through_changed(has_pass_through());
}

void Devices::remember_virtual_microphone(bool on) {
    try {
        host_.merge_into_settings(Settings{{kVirtualMicrophoneKey, on}});
    } catch (const SettingsError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string("Failed to remember the virtual microphone: ") + e.what());
    }
}

void Devices::remove_virtual_microphone_at_exit() {
    if (!virtual_microphone_.exists()) return;
    try {
        auto server = SoundServer::connect();
        if (!server) throw SoundServerError("the sound server does not answer");
        server_pass_through_.stop(*server);
        virtual_microphone_.remove(*server);
    } catch (const SoundServerError& e) {
        std::cerr << "Could not remove the virtual microphone: " << e.what() << std::endl;
    }
}

std::string Devices::virtual_microphone_entry() const {
    const std::string microphone = server_menu_name(kVirtualMicrophoneName, true);
    return microphone.empty() ? kVirtualMicrophoneDescription : microphone;
}

PassThrough& Devices::pass_through() {
    if (virtual_microphone_.exists()) return server_pass_through_;
    return local_pass_through_;
}

void Devices::restore_pass_through() {
    if (setting_flag(host_.stored_settings(), kPassThroughKey)) resume_pass_through();
}

void Devices::toggle_pass_through() {
    const bool start = !has_pass_through();
    try {
        bool changed = true;
        if (start)
            changed = carry_input();
        else
            stop_pass_through();
        if (changed) host_.merge_into_settings(Settings{{kPassThroughKey, start}});
    } catch (const SettingsError& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to remember the microphone pass-through: ") + e.what());
    } catch (const std::exception& e) {
        dialogs().error(kPassThroughTitle, std::string(start ? "Failed to start the microphone pass-through: "
                                                             : "Failed to stop the microphone pass-through: ") +
                                               e.what());
    }
    emit pass_through_changed(has_pass_through());
}

void Devices::resume_pass_through() {
    try {
        carry_input();
    } catch (const std::exception& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to start the microphone pass-through: ") + e.what());
    }
    emit pass_through_changed(has_pass_through());
}

bool Devices::carry_input() {
    PassThrough& kind = pass_through();
    const bool own_copy = &kind == &local_pass_through_;  // the loopback has its own end
    const DeviceLookup now;                               // the devices found are those the streams open on
    std::vector<std::string> gone;
    const std::optional<int> input = find_input(now, gone);
    const std::optional<int> primary =
        own_copy ? find_chosen(now, choices_.primary, kNoPrimaryDevice, false, gone) : std::nullopt;
    if (!gone.empty()) {
        kind.stop();
        report_unavailable(gone);
        return false;
    }
    // The loopback takes the server's default input when the menu shows none.
    if (!input && own_copy) {
        kind.stop();
        throw AudioError("no input device is chosen");
    }
    kind.set_level(levels().microphone);
    kind.start(input.value_or(-1), primary);
    return true;
}

void Devices::stop_pass_through() {
    server_pass_through_.stop();
    local_pass_through_.stop();
}

void Devices::apply_pass_through_level() {
    try {
        pass_through().set_level(levels().microphone);
    } catch (const std::exception& e) {
        dialogs().error(kPassThroughTitle, std::string("Failed to set the microphone's level: ") + e.what());
    }
}

Levels Devices::levels() {
    return levels_.get([this] { return levels_of(host_.stored_settings()); });
}

void Devices::set_levels(const Levels& levels) { levels_.set(levels); }

std::vector<double> Devices::playback_levels() {
    const Levels now = levels();
    return {now.primary, now.secondary};
}

}  // namespace vox
