// WAV (RIFF PCM) files read whole into memory and written whole.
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

// Reads a PCM WAV file (format tag 1, or WAVE_FORMAT_EXTENSIBLE carrying PCM).
// The sample data's length is taken from the bytes actually present: a data chunk
// that claims more than the file holds (streamed answers carry 0xFFFFFFFF there) is
// cut to what is there, rounded down to whole frames, and nothing past the end is read.
// Throws WavFormatError when the content is not such a file, and std::runtime_error
// when the file cannot be read or is too short to hold even one chunk header (8 bytes).
WavData read_wav(const std::string& path);

// The same, from a file's bytes already in memory.
WavData parse_wav(const std::string& bytes);

// Writes a canonical 44-byte-header PCM WAV file, replacing any file of that name
// (the new file takes the old one's place at once, so a reader never sees half of it).
// `data` must hold whole frames. Throws std::invalid_argument for a format it cannot
// describe and std::runtime_error when the file cannot be written.
void write_wav(const std::string& path, int channels, int sample_rate, int sample_width, const std::string& data);

// The bytes of such a file.
std::string encode_wav(int channels, int sample_rate, int sample_width, const std::string& data);

// The 44-byte header of a WAV file sent while its length is still unknown, as the
// speech service streams its answers: both sizes read 0xFFFFFFFF.
std::string streamed_wav_header(int channels, int sample_rate, int sample_width);

// Reads a WAV file as its bytes arrive (a streamed answer whose sizes read
// 0xFFFFFFFF, say): once the header up to the data chunk is in, the format is known,
// and the sample data is handed on in whole frames as it comes. A declared data size
// is honoured; 0xFFFFFFFF means "to the end".
class WavStreamReader {
public:
    // Takes the next bytes and returns the sample bytes (whole frames) they complete.
    // Throws WavFormatError as soon as the bytes cannot start a playable WAV file.
    std::string feed(const std::string& bytes);
    // True once the header has been read; format() then holds channels, rate and width.
    bool has_format() const { return has_format_; }
    const WavData& format() const { return format_; }

private:
    std::string pending_;  // header bytes, or the start of an incomplete frame
    bool has_format_ = false;
    WavData format_;
    uint64_t data_left_ = 0;
};

}  // namespace vox
