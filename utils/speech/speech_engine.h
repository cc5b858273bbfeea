// One way of making speech: a provider's service or the system's own voice. The
// model table names the engine of each speech model; SpeechEngines holds the
// engines of one API key, each under the name the table gives it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "audio/speech_joiner.h"
#include "common/stop_signal.h"
#include "openai/model_table.h"

namespace vox {

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Speaks `piece` with `model` and `voice` (one the model has) into `joiner`, as an
    // answer of its own; returns the words the voice said when the engine hears them
    // back, for a check against the piece. A failure of the service is a ServiceError
    // of its kind; once `stop` is raised, Stopped.
    virtual std::optional<std::string> speak(const SpeechModelInfo& model, const std::string& voice,
                                             const std::string& piece, SpeechJoiner& joiner,
                                             const StopSignal& stop) = 0;
    // Gets ready to speak with `model` without waiting: opens what its first piece would
    // wait for (a connection), sending nothing the user has not asked to be spoken. Most
    // engines have nothing to open.
    virtual void open_ahead(const SpeechModelInfo& model) { (void)model; }
};

class SpeechEngines {
public:
    using Map = std::map<std::string, std::shared_ptr<SpeechEngine>>;
    explicit SpeechEngines(Map engines) : engines_(std::move(engines)) {}

    // The engine the model's row names; throws std::runtime_error for a name none has.
    SpeechEngine& engine_for(const SpeechModelInfo& model) const;

private:
    Map engines_;
};

}  // namespace vox
