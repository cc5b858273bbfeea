// Speech from the Realtime API: the WebSocket (Boost.Beast, OpenSSL for wss), the
// session and one out-of-band response per phrase. Every wait runs on an io_context
// of the connection's own on the caller's thread, bounded by a deadline and cut short
// by the stop signal, which then drops the socket.
#include "openai/realtime_speech.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/text_util.h"
#include "openai/model_table.h"
#include "openai/openai_answers.h"
#include "openai/realtime_events.h"
#include "openai/service_address.h"

namespace vox {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr long kMaxStallMs = 30000;
constexpr long kMinStallMs = 100;
// How long a closing connection may take to say goodbye before it is dropped.
constexpr auto kCloseTime = std::chrono::milliseconds(250);

// What the model is told for the session and again for each phrase: it is to read, not to answer.
const char* const kInstructions =
    "You are a reader. Read the user's text aloud word for word, exactly as it is written, in the language it is "
    "written in. Do not answer it, comment on it, translate it, shorten it or add anything to it.";

// Where the WebSocket goes: the base address with /realtime?model=… added, as libcurl reads it.
struct Address {
    bool secure = true;  // wss
    std::string host;    // as libcurl writes it (an IPv6 address in brackets), for texts and the check
    std::string port;
    std::string target;  // "/v1/realtime?model=…"
};

// https → wss, http → ws (to this machine alone, as the HTTP client allows plain http).
Address realtime_address(const std::string& base_url, const std::string& model, const std::string& api_key) {
    auto unusable = [&](const std::string& why) {
        return OpenAIError(without_key("The OpenAI address \"" + base_url + "\" cannot be used: " + why, api_key));
    };
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) throw OpenAIError("Could not start the network library: out of memory");
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, (base_url + "/realtime").c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_OK)
        rc = curl_url_set(url.get(), CURLUPART_QUERY, ("model=" + model).c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    if (rc != CURLUE_OK) throw unusable(curl_url_strerror(rc));
    Address a;
    a.host = url_part(url.get(), CURLUPART_HOST);
    const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
    if (scheme == "http")
        check_clear_text_host(a.host, api_key);
    else if (scheme != "https")
        throw unusable("it is neither an https nor an http address");
    a.secure = scheme == "https";
    a.port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    a.target = url_part(url.get(), CURLUPART_PATH);
    if (const std::string query = url_part(url.get(), CURLUPART_QUERY); !query.empty()) a.target += "?" + query;
    return a;
}

// The host as the resolver and TLS take it: without the brackets of an IPv6 address.
std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

using Done = std::function<void(beast::error_code)>;

// One WebSocket, plain or over TLS. Each call starts an operation on the io_context
// that `done` ends; drop() closes the socket at once, ending what is under way.
class Link {
public:
    virtual ~Link() = default;
    virtual void connect(const tcp::resolver::results_type& endpoints, const std::string& host, Done done) = 0;
    virtual void handshake(const std::string& host, const std::string& target, websocket::response_type& answer,
                           Done done) = 0;
    virtual void write(const std::string& text, Done done) = 0;
    virtual void read(beast::flat_buffer& buffer, Done done) = 0;
    virtual void close(Done done) = 0;
    virtual websocket::close_reason close_reason() const = 0;
    virtual void drop() = 0;
    // Whether the other end has closed the connection, seen without reading from it or
    // sending anything: what the service sent and nobody has read yet stays for the reader.
    virtual bool closed_by_peer() = 0;
};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class WebSocketLink final : public Link {
public:
    template <class... Args>
    WebSocketLink(const std::string& authorization, std::size_t max_event_bytes, Args&&... args)
        : ws_(std::forward<Args>(args)...) {
        ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
            request.set(http::field::authorization, authorization);
            request.set(http::field::user_agent, "Voxtelle");
        }));
        ws_.read_message_max(max_event_bytes);
        ws_.text(true);
    }

    void connect(const tcp::resolver::results_type& endpoints, const std::string& host, Done done) override {
        constexpr bool secure = std::is_same_v<Stream, TlsStream>;
        if constexpr (secure) {
            auto& tls = ws_.next_layer();
            // The certificate must name the host; the name goes out (SNI) for servers of several names.
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback(ssl::host_name_verification(host));
            beast::error_code not_an_address;
            (void)net::ip::make_address(host, not_an_address);
            if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
                return done(beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()));
        }
        beast::get_lowest_layer(ws_).async_connect(endpoints, [this, done](beast::error_code ec, const tcp::endpoint&) {
            // Events are small and each is wanted at once.
            if (!ec) beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
            if constexpr (secure) {
                if (!ec) return ws_.next_layer().async_handshake(ssl::stream_base::client, done);
            }
            done(ec);
        });
    }
    void handshake(const std::string& host, const std::string& target, websocket::response_type& answer,
                   Done done) override {
        ws_.async_handshake(answer, host, target, [done](beast::error_code ec) { done(ec); });
    }
    void write(const std::string& text, Done done) override {
        ws_.async_write(net::buffer(text), [done](beast::error_code ec, std::size_t) { done(ec); });
    }
    void read(beast::flat_buffer& buffer, Done done) override {
        ws_.async_read(buffer, [done](beast::error_code ec, std::size_t) { done(ec); });
    }
    void close(Done done) override { ws_.async_close(websocket::close_code::normal, done); }
    websocket::close_reason close_reason() const override { return ws_.reason(); }
    void drop() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    bool closed_by_peer() override {
        auto& socket = beast::get_lowest_layer(ws_).socket();
        beast::error_code ec;
        socket.non_blocking(true, ec);
        char byte = 0;
        const std::size_t peeked = ec ? 0 : socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
        beast::error_code ignored;
        socket.non_blocking(false, ignored);
        if (ec == net::error::would_block || ec == net::error::try_again) return false;  // open, nothing sent
        return ec || peeked == 0;
    }

