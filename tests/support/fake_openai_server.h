// A local stand-in for the OpenAI API, for tests. Listens on 127.0.0.1 (or another
// address of this machine) on a free port, on its own threads, records every request
// and answers from a script: per path a queue of replies, then a default reply.
//
// The default replies behave like the live service for well-formed requests:
//   POST /v1/audio/speech          speech_wav(), chunked, audio/wav
//                                  (400 "string_above_max_length" for an input over 4096
//                                  characters; 404 "model_not_found" for gpt-realtime-*
//                                  models, which only the Realtime API serves)
//   POST /v1/audio/transcriptions  text "Hello from the fake service.": verbose_json, or
//                                  json, which gpt-transcribe answers with "languages"
//                                  [{"code": "en"}] and takes alone with "text"
//                                  (400 for verbose_json); 400 "audio_too_short" for a
//                                  WAV under 0.1 s
//   POST /v1/chat/completions      a completion whose content is "Rewritten text."; the
//                                  reasoning models (gpt-6-luna, gpt-6.1-sol, gpt-5.6-sol)
//                                  refuse max_tokens (400 "unsupported_parameter") and a
//                                  reasoning_effort they do not take (gpt-6-luna "none" to
//                                  "high", the others "low" to "high"), and spend a
//                                  max_completion_tokens under 64 on reasoning alone: empty
//                                  content, finish_reason "length"
//   GET  /v1/models/{id}           the model object, its shutdown_date as set_shutdown_date()
//                                  set it (null unless set) for the models of the model table
//                                  and those set; 404 "model_not_found" for any other id
// A request for a retired model (retire()) on the three POST paths gets the service's
// 404 "model_not_found" ("The model `X` has been deprecated, ..."). A request that
// misses a required member gets the service's 400 error body; an unknown path gets
// 404 "Invalid URL (POST /v1/...)". With require_api_key() set, any other bearer key
// gets 401 "invalid_api_key".
//
// The Realtime API's WebSocket, GET /v1/realtime?model=…, answers on the same port:
// realtime() scripts it and tells what it received (fake_realtime.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vox::test {

class FakeFront;
class FakeRealtime;

struct RecordedRequest {
    std::string method;
    std::string path;    // percent-decoded
    std::string target;  // the path and query as sent, not decoded
    std::string body;
    std::string content_type;
    std::string authorization;                       // the whole header value, "Bearer ..."
    std::map<std::string, std::string> headers;      // lower-case names
    std::map<std::string, std::string> form_fields;  // multipart fields other than "file"
    std::string file_name;                           // the "file" part's file name
    std::string file_content;                        // the "file" part's bytes
    std::string file_content_type;
    nlohmann::json json;  // the body parsed, when it is JSON; else null
};

class FakeOpenAIServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::map<std::string, std::string> headers;
        int delay_ms = 0;             // wait before answering
        bool chunked = false;         // send the body with chunked transfer encoding
        bool hang = false;            // never answer (until the server shuts down)
        long stall_after_bytes = -1;  // with chunked: send this many body bytes, then stop sending
        long cut_after_bytes = -1;    // with chunked: send this many body bytes, then close the connection
        long bytes_per_second = 0;    // with chunked: send no faster than this (a slow network)
    };

    // host: the address to listen on; "::" (every address, IPv4 ones too) only in a
    // network namespace of the test's own.
    explicit FakeOpenAIServer(std::string host = "127.0.0.1");
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT/v1", "http://[::1]:PORT/v1"
    void set_env() const;          // OPENAI_BASE_URL = base_url()

    // Paths are the full request paths, e.g. "/v1/audio/speech".
    void push(const std::string& path, Reply r);
    void set_default(const std::string& path, Reply r);
    // Answers requests whose bearer key differs with 401 invalid_api_key;
    // an empty key accepts every key again.
    void require_api_key(const std::string& key);
    // The service no longer serves the model: speech, transcription and chat requests
    // for it get retired_model_reply().
    void retire(const std::string& model);
    // The shutdown_date GET /v1/models/{id} names for the model ("YYYY-MM-DD", or
    // nothing for null).
    void set_shutdown_date(const std::string& id, const std::optional<std::string>& date);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    // Waits until at least n requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Forgets the recorded requests, the queued replies, the changed defaults,
    // the required key, the retired models and the shutdown dates.
    void clear();

    // WAV exactly as the live service sends it: 16-bit mono PCM, a 44-byte
    // header whose RIFF size and data size are both 0xFFFFFFFF, then
    // deterministic non-silent samples (a 440 Hz tone).
    static std::string speech_wav(int frames = 24000, int rate = 24000);
    // A standard WAV (sizes filled in) of 16-bit mono samples, for uploads.
    static std::string pcm_wav(int frames, int rate = 16000);

    // Ready-made replies.
    static std::string error_body(const std::string& message, const std::string& type,
                                  const std::optional<std::string>& param = std::nullopt,
                                  const std::optional<std::string>& code = std::nullopt);
    static Reply error(int status, const std::string& message, const std::string& type,
                       const std::optional<std::string>& code = std::nullopt,
                       const std::optional<std::string>& param = std::nullopt);
    // `seconds` of speech_wav(), sent chunked at `speed` times the pace it plays.
    static Reply speech_arriving(double seconds, double speed = 1);
    static Reply chat_reply(const std::string& content, const std::string& finish_reason = "stop");
    static Reply transcription_reply(const std::string& text);
    // The service's 404 for a shut-down model: "The model `X` has been deprecated, ...",
    // code "model_not_found".
    static Reply retired_model_reply(const std::string& model);
    // How the service masks a key in its 401 message: "sk-abc***xyz".
    static std::string masked_key(const std::string& key);

    // A base URL on 127.0.0.1 at which nothing listens (connections are refused).
    static std::string closed_base_url();

    // The WebSocket side: its script, the events and handshakes it received.
    FakeRealtime& realtime() const { return *realtime_; }

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    Reply default_reply(const std::string& path, const RecordedRequest& rec) const;
    void send(const Reply& r, httplib::Response& res);
    // Sleeps up to ms, or until the server shuts down; false when shutting down.
    bool pause(std::chrono::milliseconds ms);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string host_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::deque<Reply>> queued_;
    std::map<std::string, Reply> defaults_;
    std::string required_key_;
    std::set<std::string> retired_;
    std::map<std::string, std::optional<std::string>> shutdown_dates_;

    // The public port (port_): WebSocket upgrades go to realtime_, the rest to server_ on its internal port.
    std::unique_ptr<FakeRealtime> realtime_;
    std::unique_ptr<FakeFront> front_;
};

}  // namespace vox::test
