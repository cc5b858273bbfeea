// Holding a key down system-wide, as if the user held it: the push-to-talk key
// that games and voice channels transmit under. One implementation per platform,
// each in its own file (key_holder_<platform>.cpp): XTest on an X server, the
// desktop portal's RemoteDesktop or else the kernel's uinput in Wayland sessions,
// SendInput on Windows, CGEventPost on macOS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"

namespace vox {

class KeyHolder {
public:
    virtual ~KeyHolder() = default;

    // Gets ready to press the key named `name`, which may wait for the user (the
    // desktop's consent); empty when ready, otherwise why a press would fail.
    virtual std::string prepare(const std::string& /*name*/) { return {}; }
    // Puts the key named `name` (a name of push_to_talk_key_names()) down. Empty
    // when it is down; otherwise why not.
    virtual std::string press(const std::string& name) = 0;
    // Lets go of the key press() put down; nothing when none is down. Quick, never
    // waiting on anything: it runs inside a stop's wake-up.
    virtual void release() = 0;
};

// The ways of holding a key, by platform and session.
enum class KeyHolderKind { X11, Portal, Uinput, Windows, MacOS, Unavailable };

// What the choice between them depends on.
struct KeyHolderFacts {
    OsKind os = OsKind::Linux;
    bool wayland = false;          // a Wayland session (an X server there reaches only X clients)
    bool x_display = false;        // DISPLAY is set
    bool uinput_writable = false;  // /dev/uinput can be opened for writing
    unsigned remote_desktop = 0;   // the desktop portal's RemoteDesktop version; 0 without it
};

// The way for `facts`, with `why` set for KeyHolderKind::Unavailable: in a Wayland session
// the portal where it offers RemoteDesktop, else uinput where it is writable (an X
// server there reaches only X clients); in an X session XTest; without either, uinput
// where it is writable.
KeyHolderKind choose_key_holder(const KeyHolderFacts& facts, std::string& why);

// The key holder of the platform the program runs on. Never fails: one that cannot
// hold keys here answers every press() with why not. `token_file` is where the
// desktop portal's holder keeps the user's consent for the next run (Linux).
std::unique_ptr<KeyHolder> make_key_holder(const std::string& token_file);

// A holder that answers every press() with `why`.
std::unique_ptr<KeyHolder> make_refusing_key_holder(std::string why);

// The platforms' holders (each built only where its platform is).
std::unique_ptr<KeyHolder> make_x11_key_holder();
std::unique_ptr<KeyHolder> make_uinput_key_holder();
// The holder through the desktop portal, with `version` set to the portal's
// RemoteDesktop version: 0 when the portal lacks it (or the program has no Qt
// application to reach D-Bus through), and the holder is then of no use. The
// portal's restore token is read from and kept in `token_file`.
std::unique_ptr<KeyHolder> make_portal_key_holder(unsigned& version, const std::string& token_file);

// The names a push-to-talk key may have, in the order the settings window offers
// them: the hotkey window's main keys (letters, digits, punctuation, f1 to f12),
// f13 to f24, and "capslock", "alt" (the left Alt key), "mouse4" and "mouse5" (the
// mouse's back and forward side buttons).
const std::vector<std::string>& push_to_talk_key_names();

// Whether a name is one of the mouse's buttons rather than a key.
inline bool is_mouse_button(const std::string& name) { return name == "mouse4" || name == "mouse5"; }

// A key name's Linux input event code (linux/input-event-codes.h: KEY_*, BTN_SIDE,
// BTN_EXTRA) for uinput and the portal; -1 for a name without one.
int linux_input_code(const std::string& name);

}  // namespace vox
