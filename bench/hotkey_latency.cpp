// Not a Google Benchmark: how long a hotkey takes from the key press reaching
// the X server (sent through XTest) to the start of its action on the hotkey
// service's thread. Prints the median, the 90th percentile and the maximum of
// 50 presses of ctrl+shift+0. Needs an X server in DISPLAY.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_service.h"

using Clock = std::chrono::steady_clock;

int main() {
    auto service = vox::make_hotkey_service();
    if (!service->unavailable_reason().empty()) {
        std::fprintf(stderr, "%s\n", service->unavailable_reason().c_str());
        return 1;
    }
    std::mutex mutex;
    std::condition_variable fired;
    int runs = 0;
    Clock::time_point started;
    std::vector<std::string> refused = service->replace_all({{"bench", "ctrl+shift+0",
                                                              [&] {
                                                                  Clock::time_point now = Clock::now();
                                                                  std::lock_guard lock(mutex);
                                                                  started = now;
                                                                  ++runs;
                                                                  fired.notify_one();
                                                              },
                                                              "Measure the hotkey's latency"}});
    if (!refused[0].empty()) {
        std::fprintf(stderr, "ctrl+shift+0: %s\n", refused[0].c_str());
        return 1;
    }

    Display* d = XOpenDisplay(nullptr);
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
            zero = XKeysymToKeycode(d, XK_0);
    constexpr int kWarmUp = 5, kPresses = 50;
    std::vector<double> ms;
    for (int i = 0; i < kWarmUp + kPresses; ++i) {
        XTestFakeKeyEvent(d, ctrl, True, 0);
        XTestFakeKeyEvent(d, shift, True, 0);
        XSync(d, False);
        Clock::time_point sent = Clock::now();
        XTestFakeKeyEvent(d, zero, True, 0);
        XFlush(d);
        {
            std::unique_lock lock(mutex);
            if (!fired.wait_for(lock, std::chrono::seconds(2), [&] { return runs == i + 1; })) {
                std::fprintf(stderr, "press %d never arrived\n", i);
                return 1;
            }
            if (i >= kWarmUp) ms.push_back(std::chrono::duration<double, std::milli>(started - sent).count());
        }
        XTestFakeKeyEvent(d, zero, False, 0);
        XTestFakeKeyEvent(d, shift, False, 0);
        XTestFakeKeyEvent(d, ctrl, False, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    std::sort(ms.begin(), ms.end());
    std::printf("key press to action start, %d presses: median %.3f ms, p90 %.3f ms, max %.3f ms\n", kPresses,
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    return 0;
}
