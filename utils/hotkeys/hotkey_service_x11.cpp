// The hotkey service of X11 sessions: the hotkey engine on passive key grabs on
// the root window, through a display connection and a thread of the service's own.
// A combination with a held key that is no modifier freezes the keyboard at each
// press of its main key until the service has judged it: the press that completes
// the combination is kept, any other goes on to the focused window. When the
// connection is lost (the X server ended), the hotkeys stop and the thread waits
// for its end; the program's handler of Xlib's I/O errors says what follows.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "hotkeys/hotkey_engine.h"
#include "hotkeys/x11_keys.h"

namespace vox {

unsigned long x11_keysym(const std::string& name) {
    static const std::pair<const char*, KeySym> kNamed[] = {{"ctrl", XK_Control_L}, {"shift", XK_Shift_L},
                                                            {"alt", XK_Alt_L},      {"altgr", XK_ISO_Level3_Shift},
                                                            {"tab", XK_Tab},        {"capslock", XK_Caps_Lock},
                                                            {"[", XK_bracketleft},  {"]", XK_bracketright},
                                                            {";", XK_semicolon},    {"'", XK_apostrophe},
                                                            {"#", XK_numbersign},   {",", XK_comma},
                                                            {".", XK_period},       {"/", XK_slash},
                                                            {"`", XK_grave}};
    for (const auto& [n, sym] : kNamed)
        if (name == n) return sym;
    if (name.size() >= 2 && name[0] == 'f') {
        char* end = nullptr;
        long n = std::strtol(name.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 35) return XK_F1 + (n - 1);
    }
    return name.empty() ? NoSymbol : XStringToKeysym(name.c_str());  // letters, digits, X's own names
}

namespace {

// While alive, X errors on `display` are counted instead of ending the program;
// errors on other connections go to the handler that was in force before.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : lock_(mutex_) {
        display_ = display;
        errors_ = 0;
        previous_ = XSetErrorHandler(&XErrorTrap::handle);
    }
    ~XErrorTrap() {
        XSetErrorHandler(previous_);
        display_ = nullptr;
    }
    // Waits for the server's answer to everything sent so far; true when it refused any of it.
    bool refused() {
        XSync(display_, False);
        return errors_ > 0;
    }

private:
    static int handle(Display* d, XErrorEvent* e) {
        if (d == display_) {
            ++errors_;
            return 0;
        }
        return previous_ ? previous_(d, e) : 0;
    }

    static inline std::mutex mutex_;
    static inline Display* display_ = nullptr;
    static inline int errors_ = 0;
    static inline XErrorHandler previous_ = nullptr;
    std::lock_guard<std::mutex> lock_;
};

class X11HotkeyService : public ThreadedHotkeyEngine {
public:
    X11HotkeyService() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) {
            set_unavailable("no X server (DISPLAY is not set)");
            return;
        }
        display_ = XOpenDisplay(name);
        if (!display_) {
            set_unavailable(std::string("cannot open the X display ") + name);
            return;
        }
        fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
        // In place of Xlib's exit(): the Xlib calls on a lost connection return at once from then on.
        XSetIOErrorExitHandler(
            display_, [](Display*, void* self) { static_cast<X11HotkeyService*>(self)->lost_ = true; }, this);
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(display_);
            display_ = nullptr;
            set_unavailable("cannot create the hotkey thread's wake-up pipe");
            return;
        }
        // A held key then repeats its press without faked releases in between.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        read_modifier_map();
        start();
    }

    ~X11HotkeyService() override {
        stop();
        if (display_) {
            XCloseDisplay(display_);
            close(wake_[0]);
            close(wake_[1]);
        }
    }

