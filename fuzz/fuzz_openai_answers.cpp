// Fuzz target: the readers of the OpenAI service's answers (error bodies and their
// codes, transcription answers, chat completions, model objects), on any body a
// server might send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "openai/openai_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const long status = size > 0 ? 400 + data[0] % 200 : 500;

    // The service's words are shortened: "…" (3 bytes) follows a cut.
    const std::string prefix = "Error code: " + std::to_string(status) + " - ";
    const std::string text = vox::error_answer_text(status, size % 3 == 0 ? "" : "Bad Request", body);
    if (text.rfind(prefix, 0) != 0 || text.size() > prefix.size() + vox::kAnswerSnippetBytes + 3) std::abort();
    const std::string snippet = vox::answer_snippet(body);
    if (snippet.size() > vox::kAnswerSnippetBytes + 3) std::abort();
    // A cut never splits a character.
    auto utf8 = [](const std::string& s) {
        try {
            (void)nlohmann::json(s).dump();
            return true;
        } catch (const nlohmann::json::type_error&) {
            return false;
        }
    };
    if (utf8(body) && !utf8(snippet)) std::abort();
    (void)vox::quota_exhausted(body);
    // A refusal whose code says the model is not found always tells a model that is gone.
    const std::string code = vox::error_code_from_answer(body);
    const bool gone = vox::model_is_gone(vox::OpenAIError(text, static_cast<int>(status), code));
    if (code == "model_not_found" && !gone) std::abort();
    try {
        (void)vox::transcript_from_answer(body, 200);
    } catch (const vox::OpenAIError& e) {
        if (e.status() != 200) std::abort();
    }
    try {
        if (vox::chat_content_from_answer(body, 200).empty()) std::abort();  // no text is a failure
    } catch (const vox::OpenAIError& e) {
        if (e.status() != 200) std::abort();
    }
    try {
        const auto date = vox::shutdown_date_from_answer(body, 200);
        if (date && (date->size() != 10 || (*date)[4] != '-' || (*date)[7] != '-')) std::abort();
    } catch (const vox::OpenAIError& e) {
        if (e.status() != 200) std::abort();
    }
    return 0;
}