private:
    websocket::stream<Stream> ws_;
};

// A name looked up on a thread of its own, which a stop or the connect time-out
// leaves behind: the system's resolver cannot be cut short.
struct Lookup {
    std::mutex mutex;
    net::io_context* io = nullptr;  // null once nobody waits for the answer
    bool done = false;              // set on the io_context's thread
    beast::error_code error;
    tcp::resolver::results_type endpoints;
};

void start_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, const std::string& port) {
    std::thread([lookup, host, port] {
        net::io_context own;
        tcp::resolver resolver(own);
        beast::error_code ec;
        auto endpoints = resolver.resolve(host, port, ec);
        std::lock_guard lock(lookup->mutex);
        if (!lookup->io) return;
        net::post(*lookup->io, [lookup, ec, endpoints = std::move(endpoints)] {
            lookup->error = ec;
            lookup->endpoints = endpoints;
            lookup->done = true;
        });
    }).detach();
}

enum class Outcome { Done, TimedOut, Stopped };

// Thrown inside the client when the connection turned out to be closed or broken:
// worth opening again while none of the phrase's audio has been handed on.
struct Broken {
    std::string text;
};

// The connection kept between phrases.
struct Session {
    net::io_context io;
    std::unique_ptr<ssl::context> tls;  // made for the first wss connection
    std::unique_ptr<Link> link;         // null: no connection open
    beast::flat_buffer buffer;
    std::string target;   // of the open connection
    bool set_up = false;  // the session has been given the model's settings and the voice
    std::string model;    // of the session set up
    std::string voice;
};

// One speak() or close(): the waits on the connection's io_context, each ended by its
// operation, its deadline or the stop.
class Call {
public:
    Call(Session& c, const std::string& api_key, const OpenAIOptions& o, std::string host)
        : c_(c), api_key_(api_key), options_(o), host_(std::move(host)) {
        if (o.stop) wake_ = o.stop->watch([&io = c.io] { net::post(io, [] {}); });
    }

    // Runs the io_context until `done` is set, the deadline passes or the stop is
    // raised; in the last two cases `abandon` ends the operation (and says whether
    // its end is to be waited for).
    Outcome run(const bool& done, Clock::time_point deadline, const std::function<bool()>& abandon) {
        c_.io.restart();
        {
            // Keeps the io_context waiting while the operation has nothing queued on it yet (a lookup).
            const auto work = net::make_work_guard(c_.io);
            for (;;) {
                if (done) return Outcome::Done;
                if (options_.stop && options_.stop->raised()) break;
                if (Clock::now() >= deadline) break;
                c_.io.run_one_until(deadline);
            }
        }
        const Outcome outcome = options_.stop && options_.stop->raised() ? Outcome::Stopped : Outcome::TimedOut;
        if (abandon())
            while (!done && c_.io.run_one() > 0) {
            }
        return outcome;
    }

