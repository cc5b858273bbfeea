// The stand-in's Realtime API: one thread per WebSocket, Boost.Beast on the handed-over socket.
#include "fake_realtime.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <utility>

#include "fake_openai_server.h"

namespace vox::test {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Members = std::map<std::string, std::set<std::string>>;

// refusal_of() checks the voice in session.update and response.create against this set.
const std::set<std::string> kVoices{"alloy", "ash",     "ballad", "coral", "echo",
                                    "sage",  "shimmer", "verse",  "marin", "cedar"};
const std::set<std::string> kFormats{"audio/pcm", "audio/pcmu", "audio/pcma"};
const std::set<std::string> kEfforts{"minimal", "low", "medium", "high", "xhigh"};

// The members the published request schemas allow in each object of a client event,
// by its place in the event ("session.audio.output"; "[]" for an array's items).
const std::map<std::string, Members> kClientEvents{
    {"session.update",
     {{"", {"event_id", "type", "session"}},
      {"session",
       {"type", "output_modalities", "model", "instructions", "audio", "include", "tracing", "tools", "tool_choice",
        "parallel_tool_calls", "reasoning", "max_output_tokens", "truncation", "prompt"}},
      {"session.audio", {"input", "output"}},
      {"session.audio.output", {"format", "voice", "speed"}},
      {"session.audio.output.format", {"type", "rate"}},
      {"session.reasoning", {"effort"}}}},
    {"response.create",
     {{"", {"event_id", "type", "response"}},
      {"response",
       {"output_modalities", "instructions", "audio", "tools", "tool_choice", "parallel_tool_calls", "reasoning",
        "max_output_tokens", "conversation", "metadata", "prompt", "input"}},
      {"response.audio", {"output"}},
      {"response.audio.output", {"format", "voice"}},
      {"response.audio.output.format", {"type", "rate"}},
      {"response.reasoning", {"effort"}},
      {"response.input[]", {"id", "object", "type", "status", "role", "content"}},
      {"response.input[].content[]", {"type", "text", "audio", "image_url", "detail", "transcript"}}}},
    {"response.cancel", {{"", {"event_id", "type", "response_id"}}}},
};

// The first member of `value` (at `place` in the event, `shown` as the service names
// it) that `members` does not allow, as the service's parameter name.
std::optional<std::string> unknown_member(const json& value, const std::string& place, const std::string& shown,
                                          const Members& members) {
    // Walks the event depth first. A "pitch" inside the output object of a session.update is
    // looked up under place "session.audio.output", is not in that set, and comes back as
    // "session.audio.output.pitch".
    if (value.is_array()) {
        // The index goes into the shown name but not into the place, so one rule covers all items.
        // An extra member "foo" in the second input item is looked up under "response.input[]" and
        // reported as "response.input[1].foo".
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto bad = unknown_member(value[i], place + "[]", shown + "[" + std::to_string(i) + "]", members))
                return bad;
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    // An object whose place has no entry, such as response.metadata, may hold any members; the
    // walk still goes down into them.
    const auto allowed = members.find(place);
    // nlohmann::json keeps object members sorted by name, so with several unknown members the one
    // reported follows that order, not the order in which they were sent.
    for (const auto& [name, member] : value.items()) {
        const std::string at = shown.empty() ? name : shown + "." + name;
        if (allowed != members.end() && !allowed->second.count(name)) return at;
        if (auto bad = unknown_member(member, place.empty() ? name : place + "." + name, at, members)) return bad;
    }
    return std::nullopt;
}

// Gives a pointer into `value`, valid only while that lives unchanged, or null when a step is
// missing or is not an object. A member that is present with the value null still gives a non-null
// pointer.
const json* find_path(const json& value, std::initializer_list<const char*> path) {
    const json* at = &value;
    for (const char* name : path) {
        // The check has to come first: operator[] on a const json object must not be given a
        // missing name.
        if (!at->is_object() || !at->contains(name)) return nullptr;
        at = &(*at)[name];
    }
    return at;
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. "Ma" fills only 16 bits,
// which split into 19, 22 and 4, so the result is "TWE=".
std::string base64(const std::string& bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would set the bits above them.
        unsigned bits = static_cast<unsigned char>(bytes[at]) << 16;
        if (at + 1 < bytes.size()) bits |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size()) bits |= static_cast<unsigned char>(bytes[at + 2]);
        out += alphabet[(bits >> 18) & 63];
        out += alphabet[(bits >> 12) & 63];
        // A group of one byte ends in "==" and a group of two in "=". Empty input gives an empty
        // string.
        out += at + 1 < bytes.size() ? alphabet[(bits >> 6) & 63] : '=';
        out += at + 2 < bytes.size() ? alphabet[bits & 63] : '=';
    }
    return out;
}

