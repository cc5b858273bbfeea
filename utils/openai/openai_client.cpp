// The OpenAI API over libcurl: requests, retries, time-outs and error texts.
#include "openai/openai_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "common/platform.h"
#include "common/text_util.h"
#include "openai/model_table.h"
#include "openai/openai_answers.h"
#include "openai/service_address.h"

namespace vox {

std::string openai_base_url() {
    const char* env = std::getenv("OPENAI_BASE_URL");
    std::string url = env ? env : "";
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url.empty() ? std::string("https://api.openai.com/v1") : url;
}

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr double kMaxHonouredRetryAfterS = 60.0;
constexpr long kMaxStallMs = 30000;
constexpr long kMinStallMs = 100;

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            throw OpenAIError(std::string("Could not start the network library: ") + curl_easy_strerror(rc));
    });
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The text as one segment of a URL path: every byte but letters, digits and "-._~"
// percent-encoded, and the dots too where they would read as "." or "..".
std::string path_segment(const std::string& text) {
    const bool dots_only = text.find_first_not_of('.') == std::string::npos;
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '-' || c == '_' || c == '~' || (c == '.' && !dots_only)) {
            out += c;
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;
    std::string filename;  // empty: a plain field
    std::string type;
};

// What one request sends; the same for every attempt.
struct Payload {
    bool get = false;  // a GET without a body; else a POST of the JSON body or the parts
    std::string json_body;
    std::vector<FormPart> parts;  // non-empty: multipart instead of JSON
    std::string accept = "application/json";
    // Set: a successful answer's body goes here as it arrives instead of into Transfer::body.
    const std::function<void(const std::string&)>* on_body = nullptr;
};

// What one attempt brought back.
struct Transfer {
    CURLcode code = CURLE_OK;
    std::string detail;  // libcurl's description of a transport failure
    bool stalled = false;
    long status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool response_started = false;
    const std::function<void(const std::string&)>* on_body = nullptr;
    bool body_delivered = false;         // some of the body went to on_body
    std::exception_ptr on_body_failure;  // what on_body threw
    // The bounds of what an answer may hold, and what came so far.
    std::size_t max_kept = 0;       // headers, and a body kept in `body`
    std::size_t max_delivered = 0;  // a body handed to on_body
    std::size_t header_bytes = 0;
    std::size_t delivered_bytes = 0;
    // A bound was passed and the transfer ended there.
    bool answer_too_large = false;
    bool speech_too_large = false;
    bool stopped = false;  // the stop signal ended it
};

struct ProgressState {
    Transfer* transfer = nullptr;
    long stall_ms = 0;
    Clock::time_point last_change = Clock::now();
    curl_off_t last_dl = 0;
    curl_off_t last_ul = 0;
};

// Whether `more` bytes still fit beside `held` under `bound`; when they do not, says
// so in `passed` and the caller ends the transfer.
bool fits(std::size_t held, std::size_t more, std::size_t bound, bool& passed) {
    if (more <= bound && held <= bound - more) return true;
    passed = true;
    return false;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->on_body || t->status < 200 || t->status >= 300) {
        if (!fits(t->body.size(), n, t->max_kept, t->answer_too_large)) return 0;
        t->body.append(data, n);
        return n;
    }
    if (!fits(t->delivered_bytes, n, t->max_delivered, t->speech_too_large)) return 0;
    try {
        t->body_delivered = true;
        t->delivered_bytes += n;
        (*t->on_body)(std::string(data, n));
    } catch (...) {
        t->on_body_failure = std::current_exception();
        return 0;  // ends the transfer
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->response_started = true;
    if (!fits(t->header_bytes, n, t->max_kept, t->answer_too_large)) return 0;
    t->header_bytes += n;
    std::string line = trim(std::string(data, n));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after an interim one): start its headers afresh.
        t->headers.clear();
        t->reason.clear();
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            t->status = std::strtol(line.c_str() + first + 1, nullptr, 10);
            const auto second = line.find(' ', first + 1);
            if (second != std::string::npos) t->reason = trim(line.substr(second + 1));
        }
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        t->headers[ascii_lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return n;
}