    // Runs an operation on the open link; on a time-out or a stop the link is dropped.
    beast::error_code on_link(const std::function<void(Done)>& start, Clock::time_point deadline,
                              const std::string& timeout_text) {
        bool done = false;
        beast::error_code ec;
        start([&](beast::error_code e) {
            ec = e;
            done = true;
        });
        const Outcome outcome = run(done, deadline, [this] {
            c_.link->drop();
            return true;
        });
        if (outcome == Outcome::Done) return ec;
        c_.link.reset();
        if (outcome == Outcome::Stopped) throw Stopped();
        throw OpenAIError("Request timed out. (" + timeout_text + ")");
    }

    // Opens the connection, whose session is to be created by `ready_by`; sends nothing but the handshake.
    void connect(const Address& a, Clock::time_point ready_by) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1L, options_.connect_timeout_ms));
        const std::string timeout_text =
            "Connection timed out after " + std::to_string(std::max(1L, options_.connect_timeout_ms)) + " milliseconds";
        const std::string host = bare_host(a.host);

        auto lookup = std::make_shared<Lookup>();
        lookup->io = &c_.io;
        start_lookup(lookup, host, a.port);
        // Also after the answer came: the lookup's thread posts it under the lock and is still
        // waking the io_context after it ran, and the io_context may go with the session next.
        const auto let_go = [&] {
            std::lock_guard lock(lookup->mutex);
            lookup->io = nullptr;
        };
        const Outcome looked_up = run(lookup->done, deadline, [&] {
            let_go();
            return false;
        });
        let_go();
        if (looked_up == Outcome::Stopped) throw Stopped();
        if (looked_up == Outcome::TimedOut) throw OpenAIError("Request timed out. (" + timeout_text + ")");
        if (lookup->error)
            throw failure("Could not connect to " + host_ + ": Could not resolve host (" + lookup->error.message() +
                          ")");

        const std::string authorization = "Bearer " + api_key_;
        if (a.secure) {
            if (!c_.tls) {
                auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
                SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
                tls->set_default_verify_paths();
                c_.tls = std::move(tls);
            }
            c_.link =
                std::make_unique<WebSocketLink<TlsStream>>(authorization, options_.max_answer_bytes, c_.io, *c_.tls);
        } else {
            c_.link = std::make_unique<WebSocketLink<PlainStream>>(authorization, options_.max_answer_bytes, c_.io);
        }
        c_.buffer.clear();
        Link& link = *c_.link;
        if (const auto ec =
                on_link([&](Done d) { link.connect(lookup->endpoints, host, d); }, deadline, timeout_text)) {
            c_.link.reset();
            throw failure("Could not connect to " + host_ + ": " + ec.message());
        }
        websocket::response_type answer;
        const std::string host_field = a.host + (a.port == (a.secure ? "443" : "80") ? std::string() : ":" + a.port);
        if (const auto ec =
                on_link([&](Done d) { link.handshake(host_field, a.target, answer, d); }, deadline, timeout_text)) {
            c_.link.reset();
            if (ec == websocket::error::upgrade_declined && answer.result_int() != 101) {
                const std::string body = without_key(answer.body(), api_key_);
                throw OpenAIError(
                    error_answer_text(answer.result_int(), without_key(std::string(answer.reason()), api_key_), body),
                    static_cast<int>(answer.result_int()), error_code_from_answer(body));
            }
            throw failure("Connection to " + host_ + " failed: " + ec.message());
        }

        const RealtimeEvent created = next_event(ready_by);
        if (created.type != "session.created")
            throw failure("The OpenAI service did not open a session (it sent \"" + created.type + "\").");
        c_.target = a.target;
        c_.set_up = false;
    }

    // Sets the open connection's session up as the program wants it, by `ready_by`:
    // audio alone, 24 kHz PCM, the voice, the least reasoning.
    void set_up(const std::string& model, const std::string& voice, Clock::time_point ready_by) {
        const json output = {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", voice}};
        json session = {{"type", "realtime"},
                        {"output_modalities", json::array({"audio"})},
                        {"instructions", kInstructions},
                        {"audio", {{"output", output}}}};
        if (const std::string effort = speech_model_info(model).reasoning_effort; !effort.empty())
            session["reasoning"] = {{"effort", effort}};
        send({{"type", "session.update"}, {"session", session}});
        while (next_event(ready_by).type != "session.updated") {
        }
        c_.model = model;
        c_.voice = voice;
        c_.set_up = true;
    }

    // One phrase: the response's audio to on_pcm as it arrives; returns the transcript.
    std::string respond(const std::string& text, const std::function<void(const std::string&)>& on_pcm, bool& delivered,
                        Clock::time_point deadline) {
        const json content = json::array({{{"type", "input_text"}, {"text", text}}});
        const json message = {{"type", "message"}, {"role", "user"}, {"content", content}};
        const json response = {{"conversation", "none"},
                               {"output_modalities", json::array({"audio"})},
                               {"instructions", kInstructions},
                               {"input", json::array({message})}};
        send({{"type", "response.create"}, {"response", response}});
        std::string transcript;
        std::size_t audio_bytes = 0;
        for (;;) {
            const RealtimeEvent e = next_event(deadline);
            if (e.type == "response.output_audio.delta") {
                if (e.audio.size() > options_.max_speech_bytes - std::min(audio_bytes, options_.max_speech_bytes))
                    throw failure("The speech answer is larger than " + std::to_string(options_.max_speech_bytes) +
                                  " bytes; it was cut off there.");
                audio_bytes += e.audio.size();
                if (e.audio.empty()) continue;
                delivered = true;
                on_pcm(e.audio);
            } else if (e.type == "response.output_audio_transcript.delta") {
                transcript += e.transcript;
            } else if (e.type == "response.output_audio_transcript.done") {
                transcript = e.transcript;
            } else if (e.type == "response.done") {
                if (e.status != "completed") {
                    std::string why = e.status.empty() ? "no status" : e.status;
                    if (!e.error_message.empty())
                        why += ": " + answer_snippet(e.error_message);
                    else if (!e.reason.empty())
                        why += ": " + answer_snippet(e.reason);
                    throw OpenAIError(without_key("The OpenAI service ended the speech early (" + why + ").", api_key_),
                                      0, e.error_code);
                }
                if (audio_bytes == 0) throw OpenAIError("The speech service returned no audio.");
                return transcript;
            }
        }
    }

    // Says goodbye to the service, briefly, and drops the connection.
    void close() {
        if (!c_.link) return;
        bool done = false;
        c_.link->close([&](beast::error_code) { done = true; });
        run(done, Clock::now() + kCloseTime, [this] {
            c_.link->drop();
            return true;
        });
        c_.link.reset();
    }

private:
    OpenAIError failure(const std::string& text) const { return OpenAIError(without_key(text, api_key_)); }

    void send(const json& event) {
        const std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
        Link& link = *c_.link;
        if (const auto ec = on_link([&](Done d) { link.write(text, d); }, Clock::now() + stall(),
                                    "The service stopped taking data."))
            throw Broken{"Connection to " + host_ + " failed: " + ec.message()};
    }

    // The next event, within the stall limit and the deadline; an `error` event is thrown.
    RealtimeEvent next_event(Clock::time_point deadline) {
        Link& link = *c_.link;
        const auto ec = on_link(
            [&](Done d) { link.read(c_.buffer, d); }, std::min(deadline, Clock::now() + stall()),
            deadline <= Clock::now() + stall() ? "The speech took too long." : "The service stopped sending data.");
        if (ec == websocket::error::message_too_big)
            throw failure("The OpenAI service sent an event larger than " + std::to_string(options_.max_answer_bytes) +
                          " bytes; it was not read.");
        if (ec == websocket::error::closed) {
            const websocket::close_reason why = link.close_reason();
            std::string text = "The OpenAI service closed the connection (" + std::to_string(why.code);
            if (!why.reason.empty()) text += ": " + answer_snippet(std::string(why.reason.c_str()));
            throw Broken{text + ")."};
        }
        if (ec) throw Broken{"Connection to " + host_ + " failed: " + ec.message()};
        const std::string text = beast::buffers_to_string(c_.buffer.data());
        c_.buffer.consume(c_.buffer.size());
        RealtimeEvent e;
        try {
            e = parse_realtime_event(text);
        } catch (const OpenAIError& unreadable) {
            throw failure(unreadable.what());
        }
        if (e.type == "error") {
            const std::string what =
                e.error_message.empty() ? std::string("no details given") : answer_snippet(e.error_message);
            throw OpenAIError(without_key(e.error_code.empty() ? "The OpenAI service refused the request: " + what
                                                               : "Error code: " + e.error_code + " - " + what,
                                          api_key_),
                              0, e.error_code);
        }
        return e;
    }

    std::chrono::milliseconds stall() const {
        return std::chrono::milliseconds(std::clamp(options_.request_timeout_ms / 10, kMinStallMs, kMaxStallMs));
    }

    Session& c_;
    const std::string& api_key_;
    const OpenAIOptions& options_;
    std::string host_;
    StopSignal::Watch wake_;
};

}  // namespace

