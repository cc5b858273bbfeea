// Reading and writing WAV (RIFF PCM) files, whole or as their bytes arrive.
#include "audio/wav.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "common/platform.h"

namespace vox {

namespace {

// Shifts pick the bytes, low one first, so the output is little-endian on any machine: 0x1234 is
// written as 34 12.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

WavData read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved first, because building the message allocates strings and may change errno.
        const int err = errno;
        throw std::runtime_error("cannot open '" + path +
                                 "': " + std::error_code(err, std::generic_category()).message());
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
    return parse_wav(bytes);
}

std::string encode_wav(int channels, int sample_rate, int sample_width, const std::string& data) {
    if (channels <= 0 || channels > 0xFFFF)
        throw std::invalid_argument("invalid channel count " + std::to_string(channels));
    if (sample_rate <= 0) throw std::invalid_argument("invalid sample rate " + std::to_string(sample_rate));
    if (sample_width < 1 || sample_width > 4)
        throw std::invalid_argument("invalid sample width " + std::to_string(sample_width) + " bytes");
    // Bytes in one frame, such as 2 channels of 2 bytes = 4. The header keeps this in 16 bits, so
    // 40000 channels of 2 bytes pass the channel check but are refused below at 80000.
    const uint64_t block = static_cast<uint64_t>(channels) * static_cast<uint64_t>(sample_width);
    if (block > 0xFFFF) throw std::invalid_argument("frame too large for a WAV file");
    if (data.size() % block != 0) throw std::invalid_argument("sample data does not hold whole frames");
    // RIFF chunks take up an even number of bytes. The 36 added to this is what follows the RIFF
    // size field before the samples: "WAVE" (4), the fmt chunk (24) and the data chunk's header
    // (8). Three bytes of 8-bit mono give padded 4, a RIFF size of 40 and 48 bytes in all.
    const uint64_t padded = data.size() + (data.size() & 1);
    if (36 + padded > 0xFFFFFFFFull) throw std::invalid_argument("sample data too large for a WAV file");

    std::string out;
    out.reserve(44 + padded);
    out += "RIFF";
    put32(out, static_cast<uint32_t>(36 + padded));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, kWavFormatPcm);
    put16(out, static_cast<uint16_t>(channels));
    put32(out, static_cast<uint32_t>(sample_rate));
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(sample_rate) * block));
    put16(out, static_cast<uint16_t>(block));
    put16(out, static_cast<uint16_t>(sample_width * 8));
    out += "data";
    // The data size leaves out the padding byte, which the RIFF size above counts; a reader adds
    // it from the odd size.
    put32(out, static_cast<uint32_t>(data.size()));
    out += data;
    if (data.size() & 1) out.push_back('\0');
    return out;
}

std::string streamed_wav_header(int channels, int sample_rate, int sample_width) {
    std::string header = encode_wav(channels, sample_rate, sample_width, {});
    // Offsets 4 and 40 are the RIFF and data sizes in the fixed layout encode_wav() writes, so a
    // chunk added there before "data" would move the second one.
    for (const size_t at : {size_t{4}, size_t{40}}) header.replace(at, 4, 4, '\xFF');
    return header;
}

void write_wav(const std::string& path, int channels, int sample_rate, int sample_width, const std::string& data) {
    // The bytes are built before the call, so a format that encode_wav() refuses throws while the
    // old file is still untouched.
    write_file_atomically(path, encode_wav(channels, sample_rate, sample_width, data));
}

std::string WavStreamReader::feed(const std::string& bytes) {
    pending_ += bytes;
    if (!has_format_) {
        // Refuse what is not a WAV file at once, before the whole header is in.
        const std::string riff = "RIFF????WAVE";
        // Compares only as many bytes as have arrived, so a first piece of "RI" passes and the
        // check runs again with the next one. The '?' places are the RIFF size, which may hold
        // anything.
        for (size_t i = 0; i < std::min(pending_.size(), riff.size()); ++i)
            if (riff[i] != '?' && pending_[i] != riff[i])
                throw WavFormatError(i < 4 ? "not a WAV file: it does not start with a RIFF header"
                                           : "not a WAV file: the RIFF form is not WAVE");
        // Walk the chunks up to the data chunk's header.
        size_t pos = 12;
        // Each step skips a chunk's 8-byte header, its body and the padding of an odd size: a
        // 16-byte fmt chunk at 12 leads to 36. A chunk that has not fully arrived puts pos past
        // the end, which stops the loop; the bytes stay in pending_ and the next call walks again
        // from 12.
        while (pending_.size() >= pos + 8 && pending_.compare(pos, 4, "data") != 0)
            pos += 8 + static_cast<size_t>(le32(pending_, pos + 4)) + (le32(pending_, pos + 4) & 1);
        if (pending_.size() < pos + 8) return {};
        format_ = parse_wav(pending_.substr(0, pos + 8));
        data_left_ = le32(pending_, pos + 4);
        // The largest 64-bit count stands for "no end", so the subtraction below does not end the
        // stream after 4 GiB.
        if (data_left_ == 0xFFFFFFFF) data_left_ = std::numeric_limits<uint64_t>::max();
        pending_.erase(0, pos + 8);
        has_format_ = true;
    }
    const size_t usable = static_cast<size_t>(std::min<uint64_t>(pending_.size(), data_left_));
    // With 4-byte frames, 10 usable bytes give 8 now, and the other 2 wait in pending_ for the
    // next call.
    const size_t whole = usable - usable % format_.frame_size();
    std::string out = pending_.substr(0, whole);
    pending_.erase(0, whole);
    data_left_ -= whole;
    // Later calls come here too: once less than a frame is left, whole is 0 and whatever arrives
    // is dropped, so a trailing chunk is not handed on as sound.
    if (data_left_ < format_.frame_size()) pending_.clear();  // past the data: other chunks, or padding
    return out;
}

}  // namespace vox
