// Reading the bytes of a WAV (RIFF PCM) file: its format chunk and its sample data.
#include "common/wav_format.h"

#include <algorithm>
#include <limits>

namespace vox {

namespace {

// Walks the chunks of a WAV file held in memory and returns at the first data chunk, with the
// format from the last fmt chunk seen before it. Chunks with other ids are stepped over by their
// declared size, and le16() and le32() read the numbers in the headers. The format has to come
// first because the sample data is cut to whole frames, whose size follows from it.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

// The caller makes sure that at + 1 lies inside the bytes. The casts keep bytes from 0x80 up from
// turning negative: 0x44 0xAC gives 0xAC44, which is 44100.
std::uint16_t le16(const std::string& b, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t le32(const std::string& b, size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

WavData parse_wav(const std::string& b) {
    if (b.size() < 8)
        throw std::runtime_error("the file is too short to hold a chunk header (" + std::to_string(b.size()) +
                                 " bytes)");
    if (b.compare(0, 4, "RIFF") != 0) throw WavFormatError("not a WAV file: it does not start with a RIFF header");
    if (b.size() < 12 || b.compare(8, 4, "WAVE") != 0)
        throw WavFormatError("not a WAV file: the RIFF form is not WAVE");

    WavData w;
    bool have_fmt = false;
    size_t pos = 12;
    // The RIFF size is not trusted: streamed files carry 0xFFFFFFFF there. Chunks are
    // walked up to the real end of the file instead.
    while (b.size() - pos >= 8) {
        const std::string id = b.substr(pos, 4);
        // Held in 64 bits so that adding a size of 0xFFFFFFFF to the position below cannot wrap
        // round.
        const uint64_t size = le32(b, pos + 4);
        const size_t body = pos + 8;
        const size_t present = b.size() - body;
        if (id == "fmt ") {
            if (size < 16 || present < 16) throw WavFormatError("the WAV file's format chunk is too short");
            uint16_t tag = le16(b, body);
            const int channels = le16(b, body + 2);
            const uint32_t rate = le32(b, body + 4);
            const int bits = le16(b, body + 14);
            if (tag == kFormatExtensible && size >= 40 && present >= 40) tag = le16(b, body + 24);  // sub-format GUID
            if (tag != kWavFormatPcm)
                throw WavFormatError("unsupported WAV encoding (format " + std::to_string(tag) +
                                     "); only PCM audio can be played");
            if (channels == 0) throw WavFormatError("the WAV file declares no channels");
            if (bits == 0) throw WavFormatError("the WAV file declares a sample size of 0 bits");
            if (rate == 0 || rate > static_cast<uint32_t>(std::numeric_limits<int>::max()))
                throw WavFormatError("the WAV file declares an invalid sample rate (" + std::to_string(rate) + ")");
            w.channels = channels;
            w.sample_rate = static_cast<int>(rate);
            // Rounds up to whole bytes: 12 bits take (12 + 7) / 8 = 2.
            w.sample_width = (bits + 7) / 8;
            have_fmt = true;
        } else if (id == "data") {
            if (!have_fmt) throw WavFormatError("the WAV file's sample data comes before its format chunk");
            size_t length = static_cast<size_t>(std::min<uint64_t>(size, present));
            // The checks on channels and bits keep this divisor above 0. With 4-byte frames, 10
            // bytes become 8.
            length -= length % w.frame_size();
            w.data.assign(b, body, length);
            return w;
        }
        const uint64_t next = body + size + (size & 1);  // chunks are padded to even sizes
        // Keeps pos within the file; past its end, the unsigned b.size() - pos of the loop
        // condition would wrap.
        if (next > b.size()) break;
        pos = static_cast<size_t>(next);
    }
    throw WavFormatError(have_fmt ? "the WAV file has no sample data (data chunk missing)"
                                  : "the WAV file has no format chunk");
}

}  // namespace vox
