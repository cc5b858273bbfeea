// The local stand-in for the OpenAI API that the tests talk to on 127.0.0.1.
#include "fake_openai_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <set>
#include <stdexcept>
#include <utility>

#include "fake_front.h"
#include "fake_realtime.h"
#include "openai/model_table.h"

namespace vox::test {

namespace {

using json = nlohmann::json;

// Answers speech, transcription, chat and model requests in the manner of the OpenAI API and
// records them for the tests. FakeFront owns the public port, passing realtime upgrades to
// FakeRealtime and relaying the rest to an httplib server on an inner port. There handle() records
// the request, picks a reply under mutex_ and gives it to send(). The key check comes first, then
// replies queued by the test, then its defaults, then default_reply. Delayed, hanging and stalled
// replies wait on changed_, so that the destructor can wake them through stopping_.
const std::string kSpeechPath = "/v1/audio/speech";
const std::string kTranscriptionsPath = "/v1/audio/transcriptions";
const std::string kChatPath = "/v1/chat/completions";
const std::string kModelsPath = "/v1/models/";
constexpr std::size_t kMaxSpeechInputChars = 4096;
// A reasoning model spends a smaller max_completion_tokens on reasoning alone.
constexpr long long kSmallestWritingBudget = 64;
// This is also the step in which a paced reply arrives: at 48000 bytes per second a chunk goes out
// about every 85 ms.
constexpr std::size_t kChunkBytes = 4096;

// WAV numbers are little-endian, so 0x1234 is written as 34 12 in hexadecimal.
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The caller must make sure that four bytes are present from `at`; wav_seconds does so by
// requiring a whole 8-byte chunk header.
std::uint32_t get_u32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the data chunk's
// head. The RIFF size leaves out its own first 8 bytes, hence 36 plus the data. With
// `streamed_sizes` both sizes are 0xFFFFFFFF, as from a sender that does not know the length yet.
std::string wav(int frames, int rate, bool streamed_sizes) {
    // A negative count gives a valid file with no samples instead of wrapping round to a huge
    // unsigned size.
    frames = std::max(0, frames);
    const auto data_bytes = static_cast<std::uint32_t>(frames) * 2U;
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put_u32(out, streamed_sizes ? 0xFFFFFFFFU : 36U + data_bytes);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, static_cast<std::uint32_t>(rate));
    // Bytes per second: one channel of 2-byte samples, so 48000 at a rate of 24000. wav_seconds
    // divides by this field.
    put_u32(out, static_cast<std::uint32_t>(rate) * 2U);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, streamed_sizes ? 0xFFFFFFFFU : data_bytes);
    // The phase step of a 440 Hz tone. Its amplitude of 8000 stays well inside the 16-bit range,
    // so the cast below cannot overflow.
    const double step = 2.0 * std::numbers::pi * 440.0 / rate;
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(step * i)));
        put_u16(out, static_cast<std::uint16_t>(sample));
    }
    return out;
}

// Seconds of audio actually present in a PCM WAV, or nullopt when the bytes
// are not a WAV file.
std::optional<double> wav_seconds(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
    std::uint32_t byte_rate = 0;
    std::size_t at = 12;
    // Walks the chunks in file order and skips those it does not know. A chunk is looked at only
    // when its whole 8-byte head is present.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = get_u32(bytes, at + 4);
        const std::size_t body = at + 8;
        // The byte rate lies 8 bytes into the fmt body, after the format, the channel count and
        // the sample rate.
        if (id == "fmt " && body + 16 <= bytes.size()) byte_rate = get_u32(bytes, body + 8);
        if (id == "data") {
            // Without a usable fmt chunk before the data there is no rate to divide by.
            if (byte_rate == 0) return std::nullopt;
            // The declared size may be 0xFFFFFFFF in a streamed file, so only the bytes really
            // there count. For example, 4800 bytes at 48000 per second are 0.1 s.
            const std::size_t present = std::min<std::size_t>(size, bytes.size() - body);
            return static_cast<double>(present) / byte_rate;
        }
        // Chunks are padded to an even length, so a size of 5 moves on by 6.
        at = body + size + (size & 1U);
    }
    return std::nullopt;
}

