// What the program makes of the OpenAI service's answer bodies: the text of a
// refusal, the transcript of a transcription answer and the content of a chat
// completion. Pure functions of the bytes received, so they can be tried on any
// input without a network.
#pragma once

#include <string>

#include "openai/openai_error.h"

namespace vox {

// A short one-line piece of a body for an error text, cut at a UTF-8 character boundary.
std::string answer_snippet(const std::string& body);

// "Error code: {status} - {detail}" for a refused request: the message of the
// body's "error" object when it has one, else a piece of the body, else the
// status line's reason.
std::string error_answer_text(long status, const std::string& reason, const std::string& body);

// True when an error body says the account's quota is used up (retrying cannot help).
bool quota_exhausted(const std::string& body);

// The "text" member of a JSON transcription answer (json, verbose_json).
// Throws OpenAIError when the body is not such an answer.
std::string transcript_from_answer(const std::string& body, long status);

// choices[0].message.content of a chat completion answer. Throws OpenAIError
// saying why there is none (not JSON, no choices, a refusal, the finish reason).
std::string chat_content_from_answer(const std::string& body, long status);

}  // namespace vox
