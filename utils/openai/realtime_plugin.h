// What the Realtime client's plugin offers the program. The plugin
// (libvoxtelle_realtime.so, installed beside the program) holds the WebSocket with
// Boost.Beast and OpenSSL; the program opens it when it first speaks through
// Realtime (openai/realtime_library.cpp) and makes its clients with the one function
// it exports.
#pragma once

#include <functional>
#include <string>

#include "openai/openai_client.h"

namespace vox {

constexpr const char* kRealtimePlugin = "libvoxtelle_realtime.so";

// RealtimeSpeech's calls, answered by the RealtimeSpeech built into the plugin.
class RealtimeClient {
public:
    virtual ~RealtimeClient() = default;
    virtual std::string speak(const std::string& model, const std::string& voice, const std::string& text,
                              const std::function<void(const std::string&)>& on_pcm) = 0;
    virtual void open_ahead(const std::string& model) = 0;
    virtual void close() = 0;
};

// The plugin's exported function: a client made as RealtimeSpeech(api_key, options) is.
using MakeRealtimeClient = RealtimeClient*(const std::string& api_key, const OpenAIOptions& options);
constexpr const char* kMakeRealtimeClient = "voxtelle_realtime_client";

}  // namespace vox
