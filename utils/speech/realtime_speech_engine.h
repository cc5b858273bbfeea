// Speech from OpenAI's Realtime API: one session, kept open between phrases, whose
// PCM pieces are handed on as they arrive, and the transcript of what the voice said.
#pragma once

#include <memory>

#include "openai/realtime_speech.h"
#include "speech/speech_engine.h"

namespace vox {

class RealtimeSpeechEngine : public SpeechEngine {
public:
    // The session's options carry the stop that ends a response under way.
    explicit RealtimeSpeechEngine(std::shared_ptr<RealtimeSpeech> session) : session_(std::move(session)) {}

    std::optional<std::string> speak(const SpeechModelInfo& model, const std::string& voice, const std::string& piece,
                                     SpeechJoiner& joiner, const StopSignal& stop) override;
    // The session's connection, opened on a thread of its own.
    void open_ahead(const SpeechModelInfo& model) override;

private:
    std::shared_ptr<RealtimeSpeech> session_;
};

}  // namespace vox
