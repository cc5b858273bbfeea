// Fuzz target: the WAV reader (streamed sizes, odd chunks, truncation) and the
// sample-rate conversion it feeds. The input's first byte picks the target rate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "audio/devices.h"
#include "audio/resample.h"
#include "audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int kRates[] = {8000, 11025, 16000, 22050, 24000, 44100, 48000, 96000};
    const int target = kRates[data[0] % 8];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    vox::WavData w;
    try {
        w = vox::parse_wav(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (w.channels <= 0 || w.sample_rate <= 0 || w.sample_width <= 0) std::abort();
    if (w.data.size() % w.frame_size() != 0 || w.data.size() > bytes.size()) std::abort();

    // What was read is written and read back unchanged.
    if (w.sample_width <= 4 && w.frame_size() <= 0xFFFF) {
        const vox::WavData back = vox::parse_wav(vox::encode_wav(w.channels, w.sample_rate, w.sample_width, w.data));
        if (back.data != w.data || back.channels != w.channels || back.sample_rate != w.sample_rate) std::abort();
    }

    // Conversion: large ratios on long inputs only make the run slow, not more thorough.
    if (w.channels > 8 || static_cast<double>(w.frames()) * target / w.sample_rate > 1 << 20) return 0;
    try {
        const vox::WavData out = vox::resample(w, target);
        if (out.sample_rate != target || out.channels != w.channels || out.sample_width != w.sample_width) std::abort();
        if (out.data.size() % out.frame_size() != 0) std::abort();
    } catch (const vox::AudioError&) {
        // A sample width the converter does not take.
    }
    return 0;
}
