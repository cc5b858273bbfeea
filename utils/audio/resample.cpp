// Sample-rate conversion with libsoxr, whole or piece by piece.
#include "audio/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/devices.h"

namespace fs = std::filesystem;

namespace vox {

// ---------------------------------------------------------------- conversion

namespace {

// Sample bytes -> floats in [-1, 1), and back with rounding and clipping.
std::vector<float> to_float(const WavData& wav) {
    // Counts the samples of all channels together: 100 stereo frames give 200 floats, still
    // interleaved.
    const size_t count = wav.frames() * static_cast<size_t>(wav.channels);
    std::vector<float> out(count);
    const auto* p = reinterpret_cast<const unsigned char*>(wav.data.data());
    switch (wav.sample_width) {
        case 1:
            // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -1, 128 becomes 0
            // and 255 becomes about 0.992.
            for (size_t i = 0; i < count; ++i) out[i] = (static_cast<int>(p[i]) - 128) * (1.0f / 128);
            break;
        case 2:
            // The cast to int16_t restores the sign: the bytes 00 80 join to 0x8000, which becomes
            // -32768 and then -1.0.
            for (size_t i = 0; i < count; ++i, p += 2) out[i] = static_cast<int16_t>(p[0] | p[1] << 8) * (1.0f / 32768);
            break;
        case 3:
            for (size_t i = 0; i < count; ++i, p += 3) {
                int32_t v = p[0] | p[1] << 8 | p[2] << 16;
                // Bit 23 is the sign of a 24-bit sample, which the wider integer does not know:
                // 0xFFFFFF reads as 16777215, and less 16777216 it is -1.
                if (v & 0x800000) v -= 0x1000000;
                out[i] = static_cast<float>(v) * (1.0f / 8388608);
            }
            break;
    }
    return out;
}

std::string from_float(const float* samples, size_t count, int sample_width) {
    std::string out(count * static_cast<size_t>(sample_width), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    // Half the integer range of the width, which undoes the factor in to_float(): 128, 32768 or
    // 8388608 for 1, 2 or 3 bytes.
    const float scale = static_cast<float>(1 << (8 * sample_width - 1));
    const float lo = -scale, hi = scale - 1;
    for (size_t i = 0; i < count; ++i) {
        // Clamped before the cast, since filtering can overshoot full scale. At 16 bits a sample
        // of 1.0 scales to 32768 and is held at 32767 instead of wrapping round to -32768.
        const int32_t v = static_cast<int32_t>(std::lrint(std::clamp(samples[i] * scale, lo, hi)));
        switch (sample_width) {
            case 1: *p++ = static_cast<unsigned char>(v + 128); break;
            case 2:
                *p++ = static_cast<unsigned char>(v);
                *p++ = static_cast<unsigned char>(v >> 8);
                break;
            case 3:
                *p++ = static_cast<unsigned char>(v);
                *p++ = static_cast<unsigned char>(v >> 8);
                *p++ = static_cast<unsigned char>(v >> 16);
                break;
        }
    }
    return out;
}

// The limit holds in both directions: 8000 to 384000 Hz is a ratio of 48 and passes, while 1 to
// 44100 Hz is refused.
constexpr double kMaxConversionRatio = 64.0;

// Refuses what the converter cannot take: widths other than 1, 2 and 3 bytes, no
// format, and rates further apart than real audio ever is (real audio lies between
// 8 and 384 kHz; a file that claims 1 Hz would take the converter minutes to stretch
// and is no sound anyone can hear).
void check_conversion(int channels, int sample_width, int from_rate, int to_rate) {
    if (to_rate <= 0) throw AudioError("invalid target sample rate " + std::to_string(to_rate));
    if (sample_width < 1 || sample_width > 3)
        throw AudioError("cannot convert " + std::to_string(sample_width * 8) +
                         "-bit audio (only 8, 16 and 24-bit audio can be converted)");
    // Must precede the division below, which needs a source rate above zero.
    if (channels <= 0 || from_rate <= 0) throw AudioError("cannot convert audio without a format");
    const double ratio = static_cast<double>(to_rate) / from_rate;
    if (ratio > kMaxConversionRatio || ratio < 1.0 / kMaxConversionRatio)
        throw AudioError("cannot convert audio from " + std::to_string(from_rate) + " Hz to " +
                         std::to_string(to_rate) + " Hz");
}

// How every conversion runs: interleaved floats, high quality, on the calling thread.
struct SoxrSpecs {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
};

// Puts the prefix before the file name and keeps the directory: "a/b.wav" with "resampled_" gives
// "a/resampled_b.wav".
fs::path copy_path(const std::string& source, const std::string& prefix) {
    const fs::path src(source);
    return src.parent_path() / (prefix + src.filename().string());
}

}  // namespace

WavData resample(const WavData& source, int target_sample_rate) {
    check_conversion(source.channels, source.sample_width, source.sample_rate, target_sample_rate);
    const double ratio = static_cast<double>(target_sample_rate) / source.sample_rate;
    WavData out;
    out.channels = source.channels;
    out.sample_rate = target_sample_rate;
    out.sample_width = source.sample_width;
    const size_t frames = source.frames();
    // Equal rates copy the bytes as they are, without a trip through floats, and cut off whatever
    // follows the last whole frame.
    if (target_sample_rate == source.sample_rate) {
        out.data = source.data.substr(0, frames * source.frame_size());
        return out;
    }
    if (frames == 0) return out;

    const std::vector<float> in = to_float(source);
    // Rounded up with 16 frames to spare, so the single call has room for its whole output: 1000
    // frames from 44100 to 48000 Hz come to 1088.4, hence 1089 + 16 = 1105.
    const size_t capacity = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 16;
    std::vector<float> converted(capacity * static_cast<size_t>(source.channels));
    const SoxrSpecs specs;
    size_t used = 0, produced = 0;
    soxr_error_t err =
        soxr_oneshot(source.sample_rate, target_sample_rate, static_cast<unsigned>(source.channels), in.data(), frames,
                     &used, converted.data(), capacity, &produced, &specs.io, &specs.quality, &specs.runtime);
    if (err) throw AudioError(std::string("sample-rate conversion failed: ") + err);
    // Takes only the frames that were produced; the rest of the buffer is unused room.
    out.data = from_float(converted.data(), produced * static_cast<size_t>(source.channels), source.sample_width);
    return out;
}

std::string resampled_copy_path(const std::string& source, int rate, bool first_rate) {
    return copy_path(source, first_rate ? "resampled_" : "resampled_" + std::to_string(rate) + "_").string();
}

StreamResampler::StreamResampler(int channels, int sample_width, int from_rate, int to_rate)
    : channels_(channels), sample_width_(sample_width), ratio_(static_cast<double>(to_rate) / from_rate) {
    // The initialiser has already computed ratio_, but as a floating-point division, so a zero
    // source rate does not trap there and is refused here before ratio_ is used.
    check_conversion(channels, sample_width, from_rate, to_rate);
    const SoxrSpecs specs;
    soxr_error_t err = nullptr;
    soxr_ = soxr_create(from_rate, to_rate, static_cast<unsigned>(channels), &err, &specs.io, &specs.quality,
                        &specs.runtime);
    if (err) throw AudioError(std::string("sample-rate conversion failed: ") + err);
}

StreamResampler::~StreamResampler() { soxr_delete(static_cast<soxr_t>(soxr_)); }

std::string StreamResampler::run(const float* in, size_t frames) {
    std::string out;
    // The extra 1024 frames keep the buffer from being empty when flush() passes no input, where
    // the ratio alone would give a size of zero.
    std::vector<float> buffer((static_cast<size_t>(static_cast<double>(frames) * ratio_) + 1024) *
                              static_cast<size_t>(channels_));
    const size_t capacity = buffer.size() / static_cast<size_t>(channels_);
    size_t used = 0;
    for (;;) {
        size_t done = 0, produced = 0;
        soxr_error_t err =
            soxr_process(static_cast<soxr_t>(soxr_), in ? in + used * static_cast<size_t>(channels_) : nullptr,
                         frames - used, &done, buffer.data(), capacity, &produced);
        if (err) throw AudioError(std::string("sample-rate conversion failed: ") + err);
        used += done;
        out += from_float(buffer.data(), produced * static_cast<size_t>(channels_), sample_width_);
        // A full buffer may mean that more output is waiting, so the loop goes round again. With
        // input it ends once all of it is taken and the buffer was not filled; when flushing, only
        // once a call yields nothing.
        if (produced < capacity && (in == nullptr ? produced == 0 : used == frames)) return out;
    }
}

std::string StreamResampler::process(const std::string& frames) {
    WavData piece;
    piece.channels = channels_;
    piece.sample_width = sample_width_;
    // A placeholder: to_float() works from the channels, the width and the data, not from the
    // rate.
    piece.sample_rate = 1;
    piece.data = frames;
    const std::vector<float> in = to_float(piece);
    // An empty piece must not reach run(): the data pointer of an empty vector may be null, which
    // run() passes on as the end of the input.
    if (in.empty()) return {};
    return run(in.data(), piece.frames());
}

// The null input tells libsoxr that no more will come, so process() must not be called afterwards.
std::string StreamResampler::flush() { return run(nullptr, 0); }

std::string resample_audio(const std::string& file_path, int target_sample_rate) {
    const WavData converted = resample(read_wav(file_path), target_sample_rate);
    // Passing true gives the name without a rate, so a later call with another rate replaces this
    // copy.
    const std::string target = resampled_copy_path(file_path, target_sample_rate, true);
    write_wav(target, converted.channels, converted.sample_rate, converted.sample_width, converted.data);
    return target;
}

}  // namespace vox
