// The self-check of what a call would hear: the test sound played on the primary
// device and looked for on an input (the virtual microphone, or one the user picks),
// and the box that tells what came of it.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/devices.h"
#include "audio/mic_check.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"

namespace vox {

namespace {

// Plays a sound on the primary device, listens for it on an input and tells the user the outcome
// in a box. check_microphone() first turns away a missing choice, then looks both devices up, runs
// the test inside the caller's while_testing and picks the closing text by whether the sound was
// found. The helpers before it only build that text, from the measured level and delay or from the
// two device names.
constexpr const char* kTitle = "Test Virtual Microphone";
// Quieter than this, a call hears the speech faintly: the sound plays 24 dB louder.
constexpr double kFaintDbfs = -30;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Rounds for display only: -23.46 becomes "-23.5". snprintf cuts off what would not fit in the
// buffer, so the text stays terminated.
std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string arrived(const HeardSound& heard, const std::string& primary, const std::string& input) {
    std::string text = "The test sound arrived: a call that uses " + quoted(input) + " hears what plays on " +
                       quoted(primary) + ".\n\nLevel: " + one_decimal(heard.level_dbfs) + " dBFS (played at " +
                       one_decimal(kTestSoundLevelDbfs) +
                       " dBFS)\nDelay: " + std::to_string(std::lround(heard.delay_ms)) + " ms";
    // Compares the unrounded level, and strictly: -30 gives no advice, while -30.04 does although
    // the box shows it as -30.0.
    if (heard.level_dbfs < kFaintDbfs)
        text += "\n\nIt arrived faintly: turn up " + quoted(primary) + " and " + quoted(input) +
                " in the system's sound settings.";
    return text;
}

std::string nothing_arrived(const std::string& primary, const std::string& input, bool virtual_microphone) {
    std::string text = "Nothing arrived: the test sound played on " + quoted(primary) + " did not reach " +
                       quoted(input) + ", so a call that uses it would hear nothing.\n\nCheck that:\n";
    // The first hints depend on the route: the virtual microphone needs the cable as primary
    // device, whereas another input needs something that carries the sound over to it.
    if (virtual_microphone) {
        text += "- the primary device is " + quoted(kVirtualCableDescription);
        // The current primary device is named only when it differs from the cable, so the hint
        // shows the mismatch itself.
        if (primary != kVirtualCableDescription) text += " (it is " + quoted(primary) + " now)";
        text += ": the virtual microphone carries only what plays into the cable;\n- the call uses " + quoted(input) +
                " as its microphone, not a monitor or another device;\n";
    } else {
        text += "- " + quoted(primary) + " carries its sound on to " + quoted(input) +
                ", through a virtual cable or a loopback;\n";
    }
    return text + "- neither device is muted or turned down in the system's sound settings.";
}

}  // namespace

void Devices::check_microphone(const std::string& input, const StopSignal& stop,
                               const std::function<void(const std::function<void()>& test)>& while_testing) {
    const bool virtual_microphone = virtual_microphone_.exists();
    const std::string primary = chosen(choices_.primary);
    if (primary == kNoPrimaryDevice) {
        dialogs().error(kTitle, "Choose the primary device first: the test sound plays on it.");
        return;
    }
    if (input.empty() || input == kNoDevice) {
        dialogs().error(kTitle, "Choose the input device to record the test sound from.");
        return;
    }
    // Declared outside the block because the outcome is read after the device lookup has ended.
    HeardSound heard;
    {
        const DeviceLookup now;  // the devices found are those played on and recorded from
        const std::optional<int> output = now.find(outputs_, primary, false);
        const std::optional<int> microphone = now.find(inputs_, input, true);
        // Both lookups are made before either is judged, so one report can name both missing
        // devices.
        std::vector<std::string> gone;
        if (!output) gone.push_back(primary);
        if (!microphone) gone.push_back(input);
        if (!gone.empty()) {
            report_unavailable(gone);
            return;
        }
        try {
            // The test writes heard through a reference to this frame, so while_testing must have
            // run it to its end before returning. An AudioError passes through while_testing to
            // the handler below; other exceptions go on to the caller.
            while_testing([&] { heard = play_and_listen(*output, *microphone, stop); });
        } catch (const AudioError& e) {
            dialogs().error(kTitle, std::string("The test could not run: ") + e.what());
            return;
        }
    }
    if (heard.found)
        dialogs().info(kTitle, arrived(heard, primary, input));
    else
        dialogs().info(kTitle, nothing_arrived(primary, input, virtual_microphone));
}

}  // namespace vox
