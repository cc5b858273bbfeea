// WAV (RIFF PCM) files read whole into memory and written whole, and WAV streams read as they arrive.
// What the bytes of one mean is common/wav_format.h.
#pragma once

#include <cstdint>
#include <string>

#include "common/wav_format.h"

namespace vox {

// Reads a PCM WAV file as parse_wav() reads its bytes, nothing past the end. Throws
// WavFormatError when the content is not such a file, and std::runtime_error when the
// file cannot be read or is too short to hold even one chunk header (8 bytes).
WavData read_wav(const std::string& path);

// Writes a canonical 44-byte-header PCM WAV file, replacing any file of that name
// (the new file takes the old one's place at once, so a reader never sees half of it).
// `data` must hold whole frames. Throws std::invalid_argument for a format it cannot
// describe and std::runtime_error when the file cannot be written.
void write_wav(const std::string& path, int channels, int sample_rate, int sample_width, const std::string& data);

// The bytes of such a file.
std::string encode_wav(int channels, int sample_rate, int sample_width, const std::string& data);

// The 44-byte header of a WAV stream whose length is not known when it starts, as the
// speech service sends it: the RIFF size and the data size both read 0xFFFFFFFF.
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