struct RealtimeSpeech::Connection {
    Session session;
};

RealtimeSpeech::RealtimeSpeech(std::string api_key, OpenAIOptions options)
    : api_key_(std::move(api_key)), options_(std::move(options)), connection_(std::make_unique<Connection>()) {
    if (options_.base_url.empty()) options_.base_url = openai_base_url();
    while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
}

RealtimeSpeech::~RealtimeSpeech() {
    opener_stop_.raise();
    std::thread opener;
    {
        std::lock_guard lock(opener_mutex_);
        opener = std::move(opener_);
    }
    if (opener.joinable()) opener.join();
    close();
}

std::string RealtimeSpeech::speak(const std::string& model, const std::string& voice, const std::string& text,
                                  const std::function<void(const std::string&)>& on_pcm) {
    const std::lock_guard one_call(call_mutex_);  // a connection being opened ahead is waited for
    check_key_characters(api_key_);
    const Address address = realtime_address(options_.base_url, model, api_key_);
    Session& c = connection_->session;
    if (options_.stop && options_.stop->raised()) throw Stopped();
    Call call(c, api_key_, options_, address.host);
    // The voice cannot change once a session has spoken, and the model is the address's;
    // a connection opened ahead has a session still to be set up.
    if (c.link && (c.target != address.target || (c.set_up && (c.model != model || c.voice != voice)))) call.close();

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1L, options_.request_timeout_ms));
    bool delivered = false;
    try {
        for (bool reopened = false;; reopened = true) {
            try {
                if (!c.link) call.connect(address, deadline);
                if (!c.set_up) call.set_up(model, voice, deadline);
                return call.respond(text, on_pcm, delivered, deadline);
            } catch (const Broken& b) {
                c.link.reset();
                // A session the service ended (after an hour, as a rule) is opened again, unseen.
                if (delivered || reopened) throw OpenAIError(without_key(b.text, api_key_));
            }
        }
    } catch (...) {
        // Whatever was under way is left behind with the connection.
        if (c.link) c.link->drop();
        c.link.reset();
        throw;
    }
}

