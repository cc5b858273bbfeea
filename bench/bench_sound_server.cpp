// Playback on two devices of a real PulseAudio server, listed and reached as the
// program reaches a Linux desktop's virtual cable (a null sink at 48 kHz) and
// headphones (a sink at 44.1 kHz): answers of 20 and 60 seconds (24 kHz, a steady tone) played with
// play_audio_multiplexed while another thread keeps a core busy. Each sink's monitor
// is read in 5 ms fragments by its own thread, which notes when every fragment
// arrived on one steady clock, so the moments each sink played the first and the
// last sample of the answer compare across the two sinks. Reported: the offset
// between the devices at the start and at the end of the sound (ms, headphones minus
// cable), the longest silent gap on each and the length each played.
//
// And the stop: a 20-second answer played while it arrives, fed at 1, 2 and 10 times
// the pace it plays (the argument: the service's answers usually arrive faster than
// they play, so a device's thread has audio to write ahead), stopped after 3 seconds.
// Reported per sink: from the raise of the stop signal to the arrival of the last
// loud sample at the monitor's reader, on the same clock (an upper bound of when the
// sink fell silent: it includes the monitor's own 5 ms fragments), and how long the
// playback took to return after the stop.
//
// Beside it, the delay the microphone pass-through adds: a tone played into a sink
// whose monitor is the user's microphone, heard both on that microphone (the
// yardstick, a direct recording of the input) and where the pass-through carries it,
// on one clock: the virtual cable for the server's loopback (argument 0), another
// sink for the program's own copy (argument 1).
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/pass_through.h"
#include "audio/playback.h"
#include "audio/sound_server.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "counting_dialogs.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records a sink's monitor (16-bit mono at the sink's rate) with the moment each
// fragment arrived, so that any sample's arrival can be told on the steady clock.
class MonitorClock {
public:
    MonitorClock(const std::string& source, int rate) : rate_(rate) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(rate / 200 * 2);
        int error = 0;
        pa_ =
            pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, source.c_str(), "monitor", &spec, nullptr, &attr, &error);
        if (!pa_) throw std::runtime_error(std::string("cannot record ") + source + ": " + pa_strerror(error));
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorClock() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        pa_simple_free(pa_);
    }
    MonitorClock(const MonitorClock&) = delete;
    MonitorClock& operator=(const MonitorClock&) = delete;

    void wait_started() const {
        while (fragments_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends the recording once `settle` more has arrived.
    void stop(std::chrono::milliseconds settle) {
        std::this_thread::sleep_for(settle);
        stop_ = true;
        reader_.join();
    }
    vox::WavData heard() const {
        vox::WavData w;
        w.channels = 1;
        w.sample_rate = rate_;
        w.sample_width = 2;
        w.data = data_;
        return w;
    }
    // When the sample at `seconds` into the recording arrived.
    Clock::time_point arrival(double seconds) const {
        const auto frame = static_cast<size_t>(seconds * rate_);
        for (const auto& [end_frame, at] : arrivals_)
            if (frame < end_frame)
                return at - std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(end_frame - frame) / rate_));
        return arrivals_.back().second;
    }

private:
    void read() {
        std::string fragment(static_cast<size_t>(rate_ / 200 * 2), '\0');
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(pa_, fragment.data(), fragment.size(), &error) < 0) break;
            const Clock::time_point now = Clock::now();
            data_ += fragment;
            arrivals_.emplace_back(data_.size() / 2, now);
            ++fragments_;
        }
    }

    int rate_;
    pa_simple* pa_ = nullptr;
    std::string data_;
    std::vector<std::pair<size_t, Clock::time_point>> arrivals_;  // frames so far, and when they had come
    std::atomic<int> fragments_{0};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The two sinks the speech benchmarks play on, a cable at 48 kHz and headphones at
// 44.1 kHz, as the program lists them; nothing (the benchmark skipped) when missing.
std::optional<std::pair<int, int>> cable_and_phones(benchmark::State& state) {
    vox::DeviceMap outputs = vox::get_audio_devices();
    if (auto sound_server = vox::SoundServer::connect()) vox::add_server_devices(outputs, sound_server->sinks(), false);
    const auto cable = outputs.find("Cable");
    const auto phones = outputs.find("Phones");
    if (!cable || !phones) {
        state.SkipWithError("sound-server devices missing");
        return std::nullopt;
    }
    return std::pair{*cable, *phones};
}

// Both sinks' monitors, recording on one clock from construction until heard().
struct BothMonitors {
    BothMonitors() {
        cable.wait_started();
        phones.wait_started();
    }
    // Ends both recordings, the cable's after half a second more, and finds the tone in each.
    std::pair<vox::test::ToneSpan, vox::test::ToneSpan> heard() {
        cable.stop(std::chrono::milliseconds(500));
        phones.stop(std::chrono::milliseconds(0));
        return {vox::test::find_tone(cable.heard()), vox::test::find_tone(phones.heard())};
    }
    MonitorClock cable{"cable.monitor", 48000};
    MonitorClock phones{"phones.monitor", 44100};
};