// Without `param` the member is still present, as JSON null.
json error_event(const std::string& type, const std::string& code, const std::string& message,
                 const std::optional<std::string>& param = std::nullopt) {
    return {{"type", "error"},
            {"event_id", "event_error"},
            {"error",
             {{"type", type},
              {"code", code},
              {"message", message},
              {"param", param ? json(*param) : json(nullptr)},
              {"event_id", nullptr}}}};
}

}  // namespace

// One WebSocket connection, served on its own thread.
class FakeRealtime::Session {
public:
    Session(FakeRealtime& owner, tcp::socket socket) : owner_(owner), ws_(std::move(socket)) {}

    // Takes the connection from the HTTP request to its end, on the calling thread. `bytes` is
    // what was already read from the socket. Errors of the handshake are thrown and end up in
    // FakeRealtime::run(); later reads and writes through receive() and send() report theirs by
    // return value.
    void run(std::string bytes) {
        beast::flat_buffer buffer;
        // Puts the bytes already taken off the socket in front, so http::read() parses them first
        // and goes to the socket only for what is still lacking.
        buffer.commit(net::buffer_copy(buffer.prepare(bytes.size()), net::buffer(bytes)));
        http::request<http::string_body> request;
        http::read(ws_.next_layer(), buffer, request);
        Handshake handshake{std::string(request.target()), {}};
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Header names are case-insensitive, so they are stored in lower case and the lookups
            // below, and a test's, need one spelling. If a header is repeated, the last value
            // stays.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            handshake.headers[name] = std::string(field.value());
        }
        {
            // Recorded before the key is checked, so handshakes() also lists refused connections.
            std::lock_guard lock(owner_.mutex_);
            owner_.handshakes_.push_back(handshake);
        }
        owner_.changed_.notify_all();

        // Asked anew for each handshake, on the session's thread and without the mutex, so the
        // function must allow calls from several threads. An empty key turns the check off.
        const std::string key = owner_.required_key_();
        const std::string authorization = handshake.headers["authorization"];
        if (!key.empty() && authorization != "Bearer " + key) {
            http::response<http::string_body> refusal(http::status::unauthorized, request.version());
            refusal.set(http::field::content_type, "application/json");
            refusal.body() = FakeOpenAIServer::error_body(
                "Incorrect API key provided: " +
                    FakeOpenAIServer::masked_key(authorization.substr(std::min<std::size_t>(7, authorization.size()))) +
                    ". You can find your API key at "
                    "https://platform.openai.com/account/api-keys.",
                "invalid_request_error", std::nullopt, "invalid_api_key");
            refusal.keep_alive(false);
            // Sets Content-Length from the body, so it must come after the body is filled in. The
            // refusal is a plain HTTP response because the upgrade has not been accepted yet.
            refusal.prepare_payload();
            http::write(ws_.next_layer(), refusal);
            return;
        }
        // pause() gives false when the server is being destroyed; the connection then ends without
        // an upgrade.
        if (const int delay = owner_.script().handshake_delay_ms;
            delay > 0 && !owner_.pause(std::chrono::milliseconds(delay)))
            return;
        // Hands over the request read above; accept() without it would wait for a second one on
        // the socket.
        ws_.accept(request);
        ws_.text(true);

