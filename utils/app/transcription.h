// Transcription and rewriting without the window: audio sent to the chosen
// transcription model, a text rewritten by a chat model following the user's
// prompt, each going on to a retired model's successor.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "openai/openai_client.h"

namespace vox {

class Models;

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

private:
    std::string transcribe_with(const std::function<std::string(const std::string& model)>& ask);

    Models& models_;
    std::function<std::shared_ptr<const OpenAIClient>()> client_;
};

}  // namespace vox
