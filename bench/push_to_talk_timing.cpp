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
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/push_to_talk.h"
#include "audio/devices.h"
#include "audio/playback.h"
#include "audio/sound_server.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "call_watch.h"
#include "recording_dialogs.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_figures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s, %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", what, values.size(),
                values[values.size() / 2], values.front(), values.back());
}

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
    vox::test::KeyWatch key(XK_v, std::chrono::microseconds(200));
    vox::test::MonitorWatch call("cable.monitor");
    if (!key.open() || !call.started()) {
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
        key.clear();
        call.clear();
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
        const auto presses = key.presses(), releases = key.releases();
        const auto first_heard = call.first(), last_heard = call.last();
        if (presses.empty() || releases.empty() || !first_heard) {
            std::fprintf(stderr,
                         "run %d: the key (%zu presses, %zu releases) or the sound (%d) was not seen; %zu boxes\n", i,
                         presses.size(), releases.size(), first_heard.has_value(), boxes.events().size());
            return 1;
        }
        lead.push_back(ms(written - presses.front()));
        hold.push_back(ms(releases.back() - last));
        heard_lead.push_back(ms(*first_heard - presses.front()));
        heard_hold.push_back(ms(releases.back() - *last_heard));
    }
    for (int i = 0; i < kRuns; ++i) {
        key.clear();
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
        const auto releases = key.releases();
        if (releases.empty()) {
            std::fprintf(stderr, "stop %d: the key was not seen up\n", i);
            return 1;
        }
        stop_up.push_back(ms(releases.back() - raised));
    }
    print_figures("key down to the first chunk written (target 150 ms)", lead);
    print_figures("last sample sounded to key up (target 250 ms)", hold);
    print_figures("key down to the first sample heard on the monitor", heard_lead);
    print_figures("last sample heard on the monitor to key up", heard_hold);
    print_figures("stop to key up", stop_up);
    return boxes.events().empty() ? 0 : 1;
}