        const std::string target = handshake.target;
        const auto query = target.find("?model=");
        // For "/v1/realtime?model=m1&x=2" the match is at 12, the value starts at 19 and the '&'
        // is at 21, so 21 - 12 - 7 = 2 characters, "m1", are taken. With no '&' the count is huge
        // and substr() stops at the end of the string.
        model_ =
            query == std::string::npos ? std::string() : target.substr(query + 7, target.find('&', query) - query - 7);
        // This refusal and the next come as error events after a successful upgrade. The
        // connection then stays open until the client leaves, and it is not counted in sessions().
        if (handshake.headers.count("openai-beta")) {
            send(error_event("invalid_request_error", "beta_api_shape_disabled",
                             "The Realtime API's beta shape is disabled: do not send the OpenAI-Beta header."));
            return idle();
        }
        if (owner_.script().retired_models.count(model_)) {
            send(error_event("invalid_request_error", "model_not_found",
                             "The model `" + model_ + "` does not exist or you do not have access to it."));
            return idle();
        }
        // The state that each session.update is merged into and that session.updated sends back in
        // full.
        session_ = {
            {"type", "realtime"},
            {"object", "realtime.session"},
            {"id", "sess_fake"},
            {"model", model_},
            {"output_modalities", json::array({"audio"})},
            {"instructions", "Your knowledge cutoff is 2025-06."},
            {"audio",
             {{"output", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", "alloy"}, {"speed", 1.0}}}}}};
        send({{"type", "session.created"}, {"event_id", "event_created"}, {"session", session_}});
        {
            // Counted after session.created was sent, so a test woken by wait_for_sessions() knows
            // the greeting is already behind it.
            std::lock_guard lock(owner_.mutex_);
            ++owner_.sessions_;
        }
        owner_.changed_.notify_all();

        for (;;) {
            const json event = receive();
            // Discarded means the connection ended. Unreadable JSON arrives as null instead and
            // goes on to be recorded and refused.
            if (event.is_discarded()) return;
            // Comes before the checks, so events() holds refused events as well.
            owner_.record(event);
            json fault = refusal_of(event);
            // Stays empty when a fault was found, since the event may then have no usable type.
            // None of the branches below match an empty type.
            const std::string type = fault.is_null() ? event["type"].get<std::string>() : std::string();
            // Once audio was sent the voice is fixed, though naming the current one again is
            // allowed. With "alloy" in use after a spoken response, an update to "alloy" passes
            // and one to "ash" is refused.
            if (const json* v = find_path(event, {"session", "audio", "output", "voice"});
                type == "session.update" && spoke_ && v && *v != session_["audio"]["output"]["voice"])
                fault = error_event("invalid_request_error", "cannot_update_voice",
                                    "Cannot update a conversation's voice if assistant audio is present.",
                                    "session.audio.output.voice");
            if (!fault.is_null()) {
                send(fault);
                continue;
            }
            if (type == "session.update") {
                // Merges member by member: an update holding only audio.output.voice leaves the
                // format and speed as they were. A null removes a member, and an array is replaced
                // whole.
                session_.merge_patch(event["session"]);
                send({{"type", "session.updated"}, {"event_id", "event_updated"}, {"session", session_}});
            } else if (type == "response.cancel") {
                // respond() finishes on this same thread before the next event is read, so by the
                // time a cancel is seen here no response is running.
                send(error_event("invalid_request_error", "response_cancel_not_active",
                                 "Cancellation failed: no active response found"));
            } else if (type == "response.create") {
                // One copy serves the whole response, so a set_script() made meanwhile takes
                // effect from the next one.
                const Script script = owner_.script();
                // The scripted error fails just this request. The session goes on, and the request
                // does not count towards close_after_responses.
                if (script.error) {
                    send(error_event("invalid_request_error", *script.error, script.error_message));
                    continue;
                }
                if (!respond(event, script)) return;
                // responses_ is raised only while a limit is set. With a limit of 2 the first
                // response gives 1 and the loop goes on; the second gives 2 and the connection is
                // closed after its response.done.
                if (script.close_after_responses > 0 && ++responses_ >= script.close_after_responses) {
                    ws_.close(websocket::close_reason(websocket::close_code::going_away,
                                                      "Your session hit the maximum duration of 60 minutes."));
                    return;
                }
            }
        }
    }

private:
    // Sends nothing more and waits for the client to go.
    void idle() {
        // Events that arrive here are read and dropped, neither recorded nor answered.
        while (!receive().is_discarded()) {
        }
    }

    // The next client event; discarded once the client went.
    json receive() {
        // Has three outcomes: the parsed event, null for text that is not JSON, and a discarded
        // value when reading failed.
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return json(json::value_t::discarded);
        const json event = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        // With exceptions off, the parser also marks bad input as discarded, which would look like
        // a lost connection. Turning it into null lets refusal_of() answer with invalid_json and
        // keeps the session alive.
        return event.is_discarded() ? json(nullptr) : event;
    }

    // False means the write failed. run() may ignore that for single events, because its next
    // receive() then ends the loop.
    bool send(const json& event) {
        beast::error_code ec;
        ws_.write(net::buffer(event.dump()), ec);
        return !ec;
    }

    // One response: the text of its input read aloud. False once the client went.
    bool respond(const json& create, const Script& script) {
        // Joins the input_text parts of all items with nothing between them and passes over other
        // kinds. Without an input array the text stays empty.
        std::string text;
        if (const json* input = find_path(create, {"response", "input"}); input && input->is_array())
            for (const json& item : *input)
                if (const json* content = find_path(item, {"content"}); content && content->is_array())
                    for (const json& part : *content)
                        if (part.value("type", "") == "input_text") text += part.value("text", "");
        const std::string transcript = script.transcript.empty() ? text : script.transcript;
        // Counted per connection, so the first response of each session is "resp_1" with "item_1".
        const std::string id = "resp_" + std::to_string(++counter_);
        const std::string item = "item_" + std::to_string(counter_);
        const json ids = {{"response_id", id}, {"item_id", item}, {"output_index", 0}, {"content_index", 0}};
        // Takes the event by value and adds the four members that tie a delta to its response and
        // item.
        auto with_ids = [&](json event) {
            event.update(ids);
            return event;
        };
        json response = {{"object", "realtime.response"}, {"id", id},
                         {"status", "in_progress"},       {"status_details", nullptr},
                         {"output", json::array()},       {"conversation_id", nullptr}};
        if (!send({{"type", "response.created"}, {"event_id", "event_" + id}, {"response", response}})) return false;
        const json message = {{"id", item},          {"object", "realtime.item"}, {"type", "message"},
                              {"role", "assistant"}, {"status", "in_progress"},   {"content", json::array()}};
        if (!send(
                {{"type", "response.output_item.added"}, {"response_id", id}, {"output_index", 0}, {"item", message}}))
            return false;

        // Half of the transcript goes out before the audio and the rest after it: "Hello" is sent
        // as "He" and then "llo". A client has to join the deltas.
        const std::size_t half = transcript.size() / 2;
        if (!send(
                with_ids({{"type", "response.output_audio_transcript.delta"}, {"delta", transcript.substr(0, half)}})))
            return false;
        const std::string pcm = speech_pcm(script.frames);
        const auto start = std::chrono::steady_clock::now();
        // The step is at least 1, since a piece_bytes of 0 would otherwise keep the loop at the
        // same position forever.
        for (std::size_t at = 0; at < pcm.size(); at += std::max<std::size_t>(1, script.piece_bytes)) {
            if (script.bytes_per_second > 0) {
                // Each due time is counted from the start, not from the previous piece, so slow
                // writes do not add up. At 48000 bytes per second the piece at offset 4800 is due
                // after 4800 * 1000000 / 48000 = 100000 microseconds. The wide type keeps the
                // product from overflowing.
                const auto due =
                    start + std::chrono::microseconds(static_cast<long long>(at) * 1000000 / script.bytes_per_second);
                // A piece that is already late gives a negative wait, which returns at once. False
                // means the server is stopping, and the response is abandoned.
                if (!owner_.pause(
                        std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now())))
                    return false;
            }
            const std::string piece = pcm.substr(at, std::max<std::size_t>(1, script.piece_bytes));
            if (!send(with_ids({{"type", "response.output_audio.delta"}, {"delta", base64(piece)}}))) return false;
            // Set only after a piece was sent, so a response without any audio leaves the voice
            // free to change.
            spoke_ = true;
        }
        if (!send(with_ids({{"type", "response.output_audio_transcript.delta"}, {"delta", transcript.substr(half)}})) ||
            !send(with_ids({{"type", "response.output_audio.done"}})) ||
            !send(with_ids({{"type", "response.output_audio_transcript.done"}, {"transcript", transcript}})))
            return false;
        response["status"] = "completed";
        // Stores a copy of the message announced earlier; only the copy gets the completed status
        // and the transcript.
        response["output"] = json::array({message});
        response["output"][0]["status"] = "completed";
        response["output"][0]["content"] = json::array({{{"type", "output_audio"}, {"transcript", transcript}}});
        return send({{"type", "response.done"}, {"event_id", "event_done_" + id}, {"response", response}});
    }

    // The owner outlives the session because its destructor joins the thread that runs it.
    FakeRealtime& owner_;
    websocket::stream<tcp::socket> ws_;
    std::string model_;
    json session_;
    bool spoke_ = false;
    int responses_ = 0;
    int counter_ = 0;
};

FakeRealtime::FakeRealtime(std::function<std::string()> required_key) : required_key_(std::move(required_key)) {}

// Shutting the sockets down ends blocked reads and writes, and the notification ends waits in
// pause(), so the joins cannot hang on a session that is waiting in either.
FakeRealtime::~FakeRealtime() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock that serve() takes, so a connection is either registered before
        // this and shut down here, or turned away.
        stopping_ = true;
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so that they can be joined without the mutex: a session still
        // needs it to record events and to remove its descriptor, and joining under it would
        // deadlock.
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
}

// Returns null for an acceptable event, otherwise the error event to send. The checks go from
// shape to type to member names to values, and the first fault is the one reported.
json FakeRealtime::refusal_of(const json& event) {
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string())
        return error_event("invalid_request_error", "invalid_json", "The event could not be read as a client event.");
    const std::string type = event["type"];
    const auto known = kClientEvents.find(type);
    if (known == kClientEvents.end())
        return error_event("invalid_request_error", "invalid_value",
                           "Invalid value: '" + type +
                               "'. Supported values are: 'session.update', "
                               "'response.create', 'response.cancel' and the conversation and audio buffer events.",
                           "type");
    // Comes before the value checks, so an event with both a misspelt member and a bad voice is
    // refused for the member.
    if (const auto bad = unknown_member(event, "", "", known->second))
        return error_event("invalid_request_error", "unknown_parameter", "Unknown parameter: '" + *bad + "'.", *bad);
    // Trying both roots is harmless: a "response" inside a session.update was already refused
    // above as an unknown parameter.
    for (const char* root : {"session", "response"}) {
        if (const json* v = find_path(event, {root, "audio", "output", "voice"});
            v && !(v->is_string() && kVoices.count(v->get<std::string>())))
            return error_event("invalid_request_error", "invalid_value", "Invalid value for the voice.",
                               std::string(root) + ".audio.output.voice");
        if (const json* f = find_path(event, {root, "audio", "output", "format"})) {
            const json* t = find_path(*f, {"type"});
            const json* r = find_path(*f, {"rate"});
            // A format needs a known type, and a type that is not a string is looked up as "",
            // which is not in the set. The rate matters for "audio/pcm" alone: 16000 is refused,
            // 24000 or no rate passes.
            if (!t || !kFormats.count(t->is_string() ? t->get<std::string>() : "") ||
                (*t == "audio/pcm" && r && *r != 24000))
                return error_event("invalid_request_error", "invalid_value",
                                   "Invalid value for the output audio format.",
                                   std::string(root) + ".audio.output.format");
        }
        if (const json* e = find_path(event, {root, "reasoning", "effort"});
            e && !(e->is_string() && kEfforts.count(e->get<std::string>())))
            return error_event("invalid_request_error", "invalid_value", "Invalid value for the reasoning effort.",
                               std::string(root) + ".reasoning.effort");
    }
    // Becomes JSON null, which run() tests with is_null().
    return nullptr;
}

