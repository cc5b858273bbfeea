// The Realtime engine: a piece spoken over the kept session, as raw PCM.
#include "speech/realtime_speech_engine.h"

#include "audio/playback.h"

namespace vox {

std::optional<std::string> RealtimeSpeechEngine::speak(const SpeechModelInfo& model, const std::string& voice,
                                                       const std::string& piece, SpeechJoiner& joiner,
                                                       const StopSignal&) {
    return session_->speak(model.id, voice, piece,
                           [&](const std::string& pcm) { joiner.pcm(pcm, kServiceSpeechFormat); });
}

void RealtimeSpeechEngine::open_ahead(const SpeechModelInfo& model) { session_->open_ahead(model.id); }

}  // namespace vox
