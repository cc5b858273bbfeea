// PortAudio's devices listed once: in this process, or by the program run again in a
// process of its own, so that what PortAudio's start loads and keeps (ALSA's plugins with
// the libraries they link, JACK's database) stays out of an idle window.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "audio/devices.h"

namespace vox {

using DeviceMaps = std::pair<DeviceMap, DeviceMap>;  // the output devices, the input devices

// PortAudio's output and input devices, probed once in this process; on a failure it
// says so on standard error and returns empty maps.
DeviceMaps list_portaudio_devices();

// The same listing done by another process: this program run again with kOption
// (Linux; elsewhere list() lists nothing).
class DeviceListing {
public:
    static constexpr const char* kOption = "--list-devices";
    // The executable list() runs ("/proc/self/exe" in the program); without one, list() lists nothing.
    static void set_program(const std::string& path);
    // The maps as the other process listed them; nothing when there is no program to run
    // or it did not answer.
    static std::optional<DeviceMaps> list();
    // The other process's own run: lists the devices and writes them on standard output.
    // Its exit status.
    static int serve();
};

}  // namespace vox
