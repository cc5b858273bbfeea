// The Realtime client, loaded when the program first speaks through Realtime rather
// than when it starts: its WebSocket (Boost.Beast) and OpenSSL make the program's
// start slower and its idle memory larger than the whole main window's. They are a
// plugin of the program's own (openai/realtime_plugin.h); each member of
// RealtimeSpeech is defined here and passes its call on to the plugin's client, made
// at the first phrase. Linux only; elsewhere the program holds the client itself.
#include <memory>
#include <utility>

#include "common/shared_library.h"
#include "openai/realtime_plugin.h"
#include "openai/realtime_speech.h"

namespace vox {

namespace {

// The program cannot go on without its plugin, as it could not start without a linked library.
MakeRealtimeClient* make_client() {
    static SharedLibrary plugin(kRealtimePlugin, "the Realtime client");
    static auto* const make = plugin.function<MakeRealtimeClient>(kMakeRealtimeClient);
    return make;
}

}  // namespace

// Here, the plugin's client: it holds the connection.
struct RealtimeSpeech::Connection {
    std::unique_ptr<RealtimeClient> client;
};

RealtimeSpeech::RealtimeSpeech(std::string api_key, OpenAIOptions options)
    : api_key_(std::move(api_key)), options_(std::move(options)) {
    if (options_.base_url.empty()) options_.base_url = openai_base_url();
}

RealtimeSpeech::~RealtimeSpeech() = default;

// The plugin's client, made (and the plugin opened) at the first call, from whichever thread
// it comes: a phrase's, or the window's opening the connection ahead.
RealtimeClient& RealtimeSpeech::client() {
    std::lock_guard lock(opener_mutex_);
    if (!connection_)
        connection_.reset(new Connection{std::unique_ptr<RealtimeClient>(make_client()(api_key_, options_))});
    return *connection_->client;
}

std::string RealtimeSpeech::speak(const std::string& model, const std::string& voice, const std::string& text,
                                  const std::function<void(const std::string&)>& on_pcm) {
    return client().speak(model, voice, text, on_pcm);
}

void RealtimeSpeech::open_ahead(const std::string& model) {
    if (api_key_.empty()) return;  // nothing to open: the plugin stays unloaded
    client().open_ahead(model);
}

void RealtimeSpeech::close() {
    RealtimeClient* made = nullptr;
    {
        std::lock_guard lock(opener_mutex_);
        if (connection_) made = connection_->client.get();
    }
    if (made) made->close();
}

}  // namespace vox
