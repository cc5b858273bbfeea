// Transcription and rewriting without the window: audio sent to the chosen
// transcription model, a text rewritten by a chat model following the user's
// prompt or into another language, each going on to a retired model's successor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "openai/openai_client.h"

namespace vox {

class Models;

// The languages Speak In offers, after kSpeakAsTyped, by their English names.
const std::vector<std::string>& speak_in_languages();

class Transcription {
public:
    // `client` gives the client of the key in use at each request.
    Transcription(Models& models, std::function<std::shared_ptr<const OpenAIClient>()> client);

    // The transcript of an audio file, sent under its own name.
    std::string transcribe_file(const std::string& path);
    // The transcript of audio in memory, sent under `file_name`, whose extension gives its type.
    std::string transcribe_audio(const std::string& audio, const std::string& file_name);
    // `text` rewritten by the chat `model` as `prompt` asks, in at most `max_tokens`;
    // a successor taken is stored under the chat settings' "model".
    std::string rewrite(const std::string& model, const std::string& prompt, const std::string& text,
                        long long max_tokens);
    // `text` translated into `language` (one of speak_in_languages()) by rewrite(); throws
    // when the model answers with no text.
    std::string translate(const std::string& model, const std::string& language, const std::string& text,
                          long long max_tokens);

private:
    std::string transcribe_with(const std::function<std::string(const std::string& model)>& ask);

    Models& models_;
    std::function<std::shared_ptr<const OpenAIClient>()> client_;
};

}  // namespace vox
