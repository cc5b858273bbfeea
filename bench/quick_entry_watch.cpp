// Times the quick entry by the X server's own events: starts a program, waits for
// its main window to be mapped and three seconds more for its hotkeys, then presses
// ctrl+shift+5 through XTest again and again and measures from the press to the
// moment a new top-level window is mapped and has the keyboard focus; Escape closes
// it before the next press.
//   quick_entry_watch PRESSES PROGRAM [ARGS...]
// Prints the milliseconds of every press on one line ("<first> <second> ..."); exits 1
// when a press brought no focused window within two seconds.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "quiet_child.h"

namespace {

using Clock = std::chrono::steady_clock;

void end_child(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The next event of the root window's children, or nothing once `until` has passed.
std::optional<XEvent> next_event(Display* d, Clock::time_point until) {
    while (!XPending(d)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left) + 1);
    }
    XEvent ev;
    XNextEvent(d, &ev);
    return ev;
}

void chord(Display* d, std::initializer_list<KeySym> keys, bool press) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), press, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PRESSES PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int presses = std::atoi(argv[1]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    const pid_t pid = start_quiet_child(d, argv + 2);

    // The main window, then time for the rest of the start and the hotkeys' registration.
    for (bool shown = false; !shown;) {
        std::optional<XEvent> ev = next_event(d, Clock::now() + std::chrono::seconds(20));
        if (!ev) {
            std::fprintf(stderr, "no main window\n");
            end_child(pid);
            return 1;
        }
        if (ev->type == MapNotify && !ev->xmap.override_redirect) shown = true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
    }

    int status = 0;
    for (int i = 0; i < presses && status == 0; ++i) {
        chord(d, {XK_Control_L, XK_Shift_L}, True);
        XSync(d, False);
        const Clock::time_point sent = Clock::now();
        chord(d, {XK_5}, True);
        XFlush(d);
        const Clock::time_point until = sent + std::chrono::seconds(2);
        Window line = 0;
        std::optional<Clock::time_point> focused;
        while (!focused) {
            if (!line) {
                std::optional<XEvent> ev = next_event(d, until);
                if (!ev) break;
                if (ev->type == MapNotify && !ev->xmap.override_redirect) line = ev->xmap.window;
                continue;
            }
            Window focus;
            int revert;
            XGetInputFocus(d, &focus, &revert);
            if (focus == line)
                focused = Clock::now();
            else if (Clock::now() > until)
                break;
        }
        chord(d, {XK_5, XK_Shift_L, XK_Control_L}, False);
        XSync(d, False);
        if (!focused) {
            std::fprintf(stderr, "press %d: no focused window within 2 s\n", i + 1);
            status = 1;
            break;
        }
        std::printf("%s%.2f", i ? " " : "", std::chrono::duration<double, std::milli>(*focused - sent).count());
        std::fflush(stdout);
        chord(d, {XK_Escape}, True);
        chord(d, {XK_Escape}, False);
        XSync(d, False);
        for (std::optional<XEvent> ev; (ev = next_event(d, Clock::now() + std::chrono::seconds(2)));)
            if (ev->type == UnmapNotify && ev->xunmap.window == line) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::printf("\n");
    end_child(pid);
    XCloseDisplay(d);
    return status;
}