std::string json_reply_body(const json& j) { return j.dump(); }

FakeOpenAIServer::Reply bad_request(const std::string& message, const std::optional<std::string>& param,
                                    const std::optional<std::string>& code) {
    return FakeOpenAIServer::error(400, message, "invalid_request_error", code, param);
}

// A member of a JSON request that should be a string; empty when it is not one.
std::string string_field(const json& j, const char* name) {
    if (!j.is_object()) return {};
    const auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reasoning efforts each reasoning model takes, in the service's order.
const std::map<std::string, std::vector<std::string>>& reasoning_efforts() {
    static const std::map<std::string, std::vector<std::string>> efforts{
        {"gpt-6-luna", {"none", "low", "medium", "high"}},
        {"gpt-6.1-sol", {"low", "medium", "high"}},
        {"gpt-5.6-sol", {"low", "medium", "high"}},
    };
    return efforts;
}

// "'low', 'medium', and 'high'", as the service lists values.
std::string quoted_list(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Two values are joined without a comma, as in "'json' and 'text'"; from three on there is
        // a comma before the "and" too.
        if (i > 0) out += values.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == values.size()) out += "and ";
        out += "'" + values[i] + "'";
    }
    return out;
}

// A model the service has heard of: one of the model table's menus, a model it
// names a successor for, or a successor.
bool known_model(const std::string& id) {
    if (vox::successor_of(id)) return true;
    std::vector<std::string> listed = vox::transcription_models();
    listed.insert(listed.end(), vox::chat_models().begin(), vox::chat_models().end());
    for (const auto& m : vox::speech_models()) listed.push_back(m.id);
    // The first test above accepts ids that have a successor. This one also accepts an id that a
    // listed model names as its successor.
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& m) { return m == id || vox::successor_of(m) == id; });
}

// The answer of a reasoning model whose whole token limit went on reasoning.
FakeOpenAIServer::Reply spent_on_reasoning(long long budget) {
    // chat_reply supplies the envelope with empty content and the finish reason "length", and only
    // the usage is replaced. A budget of 16 gives 16 reasoning tokens and a total of 36.
    FakeOpenAIServer::Reply r = FakeOpenAIServer::chat_reply("", "length");
    json answer = json::parse(r.body);
    answer["usage"] = {{"prompt_tokens", 20},
                       {"completion_tokens", budget},
                       {"total_tokens", 20 + budget},
                       {"completion_tokens_details", {{"reasoning_tokens", budget}}}};
    r.body = json_reply_body(answer);
    return r;
}

std::optional<FakeOpenAIServer::Reply> check_json_request(const RecordedRequest& rec,
                                                          const std::vector<std::string>& required,
                                                          const std::set<std::string>& allowed) {
    // rec.json is null when the body was not declared as JSON or did not parse, so both cases end
    // here.
    if (!rec.json.is_object()) {
        return bad_request(
            "We could not parse the JSON body of your request. (HINT: This likely means you aren't using your "
            "HTTP library correctly. The OpenAI API expects a JSON payload, but what was sent was not valid JSON.)",
            std::nullopt, std::nullopt);
    }
    // Missing names are reported in the order of `required`, one per reply, and before unknown
    // names. Only presence is checked, so a null value passes.
    for (const auto& name : required) {
        if (!rec.json.contains(name))
            return bad_request("Missing required parameter: '" + name + "'.", name, "missing_required_parameter");
    }
    for (const auto& [name, value] : rec.json.items()) {
        (void)value;
        if (!allowed.count(name))
            return bad_request("Unrecognized request argument supplied: " + name, std::nullopt, std::nullopt);
    }
    return std::nullopt;
}

}  // namespace

