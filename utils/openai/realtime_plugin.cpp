// The entry of the Realtime client's plugin: the program's calls handed to the
// RealtimeSpeech built into it.
#include "openai/realtime_plugin.h"

#include "openai/realtime_speech.h"

namespace {

// Forwards each virtual call to its own RealtimeSpeech, whose destructor stops and joins the
// opening thread, then closes the connection, when the client is deleted.
class PluginClient final : public vox::RealtimeClient {
public:
    PluginClient(const std::string& api_key, const vox::OpenAIOptions& options) : speech_(api_key, options) {}
    std::string speak(const std::string& model, const std::string& voice, const std::string& text,
                      const std::function<void(const std::string&)>& on_pcm) override {
        return speech_.speak(model, voice, text, on_pcm);
    }
    void open_ahead(const std::string& model) override { speech_.open_ahead(model); }
    void close() override { speech_.close(); }

private:
    vox::RealtimeSpeech speech_;
};

}  // namespace

// C linkage keeps the exported name unmangled, so it must stay equal to the string in
// kMakeRealtimeClient; the caller owns the returned client and deletes it through RealtimeClient's
// virtual destructor.
extern "C" vox::RealtimeClient* voxtelle_realtime_client(const std::string& api_key,
                                                         const vox::OpenAIOptions& options) {
    return new PluginClient(api_key, options);
}
