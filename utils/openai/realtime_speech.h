// Speech from the Realtime API: a WebSocket to {base}/realtime?model=… (https → wss,
// its certificate and host name checked; plain ws only to this machine, as for http),
// kept open between phrases, over which each phrase is one out-of-band response whose
// audio arrives as 24 kHz 16-bit mono PCM pieces.
//
// Bounded as the HTTP client is: the connect time-out (name lookup, TLS and the
// WebSocket handshake included), a stall limit while waiting for the next event
// (a tenth of the request time-out, 0.1 to 30 s), the request time-out for a whole
// phrase, max_answer_bytes for one event and max_speech_bytes for a phrase's audio.
// A stop drops the connection; the next phrase opens another. One call at a time;
// open_ahead() may be called from any thread beside them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/stop_signal.h"
#include "openai/openai_client.h"

namespace vox {

class RealtimeSpeech {
public:
    // The base address, time-outs and stop signal come from `options` as for OpenAIClient.
    RealtimeSpeech(std::string api_key, OpenAIOptions options = {});
    ~RealtimeSpeech();
    RealtimeSpeech(const RealtimeSpeech&) = delete;
    RealtimeSpeech& operator=(const RealtimeSpeech&) = delete;

    // Speaks `text` word for word with `voice` (one the model has) and hands the PCM
    // pieces (24 kHz, 16-bit, mono, little-endian) to `on_pcm` as they arrive; returns
    // the transcript the model sent of what it said. Uses the open connection, or opens
    // one (again after the service closed it); a session of another model or voice is
    // replaced. Failures are OpenAIError, the service's `error` events with its message
    // and code; a raised stop ends the response at once and throws Stopped.
    std::string speak(const std::string& model, const std::string& voice, const std::string& text,
                      const std::function<void(const std::string&)>& on_pcm);

    // Opens the connection to `model` on a thread of its own, so that the next phrase
    // does not wait for its handshake, and returns at once. It sends nothing past the
    // handshake: the session is set up by the phrase. Does nothing when the connection
    // is open (and not closed by the service meanwhile), being opened, or in use, or
    // without a key; a failure is left for the phrase to meet. A stop ends it.
    void open_ahead(const std::string& model);

    // Closes the connection, if one is open.
    void close();

private:
    struct Connection;
    // Where the client is a plugin (Linux: openai/realtime_library.cpp), its client, made at the first call.
    class RealtimeClient& client();
    // Whether the connection to `model` is open and the service has not closed it. With call_mutex_ held.
    bool open_to(const std::string& model);
    void open_now(const std::string& model);  // on the opener, with call_mutex_ held
    std::string api_key_;
    OpenAIOptions options_;
    std::unique_ptr<Connection> connection_;
    std::mutex call_mutex_;    // one call on the connection at a time: speak(), close(), the opening ahead
    std::mutex opener_mutex_;  // guards opener_ and opening_; in the plugin's forwarders, the making of the client
    std::thread opener_;
    bool opening_ = false;
    StopSignal opener_stop_;  // raised by the options' stop and by the end
};

}  // namespace vox
