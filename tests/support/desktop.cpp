// Driving the real program on an X server: starting it, finding its windows, typing and clicking through XTest.
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Starts programs as child processes, gives a test an X server of its own, and acts on windows
// over X connections. ChildProcess and PrivateDisplay fork and exec, and later reap what they
// started. Desktop and FocusedWindow each open their own connection to the server that DISPLAY
// names at that moment, so a PrivateDisplay has to exist before them to be the one they use. Input
// made by Desktop passes through the server and reaches a FocusedWindow as ordinary key events.
// The waits with a time-out rest on wait_until().
extern char** environ;

namespace vox::test {

namespace {
// The header keeps the connection as void*, so its users need no Xlib include; this casts it back.
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
// With 50 ms and a quick condition the tests fall at about 0, 20, 40 and 60 ms, and the last one
// gives up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ChildProcess::ChildProcess(const std::string& program, const std::filesystem::path& out_file,
                           const std::map<std::string, std::string>& extra_env)
    : ChildProcess(std::vector<std::string>{program}, out_file, extra_env) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out_file,
                           const std::map<std::string, std::string>& extra_env, const std::filesystem::path& err_file)
    : out_(out_file), err_(err_file) {
    // execvp() wants a null-terminated array of char*. The pointers borrow from `argv`, which
    // outlives the fork.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Stays empty when a runtime directory is already named, and the child then leaves the
    // variable alone. The result of mkdir() is not looked at, since a sibling started earlier may
    // have made the same folder.
    std::string runtime_dir;
    if (!std::getenv("XDG_RUNTIME_DIR") && !extra_env.count("XDG_RUNTIME_DIR")) {
        runtime_dir = (out_file.parent_path() / "runtime").string();
        ::mkdir(runtime_dir.c_str(), 0700);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its helpers with it
        int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // Standard error already goes to `out_file` here; it moves only when a second file is
        // named and can be opened.
        if (!err_file.empty() && (fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, 0);
        // Set after the fork, so the test's own environment stays as it was. If the exec fails,
        // the child ends with 127, which wait() returns as its exit status.
        for (const auto& [k, v] : extra_env) ::setenv(k.c_str(), v.c_str(), 1);
        if (!runtime_dir.empty()) ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool ChildProcess::running() {
    if (reaped_) return false;
    // WNOHANG gives 0 while the child runs and its pid once it has ended. That call also collects
    // the exit status, which can be had only once, hence `reaped_`.
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A time-out leaves the child running, and wait() may be called again. running() tells a
    // time-out from an end by signal, as both give nullopt.
    wait_until([this] { return !running(); }, timeout);
    if (!reaped_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

namespace {
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// Without a separate error file errors() is empty, so nothing appears twice.
std::string ChildProcess::output() const { return file_text(out_) + errors(); }

std::string ChildProcess::errors() const { return err_.empty() ? std::string() : file_text(err_); }

PrivateDisplay::PrivateDisplay() {
    if (const char* display = std::getenv("DISPLAY")) before_ = display;
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(ready[0]);
        // Xvfb chooses a free display and writes its number once it accepts clients.
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
        ::_exit(127);
    }
    ::close(ready[1]);
    // Reads up to the newline: "99" gives ":99". If Xvfb ends without writing, the read meets end
    // of file, because the parent has closed its own write end; DISPLAY then stays unchanged.
    std::string number;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
    kill();
    if (before_)
        ::setenv("DISPLAY", before_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

void PrivateDisplay::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call do nothing, such as the destructor's after a test has killed the server.
    pid_ = -1;
}

Desktop::Desktop() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) display_ = XOpenDisplay(name);
}

Desktop::~Desktop() {
    if (display_) XCloseDisplay(dpy(display_));
}

unsigned long Desktop::find_window(const std::string& title, std::chrono::milliseconds timeout) const {
    Window found = 0;
    wait_until(
        [&] {
            Window root = DefaultRootWindow(dpy(display_)), parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy(display_), root, &root, &parent, &children, &n)) return false;
            // XQueryTree lists the root's children from bottom to top, so counting down finds the
            // topmost match first. With n = 3 it visits 2, 1, 0.
            for (unsigned int i = n; i-- > 0 && !found;) {
                XWindowAttributes attr;
                if (!XGetWindowAttributes(dpy(display_), children[i], &attr) || attr.map_state != IsViewable) continue;
                char* wm_name = nullptr;
                if (XFetchName(dpy(display_), children[i], &wm_name) && wm_name) {
                    if (title == wm_name) found = children[i];
                    XFree(wm_name);
                }
            }
            if (children) XFree(children);
            return found != 0;
        },
        timeout);
    return found;
}

void Desktop::focus(unsigned long window) const {
    XRaiseWindow(dpy(display_), window);
    XSetInputFocus(dpy(display_), window, RevertToParent, CurrentTime);
    // XSync only makes sure the server has handled the requests; the pause gives the program time
    // to react to the focus change.
    XSync(dpy(display_), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

unsigned long Desktop::focused_window() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy(display_), &focus, &revert);
    return focus;
}

void Desktop::key(const std::string& keysym, bool shift) const {
    Display* d = dpy(display_);
    // A keycode stands for a physical key, so "exclam" and "1" give the same one on a US layout;
    // `shift` decides which character results.
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
    KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shift_code, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shift) XTestFakeKeyEvent(d, shift_code, False, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void Desktop::chord(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold) const {
    Display* d = dpy(display_);
    std::vector<KeyCode> codes;
    for (const auto& k : keysyms) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(k.c_str())));
    for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, 0);
    // Without this the presses could wait in Xlib's buffer during `hold` and reach the server
    // together with the releases.
    XSync(d, False);
    std::this_thread::sleep_for(hold);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(d, *c, False, 0);
    XSync(d, False);
}

