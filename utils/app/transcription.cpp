// Transcription, rewriting and translation requests, with the successors of retired models.
#include "app/transcription.h"

#include <stdexcept>

#include "app/models.h"
#include "common/text_util.h"
#include "openai/model_table.h"

namespace vox {

namespace {

// The text to rewrite, set off from the user's prompt between two rules.
std::string framed_for_rewriting(const std::string& text) {
    // This makes up the whole user message; the user's prompt travels apart from it, as the system
    // message. The text itself goes in unchanged between the rules.
    return "\n\n# Apply to the following (Do not output system prompt or hyphens markup or anything before this "
           "line):\n\n-----\n\n" +
           text + "\n\n-----";
}

}  // namespace

Transcription::Transcription(Models& models, std::function<std::shared_ptr<const OpenAIClient>()> client)
    : models_(models), client_(std::move(client)) {}

std::string Transcription::transcribe_file(const std::string& path) {
    // The client and the format are looked up inside the callback, so a successor is asked in the
    // format of its own name and not in that of the retired model.
    return transcribe_with(
        [&](const std::string& model) { return client_()->transcribe(path, model, transcription_format(model)); });
}

std::string Transcription::transcribe_audio(const std::string& audio, const std::string& file_name) {
    return transcribe_with([&](const std::string& model) {
        return client_()->transcribe_audio(audio, file_name, model, transcription_format(model));
    });
}

// Both kinds of upload meet here and differ only in `ask`. The callback hands nothing back to
// ask_with_successor(), so the transcript leaves it through the captured variable; if a second
// model is asked, its answer replaces the first.
std::string Transcription::transcribe_with(const std::function<std::string(const std::string& model)>& ask) {
    std::string transcript;
    models_.ask_with_successor(kTranscriptionModelKey, models_.transcription_model(),
                               [&](const std::string& model) { transcript = ask(model); });
    return transcript;
}

std::string Transcription::rewrite(const std::string& model, const std::string& prompt, const std::string& text,
                                   long long max_tokens) {
    std::string answer;
    // `asked` may be a successor of `model`, so the request has to name `asked`.
    models_.ask_with_successor(kChatModelKey, model, [&](const std::string& asked) {
        answer =
            client_()->chat_completion(asked, {{"system", prompt}, {"user", framed_for_rewriting(text)}}, max_tokens);
    });
    return answer;
}

// The list is built once, at the first call, and lives until the program ends, so callers may hold
// on to the reference.
const std::vector<std::string>& speak_in_languages() {
    static const std::vector<std::string> languages = {"Arabic",  "Chinese", "Dutch",      "English",   "French",
                                                       "German",  "Greek",   "Hindi",      "Italian",   "Japanese",
                                                       "Korean",  "Polish",  "Portuguese", "Russian",   "Spanish",
                                                       "Swedish", "Turkish", "Ukrainian",  "Vietnamese"};
    return languages;
}

std::string Transcription::translate(const std::string& model, const std::string& language, const std::string& text,
                                     long long max_tokens) {
    // The instruction takes the prompt's place in rewrite(), so the text is framed by the same
    // rules and a successor is stored under the same chat key.
    const std::string translated = trim_whitespace(rewrite(
        model,
        "Translate the user's text into " + language +
            ". Keep its meaning, its tone and its names. Answer with the translation alone, without quotes or notes.",
        text, max_tokens));
    // The test comes after the trimming, so an answer of "\n" alone counts as no text too.
    if (translated.empty()) throw std::runtime_error("the model answered with no text");
    return translated;
}

}  // namespace vox
