// Sample-rate conversion with libsoxr, beside the device layer: audio held in memory
// converted whole, audio converted piece by piece as it arrives, and the converted
// copies that playback keeps beside their source.
#pragma once

#include <string>

#include "audio/wav.h"

namespace vox {

// Converts audio held in memory to another rate; channel count and sample width stay
// (1, 2 or 3 bytes; AudioError for others, and for rates more than 64 times apart).
// Single-threaded.
WavData resample(const WavData& source, int target_sample_rate);

// Writes "resampled_" + the source's file name beside the source, converted to the
// target rate, replacing any file of that name, and returns the copy's path.
// Failures (unreadable source, unsupported format, write failure) are thrown.
std::string resample_audio(const std::string& file_path, int target_sample_rate);

// Converts audio to another rate piece by piece as it arrives (libsoxr's streams);
// channel count and sample width stay, with the same limits as resample(). Single-threaded.
class StreamResampler {
public:
    StreamResampler(int channels, int sample_width, int from_rate, int to_rate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;
    // Takes whole frames and returns the converted frames ready so far.
    std::string process(const std::string& frames);
    // The input has ended: returns the rest.
    std::string flush();

private:
    std::string run(const float* in, size_t frames);
    int channels_, sample_width_;
    double ratio_;
    void* soxr_;
};

// The converted copy of `source` for a rate: "resampled_" + its file name beside it
// for the first rate of a playback, "resampled_<rate>_" + its name for any other.
std::string resampled_copy_path(const std::string& source, int rate, bool first_rate);

}  // namespace vox
