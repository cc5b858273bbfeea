// The audio devices as the program uses them, without a window: the devices there are
// now (start-up lists them in the background, the sound server's reports keep them up to
// date), the devices the menus have chosen found among them, the desktop sound server's
// virtual microphone, the microphone pass-through, the output levels and the self-check
// of what a call hears. Its signals tell the window what to show.
#pragma once

#include <QObject>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/levels.h"
#include "audio/devices.h"
#include "audio/pass_through.h"
#include "audio/sound_server.h"
#include "common/loaded_once.h"
#include "common/stop_signal.h"
#include "storage/settings_store.h"

namespace vox {

class DeviceLookup;

class Devices : public QObject {
    Q_OBJECT

public:
    // What the device menus hold while no device is chosen.
    static constexpr const char* kNoPrimaryDevice = "Select Device";
    static constexpr const char* kNoDevice = "None";

    // The devices at one moment: the sound server's, and the maps with PortAudio's and the server's.
    struct Listing {
        ServerDevices server;
        DeviceMap outputs;
        DeviceMap inputs;
    };
    // The device menus' choices: the names they show, their unchosen text while none is chosen.
    struct Choices {
        std::function<std::string()> input, primary, secondary;
    };
    // What the devices need of the program around them.
    struct Host {
        // Queues a call to the GUI thread, from any thread (the GUI thread too); it runs once
        // the event loop comes to it.
        std::function<void(std::function<void()>)> post;
        // Runs a read on the GUI thread and returns its value; throws Stopped once the window closes.
        std::function<std::string(const std::function<std::string()>&)> read_on_gui;
        // The settings document, empty while there is none, and its merge (throws SettingsError).
        std::function<Settings()> stored_settings;
        std::function<void(const Settings&)> merge_into_settings;
    };

    Devices(Choices choices, Host host);
    ~Devices() override;  // stop_following()s

    // --- the devices there are ---
    // Before the first listing: clears what a killed run left on the sound server and,
    // when the settings ask for it, creates the virtual microphone again.
    void prepare_sound_server();
    bool sound_server_found() const { return sound_server_found_; }
    // Lists the devices there are now: PortAudio's, then (with the sound server) its sinks
    // and sources by description. With `portaudio_elsewhere`, PortAudio's are listed by
    // another process when the program can start one (audio/device_listing.h).
    static Listing list_all(bool with_sound_server, bool portaudio_elsewhere = false);
    // Start-up's listing, on a thread of its own behind the GUI thread; it posts
    // wait_for_devices() once it is done.
    void list_in_background();
    // Takes start-up's listing into the maps, waiting for it while it is under way, and
    // from then on follows the sound server's reports of its devices. True when it took
    // the listing now, false when it was taken before. On the GUI thread; whatever looks
    // at the maps or the menus' choices calls it first.
    bool wait_for_devices();
    // Lists the devices anew into the maps. On the GUI thread.
    void refresh();
    // A device menu is about to show its entries: start-up's listing is taken, and without a
    // sound server, whose reports would follow the devices, the devices are listed anew.
    void menu_opening();
    // Ends start-up's listing and the watch of the sound server: nothing is posted any more.
    void stop_following();
    // The maps as last listed; on the GUI thread, or after wait_for_devices().
    const DeviceMap& outputs() const { return outputs_; }
    const DeviceMap& inputs() const { return inputs_; }
    // The name under which the sound server's device `server_name` stands in the input or
    // the output map now, or "".
    std::string server_menu_name(const char* server_name, bool input) const;

    // --- the devices chosen ---
    // The input menu's device found among the devices there are now: its index, or nothing
    // when none is chosen, and nothing with its name added to `gone` when it is not there.
    std::optional<int> find_input(const DeviceLookup& now, std::vector<std::string>& gone);
    // The primary and the secondary device so. A chosen one that is gone is left out and
    // named in `missing` while another chosen one is there: the speech goes on where it can.
    struct Outputs {
        bool primary_chosen = false;
        std::optional<int> primary, secondary;
        std::vector<std::string> missing;
        // What is there, the primary first; the system's default output while no primary is chosen.
        std::vector<std::optional<int>> to_play_on() const;
        // Their levels, in the same order, from the primary's and the secondary's (playback_levels()).
        std::vector<double> levels_of(const std::vector<double>& both) const;
        // The status line's words for the missing ones, "" with none missing.
        std::string missing_note() const;
    };
    // Nothing, after report_unavailable(), when every chosen one is gone.
    std::optional<Outputs> find_outputs(const DeviceLookup& now);
    // "Device Unavailable", a box for each device, naming it.
    static void report_unavailable(const std::vector<std::string>& gone);

