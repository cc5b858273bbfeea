// The offline voice: the system's own speech synthesiser (espeak-ng on Linux, SAPI on
// Windows, AVSpeechSynthesizer on macOS), which needs neither a key nor a network.
// Its speech comes as a streamed WAV answer, as the service's does, so that it plays
// through the same streamed playback.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "common/stop_signal.h"

namespace vox {

class OfflineVoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Speaks `text` with a local voice close to `voice` (one of the service's names) and
// hands a WAV to `on_wav` piece by piece as it is made: a 44-byte header whose sizes
// read 0xFFFFFFFF, then 16-bit mono PCM at 24 kHz. Returns once the whole text is
// spoken. Throws OfflineVoiceError when no local voice can speak, Stopped once `stop`
// (if given) is raised.
void speak_offline(const std::string& text, const std::string& voice,
                   const std::function<void(const std::string&)>& on_wav, const StopSignal* stop = nullptr);

}  // namespace vox
