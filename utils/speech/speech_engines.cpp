// The engines a key speaks with: one line an engine.
#include "speech/speech_engines.h"

#include "speech/offline_speech_engine.h"
#include "speech/openai_speech_engine.h"
#include "speech/realtime_speech_engine.h"

namespace vox {

SpeechEngines speech_engines_for_key(const std::string& key, const OpenAIOptions& options) {
    // The two online engines each get a client of their own built from the same key and options;
    // the offline one takes neither. The map shares ownership, so an engine lives at least as long
    // as the returned object.
    return SpeechEngines({
        {kSpeechEndpointEngine,
         std::make_shared<OpenAISpeechEngine>(std::make_shared<const OpenAIClient>(key, options))},
        {kRealtimeEngine, std::make_shared<RealtimeSpeechEngine>(std::make_shared<RealtimeSpeech>(key, options))},
        {kOfflineEngine, std::make_shared<OfflineSpeechEngine>()},
    });
}

}  // namespace vox