void RealtimeSpeech::open_ahead(const std::string& model) {
    if (api_key_.empty()) return;
    try {
        std::unique_lock call(call_mutex_, std::try_to_lock);
        if (!call.owns_lock() || open_to(model)) return;
    } catch (const OpenAIError&) {
        return;  // an address that cannot be used: the phrase says so
    }
    std::lock_guard lock(opener_mutex_);
    if (opening_) return;
    if (opener_.joinable()) opener_.join();  // it has ended: opening_ is down
    opening_ = true;
    opener_stop_.clear();
    opener_ = std::thread([this, model] {
        {
            const StopSignal::Watch follow_stop =
                options_.stop ? options_.stop->watch([this] { opener_stop_.raise(); }) : StopSignal::Watch();
            const std::lock_guard one_call(call_mutex_);
            try {
                if (!open_to(model)) open_now(model);
            } catch (const std::exception&) {
                // The phrase meets the failure again, and tells it.
            }
        }
        std::lock_guard done(opener_mutex_);
        opening_ = false;
    });
}

bool RealtimeSpeech::open_to(const std::string& model) {
    Session& c = connection_->session;
    return c.link && c.target == realtime_address(options_.base_url, model, api_key_).target &&
           !c.link->closed_by_peer();
}

void RealtimeSpeech::open_now(const std::string& model) {
    check_key_characters(api_key_);
    const Address address = realtime_address(options_.base_url, model, api_key_);
    OpenAIOptions ahead = options_;
    ahead.stop = &opener_stop_;
    Session& c = connection_->session;
    Call call(c, api_key_, ahead, address.host);
    call.close();  // one the service closed, or to another model
    try {
        call.connect(address, Clock::now() + std::chrono::milliseconds(std::max(1L, options_.request_timeout_ms)));
    } catch (...) {
        if (c.link) c.link->drop();
        c.link.reset();
        throw;
    }
}

void RealtimeSpeech::close() {
    const std::lock_guard one_call(call_mutex_);
    if (!connection_ || !connection_->session.link) return;
    OpenAIOptions quiet = options_;
    quiet.stop = nullptr;
    Call(connection_->session, api_key_, quiet, {}).close();
}

}  // namespace vox