FakeOpenAIServer::FakeOpenAIServer(std::string host)
    : server_(std::make_unique<httplib::Server>()), host_(std::move(host)) {
    // Room for a few hanging requests next to the live ones.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // An idle kept-alive connection occupies a pool thread, so it is given up after a second.
    server_->set_keep_alive_timeout(1);
    // One handler takes every path, so that unknown ones are recorded too and get the API's own
    // form of 404 from default_reply.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // The inner server stays on the IPv4 loopback whatever host_ is, because FakeFront connects to
    // it there.
    const int inner_port = server_->bind_to_any_port("127.0.0.1");
    if (inner_port <= 0) throw std::runtime_error("FakeOpenAIServer: cannot bind to 127.0.0.1");
    // The public port, on host_, in front of both sides.
    realtime_ = std::make_unique<FakeRealtime>([this] {
        // The key is looked up when asked for rather than copied now, so a later require_api_key()
        // counts for realtime connections too.
        std::lock_guard<std::mutex> lock(mutex_);
        return required_key_;
    });
    // realtime_ has to exist before this line, since the front accepts connections as soon as it
    // is constructed and may call the callback at once.
    front_ = std::make_unique<FakeFront>(host_, inner_port, "GET /v1/realtime", FakeRealtime::is_upgrade,
                                         [this](int fd, std::string bytes) { realtime_->serve(fd, std::move(bytes)); });
    port_ = front_->port();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works once the server runs; wait for that so that a quick
    // destruction cannot leave the thread listening forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait is bounded, so a server that never starts delays the constructor by ten seconds
    // rather than forever.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeOpenAIServer::~FakeOpenAIServer() {
    {
        // The flag is set under the lock that pause() waits with. Without it a handler could test
        // the flag, miss the notification and sleep on.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The front goes first: its destructor joins the threads that run the realtime callback, so
    // none is still inside realtime_ when that is destroyed.
    front_.reset();
    realtime_.reset();
    // Closes the listening socket; the server thread then lets every handler
    // finish (the paused ones wake up on stopping_) and ends.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeOpenAIServer::base_url() const {
    // An IPv6 host needs brackets in a URL, or its colons would run into the port; "::1" becomes
    // "[::1]".
    const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "http://" + host + ":" + std::to_string(port_) + "/v1";
}

// This changes the environment of the whole process and is not undone by the destructor. Programs
// started afterwards inherit it.
void FakeOpenAIServer::set_env() const { ::setenv("OPENAI_BASE_URL", base_url().c_str(), 1); }

void FakeOpenAIServer::push(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replies for one path are used up in the order they were pushed, one per request, and go
    // before a default set for that path.
    queued_[path].push_back(std::move(r));
}

void FakeOpenAIServer::set_default(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike a pushed reply this one is not used up; it serves until it is replaced or clear() is
    // called.
    defaults_[path] = std::move(r);
}

void FakeOpenAIServer::require_api_key(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty key turns the check off again.
    required_key_ = key;
}

void FakeOpenAIServer::retire(const std::string& model) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only default_reply looks at this set, so a reply queued or set as default for the path still
    // goes out for a retired model.
    retired_.insert(model);
}

void FakeOpenAIServer::set_shutdown_date(const std::string& id, const std::optional<std::string>& date) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry makes the id known to the model lookup even if the model table lacks it. With
    // nullopt the lookup succeeds and gives a null shutdown_date.
    shutdown_dates_[id] = date;
}

std::vector<RecordedRequest> FakeOpenAIServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller gets a copy, so it can read it while further requests arrive.
    return requests_;
}

std::vector<RecordedRequest> FakeOpenAIServer::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

bool FakeOpenAIServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // This counts requests to all paths since the last clear(). It returns once they are recorded,
    // which may be before they are answered.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeOpenAIServer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    queued_.clear();
    defaults_.clear();
    required_key_.clear();
    retired_.clear();
    shutdown_dates_.clear();
    realtime_->clear();
}

// True when the whole time has passed, false when the server is stopping, in which case callers
// give up their reply. The lock is released while waiting, so other requests go on. A zero or
// negative time returns at once.
bool FakeOpenAIServer::pause(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, ms, [this] { return stopping_; });
}

