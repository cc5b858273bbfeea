// Playback on two devices of a real PulseAudio server, as a Linux desktop's virtual
// cable and headphones are reached: a 20-second answer (24 kHz, a steady tone) played
// with play_audio_multiplexed while another thread keeps a core busy. The two devices
// are remapped onto the left and right channels of one recorded sink (the right one
// converted from 44.1 kHz to the sink's 48 kHz by the server), so one recording shows
// both on one clock. Reported: the offset between the devices at the start and at the
// end of the sound (ms, right minus left), and the longest silent gap on each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "audio.h"
#include "counting_dialogs.h"
#include "pulse_server.h"
#include "wav.h"
#include "work_dir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSeconds = 20.0;

void BM_SoundServerTwoDevices20s(benchmark::State& state) {
    vox::test::PulseServer server({{"duo", 48000, 2}}, {{"left", "left"}, {"right", "right"}});
    server.load_module("module-remap-sink",
                       "sink_name=left master=duo channels=1 channel_map=mono master_channel_map=front-left remix=no");
    server.load_module("module-remap-sink", "sink_name=right master=duo rate=44100 channels=1 channel_map=mono "
                                            "master_channel_map=front-right remix=no");
    vox::test::ScopedWorkDir work;
    std::string data;
    const size_t frames = static_cast<size_t>(kSeconds * 24000);
    for (size_t f = 0; f < frames; ++f) {
        const auto s = static_cast<int16_t>(std::lround(16000 * std::sin(2 * kPi * 440 * static_cast<double>(f) / 24000)));
        data.push_back(static_cast<char>(s & 0xFF));
        data.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    vox::write_wav("last_output.wav", 1, 24000, 2, data);
    const vox::DeviceMap outputs = vox::get_audio_devices();
    const auto left = outputs.find("left");
    const auto right = outputs.find("right");
    if (!left || !right) {
        state.SkipWithError("sound-server devices missing");
        return;
    }

    CountingDialogs boxes;
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    for (auto _ : state) {
        auto recording = server.record({"duo.monitor"});
        std::atomic<bool> busy{true};
        std::thread burner([&] {
            volatile unsigned long spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
        vox::play_audio_multiplexed({"last_output.wav", "last_output.wav"}, {left, right}, boxes);
        busy = false;
        burner.join();
        const vox::WavData heard = recording[0]->stop();
        const vox::test::ToneSpan l = vox::test::find_tone(heard, 0);
        const vox::test::ToneSpan r = vox::test::find_tone(heard, 1);
        if (boxes.boxes != 0 || !l.found || !r.found) {
            state.SkipWithError("playback failed");
            break;
        }
        state.counters["start_offset_ms"] = 1000 * (r.start_s - l.start_s);
        state.counters["end_offset_ms"] = 1000 * (r.end_s - l.end_s);
        state.counters["gap_left_ms"] = l.longest_gap_ms;
        state.counters["gap_right_ms"] = r.longest_gap_ms;
        state.counters["heard_left_s"] = l.length_s();
        state.counters["heard_right_s"] = r.length_s();
    }
    std::cout.rdbuf(stdout_buf);
}
BENCHMARK(BM_SoundServerTwoDevices20s)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
