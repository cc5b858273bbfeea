// The OpenAI API calls the program makes (speech, transcription, chat completion,
// and a model's shutdown date), over HTTPS with libcurl.
//
// Every call is synchronous and bounded: a connect time-out, a time-out for the
// whole request, a stall limit once data has started to flow, and at most
// `max_retries` retries with exponential backoff on the failures that are worth
// another try (408, 409, 429 except an exhausted quota, 5xx, connection
// failures and time-outs), honouring the service's retry headers. Each call
// uses its own connection, so calls from several threads may overlap.
//
// The key is sent only where nobody on the way can read it: over https, whose
// certificate and host name are checked, or over plain http to this machine itself
// (localhost, 127.0.0.0/8, ::1, for a local stand-in of the service); a plain-http
// address of any other host is refused before anything is sent.
//
// Answers are bounded: an answer that is kept (an error, a transcription, a chat
// completion, a model object, and the headers of any answer) may hold at most
// `max_answer_bytes`, a speech answer, handed on as it arrives, at most
// `max_speech_bytes`; the transfer ends as soon as an answer passes its bound.
//
// Every failure is thrown as OpenAIError, whose text is meant for the user:
// "Error code: 401 - Incorrect API key provided: ...", "Could not connect to
// api.openai.com: ...", "Request timed out. (...)"; the service's own words in it
// are shortened to a few hundred characters. A refused request's error carries the
// status and the `code` of the service's error object, from which model_is_gone()
// tells a model the service no longer serves. The API key never appears in any
// text this component produces. A call that the options' stop signal ends throws
// Stopped instead.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/stop_signal.h"
#include "openai/openai_error.h"

namespace vox {

struct ChatMessage {
    std::string role;
    std::string content;
};

struct OpenAIOptions {
    std::string base_url;  // empty: openai_base_url()
    long connect_timeout_ms = 5000;
    long request_timeout_ms = 300000;  // one attempt, from connect to the last byte
    int max_retries = 2;
    double initial_retry_delay_s = 0.5;
    double max_retry_delay_s = 8.0;
    std::size_t max_answer_bytes = std::size_t{4} << 20;
    // The longest speech the service makes (4096 characters of text) is some tens of MiB of WAV.
    std::size_t max_speech_bytes = std::size_t{256} << 20;
    // When set, raising it ends the request under way at once, and the waits
    // between retries: the call throws Stopped. It must outlive the client's calls.
    const StopSignal* stop = nullptr;
};

// OPENAI_BASE_URL with any trailing "/" removed, or "https://api.openai.com/v1"
// when it is unset or empty.
std::string openai_base_url();

class OpenAIClient {
public:
    explicit OpenAIClient(std::string api_key, OpenAIOptions options = {});

    // POST {base}/audio/speech, handing the audio bytes to `on_audio` piece by piece as
    // they arrive. A failure is retried only while nothing has been handed over; an
    // exception thrown by on_audio ends the transfer and is passed on.
    void stream_speech(const std::string& model, const std::string& voice, const std::string& input,
                       const std::string& response_format,
                       const std::function<void(const std::string&)>& on_audio) const;

    // POST {base}/audio/transcriptions with the file's bytes under its own file
    // name. Returns the transcript: the "text" member of a JSON answer, or the
    // whole body for the plain formats ("text", "srt", "vtt").
    std::string transcribe(const std::string& file_path, const std::string& model,
                           const std::string& response_format) const;
    // The same for audio already in memory, sent under `file_name`, whose extension
    // gives its type.
    std::string transcribe_audio(const std::string& audio, const std::string& file_name, const std::string& model,
                                 const std::string& response_format) const;

    // POST {base}/chat/completions, the token limit and reasoning effort sent as the
    // model's entry in the model table asks. Returns choices[0].message.content; an
    // answer without text content (empty included) is an OpenAIError.
    std::string chat_completion(const std::string& model, const std::vector<ChatMessage>& messages,
                                long long max_tokens) const;

    // GET {base}/models/{id}, the id escaped as one path segment: the model's
    // "shutdown_date" ("YYYY-MM-DD"), or nothing when the service names none. An
    // empty id is refused before sending.
    std::optional<std::string> model_shutdown_date(const std::string& id) const;

    const std::string& base_url() const { return base_url_; }
    // Throws the OpenAIError that every request to this address would throw before
    // sending anything (an address that cannot be used, plain http to another
    // machine). An https address passes unread: what may be wrong with it shows at
    // the first request.
    void check_address() const;

private:
    std::string api_key_;
    OpenAIOptions options_;
    std::string base_url_;
};

}  // namespace vox