bool FakeRealtime::is_upgrade(const std::string& head) {
    // Cuts off anything after the blank line, so a body cannot match. If the blank line is not
    // there yet, the whole text is searched.
    std::string lower = head.substr(0, head.find("\r\n\r\n"));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The space or '?' after the path keeps longer paths out: "GET /v1/realtime/x HTTP/1.1" does
    // not match.
    const bool realtime = lower.rfind("get /v1/realtime ", 0) == 0 || lower.rfind("get /v1/realtime?", 0) == 0;
    return realtime && lower.find("\r\nupgrade: websocket") != std::string::npos;
}

// Takes over the descriptor. `bytes` is what was already read from it and is passed on for the
// handshake.
void FakeRealtime::serve(int fd, std::string bytes) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        ::close(fd);
        return;
    }
    // Registered before the thread starts, so drop_connections() and the destructor can reach the
    // socket from the first moment.
    open_.insert(fd);
    threads_.emplace_back([this, fd, bytes = std::move(bytes)]() mutable { run(fd, std::move(bytes)); });
}

void FakeRealtime::run(int fd, std::string bytes) {
    net::io_context io;
    // Asio must be told the protocol of a socket it did not open, so the address family is read
    // from the socket itself.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    // Switches off Nagle's delay, so that small events leave when they are sent and the paced
    // audio keeps its timing.
    if (!ec) socket.set_option(tcp::no_delay(true), ec);
    if (ec) {
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
        return;
    }
    try {
        // The session is a temporary that owns the socket, so the socket is closed by the end of
        // this statement, also when an exception is thrown.
        Session(*this, std::move(socket)).run(std::move(bytes));
    } catch (const std::exception&) {
        // The client went during the handshake.
    }
    // The socket closes with the session; no shutdown may reach its number after that.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
}

