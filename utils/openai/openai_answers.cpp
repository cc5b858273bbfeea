// Reading the service's answer bodies: errors, refusals, transcripts, chat completions
// and model objects; and what a refusal says about the model asked for.
#include "openai/openai_answers.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <nlohmann/json.hpp>

namespace vox {

namespace {

using json = nlohmann::json;

// Stands in for a missing reason text in error_answer_text. A status not listed gives an empty
// string, which lets that method move on to its next fallback.
const char* reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// The "error" member of an OpenAI error body, or null.
json error_object(const std::string& body) {
    // With exceptions turned off, malformed text yields a discarded value, so a body of HTML or
    // plain text ends as null here instead of throwing.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return nullptr;
    const auto it = doc.find("error");
    if (it == doc.end()) return nullptr;
    // Returned by value because `doc` dies with this call. The member may be of whatever JSON type
    // the service sent, so callers test for string or object themselves.
    return *it;
}

// Takes a null or non-object `obj` as well, so the result of error_object can be passed in
// unchecked. A member of another type, such as a numeric "code", reads as empty;
// get<std::string>() would throw on it.
std::string string_member(const json& obj, const char* name) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member reached through objects by these names in turn, or nullptr.
const json* nested_member(const json& doc, std::initializer_list<const char*> names) {
    const json* at = &doc;
    for (const char* name : names) {
        if (!at->is_object()) return nullptr;
        const auto it = at->find(name);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    // Points into `doc`, so it is valid only while that document lives unchanged. The type of the
    // final member is left for the caller to check.
    return at;
}

// The strict counterpart of error_object, for bodies that must be JSON objects: anything else
// throws, with the HTTP status and a snippet of the body in the error.
json answer_object(const std::string& body, long status) {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        const std::string piece = answer_snippet(body);
        throw OpenAIError("The OpenAI service sent an answer that could not be read (not a JSON object)" +
                              (piece.empty() ? std::string(".") : ": " + piece),
                          static_cast<int>(status));
    }
    return doc;
}

}  // namespace

// Flattens text to one line for use in messages: each run of blanks, tabs and line breaks becomes
// one space, and none is kept at either end, so " a \n b " gives "a b". The limit counts bytes of
// UTF-8, and the three bytes of the ellipsis come on top of it.
std::string answer_snippet(const std::string& text) {
    auto continues_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string flat;
    bool space = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            // The space is only noted here and written once another character follows, which keeps
            // trailing blanks out. While `flat` is empty nothing is noted, which drops leading
            // ones.
            space = !flat.empty();
            continue;
        }
        // A pending space needs a byte too, so it counts towards the limit.
        if (flat.size() + (space ? 1 : 0) >= kAnswerSnippetBytes) {
            // No room for c: a character it continues is dropped whole.
            if (continues_character(c)) {
                while (!flat.empty() && continues_character(flat.back())) flat.pop_back();
                // After the continuation bytes, the lead byte goes as well. If "é" (C3 A9) meets
                // the limit between its two bytes, C3 is removed here, leaving valid UTF-8 before
                // the ellipsis.
                if (!flat.empty() && (static_cast<unsigned char>(flat.back()) & 0xC0) == 0xC0) flat.pop_back();
            }
            while (!flat.empty() && flat.back() == ' ') flat.pop_back();
            return flat + "\xE2\x80\xA6";  // "…"
        }
        if (space) flat += ' ';
        space = false;
        flat += c;
    }
    return flat;
}

// Tries sources from most to least telling: the error's message, code or type, then a body that
// isn't markup, the reason, the raw body, and a fixed phrase. Status 503 with an HTML page and no
// reason gives "Error code: 503 - Service Unavailable".
std::string error_answer_text(long status, const std::string& reason, const std::string& body) {
    std::string message;
    const json err = error_object(body);
    if (err.is_string()) {
        message = err.get<std::string>();
    } else if (err.is_object()) {
        message = string_member(err, "message");
        if (message.empty()) message = string_member(err, "code");
        if (message.empty()) message = string_member(err, "type");
    }
    std::string detail = answer_snippet(message);
    if (detail.empty()) {
        detail = answer_snippet(body);
        if (!detail.empty() && detail.front() == '<') detail.clear();  // markup says less than the reason
    }
    if (detail.empty()) detail = answer_snippet(!reason.empty() ? reason : reason_phrase(status));
    // Reached when the status has no known phrase either; even markup is shown then.
    if (detail.empty()) detail = answer_snippet(body);
    if (detail.empty()) detail = "no details given";
    return "Error code: " + std::to_string(status) + " - " + detail;
}

std::string error_code_from_answer(const std::string& body) { return string_member(error_object(body), "code"); }

