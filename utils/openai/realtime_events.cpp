// Reading the Realtime API's server events.
#include "openai/realtime_events.h"

#include <array>
#include <nlohmann/json.hpp>

#include "openai/openai_answers.h"
#include "openai/openai_error.h"

namespace vox {

namespace {

using json = nlohmann::json;

// Turns the text of one server event into a flat RealtimeEvent, or throws an OpenAIError that says
// what could not be read. parse_realtime_event() parses the JSON, takes the type and then fills
// the fields that type carries, leaving the others empty. Members an event cannot do without are
// read as required, so their absence throws, while the details of errors and of a finished
// response are optional and come out as empty strings. Audio passes through decode_base64(), which
// reports bad input by an empty optional that the parser turns into the same kind of failure.
[[noreturn]] void unreadable(const std::string& why) {
    throw OpenAIError("The OpenAI service sent an event that could not be read (" + why + ").");
}

// The string member `name` of `obj`: empty when it is absent or null, a failure when
// it is of another kind and `required`, or absent and `required`.
std::string string_member(const json& obj, const char* name, bool required = false) {
    const auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) {
        if (required) unreadable(std::string("no \"") + name + "\"");
        return {};
    }
    if (!it->is_string()) {
        if (required) unreadable(std::string("\"") + name + "\" is not a text");
        return {};
    }
    return it->get<std::string>();
}

// The object member `name` of `obj`, or an empty object when it is absent, null or
// of another kind.
const json& object_member(const json& obj, const char* name) {
    // Static because a reference to it is returned; it also lets lookups be chained, a missing
    // level simply yielding empty members further down.
    static const json empty = json::object();
    const auto it = obj.find(name);
    return it != obj.end() && it->is_object() ? *it : empty;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    static const std::array<signed char, 256> values = [] {
        std::array<signed char, 256> v{};
        v.fill(-1);
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return v;
    }();
    // An empty text passes and gives an empty string, not a failure.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::size_t padding = 0;
        // Padding counts only in the last group of four; a "=" anywhere else is looked up below,
        // found to be -1 and refused.
        if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
        unsigned bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int v = 0;
            if (i < 4 - padding) {
                v = values[static_cast<unsigned char>(text[at + i])];
                if (v < 0) return std::nullopt;
            }
            bits = (bits << 6) | static_cast<unsigned>(v);
        }
        // "TWE=" has the values 19, 22 and 4 with one padding, so bits is 0x4D6100 and two bytes
        // come out, "Ma".
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

RealtimeEvent parse_realtime_event(std::string_view text) {
    // The false turns parse exceptions off: malformed text gives a discarded value, tested next.
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        const std::string piece = answer_snippet(std::string(text));
        unreadable(piece.empty() ? "not a JSON object" : "not a JSON object: " + piece);
    }
    RealtimeEvent event;
    event.type = string_member(doc, "type", true);
    if (event.type == "response.output_audio.delta") {
        const auto audio = decode_base64(string_member(doc, "delta", true));
        if (!audio) unreadable("its audio is not base64");
        event.audio = *audio;
    } else if (event.type == "response.output_audio_transcript.delta") {
        event.transcript = string_member(doc, "delta", true);
    } else if (event.type == "response.output_audio_transcript.done") {
        event.transcript = string_member(doc, "transcript", true);
    } else if (event.type == "error") {
        const auto it = doc.find("error");
        if (it == doc.end() || !it->is_object()) unreadable("an error without its \"error\" object");
        event.error_code = string_member(*it, "code");
        event.error_message = string_member(*it, "message");
    } else if (event.type == "response.done") {
        // Without a readable response the status stays empty, which respond() reports as a speech
        // ended early with "no status".
        const json& response = object_member(doc, "response");
        event.status = string_member(response, "status");
        const json& details = object_member(response, "status_details");
        event.reason = string_member(details, "reason");
        const json& error = object_member(details, "error");
        event.error_code = string_member(error, "code");
        event.error_message = string_member(error, "message");
    }
    return event;
}

}  // namespace vox