// True when the full time passed, false as soon as the server stops. Notifications about events or
// sessions wake it as well, but the condition sends it back to waiting. The mutex is free during
// the wait.
bool FakeRealtime::pause(std::chrono::microseconds time) const {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, time, [this] { return stopping_; });
}

void FakeRealtime::set_script(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
}

// Gives a copy, so a session can read it at leisure while a test sets another.
FakeRealtime::Script FakeRealtime::script() const {
    std::lock_guard lock(mutex_);
    return script_;
}

void FakeRealtime::record(const json& event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    changed_.notify_all();
}

std::vector<json> FakeRealtime::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<FakeRealtime::Handshake> FakeRealtime::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

// Counts events since the last clear(), refused ones included, so a fault also satisfies the wait.
// Returns false if the timeout passes first; an `n` of 0 returns true at once.
bool FakeRealtime::wait_for_events(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

std::size_t FakeRealtime::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

bool FakeRealtime::wait_for_sessions(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sessions_ >= n; });
}

// Only shuts the sockets down; the descriptors still belong to the session threads, whose reads
// now fail and which then close them. New connections are served as before, since stopping_ is not
// set.
void FakeRealtime::drop_connections() {
    std::lock_guard lock(mutex_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

// Open connections go on and keep their own session state, but the counts that the wait functions
// compare with start from zero again.
void FakeRealtime::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    handshakes_.clear();
    sessions_ = 0;
    script_ = Script();
}

// Drops the 44 bytes of WAV header, because the audio deltas carry bare samples.
std::string FakeRealtime::speech_pcm(int frames) { return FakeOpenAIServer::speech_wav(frames).substr(44); }

}  // namespace vox::test
