// Joins the answers of one speech into one streamed WAV.
#include "audio/speech_joiner.h"

namespace vox {

namespace {

bool same_format(const StreamFormat& a, const StreamFormat& b) {
    return a.channels == b.channels && a.sample_width == b.sample_width && a.rate == b.rate;
}

}  // namespace

SpeechJoiner::SpeechJoiner(std::function<void(const std::string&)> out, std::size_t pieces)
    : out_(std::move(out)), whole_(pieces <= 1) {}

void SpeechJoiner::begin_wav() {
    reader_ = WavStreamReader();
    passing_ = whole_ && !started_;
}

void SpeechJoiner::start(const StreamFormat& format) {
    if (format_) {
        if (!same_format(*format_, format)) throw WavFormatError("the parts of the speech came in different formats");
        return;
    }
    format_ = format;
    started_ = true;
    if (!whole_) out_(streamed_wav_header(format.channels, format.rate, format.sample_width));
}

void SpeechJoiner::wav(const std::string& bytes) {
    const bool had_format = reader_.has_format();
    const std::string samples = reader_.feed(bytes);
    if (passing_) {
        // The only answer goes on exactly as it came, header and all.
        started_ = started_ || !bytes.empty();
        out_(bytes);
        if (!had_format && reader_.has_format())
            format_ =
                StreamFormat{reader_.format().channels, reader_.format().sample_width, reader_.format().sample_rate};
        return;
    }
    if (!had_format && reader_.has_format())
        start({reader_.format().channels, reader_.format().sample_width, reader_.format().sample_rate});
    if (!samples.empty()) out_(samples);
}

void SpeechJoiner::pcm(const std::string& bytes, const StreamFormat& format) {
    passing_ = false;
    whole_ = false;  // raw audio: the stream gets a header of its own
    start(format);
    if (!bytes.empty()) out_(bytes);
}

}  // namespace vox
