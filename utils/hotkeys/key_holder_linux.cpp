// Which key holder a Linux session gets (choose_key_holder), and the Linux input
// event codes of the key names, which uinput and the portal send.
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "hotkeys/hotkey_service.h"
#include "hotkeys/key_holder.h"

namespace vox {

// Turns key names into kernel codes by a table lookup, and picks a key holder in two steps: the
// facts of the session are gathered first, then choose_key_holder() decides from them alone. In a
// Wayland session the portal's holder has to be built before that decision, because building it is
// what finds out the RemoteDesktop version. The two halves meet later, in the chosen holder: the
// uinput and portal holders look up the code at each press and refuse the press when it is
// negative.
int linux_input_code(const std::string& name) {
    // The codes stand for key positions, not for characters: "#" gets KEY_BACKSLASH, the position
    // that types # on a British or German keyboard, and the layout in force decides what "z"
    // types.
    static const std::pair<const char*, int> kNamed[] = {{"a", KEY_A},         {"b", KEY_B},
                                                         {"c", KEY_C},         {"d", KEY_D},
                                                         {"e", KEY_E},         {"f", KEY_F},
                                                         {"g", KEY_G},         {"h", KEY_H},
                                                         {"i", KEY_I},         {"j", KEY_J},
                                                         {"k", KEY_K},         {"l", KEY_L},
                                                         {"m", KEY_M},         {"n", KEY_N},
                                                         {"o", KEY_O},         {"p", KEY_P},
                                                         {"q", KEY_Q},         {"r", KEY_R},
                                                         {"s", KEY_S},         {"t", KEY_T},
                                                         {"u", KEY_U},         {"v", KEY_V},
                                                         {"w", KEY_W},         {"x", KEY_X},
                                                         {"y", KEY_Y},         {"z", KEY_Z},
                                                         {"1", KEY_1},         {"2", KEY_2},
                                                         {"3", KEY_3},         {"4", KEY_4},
                                                         {"5", KEY_5},         {"6", KEY_6},
                                                         {"7", KEY_7},         {"8", KEY_8},
                                                         {"9", KEY_9},         {"0", KEY_0},
                                                         {"[", KEY_LEFTBRACE}, {"]", KEY_RIGHTBRACE},
                                                         {";", KEY_SEMICOLON}, {"'", KEY_APOSTROPHE},
                                                         {"#", KEY_BACKSLASH}, {",", KEY_COMMA},
                                                         {".", KEY_DOT},       {"/", KEY_SLASH},
                                                         {"`", KEY_GRAVE},     {"f1", KEY_F1},
                                                         {"f2", KEY_F2},       {"f3", KEY_F3},
                                                         {"f4", KEY_F4},       {"f5", KEY_F5},
                                                         {"f6", KEY_F6},       {"f7", KEY_F7},
                                                         {"f8", KEY_F8},       {"f9", KEY_F9},
                                                         {"f10", KEY_F10},     {"f11", KEY_F11},
                                                         {"f12", KEY_F12},     {"f13", KEY_F13},
                                                         {"f14", KEY_F14},     {"f15", KEY_F15},
                                                         {"f16", KEY_F16},     {"f17", KEY_F17},
                                                         {"f18", KEY_F18},     {"f19", KEY_F19},
                                                         {"f20", KEY_F20},     {"f21", KEY_F21},
                                                         {"f22", KEY_F22},     {"f23", KEY_F23},
                                                         {"f24", KEY_F24},     {"capslock", KEY_CAPSLOCK},
                                                         {"alt", KEY_LEFTALT}, {"mouse4", BTN_SIDE},
                                                         {"mouse5", BTN_EXTRA}};
    // The comparison is exact and case-sensitive: "f5" gives KEY_F5, "F5" runs through the whole
    // table and ends at -1.
    for (const auto& [n, code] : kNamed)
        if (name == n) return code;
    return -1;
}

std::unique_ptr<KeyHolder> make_key_holder(const std::string& token_file) {
    const char* display = std::getenv("DISPLAY");
    KeyHolderFacts facts;
    facts.os = OsKind::Linux;
    facts.wayland = wayland_session();
    // A DISPLAY that is set but empty counts as no display; the null test has to come first.
    facts.x_display = display && *display;
    // Checks the permission only. The device is opened at the first press, which reports its own
    // failure if the open does not succeed then.
    facts.uinput_writable = access("/dev/uinput", W_OK) == 0;
    std::unique_ptr<KeyHolder> portal;
    // Fills facts.remote_desktop through the reference, so it must run before the choice below. It
    // asks the user nothing yet: the session starts with prepare() or press(). In an X session the
    // portal is not contacted and the version stays 0.
    if (facts.wayland) portal = make_portal_key_holder(facts.remote_desktop, token_file);
    std::string why;
    switch (choose_key_holder(facts, why)) {
        case KeyHolderKind::X11: return make_x11_key_holder();
        // Hands over the holder already built, with its thread and bus connection. In the other
        // cases it is destroyed on return, which ends that thread.
        case KeyHolderKind::Portal: return portal;
        case KeyHolderKind::Uinput: return make_uinput_key_holder();
        default: return make_refusing_key_holder(why);
    }
}

}  // namespace vox