    // --- the virtual microphone (Linux, with a sound server) ---
    bool has_virtual_microphone() const { return virtual_microphone_.exists(); }
    // Creates or removes it and remembers that in the settings; a failure in a box. The new
    // cable joins both output maps (and is offered as the primary device when none is
    // chosen), the new microphone the input map. A menu that showed a withdrawn device goes
    // on showing it; playing or recording then reports it as unavailable.
    void toggle_virtual_microphone();
    // Unloads it, quietly, for the program's end; from any thread.
    void remove_virtual_microphone_at_exit();
    // The input map's name of the virtual microphone (its description while no listing has it).
    std::string virtual_microphone_entry() const;

    // --- the microphone pass-through ---
    // The input device carried on to where the speech goes: with the virtual microphone the
    // sound server's loopback carries it into the virtual cable; without it the program copies
    // it to the primary device itself. Remembered in the settings; it follows the menus.
    bool has_pass_through() const { return server_pass_through_.active() || local_pass_through_.active(); }
    // Starts or stops it and remembers that; a failure in a box.
    void toggle_pass_through();
    // Carries the input anew, as the menus choose now; a failure in a box.
    void resume_pass_through();
    // resume_pass_through() when the settings ask for it.
    void restore_pass_through();
    // The microphone's level, to the pass-through that runs; a failure in a box.
    void apply_pass_through_level();

    // --- the output levels: read from the settings at the first use, then kept as saved ---
    Levels levels();
    void set_levels(const Levels& levels);
    // The primary and the secondary device's, in that order.
    std::vector<double> playback_levels();

    // --- the self-check of what a call hears ---
    // Plays the test sound on the primary device while recording the input listed as
    // `input`, then says in a box whether it arrived, at what level and how late, or what
    // to check when it did not. `stop` ends it without a box. `while_testing` runs the test
    // it is given, showing meanwhile that the microphone is tested.
    void check_microphone(const std::string& input, const StopSignal& stop,
                          const std::function<void(const std::function<void()>& test)>& while_testing);

signals:
    // The maps have been listed anew; on the GUI thread.
    void listed(const vox::DeviceMap& outputs, const vox::DeviceMap& inputs);
    // The virtual cable, for the primary menu to show while it shows no device.
    void primary_offered(const std::string& name);
    // After each change asked for, done or not: whether each exists now.
    void virtual_microphone_changed(bool exists);
    void pass_through_changed(bool on);

private:
    // The menu's choice, read on the GUI thread once start-up's listing is in the maps.
    std::string chosen(const std::function<std::string()>& choice);
    // The device of `choice` (which holds `unchosen` while none is chosen), as find_input() finds it.
    std::optional<int> find_chosen(const DeviceLookup& now, const std::function<std::string()>& choice,
                                   const char* unchosen, bool input, std::vector<std::string>& gone);
    void show(const Listing& now);
    void show(const DeviceMap& outputs, const DeviceMap& inputs);
    // Offers the virtual cable as the primary device.
    void choose_virtual_cable();
    void remember_virtual_microphone(bool on);
    // The kind of pass-through there is now: the loopback while the virtual microphone exists.
    PassThrough& pass_through();
    // Carries the input menu's device to the primary device, or into the virtual microphone,
    // at the stored level. False after the boxes when a chosen device is gone; throws when
    // the pass-through cannot start. Either way it is off then.
    bool carry_input();
    void stop_pass_through();  // either kind; throws

    Choices choices_;
    Host host_;
    bool sound_server_found_ = false;
    DeviceMap outputs_;
    DeviceMap inputs_;
    ServerDevices listed_server_devices_;  // by the last listing on the GUI thread
    std::future<Listing> listing_;         // start-up's, until wait_for_devices() takes it
    std::unique_ptr<DeviceWatch> watch_;
    VirtualMicrophone virtual_microphone_;
    ServerPassThrough server_pass_through_;
    LocalPassThrough local_pass_through_;
    LoadedOnce<Levels> levels_;
};

}  // namespace vox