void FakeOpenAIServer::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    rec.content_type = req.get_header_value("Content-Type");
    rec.authorization = req.get_header_value("Authorization");
    for (const auto& [name, value] : req.headers) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // Names are stored in lower case, so tests need not know how the client wrote them. A
        // header sent twice keeps the value seen last.
        rec.headers[key] = value;
    }
    for (const auto& [name, part] : req.files) {
        // The part named "file" is the upload, kept with its name and type; the other parts count
        // as plain form fields.
        if (name == "file") {
            rec.file_name = part.filename;
            rec.file_content = part.content;
            rec.file_content_type = part.content_type;
        } else {
            rec.form_fields[name] = part.content;
        }
    }
    // A prefix test, so that "application/json; charset=utf-8" is taken as well. Parsing without
    // exceptions yields a discarded value on bad input, which is stored as null for
    // check_json_request to refuse.
    if (rec.content_type.rfind("application/json", 0) == 0) {
        rec.json = json::parse(req.body, nullptr, false);
        if (rec.json.is_discarded()) rec.json = nullptr;
    }

    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recording comes before the key check, so refused requests show up in requests() too.
        requests_.push_back(rec);
        const std::string expected = "Bearer " + required_key_;
        if (!required_key_.empty() && rec.authorization != expected) {
            // "Bearer " has 7 characters, so a header of that length or less carries no key. That
            // gets the message for a missing key rather than for a wrong one.
            if (rec.authorization.rfind("Bearer ", 0) != 0 || rec.authorization.size() <= 7) {
                reply = error(401,
                              "You didn't provide an API key. You need to provide your API key in an Authorization "
                              "header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                              "invalid_request_error");
            } else {
                reply = error(401,
                              "Incorrect API key provided: " + masked_key(rec.authorization.substr(7)) +
                                  ". You can find your API key at https://platform.openai.com/account/api-keys.",
                              "invalid_request_error", "invalid_api_key");
            }
        } else if (auto q = queued_.find(rec.path); q != queued_.end() && !q->second.empty()) {
            reply = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto d = defaults_.find(rec.path); d != defaults_.end()) {
            reply = d->second;
        } else {
            // default_reply reads retired_ and shutdown_dates_ without locking, so it must be
            // called while mutex_ is held, as here.
            reply = default_reply(rec.path, rec);
        }
    }
    // Wakes wait_for_requests(). The reply is sent without the lock, so a slow one does not hold
    // up other requests.
    changed_.notify_all();

    if (reply.hang) {
        // The hour stands for no answer at all; in practice the client gives up or the destructor
        // ends the wait.
        pause(std::chrono::hours(1));
        res.status = 503;
        return;
    }
    if (reply.delay_ms > 0 && !pause(std::chrono::milliseconds(reply.delay_ms))) {
        res.status = 503;
        return;
    }
    send(reply, res);
}

