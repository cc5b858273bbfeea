// What the program makes of the OpenAI service's answer bodies: the text of a
// refusal, the transcript of a transcription answer and the content of a chat
// completion. Pure functions of the bytes received, so they can be tried on any
// input without a network.
#pragma once

#include <cstddef>
#include <string>

#include "openai/openai_error.h"

namespace vox {

// The most bytes of an answer's text that go into an error text.
constexpr std::size_t kAnswerSnippetBytes = 300;

// A text from an answer as it goes into an error text: on one line (every run of
// white space becomes one space) and at most kAnswerSnippetBytes long, a longer one
// cut at a UTF-8 character boundary and ended with "…".
std::string answer_snippet(const std::string& text);

// "Error code: {status} - {detail}" for a refused request: the message of the
// body's "error" object when it has one, else a piece of the body, else the
// status line's reason; the detail shortened by answer_snippet.
std::string error_answer_text(long status, const std::string& reason, const std::string& body);

// The `code` of an error body's "error" object ("invalid_api_key", …), empty when it has none.
std::string error_code_from_answer(const std::string& body);

// True when an error body says the account's quota is used up (retrying cannot help).
bool quota_exhausted(const std::string& body);

// The "text" member of a JSON transcription answer (json, verbose_json).
// Throws OpenAIError when the body is not such an answer.
std::string transcript_from_answer(const std::string& body, long status);

// choices[0].message.content of a chat completion answer. Throws OpenAIError
// saying why there is none (not JSON, no choices, a refusal, the finish reason),
// with the service's words shortened by answer_snippet.
std::string chat_content_from_answer(const std::string& body, long status);

}  // namespace vox
