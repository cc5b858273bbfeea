// Reading the service's answer bodies: errors, refusals, transcripts and chat completions.
#include "openai/openai_answers.h"

#include <nlohmann/json.hpp>

namespace vox {

namespace {

using json = nlohmann::json;

// Stands in for the status line's reason when none came, as over HTTP/2, which sends none. An
// unlisted status gives "", so the caller moves on to its next fallback.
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
    // With exceptions off, text that is not JSON yields a discarded value, so an HTML error page
    // ends as null here instead of throwing while an error is being reported.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return nullptr;
    const auto it = doc.find("error");
    if (it == doc.end()) return nullptr;
    return *it;
}

// Gives "" for a missing member, a null or any other non-string, and for an obj that is no object.
// Callers can therefore pass error_object's null straight in.
std::string string_member(const json& obj, const char* name) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike error_object, this throws when the body is no JSON object, since a successful answer is
// useless without one. The status travels with the exception.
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

std::string answer_snippet(const std::string& text) {
    auto continues_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string flat;
    bool space = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing white space leave no trace.
            space = !flat.empty();
            continue;
        }
        // Checked only when another visible character arrives, so a text of exactly 300 bytes
        // comes back whole. A pending space counts as one byte.
        if (flat.size() + (space ? 1 : 0) >= kAnswerSnippetBytes) {
            // No room for c: a character it continues is dropped whole.
            if (continues_character(c)) {
                while (!flat.empty() && continues_character(flat.back())) flat.pop_back();
                // The lead byte goes after its continuation bytes. With 299 bytes held, the first
                // byte of "é" fits as the 300th and the second does not, so the first is removed
                // again and 299 remain.
                if (!flat.empty() && (static_cast<unsigned char>(flat.back()) & 0xC0) == 0xC0) flat.pop_back();
            }
            while (!flat.empty() && flat.back() == ' ') flat.pop_back();
            // The ellipsis adds three bytes on top of the limit.
            return flat + "\xE2\x80\xA6";  // "…"
        }
        if (space) flat += ' ';
        space = false;
        flat += c;
    }
    return flat;
}

// Tries sources from most to least telling and takes the first that is not blank. A 502 with an
// HTML page and no reason gives "Error code: 502 - Bad Gateway".
std::string error_answer_text(long status, const std::string& reason, const std::string& body) {
    std::string message;
    const json err = error_object(body);
    // Some bodies carry "error" as a bare string rather than an object.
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
    // Reached with markup when the status has no known reason either: the page's start is then
    // better than nothing.
    if (detail.empty()) detail = answer_snippet(body);
    if (detail.empty()) detail = "no details given";
    return "Error code: " + std::to_string(status) + " - " + detail;
}

std::string error_code_from_answer(const std::string& body) { return string_member(error_object(body), "code"); }

// should_retry asks this on a 429, to tell a passing rate limit from a spent quota. Either member
// may carry the word.
bool quota_exhausted(const std::string& body) {
    const json err = error_object(body);
    return string_member(err, "type") == "insufficient_quota" || string_member(err, "code") == "insufficient_quota";
}

std::string transcript_from_answer(const std::string& body, long status) {
    const json doc = answer_object(body, status);
    const auto text = doc.find("text");
    // An empty string passes as a valid transcript; only a missing or non-string member throws.
    if (text == doc.end() || !text->is_string())
        throw OpenAIError("The transcription answer holds no text.", static_cast<int>(status));
    return text->get<std::string>();
}

std::string chat_content_from_answer(const std::string& body, long status) {
    const json doc = answer_object(body, status);
    // choice and message point into doc, so doc must outlive them. Each stays null when its level
    // is missing or of the wrong type.
    const json* choice = nullptr;
    if (const auto choices = doc.find("choices"); choices != doc.end() && choices->is_array() && !choices->empty())
        choice = &choices->front();
    const json* message = nullptr;
    if (choice && choice->is_object()) {
        if (const auto m = choice->find("message"); m != choice->end() && m->is_object()) message = &*m;
    }
    if (message) {
        if (const auto c = message->find("content"); c != message->end() && c->is_string())
            return c->get<std::string>();
    }

    // No content string was found, so the reason is sought from the most specific down: refusal,
    // finish reason, missing choices. Null content with finish_reason "length" gives "The model
    // returned no text (finish reason: length)."
    std::string why;
    if (message) {
        const std::string refusal = string_member(*message, "refusal");
        if (!refusal.empty()) why = "the model refused: " + answer_snippet(refusal);
    }
    if (why.empty() && choice) {
        const std::string finish = string_member(*choice, "finish_reason");
        if (!finish.empty()) why = "finish reason: " + answer_snippet(finish);
    }
    if (why.empty() && !choice) why = "the answer holds no choices";
    throw OpenAIError("The model returned no text" + (why.empty() ? std::string() : " (" + why + ")") + ".",
                      static_cast<int>(status));
}

}  // namespace vox
