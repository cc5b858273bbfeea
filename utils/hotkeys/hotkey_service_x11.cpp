// The hotkey service of X11 sessions: passive key grabs on the root window,
// through a display connection and a thread of the service's own.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>
#include <utility>

#include "hotkeys/hotkey_service.h"

namespace vox {

namespace {

// The keysym a key name stands for; NoSymbol when the name is unknown.
KeySym keysym_of(const std::string& name) {
    static const std::pair<const char*, KeySym> kNamed[] = {
        {"ctrl", XK_Control_L},   {"shift", XK_Shift_L},    {"alt", XK_Alt_L},
        {"altgr", XK_ISO_Level3_Shift}, {"tab", XK_Tab},    {"[", XK_bracketleft},
        {"]", XK_bracketright},   {";", XK_semicolon},      {"'", XK_apostrophe},
        {"#", XK_numbersign},     {",", XK_comma},          {".", XK_period},
        {"/", XK_slash},          {"`", XK_grave}};
    for (const auto& [n, sym] : kNamed)
        if (name == n) return sym;
    if (name.size() >= 2 && name[0] == 'f') {
        char* end = nullptr;
        long n = std::strtol(name.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 35) return XK_F1 + (n - 1);
    }
    return name.empty() ? NoSymbol : XStringToKeysym(name.c_str());  // letters, digits, X's own names
}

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

class X11HotkeyService : public HotkeyService {
public:
    X11HotkeyService() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) {
            reason_ = "no X server (DISPLAY is not set)";
            return;
        }
        display_ = XOpenDisplay(name);
        if (!display_) {
            reason_ = std::string("cannot open the X display ") + name;
            return;
        }
        fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(display_);
            display_ = nullptr;
            reason_ = "cannot create the hotkey thread's wake-up pipe";
            return;
        }
        // A held key then repeats its press without faked releases in between.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        read_modifier_map();
        thread_ = std::thread([this] { run(); });
    }

    ~X11HotkeyService() override { stop(); }

    std::string unavailable_reason() const override { return reason_; }

    std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) override {
        std::future<std::vector<std::string>> answer;
        {
            std::lock_guard lock(mutex_);
            if (!display_ || stopped_) {
                std::string why = display_ ? "the hotkey service has stopped" : reason_;
                return std::vector<std::string>(bindings.size(), why);
            }
            requests_.push_back({std::move(bindings), {}});
            answer = requests_.back().done.get_future();
        }
        wake();
        return answer.get();
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        if (thread_.joinable()) {
            wake();
            thread_.join();
        }
        actions_.stop();
        if (display_) {
            XCloseDisplay(display_);  // ends every grab
            close(wake_[0]);
            close(wake_[1]);
        }
    }

