// The key holder on macOS: CGEventPost of key and mouse events at the HID level,
// where every program reads them as the user's. The system posts them only for a
// program that the user has allowed to control the computer (Privacy & Security,
// Accessibility); without that a press is refused with that reason.
#include <ApplicationServices/ApplicationServices.h>

#include "hotkeys/key_holder.h"
#include "hotkeys/mac_keys.h"

namespace vox {

namespace {

class MacKeyHolder : public KeyHolder {
public:
    ~MacKeyHolder() override { release(); }

    std::string press(const std::string& name) override {
        if (!AXIsProcessTrusted())
            return "the system lets this program press no keys (allow it under Privacy & Security, Accessibility)";
        release();
        if (is_mouse_button(name)) {
            button_ = name == "mouse4" ? kCGMouseButtonCenter + 1 : kCGMouseButtonCenter + 2;  // buttons 3 and 4
            return post_button(kCGEventOtherMouseDown) ? std::string() : "cannot make the mouse event";
        }
        const int code = mac_key_code(name);
        if (code < 0) return "the keyboard has no key \"" + name + "\"";
        // Caps Lock and Option are modifier keys: the system reads them from flag changes.
        if (name == "capslock" || name == "alt") {
            flag_ = name == "alt" ? kCGEventFlagMaskAlternate : kCGEventFlagMaskAlphaShift;
            if (!post_flags(code, flag_)) return "cannot make the key event";
        } else if (!post_key(code, true)) {
            return "cannot make the key event";
        }
        key_ = code;
        return {};
    }

    void release() override {
        if (key_ >= 0) {
            if (flag_)
                post_flags(key_, 0);
            else
                post_key(key_, false);
        }
        if (button_ >= 0) post_button(kCGEventOtherMouseUp);
        key_ = -1;
        flag_ = 0;
        button_ = -1;
    }

private:
    static bool post(CGEventRef event) {
        if (!event) return false;
        CGEventPost(kCGHIDEventTap, event);
        CFRelease(event);
        return true;
    }

    static bool post_key(int code, bool down) {
        return post(CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(code), down));
    }

    static bool post_flags(int code, CGEventFlags flags) {
        CGEventRef event = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(code), flags != 0);
        if (!event) return false;
        CGEventSetType(event, kCGEventFlagsChanged);
        CGEventSetFlags(event, flags);
        return post(event);
    }

    // A press or release of the side button where the pointer is.
    bool post_button(CGEventType type) {
        CGEventRef here = CGEventCreate(nullptr);
        const CGPoint at = here ? CGEventGetLocation(here) : CGPoint{};
        if (here) CFRelease(here);
        CGEventRef event = CGEventCreateMouseEvent(nullptr, type, at, static_cast<CGMouseButton>(button_));
        if (event) CGEventSetIntegerValueField(event, kCGMouseEventButtonNumber, button_);
        return post(event);
    }

    int key_ = -1;           // the key held down, if any
    CGEventFlags flag_ = 0;  // its flag, for a modifier key
    int button_ = -1;        // the mouse button held down, if any
};

}  // namespace

std::unique_ptr<KeyHolder> make_key_holder(const std::string& /*token_file*/) {
    return std::make_unique<MacKeyHolder>();
}

}  // namespace vox
