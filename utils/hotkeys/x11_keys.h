// Key names as the X server's keysyms, shared by the X11 hotkey service and the
// X11 key holder.
#pragma once

#include <string>

namespace vox {

// The keysym a key name stands for ("ctrl", "capslock", "f5", "v", "`", or X's own
// names); NoSymbol (0) when the name is unknown.
unsigned long x11_keysym(const std::string& name);

}  // namespace vox
