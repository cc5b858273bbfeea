// The speech endpoint's engine: one streamed WAV answer a piece.
#include "speech/openai_speech_engine.h"

namespace vox {

std::optional<std::string> OpenAISpeechEngine::speak(const SpeechModelInfo& model, const std::string& voice,
                                                     const std::string& piece, SpeechJoiner& joiner,
                                                     const StopSignal&) {
    joiner.begin_wav();
    client_->stream_speech(model.id, voice, piece, "wav", [&](const std::string& bytes) { joiner.wav(bytes); });
    return std::nullopt;
}

}  // namespace vox