void BM_SoundServerTwoDevices(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0));
    vox::test::SoundServerDaemon server({{"cable", "Cable", 48000, 1}, {"phones", "Phones", 44100, 1}});
    if (!server.started()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    vox::test::ScopedWorkDir work;
    vox::write_wav("last_output.wav", 1, 24000, 2, vox::test::steady_tone(seconds, 24000));
    const auto devices = cable_and_phones(state);
    if (!devices) return;
    const auto [cable, phones] = *devices;

    CountingDialogs boxes;
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    for (auto _ : state) {
        BothMonitors sinks;
        std::atomic<bool> busy{true};
        std::thread burner([&] {
            volatile unsigned long spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
        vox::play_audio_multiplexed({"last_output.wav", "last_output.wav"}, {cable, phones}, boxes);
        busy = false;
        burner.join();
        const auto [c, p] = sinks.heard();
        if (boxes.boxes != 0 || !c.found || !p.found) {
            state.SkipWithError("playback failed");
            break;
        }
        state.counters["start_offset_ms"] = ms_between(sinks.cable.arrival(c.start_s), sinks.phones.arrival(p.start_s));
        state.counters["end_offset_ms"] = ms_between(sinks.cable.arrival(c.end_s), sinks.phones.arrival(p.end_s));
        state.counters["gap_cable_ms"] = c.longest_gap_ms;
        state.counters["gap_phones_ms"] = p.longest_gap_ms;
        state.counters["heard_cable_s"] = c.length_s();
        state.counters["heard_phones_s"] = p.length_s();
    }
    std::cout.rdbuf(stdout_buf);
}
BENCHMARK(BM_SoundServerTwoDevices)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

// A speech answer as the service sends it (24 kHz mono 16-bit, sizes unknown) holding a steady tone.
std::string tone_answer(double seconds) {
    return vox::streamed_wav_header(1, 24000, 2) + vox::test::steady_tone(seconds, 24000);
}

void BM_SoundServerStop(benchmark::State& state) {
    const auto pace = static_cast<double>(state.range(0));  // times real time
    vox::test::SoundServerDaemon server({{"cable", "Cable", 48000, 1}, {"phones", "Phones", 44100, 1}});
    if (!server.started()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    const auto devices = cable_and_phones(state);
    if (!devices) return;
    const auto [cable, phones] = *devices;
    const std::string answer = tone_answer(20.0);
    CountingDialogs boxes;
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    for (auto _ : state) {
        BothMonitors sinks;
        vox::StopSignal stop;
        Clock::time_point stopped_at;
        double returned_ms = 0;
        {
            vox::StreamedPlayback playback({cable, phones}, boxes, {}, &stop);
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::seconds(3));
                stopped_at = Clock::now();
                stop.raise();
            });
            const double bytes_per_s = 24000 * 2 * pace;
            const auto start = Clock::now();
            for (size_t at = 0; at < answer.size() && !stop.raised(); at += 4096) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(at / bytes_per_s)));
                playback.feed(answer.substr(at, 4096));
            }
            stopper.join();
            playback.wait();
            returned_ms = ms_between(stopped_at, Clock::now());
        }
        const auto [c, p] = sinks.heard();
        if (boxes.boxes != 0 || !c.found || !p.found) {
            state.SkipWithError("playback failed");
            break;
        }
        state.counters["silent_cable_ms"] = ms_between(stopped_at, sinks.cable.arrival(c.end_s));
        state.counters["silent_phones_ms"] = ms_between(stopped_at, sinks.phones.arrival(p.end_s));
        state.counters["returned_ms"] = returned_ms;
        state.counters["heard_cable_s"] = c.length_s();
    }
    std::cout.rdbuf(stdout_buf);
}
BENCHMARK(BM_SoundServerStop)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);
// A minute, for drift between the devices.
BENCHMARK(BM_SoundServerTwoDevices)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PassThroughDelay(benchmark::State& state) {
    const bool own_copy = state.range(0) == 1;
    vox::test::SoundServerDaemon server({{"line", "Line", 48000, 1}, {"out", "Out", 48000, 1}});
    if (!server.started()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    server.pactl(
        "load-module module-remap-source master=line.monitor source_name=line_mic "
        "\"source_properties='device.description=\\\"Line Mic\\\"'\"");
    vox::test::ScopedWorkDir work;
    vox::write_wav("tone.wav", 1, 48000, 2, vox::test::steady_tone(2, 48000));
    auto sound_server = vox::SoundServer::connect();
    vox::VirtualMicrophone mic;
    vox::ServerPassThrough loopback;
    vox::LocalPassThrough copy;
    vox::DeviceMap outputs, inputs;
    try {
        vox::add_server_devices(outputs, sound_server->sinks(), false);
        vox::add_server_devices(inputs, sound_server->sources(), true);
        if (own_copy) {
            copy.start(*inputs.find("Line Mic"), outputs.find("Out"));
        } else {
            mic.create(*sound_server);
            loopback.start(*sound_server, "line_mic");
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::string carried = own_copy ? "out.monitor" : std::string(vox::kVirtualCableName) + ".monitor";
    CountingDialogs boxes;
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    for (auto _ : state) {
        MonitorClock input("line_mic", 48000);
        MonitorClock call(carried, 48000);
        input.wait_started();
        call.wait_started();
        vox::play_audio_multiplexed({"tone.wav"}, {outputs.find("Line")}, boxes);
        input.stop(std::chrono::milliseconds(300));
        call.stop(std::chrono::milliseconds(0));
        const vox::test::ToneSpan said = vox::test::find_tone(input.heard());
        const vox::test::ToneSpan heard = vox::test::find_tone(call.heard());
        if (boxes.boxes != 0 || !said.found || !heard.found) {
            state.SkipWithError("the tone did not arrive");
            break;
        }
        state.counters["added_delay_ms"] = ms_between(input.arrival(said.start_s), call.arrival(heard.start_s));
        state.counters["gap_ms"] = heard.longest_gap_ms;
    }
    std::cout.rdbuf(stdout_buf);
    copy.stop();
    if (loopback.active()) loopback.stop(*sound_server);
    if (mic.exists()) mic.remove(*sound_server);
}
BENCHMARK(BM_PassThroughDelay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
