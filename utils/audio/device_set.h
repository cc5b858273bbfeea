// A cheap sign of the set of devices PortAudio would find if it started now, so that
// an instance kept running is let go only when the devices may have changed.
#pragma once

#include <optional>
#include <string>

namespace vox {

// On Linux: ALSA's device nodes and cards, and the configuration files and folders
// that define its named devices, each with what changes when it is replaced. Two
// equal signs mean that PortAudio would list the same devices. Nothing where no such
// sign is known (Windows, macOS): there any listing starts PortAudio afresh.
std::optional<std::string> audio_device_set_sign();

}  // namespace vox