private:
    struct Request {
        std::vector<HotkeyBinding> bindings;
        std::promise<std::vector<std::string>> done;
    };
    // A registered binding as the X thread matches it against key presses.
    struct Grab {
        KeyCode key = 0;
        unsigned modifiers = 0;
        std::vector<KeyCode> held;  // keys named as modifiers that are no modifier keys
        HotkeyActionThread::Action action;
    };

    void wake() {
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    }

    void read_modifier_map() {
        XModifierKeymap* map = XGetModifierMapping(display_);
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (KeyCode code = map->modifiermap[m * map->max_keypermod + k]) modifier_of_[code] |= 1u << m;
        XFreeModifiermap(map);
        KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
        lock_masks_ = LockMask | (num_lock ? modifier_of_[num_lock] : 0);
    }

    // The grab a combination text asks for, or why there is none.
    std::string to_grab(const std::string& combination, Grab& grab) const {
        KeyChord chord;
        std::string why = resolve_combination(
            combination,
            [this](const std::string& name) {
                KeySym sym = keysym_of(name);
                KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
                return code ? int(code) : -1;
            },
            [this](const std::string&, int code) { return modifier_of_[code] & ~lock_masks_; }, chord);
        grab.key = static_cast<KeyCode>(chord.key);
        grab.modifiers = chord.modifiers;
        for (int code : chord.held) grab.held.push_back(static_cast<KeyCode>(code));
        return why;
    }

    // The four variants of a grab, so that Caps Lock and Num Lock do not matter.
    std::vector<unsigned> variants(unsigned modifiers) const {
        std::set<unsigned> v;
        unsigned num = lock_masks_ & ~LockMask;
        for (unsigned extra : {0u, unsigned(LockMask), num, unsigned(LockMask) | num}) v.insert(modifiers | extra);
        return {v.begin(), v.end()};
    }

    void ungrab(const std::pair<KeyCode, unsigned>& g) {
        Window root = DefaultRootWindow(display_);
        for (unsigned mods : variants(g.second)) XUngrabKey(display_, g.first, mods, root);
    }

    std::vector<std::string> apply(const std::vector<HotkeyBinding>& bindings) {
        for (const auto& g : x_grabs_) ungrab(g);
        x_grabs_.clear();
        grabs_.clear();
        XSync(display_, False);
        Window root = DefaultRootWindow(display_);
        std::vector<std::string> results;
        for (const auto& b : bindings) {
            Grab grab;
            std::string why = to_grab(b.combination, grab);
            std::pair<KeyCode, unsigned> key{grab.key, grab.modifiers};
            if (why.empty() && !x_grabs_.count(key)) {
                XErrorTrap trap(display_);
                for (unsigned mods : variants(grab.modifiers))
                    XGrabKey(display_, grab.key, mods, root, False, GrabModeAsync, GrabModeAsync);
                if (trap.refused()) {
                    ungrab(key);
                    XSync(display_, False);
                    why = "another program holds this combination";
                } else {
                    x_grabs_.insert(key);
                }
            }
            if (why.empty()) {
                grab.action = std::make_shared<const std::function<void()>>(b.action);
                grabs_.push_back(std::move(grab));
            }
            results.push_back(why);
        }
        return results;
    }

    void on_press(const XKeyEvent& e) {
        if (!down_.insert(e.keycode).second) return;  // auto-repeat of a held combination
        unsigned mods = e.state & 0xFF & ~lock_masks_;
        char keys[32];
        XQueryKeymap(display_, keys);
        auto is_down = [&](KeyCode c) { return (keys[c / 8] >> (c % 8)) & 1; };
        for (const Grab& g : grabs_)
            if (g.key == e.keycode && g.modifiers == mods && std::all_of(g.held.begin(), g.held.end(), is_down))
                actions_.post(g.action);
    }

    // Where the server cannot leave out the releases of auto-repeat, a repeat is
    // a release followed by a press of the same key at the same moment.
    bool repeats_next(const XKeyEvent& release) {
        if (!XEventsQueued(display_, QueuedAfterReading)) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    void run() {
        for (;;) {
            std::deque<Request> requests;
            {
                std::lock_guard lock(mutex_);
                if (stopped_) break;
                requests.swap(requests_);
            }
            for (Request& r : requests) r.done.set_value(apply(r.bindings));
            while (XPending(display_)) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (ev.type == KeyPress)
                    on_press(ev.xkey);
                else if (ev.type == KeyRelease && !repeats_next(ev.xkey))
                    down_.erase(ev.xkey.keycode);
            }
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, 2, -1);
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard lock(mutex_);
        for (Request& r : requests_)
            r.done.set_value(std::vector<std::string>(r.bindings.size(), "the hotkey service has stopped"));
        requests_.clear();
    }

    std::string reason_;
    Display* display_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    HotkeyActionThread actions_;

    std::mutex mutex_;  // guards the two below
    std::deque<Request> requests_;
    bool stopped_ = false;

    // Owned by the X thread.
    unsigned modifier_of_[256] = {};
    unsigned lock_masks_ = LockMask;
    std::vector<Grab> grabs_;
    std::set<std::pair<KeyCode, unsigned>> x_grabs_;
    std::set<KeyCode> down_;
};

}  // namespace

std::unique_ptr<HotkeyService> make_x11_hotkey_service() { return std::make_unique<X11HotkeyService>(); }

}  // namespace vox