void FakeOpenAIServer::send(const Reply& r, httplib::Response& res) {
    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    if (!r.chunked) {
        res.set_content(r.body, r.content_type);
        return;
    }
    // httplib calls the provider after this function has returned and `r` is gone, so the body is
    // kept alive by shared ownership.
    auto body = std::make_shared<const std::string>(r.body);
    const long stall_after = r.stall_after_bytes;
    const long cut_after = r.cut_after_bytes;
    const long rate = r.bytes_per_second;
    // The start time is shared between the calls for one reply and set at its first paced chunk.
    auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    res.set_chunked_content_provider(r.content_type, [this, body, stall_after, cut_after, rate, started](
                                                         std::size_t offset, httplib::DataSink& sink) {
        std::size_t limit = body->size();
        if (stall_after >= 0) limit = std::min(limit, static_cast<std::size_t>(stall_after));
        // This comes before the test for the end, so a cut at exactly the body's size still drops
        // the connection after the last byte. A cut beyond the body has no effect.
        if (cut_after >= 0 && offset >= static_cast<std::size_t>(cut_after)) return false;  // drops the connection
        if (offset >= limit) {
            // The limit lies below the body's size only for a stalling reply. It ends when the
            // server stops, without the closing chunk.
            if (limit < body->size()) {
                pause(std::chrono::hours(1));  // stop sending, keep the connection open
                return false;
            }
            sink.done();
            return true;
        }
        std::size_t n = std::min(kChunkBytes, limit - offset);
        // The last chunk is shortened so that exactly cut_after bytes go out: for 5000 that is
        // 4096, then 904, and the next call drops the connection.
        if (cut_after >= 0) n = std::min(n, static_cast<std::size_t>(cut_after) - offset);
        if (rate > 0) {
            if (!*started) *started = std::chrono::steady_clock::now();
            // The due time is reckoned from the start and the offset, not from the chunk before,
            // so delays do not add up. At 48000 bytes per second, offset 96000 is due after 2 s. A
            // chunk that is late goes out at once.
            const auto due = **started + std::chrono::microseconds(static_cast<long long>(offset) * 1000000 / rate);
            if (!pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now())))
                return false;
        }
        return sink.write(body->data() + offset, n);
    });
}

