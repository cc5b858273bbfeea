// Sample scaling for the output levels.
#include "audio/level.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vox {

namespace {

// Where the soft limit starts, as a share of full scale: below it samples scale
// straight, above it they approach full scale without reaching it.
constexpr double kKnee = 0.8;

double limited(double x) {
    const double size = std::abs(x);
    if (size <= kKnee) return x;
    // Slope 1 at the knee, so the bend is heard as no edge, and still rising at twice full scale.
    const double over = size - kKnee;
    const double bent = kKnee + (1 - kKnee) * over / (over + (1 - kKnee));
    return std::copysign(bent, x);
}

}  // namespace

void apply_level(char* samples, size_t bytes, int sample_width, double level) {
    if (level == 1.0 || sample_width < 1 || sample_width > 3) return;
    level = std::clamp(level, 0.0, kMaxLevel);
    const double full = static_cast<double>(1 << (8 * sample_width - 1));
    auto* p = reinterpret_cast<unsigned char*>(samples);
    for (size_t at = 0; at + static_cast<size_t>(sample_width) <= bytes; at += static_cast<size_t>(sample_width)) {
        int32_t v = 0;
        if (sample_width == 1) {
            v = static_cast<int32_t>(p[at]) - 128;
        } else {
            for (int b = sample_width - 1; b >= 0; --b) v = (v << 8) | p[at + static_cast<size_t>(b)];
            v = (v << (32 - 8 * sample_width)) >> (32 - 8 * sample_width);  // the sign
        }
        double x = v / full * level;
        if (level > 1.0) x = limited(x);
        const auto out = static_cast<int32_t>(
            std::clamp(std::lround(x * full), static_cast<long>(-full), static_cast<long>(full) - 1));
        if (sample_width == 1) {
            p[at] = static_cast<unsigned char>(out + 128);
        } else {
            for (int b = 0; b < sample_width; ++b)
                p[at + static_cast<size_t>(b)] = static_cast<unsigned char>(out >> (8 * b));
        }
    }
}

}  // namespace vox