// The model checks come before the status checks, so a 404 saying "The model x does not exist" is
// GoneModel, while other 404 and 400 answers fall through to Other.
ServiceError::Kind openai_error_kind(const std::string& message, int status, const std::string& code) {
    using Kind = ServiceError::Kind;
    if (code == "model_not_found") return Kind::GoneModel;
    if (status == 404 || status == 400) {
        std::string text = message;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // "Invalid URL (GET /v1/models/…)" names a path that is not served, not a model.
        if (text.find("model") != std::string::npos && text.find("invalid url") == std::string::npos)
            for (const char* says : {"deprecated", "shut down", "does not exist"})
                if (text.find(says) != std::string::npos) return Kind::GoneModel;
    }
    if (status == 0) return Kind::NoNetwork;
    if (status == 401) return Kind::RefusedKey;
    if (status == 429) return Kind::Quota;
    if (status >= 500) return Kind::Server;
    return Kind::Other;
}

// Kind::Quota covers every 429 that isn't a gone model; this reads the body to single out a
// used-up quota, named in either member.
bool quota_exhausted(const std::string& body) {
    const json err = error_object(body);
    return string_member(err, "type") == "insufficient_quota" || string_member(err, "code") == "insufficient_quota";
}

std::string transcript_from_answer(const std::string& body, long status) {
    const json doc = answer_object(body, status);
    const auto text = doc.find("text");
    if (text == doc.end() || !text->is_string())
        throw OpenAIError("The transcription answer holds no text.", static_cast<int>(status));
    // An empty transcript is returned as a valid result, unlike empty content in
    // chat_content_from_answer.
    return text->get<std::string>();
}

std::string chat_content_from_answer(const std::string& body, long status) {
    const json doc = answer_object(body, status);
    // `choice` and `message` point into `doc` and stay null when the answer lacks that part. Only
    // the first choice is read.
    const json* choice = nullptr;
    if (const auto choices = doc.find("choices"); choices != doc.end() && choices->is_array() && !choices->empty())
        choice = &choices->front();
    const json* message = nullptr;
    if (choice && choice->is_object()) {
        if (const auto m = choice->find("message"); m != choice->end() && m->is_object()) message = &*m;
    }
    if (message) {
        const std::string content = string_member(*message, "content");
        if (!content.empty()) return content;
    }

    // From here on there is no text to return, and the rest gathers a reason for the error. A
    // refusal takes precedence over the finish reason.
    std::string why;
    if (message) {
        const std::string refusal = string_member(*message, "refusal");
        if (!refusal.empty()) why = "the model refused: " + answer_snippet(refusal);
    }
    if (why.empty() && choice) {
        const std::string finish = string_member(*choice, "finish_reason");
        if (!finish.empty()) why = "finish reason: " + answer_snippet(finish);
        // A reasoning model can spend the whole limit on reasoning before it writes a word.
        if (finish == "length") {
            // With 512 reasoning tokens the error reads "The model returned no text (finish
            // reason: length: the token limit was used up, 512 tokens of it on reasoning)."
            why += ": the token limit was used up";
            const json* reasoning = nested_member(doc, {"usage", "completion_tokens_details", "reasoning_tokens"});
            if (reasoning && reasoning->is_number_unsigned() && reasoning->get<unsigned long long>() > 0)
                why += ", " + std::to_string(reasoning->get<unsigned long long>()) + " tokens of it on reasoning";
        }
    }
    if (why.empty() && !choice) why = "the answer holds no choices";
    throw OpenAIError("The model returned no text" + (why.empty() ? std::string() : " (" + why + ")") + ".",
                      static_cast<int>(status));
}

// A missing or null date means none is announced and gives nullopt; a value that is present but
// not a plausible YYYY-MM-DD throws, so it can't pass for "no date".
std::optional<std::string> shutdown_date_from_answer(const std::string& body, long status) {
    const json doc = answer_object(body, status);
    const auto date = doc.find("shutdown_date");
    if (date == doc.end() || date->is_null()) return std::nullopt;
    if (date->is_string()) {
        const std::string text = date->get<std::string>();
        auto digits = [&](std::size_t at, std::size_t n) {
            return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                               text.begin() + static_cast<std::ptrdiff_t>(at + n),
                               [](unsigned char c) { return std::isdigit(c); });
        };
        // The length test must come first, since it keeps the indexing and the digit ranges in
        // bounds. The digit tests in turn ensure that std::stoi below can't throw. "2030-13-01"
        // passes here but fails on its month.
        if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(0, 4) && digits(5, 2) && digits(8, 2)) {
            const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
            if (month >= 1 && month <= 12 && day >= 1 && day <= 31) return text;
        }
    }
    // dump() renders a value of any type, and the replace handler keeps it from throwing on
    // invalid UTF-8.
    throw OpenAIError("The model's shutdown date could not be read: " +
                          answer_snippet(date->dump(-1, ' ', false, json::error_handler_t::replace)),
                      static_cast<int>(status));
}

}  // namespace vox
