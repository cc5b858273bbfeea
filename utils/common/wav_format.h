// What the bytes of a WAV (RIFF PCM) file mean: its format and its sample data. Audio
// plays and writes such files (audio/wav.h); the kept phrases check that an answer is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vox {

// The file is not a PCM WAV file that can be played. The text says why, in words a user can follow.
class WavFormatError : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct WavData {
    int channels = 0;
    int sample_rate = 0;
    int sample_width = 0;  // bytes per sample: 1 (unsigned 8-bit), 2, 3 or 4 (signed, little-endian)
    std::string data;      // raw interleaved sample bytes, always a whole number of frames

    size_t frame_size() const { return static_cast<size_t>(channels) * static_cast<size_t>(sample_width); }
    size_t frames() const { return frame_size() == 0 ? 0 : data.size() / frame_size(); }
};

// The file's format and sample data, from its bytes in memory (format tag 1, or
// WAVE_FORMAT_EXTENSIBLE carrying PCM). The sample data's length is taken from the bytes
// present: a data chunk that claims more (streamed answers carry 0xFFFFFFFF there) is cut
// to what is there, rounded down to whole frames. Throws WavFormatError when the bytes are
// not such a file, and std::runtime_error when they are too short to hold even one chunk
// header (8 bytes).
WavData parse_wav(const std::string& bytes);

// The format tag of PCM audio.
inline constexpr std::uint16_t kWavFormatPcm = 0x0001;

// The little-endian numbers at `at`, as RIFF stores them.
std::uint16_t le16(const std::string& bytes, size_t at);
std::uint32_t le32(const std::string& bytes, size_t at);

}  // namespace vox
