// The Realtime API's side of the local OpenAI stand-in: the WebSocket on
// /v1/realtime?model=…, which FakeOpenAIServer's port hands over (fake_front.h).
// It behaves as the service for the speech client:
//   - refuses the handshake with 401 when a key is required and another one comes;
//   - sends session.created first, or only an `error` event: "beta_api_shape_disabled"
//     for an OpenAI-Beta header, "model_not_found" for a retired model;
//   - checks each client event's members against those the service's published
//     request schemas allow, and a few values (voice, format, effort), answering a
//     fault with an `error` event;
//   - answers session.update with session.updated and response.create with
//     response.created, response.output_item.added, the transcript's deltas, the
//     audio's deltas (speech_pcm() in pieces, base64, paced), the .done events and
//     response.done.
// A script changes that (a reworded transcript, an error, closing the session, a slow
// handshake); every client event and handshake is recorded for the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vox::test {

class FakeRealtime {
public:
    struct Script {
        int frames = 12000;                // the audio of each response: speech_pcm(frames)
        std::size_t piece_bytes = 4800;    // PCM bytes per response.output_audio.delta
        long bytes_per_second = 0;         // PCM bytes sent no faster than this; 0: at once
        std::string transcript;            // not empty: every response's transcript (the model rewording the text)
        std::optional<std::string> error;  // set: every response.create is answered by an `error` event with this code
        std::string error_message = "The fake service refused the response.";  // and this message
        int close_after_responses = 0;  // > 0: a session ends with close code 1001 after this many responses
        int handshake_delay_ms = 0;     // the handshake answered this late, as a distant service's TLS and upgrade
        std::set<std::string> retired_models;
    };
    struct Handshake {
        std::string target;                          // "/v1/realtime?model=…"
        std::map<std::string, std::string> headers;  // lower-case names
    };

    // required_key: the key a request must bear, empty when any key goes.
    explicit FakeRealtime(std::function<std::string()> required_key);
    ~FakeRealtime();
    FakeRealtime(const FakeRealtime&) = delete;
    FakeRealtime& operator=(const FakeRealtime&) = delete;

    // The `error` event the stand-in answers a client event with when it holds a member
    // the service does not take, or a value the service refuses; null for a good event.
    static nlohmann::json refusal_of(const nlohmann::json& event);
    // True when the request head is a WebSocket upgrade to /v1/realtime.
    static bool is_upgrade(const std::string& head);
    // Serves the connection on `fd` (closing it at the end) whose first bytes were read already.
    void serve(int fd, std::string bytes);

    void set_script(Script s);
    // Every client event, parsed (null for a text that is not JSON), in the order they came.
    std::vector<nlohmann::json> events() const;
    std::vector<Handshake> handshakes() const;
    // Waits until at least n client events have come; false on time-out.
    bool wait_for_events(std::size_t n, std::chrono::milliseconds timeout) const;
    // The sessions created so far (session.created sent), and the wait until there are
    // at least n; false on time-out.
    std::size_t sessions() const;
    bool wait_for_sessions(std::size_t n, std::chrono::milliseconds timeout) const;
    // Drops every open connection at once, as a service that lets an idle one go.
    void drop_connections();
    // Forgets the events, the handshakes, the sessions counted and the script.
    void clear();

    // The PCM of each response: 16-bit mono 24 kHz samples of the HTTP stand-in's tone.
    static std::string speech_pcm(int frames);

private:
    class Session;
    void run(int fd, std::string bytes);
    // Sleeps up to `time`, or until the stand-in shuts down; false when shutting down.
    bool pause(std::chrono::microseconds time) const;
    Script script() const;
    void record(const nlohmann::json& event);

    std::function<std::string()> required_key_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    Script script_;
    std::vector<nlohmann::json> events_;
    std::vector<Handshake> handshakes_;
    std::size_t sessions_ = 0;
    std::set<int> open_;
    std::list<std::thread> threads_;
};

}  // namespace vox::test
