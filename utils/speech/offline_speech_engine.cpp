// The offline engine: the local synthesiser's streamed WAV.
#include "speech/offline_speech_engine.h"

#include "audio/offline_voice.h"

namespace vox {

// Hands the synthesiser's bytes to the joiner as they come, after begin_wav(); the model is
// ignored, and the result is nullopt on every normal return.
std::optional<std::string> OfflineSpeechEngine::speak(const SpeechModelInfo&, const std::string& voice,
                                                      const std::string& piece, SpeechJoiner& joiner,
                                                      const StopSignal& stop) {
    joiner.begin_wav();
    // The callback holds `joiner` by reference and `stop` goes by address, so both must outlive
    // the synthesis.
    speak_offline(
        piece, voice, [&](const std::string& bytes) { joiner.wav(bytes); }, &stop);
    return std::nullopt;
}

}  // namespace vox
