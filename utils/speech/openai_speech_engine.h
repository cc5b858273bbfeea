// Speech from OpenAI's speech endpoint: each piece one POST {base}/audio/speech,
// whose WAV answer is handed on as it arrives.
#pragma once

#include <memory>

#include "openai/openai_client.h"
#include "speech/speech_engine.h"

namespace vox {

class OpenAISpeechEngine : public SpeechEngine {
public:
    // The client's options carry the stop that ends a request under way.
    explicit OpenAISpeechEngine(std::shared_ptr<const OpenAIClient> client) : client_(std::move(client)) {}

    std::optional<std::string> speak(const SpeechModelInfo& model, const std::string& voice, const std::string& piece,
                                     SpeechJoiner& joiner, const StopSignal& stop) override;

private:
    std::shared_ptr<const OpenAIClient> client_;
};

}  // namespace vox