void Desktop::grab_chord(const std::vector<std::string>& keysyms) const {
    Display* d = dpy(display_);
    unsigned mods = 0;
    // All names but the last count as modifiers: {"Control_L", "Shift_L", "0"} grabs the 0 key
    // with ControlMask | ShiftMask. The list must not be empty.
    for (size_t i = 0; i + 1 < keysyms.size(); ++i)
        mods |= keysyms[i] == "Control_L" ? ControlMask : keysyms[i] == "Shift_L" ? ShiftMask : 0;
    KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keysyms.back().c_str()));
    XGrabKey(d, key, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
}

void Desktop::type(const std::string& text) const {
    // Punctuation needs its keysym name, and the flag says whether a US layout needs Shift for it.
    // Letters and digits are their own names; "H" is sent as "h" with Shift.
    static const std::map<char, std::pair<const char*, bool>> special{
        {' ', {"space", false}},   {'.', {"period", false}}, {',', {"comma", false}},      {'!', {"exclam", true}},
        {'?', {"question", true}}, {'-', {"minus", false}},  {'\'', {"apostrophe", false}}};
    for (char c : text) {
        if (auto it = special.find(c); it != special.end()) {
            key(it->second.first, it->second.second);
        } else if (std::isupper(static_cast<unsigned char>(c))) {
            key(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c)))), true);
        } else {
            key(std::string(1, c));
        }
    }
}

void Desktop::close(unsigned long window) const {
    Display* d = dpy(display_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. The call
    // does not wait for the window to close.
    XSendEvent(d, window, False, NoEventMask, &ev);
    XSync(d, False);
}

FocusedWindow::FocusedWindow() {
    Display* d = XOpenDisplay(nullptr);
    display_ = d;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(d, window_);
    // X refuses the focus to a window that is not viewable, so this waits for the map event,
    // selected before mapping so that it can't be missed.
    for (XEvent ev{}; ev.type != MapNotify;) XWindowEvent(d, window_, StructureNotifyMask, &ev);
    XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

FocusedWindow::~FocusedWindow() { XCloseDisplay(dpy(display_)); }

std::vector<std::string> FocusedWindow::presses() {
    Display* d = dpy(display_);
    // The round trip brings events the server has already sent into the local queue, which the
    // loop then empties without blocking. Earlier presses stay in `presses_`.
    XSync(d, False);
    for (XEvent ev; XCheckTypedWindowEvent(d, window_, KeyPress, &ev);) {
        // Index 0 is the key's unshifted symbol, so Shift+A is noted as "a" and Control+V as
        // "ctrl+v".
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        if (IsModifierKey(sym)) continue;
        const char* name = XKeysymToString(sym);
        presses_.push_back(std::string(ev.xkey.state & ControlMask ? "ctrl+" : "") + (name ? name : "?"));
    }
    return presses_;
}

bool Desktop::screenshot(const std::filesystem::path& png) const {
    std::string cmd = "import -window root '" + png.string() + "' 2>/dev/null";
    // False also when the shell cannot find `import`, as it then exits with a non-zero status.
    return std::system(cmd.c_str()) == 0;
}

}  // namespace vox::test
