// The speech engines of one API key, each under the name the model table's rows give it.
#pragma once

#include <string>

#include "openai/openai_client.h"
#include "speech/speech_engine.h"

namespace vox {

// Every engine the model table names: the speech endpoint's and the Realtime
// session's with `key` and `options` (whose stop ends their requests), the offline
// voice's. The Realtime connection opens at its first phrase and stays open between phrases.
SpeechEngines speech_engines_for_key(const std::string& key, const OpenAIOptions& options);

}  // namespace vox
