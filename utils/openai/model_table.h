// The models and voices the program speaks, transcribes and rewrites with, as data:
// which models each menu offers, how each is asked (the speech engine of a speech
// model, whichever its provider, the answer format of a transcription model, the
// token and reasoning members of a chat model), the voices each speech model has,
// the stand-ins for the voices a model lacks, and the successor the service names
// for a model it retires. The flow asks this table and names no model itself;
// model_table.cpp holds the data.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vox {

// The speech engines a row names (each is one file under speech/).
inline constexpr const char* kSpeechEndpointEngine = "openai-speech";  // POST {base}/audio/speech, a WAV answer
inline constexpr const char* kRealtimeEngine = "openai-realtime";      // the Realtime API over a WebSocket, PCM pieces
inline constexpr const char* kOfflineEngine = "offline";               // the local synthesiser: no key, no network

struct SpeechModelInfo {
    std::string id;  // as sent to the service, and as stored under `speech_model`
    std::string menu_text;
    std::string engine = kSpeechEndpointEngine;  // the engine that speaks with it
    // The voices the model has beyond the six the voice menu always offers, in menu order.
    std::vector<std::string> extra_voices;
    // The six voices it lacks, each with the voice of its own played instead.
    std::map<std::string, std::string> stand_ins;
    // The most characters one request may carry.
    std::size_t max_input_chars = 4096;
    // For the Realtime engine: the lowest reasoning effort the model takes.
    std::string reasoning_effort;
};

// The model used while `speech_model` is not stored.
extern const char* const kDefaultSpeechModel;         // "tts-1"
extern const char* const kOfflineSpeechModel;         // the local voice's id in `speech_model`
extern const char* const kDefaultTranscriptionModel;  // "whisper-1"

// The six voices of the voice menu, in their order.
const std::vector<std::string>& standard_voices();

// The entries of Settings → Speech Model, in order (before "Other…").
const std::vector<SpeechModelInfo>& speech_models();
// The model's entry; an id not in the table (one typed under "Other…") is asked on the
// speech endpoint with the six voices and the endpoint's limit; an id starting
// "gpt-realtime" takes the Realtime engine as the listed one does.
SpeechModelInfo speech_model_info(const std::string& id);
// The voice menu's entries for the model: those of the six it has, then its extra voices.
std::vector<std::string> voices_for(const std::string& speech_model);
// The voice the model plays for `voice`: the voice itself when the model has it,
// else the row's stand-in (the Realtime model: "fable" → "ballad", "onyx" → "cedar",
// "nova" → "marin").
std::string voice_for_model(const std::string& speech_model, const std::string& voice);

// The entries of Settings → Transcription Model, in order.
const std::vector<std::string>& transcription_models();
// The `response_format` the model takes: "verbose_json" for whisper-1, "json" for the
// models that refuse it.
std::string transcription_format(const std::string& model);

// The model menu of the rewriting window, in order.
const std::vector<std::string>& chat_models();
// How a chat completion is asked of the model.
struct ChatRequestShape {
    bool max_completion_tokens = false;  // the token limit as max_completion_tokens, not max_tokens
    std::string reasoning_effort;        // sent as reasoning_effort when not empty
};
ChatRequestShape chat_request_shape(const std::string& model);

// The successor the service names for a retired model, or nothing.
std::optional<std::string> successor_of(const std::string& model);

}  // namespace vox
