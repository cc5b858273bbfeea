// The microphone self-check: the sweep it plays, the search for it in a recording by
// cross-correlation (over the FFT, so a few seconds of recording take milliseconds),
// and the run on two devices.
#include "audio/mic_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>

#include "audio/devices.h"
#include "audio/output_stream.h"
#include "audio/recorder.h"

namespace vox {

namespace {

constexpr double kLowHz = 300;
constexpr double kHighHz = 3400;
constexpr double kFadeSeconds = 0.01;
// A copy drowned in noise of its own power still scores 0.7; noise, speech and steady
// tones stay far below.
constexpr double kMinSimilarity = 0.5;
// Below this a stretch of recording counts as digital silence: nothing can be in it.
constexpr double kSilentEnergy = 1e-9;

// What the input carries before the output starts, and how long it is listened to
// after the output has played the sound out: the buffers of a sound server's devices
// can hold it back that long.
constexpr std::chrono::milliseconds kListenBefore{200};
constexpr std::chrono::milliseconds kListenAfter{1200};
// The silence the output plays before the sound. A sound server suspends a sink that
// nothing plays on, and its monitor carries nothing meanwhile: the silence wakes both,
// so the sound itself arrives whole.
constexpr double kSilenceFirstSeconds = 0.4;

using Complex = std::complex<double>;

// In place; the size is a power of two. The inverse leaves out the division by the size.
void fft(std::vector<Complex>& a, bool inverse) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2 : -2) * std::numbers::pi / static_cast<double>(len);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += len) {
            Complex w(1);
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const Complex u = a[start + k];
                const Complex v = a[start + k + len / 2] * w;
                a[start + k] = u + v;
                a[start + k + len / 2] = u - v;
            }
        }
    }
}

// sum over k of recording[lag + k] * sound[k], for every lag at which the sound lies
// wholly inside the recording.
std::vector<double> cross_correlation(const std::vector<float>& recording, const std::vector<float>& sound) {
    size_t n = 1;
    while (n < recording.size() + sound.size()) n <<= 1;
    std::vector<Complex> a(n), b(n);
    std::copy(recording.begin(), recording.end(), a.begin());
    std::copy(sound.begin(), sound.end(), b.begin());
    fft(a, false);
    fft(b, false);
    for (size_t i = 0; i < n; ++i) a[i] *= std::conj(b[i]);
    fft(a, true);
    std::vector<double> out(recording.size() - sound.size() + 1);
    for (size_t lag = 0; lag < out.size(); ++lag) out[lag] = a[lag].real() / static_cast<double>(n);
    return out;
}

}  // namespace

std::vector<float> test_sound(int rate) {
    const auto count = static_cast<size_t>(kTestSoundSeconds * rate);
    const double peak = std::pow(10.0, kTestSoundLevelDbfs / 20);
    const double sweep = (kHighHz - kLowHz) / kTestSoundSeconds;  // Hz per second
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2 * std::numbers::pi * (kLowHz * t + sweep * t * t / 2);
        const double edge = std::min(t, kTestSoundSeconds - t) / kFadeSeconds;
        const double fade = edge >= 1 ? 1 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
        out[i] = static_cast<float>(peak * fade * std::sin(phase));
    }
    return out;
}

HeardSound find_test_sound(const std::vector<float>& recording, int rate, double played_at_s) {
    const std::vector<float> sound = test_sound(rate);
    if (sound.empty() || recording.size() < sound.size()) return {};
    const std::vector<double> correlation = cross_correlation(recording, sound);
    double sound_energy = 0;
    for (float s : sound) sound_energy += double(s) * s;
    // energy[i]: the sum of the squares of the first i samples, for the energy of every stretch.
    std::vector<double> energy(recording.size() + 1);
    for (size_t i = 0; i < recording.size(); ++i) energy[i + 1] = energy[i] + double(recording[i]) * recording[i];

    HeardSound best;
    size_t best_lag = 0;
    for (size_t lag = 0; lag < correlation.size(); ++lag) {
        const double stretch = energy[lag + sound.size()] - energy[lag];
        if (stretch < kSilentEnergy) continue;
        const double similarity = std::abs(correlation[lag]) / std::sqrt(stretch * sound_energy);
        if (similarity > best.similarity) {
            best.similarity = similarity;
            best_lag = lag;
        }
    }
    best.found = best.similarity >= kMinSimilarity;
    if (!best.found) return best;
    // The copy's gain is its share of the correlation; noise over it adds nothing on average.
    const double gain = std::abs(correlation[best_lag]) / sound_energy;
    best.level_dbfs = kTestSoundLevelDbfs + 20 * std::log10(gain);
    best.delay_ms = (static_cast<double>(best_lag) / rate - played_at_s) * 1000;
    return best;
}

HeardSound play_and_listen(int output, int input, const StopSignal& stop) {
    const int input_rate = static_cast<int>(get_device_info(input).defaultSampleRate);
    const DeviceInfo out = get_device_info(output);
    const int output_rate = static_cast<int>(out.defaultSampleRate);
    std::string pcm(static_cast<size_t>(kSilenceFirstSeconds * output_rate) * 2, '\0');
    for (float s : test_sound(output_rate)) {
        const auto sample = static_cast<int16_t>(std::lround(s * 32767));
        pcm.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }

    std::atomic<bool> listening{true};
    Recorder recorder(listening);  // stops and closes what it opened when it goes
    recorder.open(input, input_rate);
    recorder.start_capture();
    std::chrono::steady_clock::time_point output_started{};
    if (!stop.wait_for(kListenBefore)) {
        std::vector<StreamFeed> feeds(1);
        feeds[0].stream =
            OutputStream::open({output}, {1, 2, output_rate}, output_latency(out.defaultHighOutputLatency));
        feeds[0].audio = std::make_shared<const FrameBuffer>(2, std::move(pcm));
        PlaybackHooks hooks;
        hooks.first_chunks_written = [&] { output_started = std::chrono::steady_clock::now(); };
        play_feeds(std::move(feeds), hooks, &stop);
    }
    if (!stop.raised()) stop.wait_for(kListenAfter);
    // The recording's place in time, from its end: its start may lie later than the
    // recorder's, as an input that sleeps (a server's monitor) delivers nothing until
    // the output wakes it, and from then on it runs steadily.
    const uint64_t frames_at_end = recorder.captured_frames();
    const auto end = std::chrono::steady_clock::now();
    listening = false;
    recorder.stop();
    if (stop.raised()) throw Stopped();

    std::vector<float> heard;
    for (const Recorder::Buffer& buffer : recorder.frames())
        for (int16_t s : buffer) heard.push_back(static_cast<float>(s) / 32768);
    const double end_s = static_cast<double>(frames_at_end) / input_rate;
    return find_test_sound(heard, input_rate,
                           end_s - std::chrono::duration<double>(end - output_started).count() + kSilenceFirstSeconds);
}

}  // namespace vox
