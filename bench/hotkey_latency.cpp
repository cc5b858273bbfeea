// Not a Google Benchmark: how long a hotkey takes from the key press reaching
// the X server (sent through XTest) to the start of its action on the hotkey
// service's thread, and to the first chunk of its cue (assets/pop.wav) written to
// the default output device, as the record hotkey plays it. The default device is
// a virtual ALSA device that writes to a file, and the devices are listed once
// before, as the program lists them when it starts. Prints the median, the 90th
// percentile and the maximum of 50 presses of ctrl+shift+0. Needs an X server in DISPLAY.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback.h"
#include "common/platform.h"
#include "hotkeys/hotkey_service.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void print_figures(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s, %zu presses: median %.3f ms, p90 %.3f ms, max %.3f ms\n", what, ms.size(), ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main() {
    std::string dir = (fs::temp_directory_path() / "voxtelle-hotkey-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    std::ofstream(fs::path(dir) / "test.asoundrc")
        << "pcm.!default { type asym; playback.pcm { type file; slave.pcm \"null\"; file \"" << dir
        << "/default.raw\"; format \"raw\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir + "/test.asoundrc").c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    vox::PlatformFacts facts = vox::platform();
    facts.resource_dir = VOXTELLE_SOURCE_DIR;
    vox::set_platform(facts);
    vox::get_audio_devices();

    auto service = vox::make_hotkey_service();
    if (!service->unavailable_reason().empty()) {
        std::fprintf(stderr, "%s\n", service->unavailable_reason().c_str());
        return 1;
    }
    std::mutex mutex;
    std::condition_variable fired;
    int runs = 0;
    Clock::time_point started, cue_written;
    vox::PlaybackHooks hooks;
    hooks.first_chunks_written = [&] { cue_written = Clock::now(); };
    std::vector<std::string> refused = service->replace_all({{"bench", "ctrl+shift+0",
                                                              [&] {
                                                                  const Clock::time_point now = Clock::now();
                                                                  cue_written = {};
                                                                  try {
                                                                      vox::play_sound("assets/pop.wav", hooks);
                                                                  } catch (const std::exception& e) {
                                                                      std::fprintf(stderr, "%s\n", e.what());
                                                                  }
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
    std::vector<double> ms, cue_ms;
    for (int i = 0; i < kWarmUp + kPresses; ++i) {
        XTestFakeKeyEvent(d, ctrl, True, 0);
        XTestFakeKeyEvent(d, shift, True, 0);
        XSync(d, False);
        Clock::time_point sent = Clock::now();
        XTestFakeKeyEvent(d, zero, True, 0);
        XFlush(d);
        {
            std::unique_lock lock(mutex);
            if (!fired.wait_for(lock, std::chrono::seconds(5), [&] { return runs == i + 1; })) {
                std::fprintf(stderr, "press %d never arrived\n", i);
                return 1;
            }
            if (cue_written == Clock::time_point{}) {
                std::fprintf(stderr, "press %d played no cue\n", i);
                return 1;
            }
            if (i >= kWarmUp) {
                ms.push_back(std::chrono::duration<double, std::milli>(started - sent).count());
                cue_ms.push_back(std::chrono::duration<double, std::milli>(cue_written - sent).count());
            }
        }
        XTestFakeKeyEvent(d, zero, False, 0);
        XTestFakeKeyEvent(d, shift, False, 0);
        XTestFakeKeyEvent(d, ctrl, False, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    print_figures("key press to action start", ms);
    print_figures("key press to the first chunk of its cue written", cue_ms);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
