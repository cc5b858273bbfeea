// One speech from several answers: the pieces of a long text, each asked on its own,
// or an answer carried on by another voice, become the one streamed WAV that a
// StreamedPlayback plays and that is kept as the speech.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "audio/output_stream.h"
#include "audio/wav.h"

namespace vox {

class SpeechJoiner {
public:
    // `out` takes the joined stream. A speech of one answer (`pieces` 1) is handed on
    // exactly as it arrives; with more, the stream gets a streamed header of its own
    // and every answer gives only its samples, so that no answer's declared length
    // ends it early.
    SpeechJoiner(std::function<void(const std::string&)> out, std::size_t pieces);

    // The bytes that follow are a new WAV answer.
    void begin_wav();
    // The current WAV answer's next bytes. Throws WavFormatError when they cannot be a
    // WAV answer, or are in another format than the speech so far.
    void wav(const std::string& bytes);
    // Raw PCM in `format` (a streamed header leads the speech when it comes first).
    // Throws WavFormatError for another format than the speech so far.
    void pcm(const std::string& bytes, const StreamFormat& format);
    // Whether any audio has been handed on.
    bool started() const { return started_; }

private:
    void start(const StreamFormat& format);

    std::function<void(const std::string&)> out_;
    bool whole_;            // one answer: handed on as it arrives
    bool passing_ = false;  // the current answer is that one
    bool started_ = false;
    std::optional<StreamFormat> format_;
    WavStreamReader reader_;  // the current WAV answer
};

}  // namespace vox
