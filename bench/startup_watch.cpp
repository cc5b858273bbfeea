// Times a program's start-up by the X server's own events: starts the program and
// watches the root window for its top-level windows being mapped and resized, and
// prints the milliseconds from the start to the moment a window of the given size
// is on screen, then the program's resident memory one second later (kB).
//   startup_watch WIDTHxHEIGHT TIMEOUT_MS PROGRAM [ARGS...]
// Prints "<ms> <kB>" and ends the program; exits 1 when no such window came in time.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "quiet_child.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shown {
    int width = 0;
    int height = 0;
    bool mapped = false;
};

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void end_child(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int want_w = 0, want_h = 0;
    if (argc < 4 || std::sscanf(argv[1], "%dx%d", &want_w, &want_h) != 2) {
        std::fprintf(stderr, "usage: %s WIDTHxHEIGHT TIMEOUT_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const auto timeout = std::chrono::milliseconds(std::atol(argv[2]));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = start_quiet_child(display, argv + 3);

    std::map<Window, Shown> windows;
    std::optional<Clock::time_point> done;
    const int fd = ConnectionNumber(display);
    while (!done) {
        while (!done && XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            const auto now = Clock::now();  // the event's time: read as soon as it is taken off the queue
            Window w = 0;
            switch (ev.type) {
                case CreateNotify:
                    if (ev.xcreatewindow.override_redirect) break;  // menus, tooltips
                    w = ev.xcreatewindow.window;
                    windows[w] = {ev.xcreatewindow.width, ev.xcreatewindow.height, false};
                    break;
                case ConfigureNotify:
                    if (!windows.count(ev.xconfigure.window)) break;
                    w = ev.xconfigure.window;
                    windows[w].width = ev.xconfigure.width;
                    windows[w].height = ev.xconfigure.height;
                    break;
                case MapNotify:
                    if (!windows.count(ev.xmap.window)) break;
                    w = ev.xmap.window;
                    windows[w].mapped = true;
                    break;
                case UnmapNotify:
                    if (windows.count(ev.xunmap.window)) windows[ev.xunmap.window].mapped = false;
                    break;
                default: break;
            }
            if (w && windows[w].mapped && windows[w].width == want_w && windows[w].height == want_h) done = now;
        }
        if (done) break;
        const auto left = timeout - (Clock::now() - start);
        if (left <= Clock::duration::zero() || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "no %dx%d window within %ld ms\n", want_w, want_h, static_cast<long>(timeout.count()));
            end_child(pid);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    }
    const double ms = std::chrono::duration<double, std::milli>(*done - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long kb = resident_kb(pid);
    end_child(pid);
    std::printf("%.1f %ld\n", ms, kb);
    XCloseDisplay(display);
    return 0;
}
