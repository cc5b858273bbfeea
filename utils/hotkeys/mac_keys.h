// Key names as macOS's virtual key codes (positions of the US keyboard), shared by
// the macOS hotkey service and the macOS key holder.
#pragma once

#include <string>

namespace vox {

// The virtual key code a key name stands for; -1 when the name is unknown.
int mac_key_code(const std::string& name);

}  // namespace vox
