// Not a Google Benchmark: the push-to-talk key's timing around a playback on a real
// PulseAudio null sink at 48 kHz, played with play_audio_multiplexed as a replay
// is, with the program's PushToTalk on the X server in DISPLAY (XTest). An X
// client of its own polls the key map every 0.2 ms, and the sink's monitor is read
// in 5 ms fragments, all on one steady clock. Reported over 10 playbacks of a 1 s
// tone (key "v", 150 ms before, 250 ms after): from the key seen down to the first
// chunk written to the device, and from the moment the playback reckons its last
// sample sounded to the key seen up, each beside its target time; the same two
// against what the monitor heard; and over 10 stops of a 10 s tone, 1 s in, from
// the raise of the stop to the key seen up.
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices.h"
#include "audio/playback.h"
#include "audio/sound_server.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "hotkeys/push_to_talk.h"
#include "recording_dialogs.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

// Last: its macros (None, Bool) would clash with names of the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_figures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s, %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", what, values.size(),
                values[values.size() / 2], values.front(), values.back());
}

// The key's last press and release as an X client sees them.
class KeyWatch {
public:
    explicit KeyWatch(KeySym sym) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const KeyCode code = XKeysymToKeycode(display_, sym);
        thread_ = std::thread([this, code] {
            bool down = false;
            while (!done_) {
                char keys[32];
                XQueryKeymap(display_, keys);
                const bool now = (keys[code / 8] >> (code % 8)) & 1;
                if (now != down) {
                    std::lock_guard lock(mutex_);
                    (now ? down_ : up_) = Clock::now();
                    down = now;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~KeyWatch() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }
    void reset() {
        std::lock_guard lock(mutex_);
        down_ = up_ = {};
    }
    Clock::time_point down() {
        std::lock_guard lock(mutex_);
        return down_;
    }
    Clock::time_point up() {
        std::lock_guard lock(mutex_);
        return up_;
    }

private:
    Display* display_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    Clock::time_point down_{}, up_{};
    std::thread thread_;
};

// The first and last loud sample of a source, each at its fragment's arrival less the samples after it.
class MonitorWatch {
public:
    explicit MonitorWatch(const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = kBlock * 2;
        int error = 0;
        pa_ = pa_simple_new(nullptr, "push-to-talk timing", PA_STREAM_RECORD, source.c_str(), "call", &spec, nullptr,
                            &attr, &error);
        if (!pa_) return;
        thread_ = std::thread([this] {
            int16_t block[kBlock];
            int error = 0;
            while (!done_ && pa_simple_read(pa_, block, sizeof block, &error) == 0) {
                const Clock::time_point at = Clock::now();
                for (int i = 0; i < kBlock; ++i) {
                    if (std::abs(block[i]) < 1000) continue;
                    const Clock::time_point heard =
                        at - std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(kBlock - i) / kRate));
                    std::lock_guard lock(mutex_);
                    if (first_ == Clock::time_point{}) first_ = heard;
                    last_ = heard;
                }
            }
        });
    }
    ~MonitorWatch() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (pa_) pa_simple_free(pa_);
    }
    bool open() const { return pa_ != nullptr; }
    void reset() {
        std::lock_guard lock(mutex_);
        first_ = last_ = {};
    }
    std::pair<Clock::time_point, Clock::time_point> heard() {
        std::lock_guard lock(mutex_);
        return {first_, last_};
    }

private:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 240;
    pa_simple* pa_ = nullptr;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    Clock::time_point first_{}, last_{};
    std::thread thread_;
};

std::string tone(double seconds) {
    std::string pcm;
    for (int i = 0; i < static_cast<int>(seconds * 24000); ++i) {
        const auto s = static_cast<int16_t>((i / 27) % 2 ? 12000 : -12000);
        pcm.push_back(static_cast<char>(s & 0xFF));
        pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    return pcm;
}

}  // namespace

int main() {
    vox::test::ScopedWorkDir dir;
    vox::test::SoundServerDaemon server({{"cable", "Cable", 48000, 1}});
    if (!server.started()) {
        std::fprintf(stderr, "no sound server: %s\n", server.why().c_str());
        return 1;
    }
    KeyWatch key(XK_v);
    MonitorWatch call("cable.monitor");
    if (!key.open() || !call.open()) {
        std::fprintf(stderr, "needs an X server in DISPLAY and the sink's monitor\n");
        return 1;
    }
    vox::write_wav("short.wav", 1, 24000, 2, tone(1));
    vox::write_wav("long.wav", 1, 24000, 2, tone(10));
    vox::DeviceMap outputs = vox::get_audio_devices();
    if (auto sound_server = vox::SoundServer::connect()) vox::add_server_devices(outputs, sound_server->sinks(), false);
    const std::optional<int> cable = outputs.find("Cable");
    vox::PushToTalk talk;
    talk.set({"v", 150, 250});
    vox::test::RecordingDialogs boxes;

    constexpr int kRuns = 10;
    std::vector<double> lead, hold, heard_lead, heard_hold, stop_up;
    for (int i = 0; i < kRuns; ++i) {
        key.reset();
        call.reset();
        vox::StopSignal stop;
        Clock::time_point written{}, last{};
        {
            vox::PushToTalk::Hold held(talk, &stop);
            vox::PlaybackHooks hooks;
            hooks.first_chunks_written = [&] { written = Clock::now(); };
            hooks.played_out = [&](Clock::time_point at) { last = at; };
            vox::play_audio_multiplexed({"short.wav"}, {cable}, boxes, held.hooks(hooks), &stop);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto [first_heard, last_heard] = call.heard();
        if (key.down() == Clock::time_point{} || key.up() == Clock::time_point{} ||
            first_heard == Clock::time_point{}) {
            std::fprintf(stderr, "run %d: the key (%d, %d) or the sound (%d) was not seen; %zu boxes\n", i,
                         key.down() != Clock::time_point{}, key.up() != Clock::time_point{},
                         first_heard != Clock::time_point{}, boxes.events().size());
            return 1;
        }
        lead.push_back(ms(written - key.down()));
        hold.push_back(ms(key.up() - last));
        heard_lead.push_back(ms(first_heard - key.down()));
        heard_hold.push_back(ms(key.up() - last_heard));
    }
    for (int i = 0; i < kRuns; ++i) {
        key.reset();
        vox::StopSignal stop;
        Clock::time_point raised{};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            raised = Clock::now();
            stop.raise();
        });
        {
            vox::PushToTalk::Hold held(talk, &stop);
            vox::play_audio_multiplexed({"long.wav"}, {cable}, boxes, held.hooks(), &stop);
        }
        stopper.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop_up.push_back(ms(key.up() - raised));
    }
    print_figures("key down to the first chunk written (target 150 ms)", lead);
    print_figures("last sample sounded to key up (target 250 ms)", hold);
    print_figures("key down to the first sample heard on the monitor", heard_lead);
    print_figures("last sample heard on the monitor to key up", heard_hold);
    print_figures("stop to key up", stop_up);
    return boxes.events().empty() ? 0 : 1;
}