FakeOpenAIServer::Reply FakeOpenAIServer::default_reply(const std::string& path, const RecordedRequest& rec) const {
    if (rec.method == "POST" && path == kSpeechPath) {
        // The request's form is checked before the model, so a malformed request for a retired
        // model is told about its form.
        if (auto bad = check_json_request(rec, {"model", "input", "voice"},
                                          {"model", "input", "voice", "response_format", "speed", "instructions"}))
            return *bad;
        const std::string model = string_field(rec.json, "model");
        if (retired_.count(model)) return retired_model_reply(model);
        if (model.rfind("gpt-realtime", 0) == 0)
            return error(404, "The model `" + model + "` is not supported in the v1/audio/speech endpoint.",
                         "invalid_request_error", "model_not_found", "model");
        const std::string input = string_field(rec.json, "input");
        // Counts characters rather than bytes by leaving out UTF-8 continuation bytes, whose top
        // bits are 10. An "é" takes two bytes and counts once, so 4096 of them still pass.
        const auto chars = static_cast<std::size_t>(std::count_if(
            input.begin(), input.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        if (chars > kMaxSpeechInputChars)
            return bad_request("Invalid 'input': string too long. Expected a string with maximum length " +
                                   std::to_string(kMaxSpeechInputChars) + ", but got a string with length " +
                                   std::to_string(chars) + " instead.",
                               "input", "string_above_max_length");
        Reply r;
        r.body = speech_wav();
        r.content_type = "audio/wav";
        r.chunked = true;
        return r;
    }
    if (rec.method == "POST" && path == kTranscriptionsPath) {
        if (rec.file_name.empty() && rec.file_content.empty())
            return bad_request("Missing required parameter: 'file'.", "file", "missing_required_parameter");
        if (!rec.form_fields.count("model"))
            return bad_request("Missing required parameter: 'model'.", "model", "missing_required_parameter");
        const std::string model = rec.form_fields.at("model");
        if (retired_.count(model)) return retired_model_reply(model);
        const auto format =
            rec.form_fields.count("response_format") ? rec.form_fields.at("response_format") : std::string("json");
        // This model takes only json and text; other models get past this check with whatever
        // format they name.
        const bool gpt_transcribe = model == "gpt-transcribe";
        if (gpt_transcribe && format != "json" && format != "text")
            return bad_request("response_format '" + format + "' is not compatible with model '" + model +
                                   "'. Use 'json' or 'text' instead.",
                               "response_format", "unsupported_value");
        const auto seconds = wav_seconds(rec.file_content);
        if (!seconds) {
            return bad_request(
                "Invalid file format. Supported formats: ['flac', 'm4a', 'mp3', 'mp4', 'mpeg', 'mpga', 'oga', "
                "'ogg', 'wav', 'webm']",
                std::nullopt, std::nullopt);
        }
        // At 24000 Hz, pcm_wav with 2400 frames is exactly 0.1 s and passes, while 2399 frames are
        // refused.
        if (*seconds < 0.1)
            return bad_request("Audio file is too short. Minimum audio length is 0.1 seconds.", "file",
                               "audio_too_short");
        // The detailed reply with segments stays for formats other than json and text, which
        // replace the body below.
        Reply r = transcription_reply("Hello from the fake service.");
        if (format == "json") {
            json answer = {{"text", "Hello from the fake service."}};
            if (gpt_transcribe) answer["languages"] = json::array({{{"code", "en"}}});
            r.body = json_reply_body(answer);
        } else if (format == "text") {
            r.body = "Hello from the fake service.\n";
            r.content_type = "text/plain; charset=utf-8";
        }
        return r;
    }
    if (rec.method == "POST" && path == kChatPath) {
        const std::string model = string_field(rec.json, "model");
        const auto efforts = reasoning_efforts().find(model);
        const bool reasoning = efforts != reasoning_efforts().end();
        std::set<std::string> allowed{
            "model", "messages", "max_tokens", "max_completion_tokens", "temperature", "top_p", "n", "stop", "user"};
        // For a model without listed efforts the parameter stays unknown, so sending it is refused
        // as an unrecognized argument.
        if (reasoning) allowed.insert("reasoning_effort");
        if (auto bad = check_json_request(rec, {"model", "messages"}, allowed)) return *bad;
        if (retired_.count(model)) return retired_model_reply(model);
        if (!reasoning) return chat_reply("Rewritten text.");
        // max_tokens is in the allowed set for all models, so that a reasoning model reaches this
        // more specific message.
        if (rec.json.contains("max_tokens"))
            return bad_request(
                "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' "
                "instead.",
                "max_tokens", "unsupported_parameter");
        const std::string effort = string_field(rec.json, "reasoning_effort");
        const std::vector<std::string>& taken = efforts->second;
        // A value that is not a string leaves `effort` empty and so is refused as well; the
        // message then shows it as JSON.
        if (rec.json.contains("reasoning_effort") && std::find(taken.begin(), taken.end(), effort) == taken.end())
            return bad_request("Unsupported value: 'reasoning_effort' does not support " +
                                   (effort.empty() ? rec.json["reasoning_effort"].dump() : "'" + effort + "'") +
                                   " with this model. Supported values are: " + quoted_list(taken) + ".",
                               "reasoning_effort", "unsupported_value");
        // Without a limit this is null and the model answers normally. A limit of 63 is spent on
        // reasoning and 64 gets text. With effort "none" even a small limit gets text, while an
        // omitted effort counts as reasoning.
        const json budget = rec.json.value("max_completion_tokens", json());
        if (budget.is_number_integer() && budget.get<long long>() < kSmallestWritingBudget && effort != "none")
            return spent_on_reasoning(budget.get<long long>());
        return chat_reply("Rewritten text.");
    }
    // An empty id after the slash is not a lookup and falls through to the 404 at the end, as does
    // a known path with the wrong method.
    if (rec.method == "GET" && path.rfind(kModelsPath, 0) == 0 && path.size() > kModelsPath.size()) {
        const std::string id = path.substr(kModelsPath.size());
        const auto date = shutdown_dates_.find(id);
        if (date == shutdown_dates_.end() && !known_model(id))
            return error(404, "The model '" + id + "' does not exist", "invalid_request_error", "model_not_found",
                         "model");
        // The entry may exist without a date, so both its presence and its content are tested.
        const bool dated = date != shutdown_dates_.end() && date->second;
        Reply r;
        r.body = json_reply_body({{"id", id},
                                  {"object", "model"},
                                  {"created", 1700000000},
                                  {"owned_by", "system"},
                                  {"shutdown_date", dated ? json(*date->second) : json(nullptr)}});
        return r;
    }
    return error(404, "Invalid URL (" + rec.method + " " + path + ")", "invalid_request_error");
}

std::string FakeOpenAIServer::speech_wav(int frames, int rate) { return wav(frames, rate, true); }

std::string FakeOpenAIServer::pcm_wav(int frames, int rate) { return wav(frames, rate, false); }

std::string FakeOpenAIServer::error_body(const std::string& message, const std::string& type,
                                         const std::optional<std::string>& param,
                                         const std::optional<std::string>& code) {
    json err = json::object();
    err["message"] = message;
    err["type"] = type;
    // Absent values are written as null rather than left out, so both members are present in each
    // error.
    err["param"] = param ? json(*param) : json(nullptr);
    err["code"] = code ? json(*code) : json(nullptr);
    return json_reply_body({{"error", err}});
}

// Here `code` comes before `param`, while error_body takes them the other way round. Both are
// optional strings, so the compiler would not notice a swap.
FakeOpenAIServer::Reply FakeOpenAIServer::error(int status, const std::string& message, const std::string& type,
                                                const std::optional<std::string>& code,
                                                const std::optional<std::string>& param) {
    Reply r;
    r.status = status;
    r.body = error_body(message, type, param, code);
    return r;
}

FakeOpenAIServer::Reply FakeOpenAIServer::speech_arriving(double seconds, double speed) {
    Reply r;
    r.body = speech_wav(static_cast<int>(seconds * 24000));
    r.content_type = "audio/wav";
    r.chunked = true;
    r.bytes_per_second = static_cast<long>(speed * 24000 * 2);
    return r;
}

FakeOpenAIServer::Reply FakeOpenAIServer::chat_reply(const std::string& content, const std::string& finish_reason) {
    json answer = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", "gpt-4o-mini-2024-07-18"},
        {"choices", json::array({{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}},
                                  {"logprobs", nullptr},
                                  {"finish_reason", finish_reason}}})},
        {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 3}, {"total_tokens", 23}}},
    };
    Reply r;
    r.body = json_reply_body(answer);
    return r;
}

