// Output levels: the gain a device's playback gets, from silence to twice the
// recorded level, with a soft limit instead of clipping where that passes full scale.
#pragma once

#include <cstddef>
#include <vector>

namespace vox {

inline constexpr double kMaxLevel = 2.0;

// Scales `bytes` of samples of `sample_width` bytes (1: unsigned 8-bit; 2, 3: signed,
// little-endian) in place by `level` (0 to kMaxLevel). At 1 the samples stay exactly
// as they are. Above 1 the loudest samples bend smoothly towards full scale.
void apply_level(char* samples, size_t bytes, int sample_width, double level);

// The level at a position of a playback's device list; 1 where the list holds none.
inline double level_at(const std::vector<double>& levels, size_t i) { return i < levels.size() ? levels[i] : 1.0; }

}  // namespace vox
