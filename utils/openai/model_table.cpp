// The model table's data: what each menu offers, how each model is asked, its voices,
// and the successors the service has named (re-read its deprecations page when one
// changes: the flow follows this table alone).
#include "openai/model_table.h"

#include <algorithm>
#include <map>

namespace vox {

const char* const kDefaultSpeechModel = "tts-1";
const char* const kOfflineSpeechModel = "offline-voice";
const char* const kDefaultTranscriptionModel = "whisper-1";

namespace {

const std::vector<std::string> kStandardVoices{"alloy", "echo", "fable", "onyx", "nova", "shimmer"};

// The Realtime models' voices: alloy, ash, ballad, coral, echo, sage, shimmer, verse, marin, cedar.
const std::vector<SpeechModelInfo> kSpeechModels{
    {"tts-1", "tts-1", kSpeechEndpointEngine, {}, {}, 4096, ""},
    {"tts-1-hd", "tts-1-hd", kSpeechEndpointEngine, {}, {}, 4096, ""},
    {"gpt-4o-mini-tts",
     "gpt-4o-mini-tts",
     kSpeechEndpointEngine,
     {"ash", "ballad", "coral", "sage", "verse"},
     {},
     4096,
     ""},
    // The schema also lists "minimal"; "low" is the effort the service documents for this model.
    {"gpt-realtime-2.1-mini",
     "gpt-realtime-2.1-mini",
     kRealtimeEngine,
     {"ash", "ballad", "coral", "sage", "verse", "marin", "cedar"},
     {{"fable", "ballad"}, {"onyx", "cedar"}, {"nova", "marin"}},
     4096,
     "low"},
    {kOfflineSpeechModel, "Offline Voice", kOfflineEngine, {}, {}, 100000, ""},
};

const std::vector<std::string> kTranscriptionModels{"whisper-1", "gpt-transcribe"};
// Models that refuse "verbose_json"; every other one is asked for it.
const std::map<std::string, std::string> kTranscriptionFormats{{"gpt-transcribe", "json"}};

const std::vector<std::string> kChatModels{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "gpt-6-luna", "gpt-6.1-sol"};
// Reasoning models: their limit as max_completion_tokens and the lowest effort each takes.
const std::map<std::string, ChatRequestShape> kChatShapes{
    {"gpt-6-luna", {true, "none"}},
    {"gpt-6.1-sol", {true, "low"}},
    {"gpt-5.6-sol", {true, "low"}},
};

const std::map<std::string, std::string> kSuccessors{
    {"tts-1", "gpt-realtime-2.1-mini"},
    {"tts-1-hd", "gpt-realtime-2.1-mini"},
    {"gpt-4o-mini-tts", "gpt-realtime-2.1-mini"},
    {"whisper-1", "gpt-transcribe"},
    {"gpt-4o-transcribe", "gpt-transcribe"},
    {"gpt-4o-mini-transcribe", "gpt-transcribe"},
    {"gpt-4o-mini", "gpt-6-luna"},
    {"gpt-4o", "gpt-6-luna"},
    {"gpt-4-turbo", "gpt-5.6-sol"},
};

}  // namespace

const std::vector<std::string>& standard_voices() { return kStandardVoices; }

const std::vector<SpeechModelInfo>& speech_models() { return kSpeechModels; }

SpeechModelInfo speech_model_info(const std::string& id) {
    for (const SpeechModelInfo& m : kSpeechModels)
        if (m.id == id) return m;
    SpeechModelInfo other{id, id, kSpeechEndpointEngine, {}, {}, 4096, ""};
    if (id.rfind("gpt-realtime", 0) == 0) {
        const SpeechModelInfo& listed = *std::find_if(kSpeechModels.begin(), kSpeechModels.end(),
                                                      [](const auto& m) { return m.engine == kRealtimeEngine; });
        other = listed;
        other.id = other.menu_text = id;
    }
    return other;
}

std::vector<std::string> voices_for(const std::string& speech_model) {
    const SpeechModelInfo info = speech_model_info(speech_model);
    std::vector<std::string> voices;
    for (const std::string& v : kStandardVoices)
        if (!info.stand_ins.contains(v)) voices.push_back(v);
    voices.insert(voices.end(), info.extra_voices.begin(), info.extra_voices.end());
    return voices;
}

std::string voice_for_model(const std::string& speech_model, const std::string& voice) {
    const SpeechModelInfo info = speech_model_info(speech_model);
    const auto it = info.stand_ins.find(voice);
    return it != info.stand_ins.end() ? it->second : voice;
}

const std::vector<std::string>& transcription_models() { return kTranscriptionModels; }

std::string transcription_format(const std::string& model) {
    const auto it = kTranscriptionFormats.find(model);
    return it != kTranscriptionFormats.end() ? it->second : "verbose_json";
}

const std::vector<std::string>& chat_models() { return kChatModels; }

ChatRequestShape chat_request_shape(const std::string& model) {
    const auto it = kChatShapes.find(model);
    return it != kChatShapes.end() ? it->second : ChatRequestShape{};
}

std::optional<std::string> successor_of(const std::string& model) {
    const auto it = kSuccessors.find(model);
    if (it == kSuccessors.end()) return std::nullopt;
    return it->second;
}

}  // namespace vox
