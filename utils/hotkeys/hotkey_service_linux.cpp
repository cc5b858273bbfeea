// Which hotkey service a Linux session gets: the desktop portal's global
// shortcuts in a Wayland session, the X server's key grabs otherwise.
#include <cstdlib>
#include <string_view>

#include "hotkeys/hotkey_service.h"

namespace vox {

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::string_view(type) == "wayland");
}

std::unique_ptr<HotkeyService> make_hotkey_service() {
    return wayland_session() ? make_portal_hotkey_service() : make_x11_hotkey_service();
}

}  // namespace vox