FakeOpenAIServer::Reply FakeOpenAIServer::transcription_reply(const std::string& text) {
    json segment = {
        {"id", 0},
        {"seek", 0},
        {"start", 0.0},
        {"end", 1.0},
        {"text", text},
        {"tokens", json::array({50364, 2425, 490, 264, 7592, 2643, 13, 50414})},
        {"temperature", 0.0},
        {"avg_logprob", -0.25},
        {"compression_ratio", 0.9},
        {"no_speech_prob", 0.01},
    };
    // Language, duration and the segment's times are fixed; only the text follows the argument, in
    // the answer and its one segment alike.
    json answer = {
        {"task", "transcribe"},
        {"language", "english"},
        {"duration", 1.0},
        {"text", text},
        {"segments", json::array({segment})},
    };
    Reply r;
    r.body = json_reply_body(answer);
    return r;
}

FakeOpenAIServer::Reply FakeOpenAIServer::retired_model_reply(const std::string& model) {
    return error(
        404,
        "The model `" + model + "` has been deprecated, learn more here: https://platform.openai.com/docs/deprecations",
        "invalid_request_error", "model_not_found");
}

std::string FakeOpenAIServer::masked_key(const std::string& key) {
    // A short key is hidden whole, since nine of its characters would otherwise show. From 12 on,
    // "abcdefghijkl" becomes "abcdef***jkl".
    if (key.size() < 12) return "***";
    return key.substr(0, 6) + "***" + key.substr(key.size() - 3);
}

std::string FakeOpenAIServer::closed_base_url() {
    // A socket bound but never listening: the port stays ours, and every
    // connection to it is refused.
    static const int port = [] {
        // This runs once per process, and later calls give the same port. If it throws, the next
        // call tries again.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("FakeOpenAIServer: cannot create a socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(fd);
            throw std::runtime_error("FakeOpenAIServer: cannot reserve a port");
        }
        return static_cast<int>(ntohs(addr.sin_port));  // fd stays open for the process's life
    }();
    return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

}  // namespace vox::test