private:
    void read_modifier_map() {
        XModifierKeymap* map = XGetModifierMapping(display_);
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (KeyCode code = map->modifiermap[m * map->max_keypermod + k]) modifier_of_[code] |= 1u << m;
        XFreeModifiermap(map);
        KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
        lock_masks_ = LockMask | (num_lock ? modifier_of_[num_lock] : 0);
    }

    int key_code(const std::string& name) const override {
        KeySym sym = x11_keysym(name);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        return code ? int(code) : -1;
    }

    unsigned modifier_bits(const std::string&, int code) const override { return modifier_of_[code] & ~lock_masks_; }

    // The variants of a grab, so that Caps Lock, Num Lock and the modifier the
    // program holds itself (push-to-talk) do not matter.
    std::vector<unsigned> variants(unsigned modifiers) const {
        std::set<unsigned> v;
        unsigned num = lock_masks_ & ~LockMask;
        for (unsigned held : {0u, ignored_modifiers()})
            for (unsigned extra : {0u, unsigned(LockMask), num, unsigned(LockMask) | num})
                v.insert(modifiers | held | extra);
        return {v.begin(), v.end()};
    }

    std::string grab(const KeyChord& chord, int number) override {
        Window root = DefaultRootWindow(display_);
        int keyboard_mode = chord.held.empty() ? GrabModeAsync : GrabModeSync;
        XErrorTrap trap(display_);
        for (unsigned mods : variants(chord.modifiers))
            XGrabKey(display_, chord.key, mods, root, False, GrabModeAsync, keyboard_mode);
        if (!trap.refused()) return {};
        release(chord, number);  // the variants the server did grant
        return kHeldElsewhere;
    }

    void release(const KeyChord& chord, int) override {
        Window root = DefaultRootWindow(display_);
        for (unsigned mods : variants(chord.modifiers)) XUngrabKey(display_, chord.key, mods, root);
        XSync(display_, False);
    }

    bool is_down(int key) override {
        char keys[32];
        XQueryKeymap(display_, keys);
        return (keys[key / 8] >> (key % 8)) & 1;
    }

    // Where the server cannot leave out the releases of auto-repeat, a repeat is
    // a release followed by a press of the same key at the same moment.
    bool repeats_next(const XKeyEvent& release) {
        if (!XEventsQueued(display_, QueuedAfterReading)) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    KeyEvent wait() override {
        while (XPending(display_)) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == KeyPress) {
                pressed_at_ = ev.xkey.time;
                return {.kind = KeyEvent::press,
                        .key = int(ev.xkey.keycode),
                        .modifiers = ev.xkey.state & 0xFF & ~lock_masks_};
            }
            if (ev.type == KeyRelease && !repeats_next(ev.xkey))
                return {.kind = KeyEvent::release, .key = int(ev.xkey.keycode)};
        }
        // A lost connection is readable for ever: then only a wake-up ends the wait.
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
        poll(fds, lost_ ? 1 : 2, -1);
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        return {};
    }

    // A press that froze the keyboard is kept with the keys that follow until
    // its release, or replayed to the focused window as if nothing had grabbed
    // it. Answered by its own time stamp, so that it cannot answer a later press
    // by mistake; where the keyboard is not frozen by this press, nothing changes.
    void settle(const KeyEvent& event, bool taken) override {
        if (event.kind != KeyEvent::press) return;
        XAllowEvents(display_, taken ? AsyncKeyboard : ReplayKeyboard, pressed_at_);
        XFlush(display_);
    }

    // A press that froze the keyboard and was never read goes on to the focused window.
    void end_on_thread() override {
        XAllowEvents(display_, ReplayKeyboard, CurrentTime);
        XSync(display_, False);
    }

    void wake() override {
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    }

    Display* display_ = nullptr;
    std::atomic<bool> lost_{false};  // the connection to the X server
    int wake_[2] = {-1, -1};
    // Read by the service's thread once it has started.
    unsigned modifier_of_[256] = {};
    unsigned lock_masks_ = LockMask;
    Time pressed_at_ = CurrentTime;  // of the last press wait() returned
};

}  // namespace

std::unique_ptr<HotkeyService> make_x11_hotkey_service() { return std::make_unique<X11HotkeyService>(); }

}  // namespace vox
