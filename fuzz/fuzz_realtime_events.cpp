// Fuzz target: the reader of the Realtime API's server events and its base64
// decoder, on any text a server might send over the WebSocket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "openai/openai_error.h"
#include "openai/realtime_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const vox::RealtimeEvent event = vox::parse_realtime_event(text);
        // Audio comes from audio deltas alone, three bytes for every four characters at most.
        if (!event.audio.empty() && event.type != "response.output_audio.delta") std::abort();
        if (event.audio.size() > size / 4 * 3) std::abort();
    } catch (const vox::OpenAIError& e) {
        // A text that is no event is a failure of its own, never a crash or a status.
        if (e.status() != 0 || std::string(e.what()).empty()) std::abort();
    }
    // Four characters are three bytes, less one for each "=" of the padding.
    if (const auto bytes = vox::decode_base64(text)) {
        if (size % 4 != 0 || bytes->size() > size / 4 * 3 || bytes->size() + 2 < size / 4 * 3) std::abort();
    }
    return 0;
}
