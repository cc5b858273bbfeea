// The key holder on Windows: SendInput with the key's scan code, which is what
// games read (many ignore virtual keys), and the mouse's X buttons for its side
// buttons. Windows lets a program send input to every window but those of
// programs running with higher rights than its own.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "hotkeys/key_holder.h"
#include "hotkeys/windows_keys.h"

namespace vox {

namespace {

class WindowsKeyHolder : public KeyHolder {
public:
    ~WindowsKeyHolder() override { release(); }

    std::string press(const std::string& name) override {
        release();
        INPUT input{};
        if (is_mouse_button(name)) {
            input.type = INPUT_MOUSE;
            input.mi.dwFlags = MOUSEEVENTF_XDOWN;
            input.mi.mouseData = name == "mouse4" ? XBUTTON1 : XBUTTON2;
        } else {
            // The left Alt key for "alt": games tell the two apart.
            const UINT vk = name == "alt" ? VK_LMENU : virtual_key(name);
            const UINT scan = vk ? MapVirtualKeyW(vk, MAPVK_VK_TO_VSC_EX) : 0;
            if (!scan) return "the keyboard has no key \"" + name + "\"";
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = static_cast<WORD>(scan & 0xFF);
            input.ki.dwFlags = KEYEVENTF_SCANCODE | ((scan & 0xFF00) == 0xE000 ? KEYEVENTF_EXTENDEDKEY : 0);
        }
        if (SendInput(1, &input, sizeof input) != 1)
            return "SendInput failed with error " + std::to_string(GetLastError()) +
                   " (a window of a program with higher rights has the focus)";
        held_ = input;
        return {};
    }

    void release() override {
        if (held_.type == INPUT_MOUSE && held_.mi.dwFlags == MOUSEEVENTF_XDOWN) {
            held_.mi.dwFlags = MOUSEEVENTF_XUP;
            SendInput(1, &held_, sizeof held_);
        } else if (held_.type == INPUT_KEYBOARD && held_.ki.wScan) {
            held_.ki.dwFlags |= KEYEVENTF_KEYUP;
            SendInput(1, &held_, sizeof held_);
        }
        held_ = INPUT{};
    }

private:
    INPUT held_{};  // the press sent last, while it is held
};

}  // namespace

std::unique_ptr<KeyHolder> make_key_holder(const std::string& /*token_file*/) {
    return std::make_unique<WindowsKeyHolder>();
}

}  // namespace vox
