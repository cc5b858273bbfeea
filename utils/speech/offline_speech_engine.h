// Speech from the system's own voice, which needs neither a key nor a network: the
// engine of the offline model, and the one that speaks when the service fails.
#pragma once

#include "speech/speech_engine.h"

namespace vox {

class OfflineSpeechEngine : public SpeechEngine {
public:
    std::optional<std::string> speak(const SpeechModelInfo& model, const std::string& voice, const std::string& piece,
                                     SpeechJoiner& joiner, const StopSignal& stop) override;
};

}  // namespace vox