// Gives up on a transfer that has stopped moving data. Waiting for the first
// byte of an answer is not a stall (a long chat answer may take a while to be
// written); that wait is bounded by the whole-request time-out alone.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    (void)dltotal;
    auto* p = static_cast<ProgressState*>(user);
    const auto now = Clock::now();
    if (dlnow != p->last_dl || ulnow != p->last_ul) {
        p->last_dl = dlnow;
        p->last_ul = ulnow;
        p->last_change = now;
        return 0;
    }
    const bool uploading = ultotal > 0 && ulnow < ultotal;
    if (!uploading && !p->transfer->response_started) {
        p->last_change = now;
        return 0;
    }
    if (now - p->last_change > std::chrono::milliseconds(p->stall_ms)) {
        p->transfer->stalled = true;
        return 1;
    }
    return 0;
}

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs the transfer as curl_easy_perform() does, on a multi handle of its own whose
// wait for the network a raised `stop` cuts short: the transfer then ends at once.
CURLcode perform(CURL* h, const StopSignal* stop, Transfer& t) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    CURLM* m = multi.get();
    if (!m || curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    const StopSignal::Watch wake = stop ? stop->watch([m] { curl_multi_wakeup(m); }) : StopSignal::Watch();
    CURLcode code = CURLE_OK;
    for (int running = 1; running > 0;) {
        if (stop && stop->raised()) {
            t.stopped = true;
            break;
        }
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc == CURLM_OK && running > 0) mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    curl_multi_remove_handle(m, h);
    return code;
}

bool is_timeout(const Transfer& t) { return t.stalled || t.code == CURLE_OPERATION_TIMEDOUT; }

bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return true;
        default: return false;
    }
}

bool transport_failure_is_retryable(const Transfer& t) {
    if (is_timeout(t)) return true;
    switch (t.code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

std::optional<std::string> header(const Transfer& t, const std::string& name) {
    const auto it = t.headers.find(name);
    if (it == t.headers.end()) return std::nullopt;
    return it->second;
}

bool should_retry(const Transfer& t) {
    if (const auto hint = header(t, "x-should-retry")) {
        if (ascii_lower(*hint) == "true") return true;
        if (ascii_lower(*hint) == "false") return false;
    }
    if (t.status == 429) return !quota_exhausted(t.body);
    return t.status == 408 || t.status == 409 || t.status >= 500;
}

// The delay the service asks for, when it is a sensible one.
std::optional<double> requested_delay_s(const Transfer& t) {
    auto parse_number = [](const std::string& text) -> std::optional<double> {
        const std::string s = trim(text);
        if (s.empty()) return std::nullopt;
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(s.c_str(), &end);
        if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    std::optional<double> delay;
    if (const auto ms = header(t, "retry-after-ms")) {
        if (const auto v = parse_number(*ms)) delay = *v / 1000.0;
    }
    if (!delay) {
        if (const auto ra = header(t, "retry-after")) {
            if (const auto v = parse_number(*ra)) {
                delay = *v;
            } else {
                const time_t when = curl_getdate(ra->c_str(), nullptr);
                if (when != -1) delay = std::difftime(when, std::time(nullptr));
            }
        }
    }
    if (delay && *delay > 0.0 && *delay <= kMaxHonouredRetryAfterS) return delay;
    return std::nullopt;
}

double backoff_s(const OpenAIOptions& o, int retries_done) {
    thread_local std::mt19937 rng{std::random_device{}()};
    const double base =
        std::min(o.initial_retry_delay_s * std::pow(2.0, std::min(retries_done, 62)), o.max_retry_delay_s);
    const double jitter = 1.0 - 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    return std::max(0.0, base * jitter);
}

std::string transport_error_text(const Transfer& t, const std::string& base_url, const std::string& host) {
    if (t.stalled) return "Request timed out. (The service stopped sending data.)";
    if (is_timeout(t)) return "Request timed out. (" + t.detail + ")";
    if (t.code == CURLE_URL_MALFORMAT || t.code == CURLE_UNSUPPORTED_PROTOCOL)
        return "The OpenAI address \"" + base_url + "\" cannot be used: " + t.detail;
    if (is_connect_failure(t.code)) return "Could not connect to " + host + ": " + t.detail;
    return "Connection to " + host + " failed: " + t.detail;
}

// The request's address as libcurl reads it, which is then what it uses (an address
// without a scheme reads as http). Over plain http the key could be read by every
// machine on the way, so plain http is refused unless it stays on this machine.
std::unique_ptr<CURLU, CurlDeleter> checked_address(const std::string& base_url, const std::string& path,
                                                    const std::string& api_key) {
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    if (!url) throw OpenAIError("Could not start the network library: out of memory");
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, (base_url + path).c_str(),
                                      CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        throw OpenAIError(
            without_key("The OpenAI address \"" + base_url + "\" cannot be used: " + curl_url_strerror(rc), api_key));
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    if (ascii_lower(url_part(url.get(), CURLUPART_SCHEME)) == "http") check_clear_text_host(host, api_key);
    return url;
}

// "4 MiB", "64 KiB", "1000 bytes".
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Why an answer that passed its bound was not taken.
std::string too_large_text(const Transfer& t, const OpenAIOptions& o) {
    if (t.speech_too_large)
        return "The speech answer is larger than " + size_text(o.max_speech_bytes) + "; it was cut off there.";
    const std::string what = "answer is larger than " + size_text(o.max_answer_bytes) + " and was not read.";
    if (t.status >= 300) return "Error code: " + std::to_string(t.status) + " - the " + what;
    return "The OpenAI service's " + what;
}

std::string audio_mime_type(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},   {".mp4", "audio/mp4"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},   {".flac", "audio/flac"}, {".webm", "audio/webm"},
        {".mpeg", "audio/mpeg"}, {".mpga", "audio/mpeg"},
    };
    const auto it = types.find(ascii_lower(file.extension().string()));
    return it != types.end() ? it->second : "application/octet-stream";
}

// The audio file's bytes; a file that cannot be read fails as the request would.
std::string read_audio_file(const std::filesystem::path& path) {
    try {
        return vox::read_whole_file(path);
    } catch (const std::runtime_error& e) {
        throw OpenAIError("Could not read the audio file \"" + path.string() + "\": " + e.what());
    }
}

Transfer perform_once(CURLU* url, const std::string& api_key, const OpenAIOptions& o, const Payload& payload) {
    Transfer t;
    t.on_body = payload.on_body;
    t.max_kept = o.max_answer_bytes;
    t.max_delivered = o.max_speech_bytes;
    std::unique_ptr<curl_mime, CurlDeleter> mime;
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        t.code = CURLE_FAILED_INIT;
        t.detail = curl_easy_strerror(t.code);
        return t;
    }
    CURL* h = handle.get();
    char errbuf[CURL_ERROR_SIZE] = {};

    auto add_header = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    add_header("Authorization: Bearer " + api_key);
    add_header("Accept: " + payload.accept);
    add_header("Expect:");

    if (payload.get) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (payload.parts.empty()) {
        add_header("Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.json_body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.json_body.size()));
    } else {
        mime.reset(curl_mime_init(h));
        for (const FormPart& p : payload.parts) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    }

    ProgressState progress;
    progress.transfer = &t;
    progress.stall_ms = std::clamp(o.request_timeout_ms / 10, kMinStallMs, kMaxStallMs);

    curl_easy_setopt(h, CURLOPT_CURLU, url);
    // Plain http goes only to this machine (checked_address), never through a proxy,
    // which would carry the key off it in clear text.
    if (ascii_lower(url_part(url, CURLUPART_SCHEME)) == "http") curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Voxtelle");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, o.connect_timeout_ms));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, o.request_timeout_ms));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);

    t.code = perform(h, o.stop, t);
    if (t.on_body_failure) std::rethrow_exception(t.on_body_failure);
    if (t.code != CURLE_OK) {
        t.detail = errbuf[0] != '\0' ? trim(errbuf) : curl_easy_strerror(t.code);
        // Some libcurl versions say only "Couldn't connect to server"; the
        // system's reason ("Connection refused") tells the user more.
        long os_errno = 0;
        if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
            const std::string reason = std::error_code(static_cast<int>(os_errno), std::generic_category()).message();
            if (t.detail.find(reason) == std::string::npos) t.detail += " (" + reason + ")";
        }
        return t;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    return t;
}

// Sends one request with the retry policy; returns the successful answer or
// throws OpenAIError.
Transfer send(const std::string& base_url, const std::string& path, const std::string& api_key, const OpenAIOptions& o,
              const Payload& payload) {
    ensure_curl_initialised();
    check_key_characters(api_key);
    const auto url = checked_address(base_url, path, api_key);
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    const int max_retries = std::max(0, o.max_retries);
    for (int attempt = 0;; ++attempt) {
        Transfer t = perform_once(url.get(), api_key, o, payload);
        if (t.stopped) throw Stopped();
        // What the service sent is read without the key: a shortened text could keep a piece of it.
        t.body = without_key(std::move(t.body), api_key);
        t.reason = without_key(std::move(t.reason), api_key);
        if (t.answer_too_large || t.speech_too_large)
            throw OpenAIError(too_large_text(t, o), static_cast<int>(t.status));
        std::optional<double> delay;
        if (t.code != CURLE_OK) {
            // Audio already handed on (and playing, as a rule) is not asked for again.
            if (attempt >= max_retries || t.body_delivered || !transport_failure_is_retryable(t))
                throw OpenAIError(without_key(transport_error_text(t, base_url, host), api_key), 0);
            delay = backoff_s(o, attempt);
        } else if (t.status >= 200 && t.status < 300) {
            return t;
        } else {
            if (attempt >= max_retries || !should_retry(t))
                throw OpenAIError(error_answer_text(t.status, t.reason, t.body), static_cast<int>(t.status),
                                  error_code_from_answer(t.body));
            delay = requested_delay_s(t);
            if (!delay) delay = backoff_s(o, attempt);
        }
        if (!o.stop)
            std::this_thread::sleep_for(std::chrono::duration<double>(*delay));
        else if (o.stop->wait_for(std::chrono::duration<double>(*delay)))
            throw Stopped();
    }
}

}  // namespace

OpenAIClient::OpenAIClient(std::string api_key, OpenAIOptions options)
    : api_key_(std::move(api_key)), options_(std::move(options)) {
    base_url_ = options_.base_url.empty() ? openai_base_url() : options_.base_url;
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

void OpenAIClient::check_address() const {
    // An https address is never refused for want of encryption, and the network
    // library is not loaded for it: anything else wrong with it shows at its first request.
    if (ascii_lower(base_url_.substr(0, 8)) == "https://") return;
    checked_address(base_url_, "", api_key_);
}

void OpenAIClient::stream_speech(const std::string& model, const std::string& voice, const std::string& input,
                                 const std::string& response_format,
                                 const std::function<void(const std::string&)>& on_audio) const {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["input"] = input;
    body["voice"] = voice;
    body["response_format"] = response_format;
    Payload payload;
    payload.json_body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    payload.accept = "application/octet-stream";
    payload.on_body = &on_audio;
    Transfer t = send(base_url_, "/audio/speech", api_key_, options_, payload);
    if (!t.body_delivered) throw OpenAIError("The speech service returned no audio.", static_cast<int>(t.status));
}

std::string OpenAIClient::transcribe(const std::string& file_path, const std::string& model,
                                     const std::string& response_format) const {
    const std::filesystem::path file(file_path);
    return transcribe_audio(read_audio_file(file), file.filename().string(), model, response_format);
}

std::string OpenAIClient::transcribe_audio(const std::string& audio, const std::string& file_name,
                                           const std::string& model, const std::string& response_format) const {
    Payload payload;
    payload.parts.push_back({"file", audio, file_name, audio_mime_type(file_name)});
    payload.parts.push_back({"model", model, "", ""});
    payload.parts.push_back({"response_format", response_format, "", ""});
    Transfer t = send(base_url_, "/audio/transcriptions", api_key_, options_, payload);

    if (response_format == "text" || response_format == "srt" || response_format == "vtt") return std::move(t.body);
    return transcript_from_answer(t.body, t.status);
}

std::string OpenAIClient::chat_completion(const std::string& model, const std::vector<ChatMessage>& messages,
                                          long long max_tokens) const {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["messages"] = nlohmann::ordered_json::array();
    for (const ChatMessage& m : messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
    const ChatRequestShape shape = chat_request_shape(model);
    body[shape.max_completion_tokens ? "max_completion_tokens" : "max_tokens"] = max_tokens;
    if (!shape.reasoning_effort.empty()) body["reasoning_effort"] = shape.reasoning_effort;
    Payload payload;
    payload.json_body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    Transfer t = send(base_url_, "/chat/completions", api_key_, options_, payload);

    return chat_content_from_answer(t.body, t.status);
}

std::optional<std::string> OpenAIClient::model_shutdown_date(const std::string& id) const {
    // An empty id would ask for the list of every model.
    if (id.empty()) throw OpenAIError("No model was named to look up.");
    Payload payload;
    payload.get = true;
    Transfer t = send(base_url_, "/models/" + path_segment(id), api_key_, options_, payload);
    return shutdown_date_from_answer(t.body, t.status);
}

}  // namespace vox
