// Costs of the audio engine:
//  - converting a minute of 24 kHz speech to 48 kHz (in memory, and as resample_audio with its files);
//  - the start of a playback: from the call of play_audio_multiplexed with a 10 s 24 kHz file on
//    two 44.1 kHz devices to the first chunk written to both streams, PortAudio start-up and the
//    conversion included. The devices are virtual ALSA devices that write to files, as in the tests;
//  - speech played while it arrives: from the first audio bytes to the first chunk on both devices,
//    its pace unknown and told (that of the previous answer), as the speech endpoint's answer
//    and as the Realtime route's;
//  - a kept phrase: from its reading from the cache folder to the first chunk on both devices;
//  - the offline voice: from the press (a ten-word phrase given to it) to the first chunk on both devices.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "audio/offline_voice.h"
#include "audio/playback.h"
#include "audio/speech_joiner.h"
#include "audio/wav.h"
#include "counting_dialogs.h"
#include "storage/phrase_cache.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

fs::path g_dir;  // scratch directory with the device configuration and the files

// Voice-like 16-bit mono audio: a few partials under a syllable-rate swell.
vox::WavData speech(int rate, double seconds) {
    vox::WavData w;
    w.channels = 1;
    w.sample_rate = rate;
    w.sample_width = 2;
    const size_t frames = static_cast<size_t>(seconds * rate);
    w.data.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double swell = 0.5 + 0.5 * std::sin(2 * kPi * 4 * t);
        const double v = swell * (0.4 * std::sin(2 * kPi * 180 * t) + 0.2 * std::sin(2 * kPi * 720 * t) +
                                  0.1 * std::sin(2 * kPi * 2600 * t));
        const auto s = static_cast<int16_t>(std::lround(v * 32767));
        w.data[2 * i] = static_cast<char>(s & 0xFF);
        w.data[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    return w;
}

void BM_ResampleMinute24kTo48k(benchmark::State& state) {
    const vox::WavData source = speech(24000, 60.0);
    for (auto _ : state) {
        vox::WavData out = vox::resample(source, 48000);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleMinute24kTo48k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ResampleAudioFileMinute24kTo48k(benchmark::State& state) {
    const vox::WavData source = speech(24000, 60.0);
    const std::string path = (g_dir / "minute.wav").string();
    vox::write_wav(path, source.channels, source.sample_rate, source.sample_width, source.data);
    for (auto _ : state) benchmark::DoNotOptimize(vox::resample_audio(path, 48000));
}
BENCHMARK(BM_ResampleAudioFileMinute24kTo48k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The virtual cable and headphones, or none when the benchmark has to be skipped.
std::optional<std::pair<std::optional<int>, std::optional<int>>> virtual_devices(benchmark::State& state) {
    const vox::DeviceMap outputs = vox::get_audio_devices();
    const auto cable = outputs.find("VirtualCable");
    const auto phones = outputs.find("Headphones");
    if (!cable || !phones) {
        state.SkipWithError("virtual devices missing");
        return std::nullopt;
    }
    return std::pair{cable, phones};
}

// Manual time of each iteration: from the call of `play(boxes, hooks)`, which returns
// whether it had something to play, to the first chunk written to both streams. The
// rest of the call (the remaining chunks, draining, closing) is not counted.
template <class Play>
void time_first_chunks(benchmark::State& state, Play play) {
    CountingDialogs boxes;
    std::ostringstream console;  // the "Sample Rate" lines would drown the table
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    for (auto _ : state) {
        Clock::time_point first_chunks{};
        vox::PlaybackHooks hooks;
        hooks.first_chunks_written = [&] { first_chunks = Clock::now(); };
        const Clock::time_point start = Clock::now();
        const bool played = play(boxes, hooks);
        if (!played || boxes.boxes != 0 || first_chunks == Clock::time_point{}) {
            state.SkipWithError("playback failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(first_chunks - start).count());
    }
    std::cout.rdbuf(stdout_buf);
}

void BM_PlaybackStartTwoDevices(benchmark::State& state) {
    const auto devices = virtual_devices(state);
    if (!devices) return;
    const auto [cable, phones] = *devices;
    const vox::WavData source = speech(24000, 10.0);
    const std::string path = (g_dir / "last_output.wav").string();
    vox::write_wav(path, source.channels, source.sample_rate, source.sample_width, source.data);
    time_first_chunks(state, [&](CountingDialogs& boxes, const vox::PlaybackHooks& hooks) {
        vox::play_audio_multiplexed({path, path}, {cable, phones}, boxes, hooks);
        return true;
    });
}
BENCHMARK(BM_PlaybackStartTwoDevices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// A 10 s answer (the service's streamed WAV, 24 kHz) arriving at twice real time in
// 4 KiB pieces, 200 ms after the request was sent (the service's own time to its
// first byte is longer), played on two 44.1 kHz devices as it arrives. Manual time:
// from the first audio bytes' arrival to the first chunk written to both devices. Counter
// "whole_answer_ms": the same for a player that waits for the whole answer first
// (its delivery time plus the start of play_audio_multiplexed, measured alike).
// Counter "after_pace_ms": the part after the answer's second piece, which shows
// that it arrives at least as fast as it plays; until then playback must not start,
// or an answer that arrives slower would run dry. With `pace_known`, the player is
// told the pace the previous answer from the same service arrived at (twice real
// time, as this one) and starts on the first piece; counter "arrival_pace" is the
// pace the player measured of the answer, which the next one would be told.
// With `realtime`, the answer comes as the Realtime route's: raw PCM in pieces of
// 4800 bytes (0.1 s), through the speech joiner as the Realtime engine hands them on.
void streamed_first_chunks(benchmark::State& state, bool pace_known, bool realtime = false) {
    const auto devices = virtual_devices(state);
    if (!devices) return;
    const auto [cable, phones] = *devices;
    const vox::WavData source = speech(24000, 10.0);
    const std::string answer = realtime ? source.data : vox::streamed_wav_header(1, 24000, 2) + source.data;
    const size_t kPiece = realtime ? 4800 : 4096;
    const double bytes_per_s = 2 * 24000 * 2;  // twice real time

    CountingDialogs boxes;
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    double whole_ms = 0;
    std::vector<double> after_pace_ms;
    std::optional<double> arrival_pace;
    for (auto _ : state) {
        Clock::time_point first_chunks{};
        vox::PlaybackHooks hooks;
        hooks.first_chunks_written = [&] { first_chunks = Clock::now(); };
        vox::StreamedPlayback playback({cable, phones}, boxes, hooks);
        if (pace_known) playback.expect_pace(2.0);
        vox::SpeechJoiner joiner([&](const std::string& bytes) { playback.feed(bytes); }, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is under way
        const Clock::time_point start = Clock::now();
        Clock::time_point second_piece{};
        for (size_t at = 0; at < answer.size(); at += kPiece) {
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at / bytes_per_s)));
            if (at == kPiece) second_piece = Clock::now();
            if (realtime)
                joiner.pcm(answer.substr(at, kPiece), vox::kServiceSpeechFormat);
            else
                playback.feed(answer.substr(at, kPiece));
        }
        playback.complete();
        arrival_pace = playback.arrival_pace();
        playback.wait();
        if (boxes.boxes != 0 || first_chunks == Clock::time_point{}) {
            state.SkipWithError("playback failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(first_chunks - start).count());
        if (!pace_known)
            after_pace_ms.push_back(1000 * std::chrono::duration<double>(first_chunks - second_piece).count());
        whole_ms = 1000 * static_cast<double>(answer.size()) / bytes_per_s;
    }
    // Waiting for the whole answer: its delivery, then the player's own start.
    const std::string path = (g_dir / "whole.wav").string();
    vox::write_wav(path, 1, 24000, 2, source.data);
    Clock::time_point first_chunks{};
    vox::PlaybackHooks hooks;
    hooks.first_chunks_written = [&] { first_chunks = Clock::now(); };
    const Clock::time_point start = Clock::now();
    vox::play_audio_multiplexed({path, path}, {cable, phones}, boxes, hooks);
    state.counters["whole_answer_ms"] = whole_ms + 1000 * std::chrono::duration<double>(first_chunks - start).count();
    if (!after_pace_ms.empty()) {
        std::sort(after_pace_ms.begin(), after_pace_ms.end());
        state.counters["after_pace_ms"] = after_pace_ms[after_pace_ms.size() / 2];
    }
    if (arrival_pace) state.counters["arrival_pace"] = *arrival_pace;
    std::cout.rdbuf(stdout_buf);
}
void BM_StreamedSpeechFirstChunk(benchmark::State& state) { streamed_first_chunks(state, false); }
BENCHMARK(BM_StreamedSpeechFirstChunk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
void BM_StreamedSpeechFirstChunkPaceKnown(benchmark::State& state) { streamed_first_chunks(state, true); }
BENCHMARK(BM_StreamedSpeechFirstChunkPaceKnown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
void BM_RealtimeSpeechFirstChunk(benchmark::State& state) { streamed_first_chunks(state, state.range(0) == 1, true); }
BENCHMARK(BM_RealtimeSpeechFirstChunk)
    ->ArgName("pace_known")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The same 10 s answer kept in the cache folder and played as the window plays a kept
// phrase: its whole bytes given to the streamed player at once. Manual time: from the
// call (the reading of the kept file) to the first chunk written to both devices,
// PortAudio start-up and the conversion for the devices included.
void BM_KeptPhraseFirstChunk(benchmark::State& state) {
    const auto devices = virtual_devices(state);
    if (!devices) return;
    const auto [cable, phones] = *devices;
    const std::string answer = vox::streamed_wav_header(1, 24000, 2) + speech(24000, 10.0).data;  // as it arrived
    vox::PhraseCache cache(g_dir / "phrases");
    const vox::PhraseKey key{"tts-1", "fable", "Ten seconds of speech."};
    cache.put(key, answer);
    time_first_chunks(state, [&](CountingDialogs& boxes, const vox::PlaybackHooks& hooks) {
        const std::optional<std::string> kept = cache.get(key);
        vox::StreamedPlayback playback({cable, phones}, boxes, hooks);
        if (kept) {
            playback.feed_whole(*kept);
            playback.complete();
        }
        playback.wait();
        return kept.has_value();
    });
}
BENCHMARK(BM_KeptPhraseFirstChunk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A ten-word phrase spoken by the offline voice and played as it is made, as the window
// plays the service's answer. Manual time: from the press (the playback's making, which
// opens the streams, and the phrase given to the voice) to the first chunk written to
// both devices; the voice's start-up at its first use is in the first iteration.
void BM_OfflineVoiceFirstChunk(benchmark::State& state) {
    const auto devices = virtual_devices(state);
    if (!devices) return;
    const auto [cable, phones] = *devices;
    time_first_chunks(state, [&](CountingDialogs& boxes, const vox::PlaybackHooks& hooks) {
        vox::StreamedPlayback playback({cable, phones}, boxes, hooks);
        vox::speak_offline("Please hold on a moment while I check the schedule.", "alloy",
                           [&](const std::string& piece) { playback.feed(piece); });
        playback.complete();
        playback.wait();
        return true;
    });
}
BENCHMARK(BM_OfflineVoiceFirstChunk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void write_device_config() {
    std::string tmpl = (fs::temp_directory_path() / "voxtelle-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    g_dir = tmpl;
    std::ofstream conf(g_dir / "test.asoundrc");
    for (const char* name : {"VirtualCable", "Headphones"})
        conf << "pcm." << name << " { type asym; playback.pcm { type file; slave.pcm \"null\"; file \""
             << (g_dir / (std::string(name) + ".raw")).string() << "\"; format \"raw\" } }\n";
    conf.close();
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (g_dir / "test.asoundrc").string()).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

}  // namespace

int main(int argc, char** argv) {
    write_device_config();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
