// Key names as Windows' virtual keys, shared by the Windows hotkey service and the
// Windows key holder.
#pragma once

#include <string>

namespace vox {

// The virtual key a key name stands for (on the user's layout for punctuation); 0
// when the name is unknown.
unsigned virtual_key(const std::string& name);

}  // namespace vox
