// Fuzz target: a WAV answer read as it arrives (WavStreamReader, split at points
// taken from the input) and converted on the stream (StreamResampler). The stream
// reader must take what the whole-file reader takes, hand out the same samples, and
// refuse what it refuses. The input's first byte picks the target rate, within the
// 64-fold range either way of the header's rate that conversion allows; split points
// come from the input's last bytes, and the document is what lies between.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "audio/wav.h"

namespace {

// A rate from 1/64 to 64 times `from` (by the byte, on a logarithmic scale).
int target_rate(int from, uint8_t pick) {
    const double wanted = from * std::exp2(pick / 255.0 * 12.0 - 6.0);
    const double lowest = std::max(1.0, std::ceil(from / 64.0));
    const double highest = std::min(64.0 * from, static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(std::clamp(std::round(wanted), lowest, highest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    FuzzedDataProvider input(data + 1, size - 1);
    std::vector<size_t> cuts(input.ConsumeIntegralInRange<size_t>(0, 8));
    for (size_t& cut : cuts) cut = input.ConsumeIntegral<uint16_t>();
    const std::string document = input.ConsumeRemainingBytesAsString();
    for (size_t& cut : cuts) cut %= document.size() + 1;
    cuts.push_back(document.size());
    std::sort(cuts.begin(), cuts.end());

    bool whole_taken = true;
    vox::WavData whole;
    try {
        whole = vox::parse_wav(document);
    } catch (const std::runtime_error&) {
        whole_taken = false;
    }

    vox::WavStreamReader reader;
    std::unique_ptr<vox::StreamResampler> resampler;
    std::string samples;
    size_t frames_in = 0, frames_out = 0, frame_size = 0;
    double ratio = 1.0;
    auto converted = [&](const std::string& out) {
        if (out.size() % frame_size != 0) std::abort();
        frames_out += out.size() / frame_size;
    };
    bool stream_refused = false;
    size_t at = 0;
    for (const size_t cut : cuts) {
        std::string frames;
        try {
            frames = reader.feed(document.substr(at, cut - at));
        } catch (const vox::WavFormatError&) {
            stream_refused = true;
            break;
        }
        at = cut;
        if (!reader.has_format()) continue;
        const vox::WavData& format = reader.format();
        frame_size = format.frame_size();
        if (frames.size() % frame_size != 0) std::abort();
        samples += frames;
        // Conversion, where the converter takes the format; many channels only make the run slow.
        if (!resampler && format.channels <= 8 && format.sample_width <= 3) {
            const int to = target_rate(format.sample_rate, pick);
            resampler =
                std::make_unique<vox::StreamResampler>(format.channels, format.sample_width, format.sample_rate, to);
            ratio = static_cast<double>(to) / format.sample_rate;
        }
        if (resampler) {
            frames_in += frames.size() / frame_size;
            converted(resampler->process(frames));
        }
    }
    // A stream that ends before its header is whole is refused (StreamedPlayback::complete).
    const bool stream_taken = !stream_refused && reader.has_format();

    if (whole_taken != stream_taken) std::abort();
    if (whole_taken) {
        const vox::WavData& format = reader.format();
        if (format.channels != whole.channels || format.sample_rate != whole.sample_rate ||
            format.sample_width != whole.sample_width || samples != whole.data)
            std::abort();
    }
    if (resampler) {
        converted(resampler->flush());
        // All of the input comes out, at the new rate.
        if (std::abs(static_cast<double>(frames_out) - static_cast<double>(frames_in) * ratio) > 1.0 + ratio)
            std::abort();
    }
    return 0;
}
