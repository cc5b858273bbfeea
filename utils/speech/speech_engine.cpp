// Finding the engine a speech model's row names.
#include "speech/speech_engine.h"

#include <stdexcept>

namespace vox {

SpeechEngine& SpeechEngines::engine_for(const SpeechModelInfo& model) const {
    const auto it = engines_.find(model.engine);
    if (it == engines_.end() || !it->second)
        throw std::runtime_error("No speech engine \"" + model.engine + "\" speaks " + model.id + ".");
    return *it->second;
}

}  // namespace vox
