// The key holder of X11 sessions: XTest's fake key and button events, through a
// display connection of the holder's own. The X server takes them as the user's,
// so every X client sees the key down, whatever has the focus.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>

#include <atomic>
#include <cstdlib>

#include "hotkeys/key_holder.h"
#include "hotkeys/x11_keys.h"

namespace vox {

namespace {

class X11KeyHolder : public KeyHolder {
public:
    X11KeyHolder() {
        const char* name = std::getenv("DISPLAY");
        display_ = name && *name ? XOpenDisplay(name) : nullptr;
        if (!display_) {
            why_ = std::string("cannot open the X display ") + (name ? name : "");
            return;
        }
        fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
        // In place of Xlib's exit(): the Xlib calls on a lost connection return at once from then on.
        XSetIOErrorExitHandler(
            display_, [](Display*, void* self) { static_cast<X11KeyHolder*>(self)->lost_ = true; }, this);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
            why_ = "the X server has no XTest extension";
    }

    ~X11KeyHolder() override {
        release();
        if (display_) XCloseDisplay(display_);
    }

    std::string press(const std::string& name) override {
        if (!why_.empty()) return why_;
        if (lost_) return "the connection to the X server was lost";
        release();
        if (is_mouse_button(name)) {
            button_ = name == "mouse4" ? 8 : 9;  // back, forward
            XTestFakeButtonEvent(display_, button_, True, CurrentTime);
        } else {
            const unsigned long sym = x11_keysym(name);
            key_ = sym ? XKeysymToKeycode(display_, sym) : 0;
            if (!key_) return "the keyboard has no key \"" + name + "\"";
            XTestFakeKeyEvent(display_, key_, True, CurrentTime);
        }
        XFlush(display_);
        return {};
    }

    void release() override {
        if (!display_ || lost_) return;
        if (key_) XTestFakeKeyEvent(display_, key_, False, CurrentTime);
        if (button_) XTestFakeButtonEvent(display_, button_, False, CurrentTime);
        if (key_ || button_) XFlush(display_);
        key_ = 0;
        button_ = 0;
    }

private:
    Display* display_ = nullptr;
    std::string why_;  // why no key can be held, when none can
    std::atomic<bool> lost_{false};
    unsigned key_ = 0;     // the key code held down, if any
    unsigned button_ = 0;  // the mouse button held down, if any
};

}  // namespace

std::unique_ptr<KeyHolder> make_x11_key_holder() { return std::make_unique<X11KeyHolder>(); }

}  // namespace vox
