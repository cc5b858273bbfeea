// The microphone self-check's search for its test sound, on made-up recordings:
// copies of the sound at known places and levels, under noise or alone, and
// recordings that hold no copy at all.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio/mic_check.h"

using namespace vox;

namespace {

// A recording of `seconds` at `rate`: white noise of RMS level `noise_dbfs` (none
// when nullopt), plus the test sound at `gain` starting at `copy_at_s` (none when
// negative), optionally rounded to 16-bit samples as an input device delivers them.
std::vector<float> recording(int rate, double seconds, double copy_at_s, double gain,
                             std::optional<double> noise_dbfs = std::nullopt, bool sixteen_bit = false) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    if (noise_dbfs) {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0, static_cast<float>(std::pow(10.0, *noise_dbfs / 20)));
        for (float& s : out) s = noise(random);
    }
    if (copy_at_s >= 0) {
        const std::vector<float> sound = test_sound(rate);
        const auto at = static_cast<size_t>(copy_at_s * rate);
        for (size_t i = 0; i < sound.size() && at + i < out.size(); ++i)
            out[at + i] += static_cast<float>(gain) * sound[i];
    }
    if (sixteen_bit)
        for (float& s : out) s = std::round(s * 32768) / 32768;
    return out;
}

std::vector<float> steady_tone(int rate, double seconds, double hz, double level_dbfs) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(std::pow(10.0, level_dbfs / 20) *
                                    std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

struct Case {
    const char* name;
    int rate;
    std::function<std::vector<float>(int rate)> make;
    double played_at_s;
    bool found;
    double delay_ms;
    double level_dbfs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FindTestSound : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FindTestSound, FindsTheCopyAtItsDelayAndLevelAndNothingElse) {
    const Case& c = GetParam();
    const HeardSound heard = find_test_sound(c.make(c.rate), c.rate, c.played_at_s);
    ASSERT_EQ(heard.found, c.found) << "similarity " << heard.similarity;
    if (!c.found) {
        EXPECT_LT(heard.similarity, 0.3);
        return;
    }
    EXPECT_GT(heard.similarity, 0.6);
    EXPECT_NEAR(heard.delay_ms, c.delay_ms, 1000.0 / c.rate + 1e-9);
    EXPECT_NEAR(heard.level_dbfs, c.level_dbfs, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, FindTestSound,
    ::testing::Values(
        Case{"ExactCopy", 48000, [](int r) { return recording(r, 2.5, 0.4, 1.0); }, 0.3, true, 100, -6},
        Case{"QuietCopyUnderHiss", 44100, [](int r) { return recording(r, 2.5, 0.95, 0.01, -75.0); }, 0.3, true, 650,
             -46},
        Case{"FaintCopyInSixteenBits", 16000, [](int r) { return recording(r, 2.0, 1.2, 0.002, std::nullopt, true); },
             0.3, true, 900, -60},
        // The copy's own RMS level is -15 dBFS: noise as loud lies over it.
        Case{"CopyUnderNoiseAsLoud", 48000, [](int r) { return recording(r, 2.5, 0.5, 0.5, -15.0); }, 0.3, true, 200,
             -12},
        Case{"CopyBeforeThePlayMoment", 48000, [](int r) { return recording(r, 2.0, 0.2, 1.0); }, 0.3, true, -100, -6},
        Case{"DigitalSilence", 48000, [](int r) { return recording(r, 2.5, -1, 0); }, 0.3, false, 0, 0},
        Case{"NoiseOnly", 48000, [](int r) { return recording(r, 2.5, -1, 0, -20.0); }, 0.3, false, 0, 0},
        Case{"SteadyToneInTheBand", 48000, [](int r) { return steady_tone(r, 2.5, 1000, -6); }, 0.3, false, 0, 0},
        Case{"ShorterThanTheSound", 48000, [](int r) { return recording(r, 0.4, 0.0, 1.0); }, 0.3, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });
