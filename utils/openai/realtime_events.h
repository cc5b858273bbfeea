// What the program makes of one event the Realtime API's server sends over the
// WebSocket: its type, the audio it carries, the transcript, the service's error.
// Pure functions of the text received, so they can be tried on any input without a
// network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vox {

struct RealtimeEvent {
    std::string type;  // "session.created", "response.output_audio.delta", "error", …
    // response.output_audio.delta: the PCM bytes its `delta` holds in base64.
    std::string audio;
    // response.output_audio_transcript.delta: the piece (`delta`); .done: the whole transcript.
    std::string transcript;
    // error: the service's `error` object; response.done: the error of a failed response.
    std::string error_code;
    std::string error_message;
    // response.done: the response's `status` ("completed", "cancelled", "failed",
    // "incomplete") and the `reason` its status details give.
    std::string status;
    std::string reason;
};

// Reads one server event. Throws OpenAIError saying what is wrong with a text that
// is no such event: not a JSON object, no `type`, a member the type needs missing or
// of another kind, audio that is not base64.
RealtimeEvent parse_realtime_event(std::string_view text);

// The bytes that standard base64 (with its padding) encodes; nothing when the text
// is not such base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vox
