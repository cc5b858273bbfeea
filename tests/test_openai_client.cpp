// The OpenAI client against the local fake service: the exact requests it
// sends, what it returns, and how every kind of failure reaches the caller;
// retired models and their successors; long texts cut for speech.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text_pieces.h"
#include "common/text_util.h"
#include "fake_openai_server.h"
#include "openai/model_table.h"
#include "openai/openai_client.h"
#include "openai_failure.h"

namespace {

using vox::ChatMessage;
using vox::OpenAIClient;
using vox::OpenAIError;
using vox::OpenAIOptions;
using vox::ServiceError;
using vox::test::FakeOpenAIServer;
using Reply = FakeOpenAIServer::Reply;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Each client in these tests carries this key, so the failure helper can look for it in every
// error text it returns. Its first six and last three characters are what the rejected-key test
// expects to see in the service's masked form, sk-tes***RET, so changing either end changes that
// expected text.
const std::string kKey = "sk-test-0123456789abcdefSECRET";
// These are paths as the server sees them, with the /v1 that the base address already ends in. The
// same strings queue replies and match logged requests, so they have to agree with what the client
// appends to its base address.
const std::string kSpeech = "/v1/audio/speech";
const std::string kTranscriptions = "/v1/audio/transcriptions";
const std::string kChat = "/v1/chat/completions";

// The whole speech answer, gathered from its pieces as the window's playback gets them.
std::string whole_speech(const OpenAIClient& client, const std::string& model, const std::string& voice,
                         const std::string& input, const std::string& format) {
    std::string audio;
    // The callback adds to a local string, so a call that throws loses whatever had already
    // arrived. The tests that care about a partial answer call stream_speech themselves and keep
    // the string outside.
    client.stream_speech(model, voice, input, format, [&](const std::string& bytes) { audio += bytes; });
    return audio;
}

// The steady clock cannot jump when the system time is set, so the time limits in the tests below
// measure elapsed time alone.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// GoogleTest builds a new fixture object for each test, so each one starts with its own fake
// server, an empty request log and its own directory. The helpers make a client aimed at that
// server, and most tests then compare three things: the returned value or error, the number of
// requests, and what the requests held.
class OpenAIClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together make the directory unique. This matters for
        // the plain-HTTP test, which starts a second copy of this program running the same test:
        // the copy has another process id, so its clean-up cannot delete the directory the first
        // copy still uses.
        dir_ =
            std::filesystem::temp_directory_path() / ("voxtelle-openai-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The retry waits are 1 ms growing to at most 4 ms, so a case that uses up its retries still
    // ends quickly. The number of retries is left at its default: the cases that expect three
    // requests rest on that default being two retries after the first attempt.
    OpenAIOptions fast_options() const {
        OpenAIOptions o;
        o.base_url = server_.base_url();
        o.connect_timeout_ms = 2000;
        o.request_timeout_ms = 10000;
        o.initial_retry_delay_s = 0.001;
        o.max_retry_delay_s = 0.004;
        return o;
    }
    // A new client is built for every call, so no test depends on state left in a client by an
    // earlier call. Tests that need other limits copy fast_options(), change it and build their
    // own.
    OpenAIClient client() const { return OpenAIClient(kKey, fast_options()); }

    std::string write_recording(const std::string& bytes, const std::string& name = "output.wav") const {
        const auto path = dir_ / name;
        // The stream is a temporary, destroyed at the end of this statement, which flushes and
        // closes the file before its path is handed out. Binary mode keeps the WAV bytes as given,
        // since the upload test compares them one for one.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Runs f, which must fail, and returns the error; its text is checked for the key.
    static OpenAIError failure(const std::function<void()>& f) { return vox::test::failure_of(f, kKey); }

    // One answer that the call must fail on, once, with this text and status: the
    // answer is queued alone, and the call must not ask again.
    struct FailingAnswer {
        const char* name;
        std::string path;
        Reply reply;
        // The call runs later, inside expect_failure, so whatever it captures by reference has to
        // live until the case has been run.
        std::function<void()> call;
        std::string message;
        // The default fits an answer that arrived in good order but could not be used: the error
        // then still carries the status 200. A case for an error status names its own.
        int status = 200;
    };
    void expect_failure(const FailingAnswer& c) {
        SCOPED_TRACE(c.name);
        // Clearing first makes the request count below belong to this case alone. It also drops
        // replies left in the queue, which would otherwise be served before the one pushed next.
        server_.clear();
        server_.push(c.path, c.reply);
        const OpenAIError e = failure(c.call);
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.status(), c.status);
        // With the queue empty the fake service falls back on its normal, successful answer. A
        // client that asked again would therefore succeed and not fail at all; the count states
        // the same rule directly.
        EXPECT_EQ(server_.requests().size(), 1u);
    }

    // The returned function holds a pointer to the fixture and builds its client only when run, so
    // it may be made before the server is given its replies, but must not outlive the test.
    std::function<void()> chat_call() const {
        return [this] { client().chat_completion("gpt-4o-mini", {{"user", "hi"}}, 100); };
    }

    FakeOpenAIServer server_;
    std::filesystem::path dir_;
};

// --- Requests and answers ----------------------------------------------------

TEST_F(OpenAIClientTest, SpeechSendsExactlyTheFourMembersAndReturnsTheStreamedBytesUnchanged) {
    // The text has spaces at both ends, a two-byte letter, a line break and quotation marks. It
    // must reach the service exactly so: trimming it or escaping it wrongly would change the input
    // member compared below.
    const std::string text = "  Hello, w\xC3\xB6rld!\n\"quoted\" ";
    const std::string audio = whole_speech(client(), "tts-1", "nova", text, "wav");

    EXPECT_EQ(audio, FakeOpenAIServer::speech_wav());  // 12 chunks of 4 KB, reassembled
    const auto reqs = server_.requests();
    // This has to be an ASSERT: with an empty log the next lines would index past the end of the
    // vector. The other tests guard their use of reqs[0] in the same way.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, kSpeech);
    EXPECT_EQ(reqs[0].authorization, "Bearer " + kKey);
    EXPECT_EQ(reqs[0].content_type, "application/json");
    // Comparing the whole object rather than single members also fails on a member too many, which
    // is what makes the request exactly these four.
    EXPECT_EQ(reqs[0].json, json({{"model", "tts-1"}, {"input", text}, {"voice", "nova"}, {"response_format", "wav"}}));
}

TEST_F(OpenAIClientTest, SpeechOfSeveralMegabytesArrivesWhole) {
    Reply big;
    // The sample count is 24000 * 60 = 1,440,000. At two bytes each plus the 44-byte header the
    // body is 2,880,044 bytes, so it arrives in many pieces and must also stay under the client's
    // default limit for speech.
    big.body = FakeOpenAIServer::speech_wav(24000 * 60);
    big.content_type = "audio/wav";
    big.chunked = true;
    server_.push(kSpeech, big);
    EXPECT_EQ(whole_speech(client(), "tts-1", "alloy", "long", "wav"), big.body);
}

TEST_F(OpenAIClientTest, TranscribeUploadsTheFileUnderItsOwnNameWithModelAndFormat) {
    const std::string bytes = FakeOpenAIServer::pcm_wav(16000);
    const std::string path = write_recording(bytes);

    EXPECT_EQ(client().transcribe(path, "whisper-1", "verbose_json"), "Hello from the fake service.");
    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, kTranscriptions);
    EXPECT_EQ(reqs[0].authorization, "Bearer " + kKey);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the value begins with this text. The boundary that follows is not compared, as its value is
    // no part of what is promised.
    EXPECT_EQ(reqs[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u) << reqs[0].content_type;
    EXPECT_EQ(reqs[0].file_name, "output.wav");
    EXPECT_EQ(reqs[0].file_content, bytes);
    EXPECT_EQ(reqs[0].file_content_type, "audio/wav");
    const std::map<std::string, std::string> fields = {{"model", "whisper-1"}, {"response_format", "verbose_json"}};
    // Comparing the whole map shows that no other field was sent, such as a language or a prompt.
    EXPECT_EQ(reqs[0].form_fields, fields);
}

TEST_F(OpenAIClientTest, TranscribeReturnsAPlainTextAnswerWhole) {
    const std::string path = write_recording(FakeOpenAIServer::pcm_wav(16000));
    // For the text format the body itself is the transcript, and its final line break is kept. The
    // verbose_json call above gets the same words from a JSON member, without the line break.
    EXPECT_EQ(client().transcribe(path, "whisper-1", "text"), "Hello from the fake service.\n");
}

TEST_F(OpenAIClientTest, ChatSendsModelMessagesAndMaxTokensAndReturnsTheFirstChoice) {
    // The empty system message must still be sent as a message of its own, and the blank lines and
    // spaces around the user's text must survive. Dropping or trimming either would make the body
    // differ from the expected one.
    const std::vector<ChatMessage> messages = {
        {"system", ""},
        {"user", "\n\n# Apply to the following:\n\n-----\n\n caf\xC3\xA9 \n\n-----"},
    };
    EXPECT_EQ(client().chat_completion("gpt-4-turbo", messages, 750), "Rewritten text.");

    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, kChat);
    EXPECT_EQ(reqs[0].authorization, "Bearer " + kKey);
    EXPECT_EQ(reqs[0].content_type, "application/json");
    // JSON objects compare equal whatever the order of their members, while arrays compare in
    // order. This check therefore fixes the order of the messages but not that of model, messages
    // and max_tokens, which the test of the reasoning models compares byte for byte.
    const json expected = {
        {"model", "gpt-4-turbo"},
        {"messages",
         json::array({{{"role", "system"}, {"content", ""}}, {{"role", "user"}, {"content", messages[1].content}}})},
        {"max_tokens", 750},
    };
    EXPECT_EQ(reqs[0].json, expected);
    EXPECT_EQ(reqs[0].json["messages"][0]["role"], "system");  // order kept
}

TEST_F(OpenAIClientTest, BaseAddressComesFromTheEnvironmentWithoutTrailingSlash) {
    const char* saved = std::getenv("OPENAI_BASE_URL");
    // The pointer from getenv may no longer be valid once setenv or unsetenv has run, so the value
    // is copied here. Later the pointer serves only to tell whether the variable was set at all.
    const std::string saved_value = saved ? saved : "";

    ::unsetenv("OPENAI_BASE_URL");
    EXPECT_EQ(vox::openai_base_url(), "https://api.openai.com/v1");
    ::setenv("OPENAI_BASE_URL", "", 1);
    // An empty variable counts as unset; taken literally it would leave the client with addresses
    // that have no host.
    EXPECT_EQ(vox::openai_base_url(), "https://api.openai.com/v1");
    ::setenv("OPENAI_BASE_URL", (server_.base_url() + "//").c_str(), 1);
    // Both added slashes must go, not just one. Paths are joined to the base address, so a slash
    // left over would give requests a path that begins /v1//chat.
    EXPECT_EQ(vox::openai_base_url(), server_.base_url());

    OpenAIClient from_env(kKey);  // no base given: the environment's
    EXPECT_EQ(from_env.base_url(), server_.base_url());
    EXPECT_EQ(from_env.chat_completion("gpt-4o", {{"user", "x"}}, 10), "Rewritten text.");

    // The environment belongs to the whole process, so later tests would see the fake address if
    // it were left in place. The checks above are EXPECTs, so one that fails still lets the test
    // get this far.
    if (saved)
        ::setenv("OPENAI_BASE_URL", saved_value.c_str(), 1);
    else
        ::unsetenv("OPENAI_BASE_URL");
}

TEST_F(OpenAIClientTest, CallsFromTwoThreadsOverlap) {
    Reply slow = FakeOpenAIServer::chat_reply("slow");
    slow.delay_ms = 700;
    // The slow reply is set as the default and not queued, because two requests need it and a
    // queued reply is used up by the first.
    server_.set_default(kChat, slow);
    const auto start = Clock::now();
    std::string a, b;
    // Each thread writes to a string of its own, and the first string is read only after the join,
    // so the threads share only the server and the fixture's constant settings.
    std::thread other([&] { a = client().chat_completion("gpt-4o", {{"user", "1"}}, 10); });
    b = client().chat_completion("gpt-4o", {{"user", "2"}}, 10);
    other.join();
    EXPECT_EQ(a, "slow");
    EXPECT_EQ(b, "slow");
    EXPECT_LT(seconds_since(start), 1.3);  // one after the other would take 1.4 s
}

// --- Service errors and retries ----------------------------------------------

struct HttpErrorCase {
    const char* name;
    std::vector<Reply> replies;  // queued for the chat path; the default answers after them
    std::string message;         // the whole error text
    int status;
    // This is the total number of requests, the first attempt included: 1 means not retried, and 3
    // means both default retries were used.
    std::size_t requests;
};

// The reply is taken by value, so the caller's copy keeps its headers. The same server_fault and
// bad replies can then be queued both with and without the extra header.
Reply with_header(Reply r, const std::string& name, const std::string& value) {
    r.headers[name] = value;
    return r;
}

// This builds an answer with any body and type, for the cases that FakeOpenAIServer::error does
// not cover, such as HTML from a gateway, broken JSON or an empty body.
Reply raw(int status, const std::string& body, const std::string& type) {
    Reply r;
    r.status = status;
    r.body = body;
    r.content_type = type;
    return r;
}

TEST_F(OpenAIClientTest, ServiceErrorsNameStatusAndMessageAndAreRetriedOnlyWhenWorthIt) {
    // This reply and the next share the status 429 and differ in type, code and text. An exhausted
    // quota will not come back within seconds, so it is final, while a rate limit is worth another
    // try. The status alone cannot decide between them.
    const Reply quota =
        FakeOpenAIServer::error(429, "You exceeded your current quota, please check your plan and billing details.",
                                "insufficient_quota", "insufficient_quota");
    const Reply rate =
        FakeOpenAIServer::error(429, "Rate limit reached for gpt-4o-mini.", "requests", "rate_limit_exceeded");
    const Reply server_fault = FakeOpenAIServer::error(500, "The server had an error.", "server_error");
    const Reply bad = FakeOpenAIServer::error(400, "Invalid value for 'max_tokens'.", "invalid_request_error",
                                              "invalid_value", "max_tokens");
    const Reply html = raw(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
    const Reply plain = raw(503, "upstream connect error\nor disconnect", "text/plain");

    // Where a retry is forbidden a further failure is still queued, so that a wrong retry gives a
    // wrong count and not a success. The last case shows which answer is reported: after 408, 409
    // and 409 the error speaks of the final 409. An x-should-retry header overrules the status
    // both ways: false stops a 500 after one request, and true sends a 400 again until the retries
    // run out.
    const std::vector<HttpErrorCase> cases = {
        {"400 is final", {bad, bad}, "Error code: 400 - Invalid value for 'max_tokens'.", 400, 1},
        {"exhausted quota is final",
         {quota, quota},
         "Error code: 429 - You exceeded your current quota, please check "
         "your plan and billing details.",
         429,
         1},
        {"rate limit is retried twice",
         {rate, rate, rate},
         "Error code: 429 - Rate limit reached for gpt-4o-mini.",
         429,
         3},
        {"x-should-retry false wins over 500",
         {with_header(server_fault, "x-should-retry", "false"), server_fault},
         "Error code: 500 - The server had an error.",
         500,
         1},
        {"x-should-retry true retries a 400",
         {with_header(bad, "x-should-retry", "true"), with_header(bad, "x-should-retry", "true"), bad},
         "Error code: 400 - Invalid value for 'max_tokens'.",
         400,
         3},
        {"HTML body gives the reason phrase", {html, html, html}, "Error code: 502 - Bad Gateway", 502, 3},
        {"text body is quoted on one line",
         {plain, plain, plain},
         "Error code: 503 - upstream connect error or disconnect",
         503,
         3},
        {"408 and 409 are retried",
         {raw(408, "", "text/plain"), raw(409, "", "text/plain"), raw(409, "", "text/plain")},
         "Error code: 409 - Conflict",
         409,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear();
        // Replies are served in the order they are pushed. Once they are used up the default
        // answer is a success, so a case that expects three requests needs at least three failing
        // replies.
        for (const auto& r : c.replies) server_.push(kChat, r);
        const OpenAIError e = failure(chat_call());
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(server_.requests().size(), c.requests);
    }
}

TEST_F(OpenAIClientTest, RejectedKeyShowsTheServicesMaskedMessageAndNeverTheKey) {
    // The fake server now refuses the fixture's key by itself and writes the masked form into its
    // message. The client passes that message on as it is, and one request in the log shows that a
    // 401 is not retried.
    server_.require_api_key("sk-the-right-one-000000");
    const OpenAIError e = failure(chat_call());
    EXPECT_EQ(std::string(e.what()),
              "Error code: 401 - Incorrect API key provided: sk-tes***RET. You can find your "
              "API key at https://platform.openai.com/account/api-keys.");
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(server_.requests().size(), 1u);

    // A service that echoes the whole key: it is blotted out.
    server_.clear();
    // The full stop after the key tests where the blotting ends: the key becomes three asterisks
    // and the stop after it stays.
    server_.push(kChat, FakeOpenAIServer::error(401, "Incorrect API key provided: " + kKey + ".",
                                                "invalid_request_error", "invalid_api_key"));
    EXPECT_EQ(std::string(failure(chat_call()).what()), "Error code: 401 - Incorrect API key provided: ***.");
}

TEST_F(OpenAIClientTest, EachCallRetriesAServerFaultWithTheSameRequestAndSucceeds) {
    const std::string recording = write_recording(FakeOpenAIServer::pcm_wav(8000));
    // Each entry pairs the path that will fail with a call that checks its own result. The path is
    // where the failure is queued, so it has to be the one that the call really uses.
    const std::vector<std::pair<std::string, std::function<void(const OpenAIClient&)>>> calls = {
        {kSpeech,
         [](const OpenAIClient& c) {
             EXPECT_EQ(whole_speech(c, "tts-1", "echo", "hi", "wav"), FakeOpenAIServer::speech_wav());
         }},
        {kTranscriptions,
         [&](const OpenAIClient& c) {
             EXPECT_EQ(c.transcribe(recording, "whisper-1", "verbose_json"), "Hello from the fake service.");
         }},
        {kChat,
         [](const OpenAIClient& c) {
             EXPECT_EQ(c.chat_completion("gpt-4o", {{"user", "hi"}}, 5), "Rewritten text.");
         }},
    };
    for (const auto& [path, call] : calls) {
        SCOPED_TRACE(path);
        server_.clear();
        // Just one failure is queued, so the second attempt meets the default, successful answer
        // and the call as a whole must succeed.
        server_.push(path, FakeOpenAIServer::error(500, "The server had an error.", "server_error"));
        call(client());
        const auto reqs = server_.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].body, reqs[0].body);
        // This and the next check matter for the upload: on the second attempt the recording and
        // its fields have to go out again from the start, not from where the first attempt stopped
        // reading.
        EXPECT_EQ(reqs[1].file_content, reqs[0].file_content);
        EXPECT_EQ(reqs[1].form_fields, reqs[0].form_fields);
        EXPECT_EQ(reqs[1].authorization, "Bearer " + kKey);
    }
}

TEST_F(OpenAIClientTest, RetryWaitsFollowTheServiceOrTheBackoff) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        // The call must take at least min_s and less than max_s. For a hint of 300 ms the lower
        // bound is 0.29, which leaves 10 ms for rounding in the timers.
        double min_s, max_s;
    };
    // The first two cases must wait as the service says. In the last two the hint is not used, so
    // the wait falls back on the backoff of a few milliseconds, and the call ends well within a
    // second and not after 120.
    const std::vector<Case> cases = {
        {"retry-after-ms", {{"retry-after-ms", "300"}}, 0.29, 1.5},
        {"retry-after in seconds", {{"retry-after", "0.3"}}, 0.29, 1.5},
        {"retry-after over 60 s is ignored", {{"retry-after", "120"}}, 0.0, 1.0},
        {"nonsense is ignored", {{"retry-after", "soon"}}, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear();
        Reply busy = FakeOpenAIServer::error(429, "Rate limit reached.", "requests", "rate_limit_exceeded");
        busy.headers = c.headers;
        server_.push(kChat, busy);
        const auto start = Clock::now();
        EXPECT_EQ(client().chat_completion("gpt-4o", {{"user", "x"}}, 5), "Rewritten text.");
        const double took = seconds_since(start);
        EXPECT_GE(took, c.min_s);
        EXPECT_LT(took, c.max_s);
        EXPECT_EQ(server_.requests().size(), 2u);
    }

    // Without a hint: 0.2 s then 0.4 s capped at 0.25 s, each up to a quarter shorter.
    server_.clear();
    for (int i = 0; i < 2; ++i) server_.push(kChat, FakeOpenAIServer::error(503, "Busy.", "server_error"));
    // The backoff here is far longer than in fast_options(), so that the waits themselves can be
    // measured and not just the time of the requests.
    OpenAIOptions o = fast_options();
    o.initial_retry_delay_s = 0.2;
    o.max_retry_delay_s = 0.25;
    const auto start = Clock::now();
    EXPECT_EQ(OpenAIClient(kKey, o).chat_completion("gpt-4o", {{"user", "x"}}, 5), "Rewritten text.");
    const double took = seconds_since(start);
    // The first wait is 0.2 s or up to a quarter less, so at least 0.15 s. The second would double
    // to 0.4 s but is capped at 0.25 s, so it lasts at least 0.1875 s. Together that is 0.3375 s,
    // less 10 ms for the timers.
    EXPECT_GE(took, 0.15 + 0.1875 - 0.01);
    EXPECT_LT(took, 1.5);
}

// --- Retired models and their successors ----------------------------------------

// The kind, which the successors and the offline fallback go by, follows the code and the status.
TEST_F(OpenAIClientTest, RefusalsCarryTheServicesCodeWhichTellsAModelThatIsGone) {
    OpenAIOptions o = fast_options();
    // Without this the 429 and 500 cases would be tried again, meet the default answer and
    // succeed, and no error would be left to look at.
    o.max_retries = 0;
    struct Case {
        const char* name;
        Reply reply;
        std::string code;
        bool gone;
        // The default serves the cases in which the model is gone. A case with gone set to false
        // has to name its kind, or the last check in the loop fails.
        ServiceError::Kind kind = ServiceError::Kind::GoneModel;
    };
    using Kind = ServiceError::Kind;
    // The code model_not_found is enough by itself, whatever the words and even on a 400. Without
    // a code the message decides, but only together with a fitting status: the same words on a 403
    // do not count. A 404 is not enough either, since an unknown path whose text merely contains
    // the telling words is Other. A plain-text body is searched too, with the code left empty,
    // while an error member that is a string yields neither a code nor a missing model.
    const std::vector<Case> cases = {
        {"deprecated", FakeOpenAIServer::retired_model_reply("gpt-4o"), "model_not_found", true},
        {"does not exist",
         FakeOpenAIServer::error(404, "The model `gpt-4` does not exist or you do not have access to it.",
                                 "invalid_request_error", "model_not_found"),
         "model_not_found", true},
        {"the code alone", FakeOpenAIServer::error(400, "Not served.", "invalid_request_error", "model_not_found"),
         "model_not_found", true},
        {"shut down, no code",
         FakeOpenAIServer::error(404, "The model gpt-4o has been shut down.", "invalid_request_error"), "", true},
        {"deprecated on a 400, no code",
         FakeOpenAIServer::error(400, "The model `gpt-4o` has been deprecated.", "invalid_request_error"), "", true},
        {"the same words on a 403",
         FakeOpenAIServer::error(403, "The model `gpt-4o` does not exist.", "invalid_request_error"), "", false,
         Kind::Other},
        {"bad key",
         FakeOpenAIServer::error(401, "Incorrect API key provided: sk-abc***xyz.", "invalid_request_error",
                                 "invalid_api_key"),
         "invalid_api_key", false, Kind::RefusedKey},
        {"rate limit", FakeOpenAIServer::error(429, "Rate limit reached.", "requests", "rate_limit_exceeded"),
         "rate_limit_exceeded", false, Kind::Quota},
        {"server fault", FakeOpenAIServer::error(500, "The server had an error.", "server_error"), "", false,
         Kind::Server},
        {"unknown path",
         FakeOpenAIServer::error(404, "Invalid URL (POST /v1/models/deprecated/does not exist)",
                                 "invalid_request_error"),
         "", false, Kind::Other},
        {"a parameter the model does not take",
         FakeOpenAIServer::error(400, "Unsupported parameter: 'max_tokens' is not supported with this model.",
                                 "invalid_request_error", "unsupported_parameter", "max_tokens"),
         "unsupported_parameter", false, Kind::Other},
        {"not JSON", raw(404, "The model does not exist", "text/plain"), "", true},
        {"an error that is a string", raw(400, R"({"error":"model_not_found"})", "application/json"), "", false,
         Kind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear();
        server_.push(kChat, c.reply);
        const OpenAIError e = failure([&] { OpenAIClient(kKey, o).chat_completion("gpt-4o", {{"user", "x"}}, 5); });
        EXPECT_EQ(e.status(), c.reply.status);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(vox::model_is_gone(e), c.gone);
        EXPECT_EQ(e.kind(), c.kind);
    }

    // No answer at all: neither a code nor a model that is gone, but no network.
    o.base_url = FakeOpenAIServer::closed_base_url();
    // The retries are still off and the address has no listener, so this error comes from the
    // connection alone. Its kind has to differ from those above, because the offline fallback goes
    // by it.
    const OpenAIError refused = failure([&] { OpenAIClient(kKey, o).chat_completion("gpt-4o", {{"user", "x"}}, 5); });
    EXPECT_EQ(refused.code(), "");
    EXPECT_FALSE(vox::model_is_gone(refused));
    EXPECT_EQ(refused.kind(), Kind::NoNetwork);
}

TEST_F(OpenAIClientTest, ARetiredModelIsRefusedOnEachPathOnceWhileOthersAreServed) {
    const std::string recording = write_recording(FakeOpenAIServer::pcm_wav(8000));
    struct Case {
        // While the first model is retired the second must still be served on the same path.
        std::string retired, served;
        std::function<void(const std::string& model)> call;
    };
    // The transcription case takes its format from transcription_format, since the two models
    // differ: gpt-transcribe is refused when asked for verbose_json. With a fixed format the
    // served model could fail for a reason that has nothing to do with retirement.
    const std::vector<Case> cases = {
        {"tts-1", "tts-1-hd", [this](const std::string& m) { whole_speech(client(), m, "nova", "Hi.", "wav"); }},
        {"whisper-1", "gpt-transcribe",
         [&](const std::string& m) { client().transcribe(recording, m, vox::transcription_format(m)); }},
        {"gpt-4o", "gpt-6-luna",
         [this](const std::string& m) {
             client().chat_completion(m, {{"user", "x"}}, 500);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retired);
        server_.clear();
        // From here until the next clear() the server refuses this model by name. It is a setting
        // and not a queued reply, so a second request would be refused as well, and only the count
        // below shows that none was made.
        server_.retire(c.retired);
        const OpenAIError e = failure([&] { c.call(c.retired); });
        EXPECT_EQ(std::string(e.what()), "Error code: 404 - The model `" + c.retired +
                                             "` has been deprecated, learn more here: "
                                             "https://platform.openai.com/docs/deprecations");
        EXPECT_EQ(e.code(), "model_not_found");
        EXPECT_TRUE(vox::model_is_gone(e));
        EXPECT_EQ(server_.requests().size(), 1u);  // not asked again
        // The same path with another model succeeds, so the refusal goes by the model and not by
        // the path.
        EXPECT_NO_THROW(c.call(c.served));
        server_.clear();  // forgets the retired model
        EXPECT_NO_THROW(c.call(c.retired));
    }
}

TEST_F(OpenAIClientTest, ReasoningModelsGetTheirTokenLimitAndEffortOthersTheRequestOfOld) {
    struct Case {
        std::string model;
        std::string limit;  // the body's end, after the messages
    };
    // A name that the table does not know is treated like the older models and gets max_tokens.
    // The reasoning models get max_completion_tokens and an effort: none for gpt-6-luna, but low
    // for the other two, at least one of which refuses none, as the test of the fake service's
    // refusals shows.
    const std::vector<Case> cases = {
        {"gpt-4o-mini", R"("max_tokens":750})"},
        {"gpt-4o", R"("max_tokens":750})"},
        {"gpt-4-turbo", R"("max_tokens":750})"},
        {"a-model-of-its-own", R"("max_tokens":750})"},
        {"gpt-6-luna", R"("max_completion_tokens":750,"reasoning_effort":"none"})"},
        {"gpt-6.1-sol", R"("max_completion_tokens":750,"reasoning_effort":"low"})"},
        {"gpt-5.6-sol", R"("max_completion_tokens":750,"reasoning_effort":"low"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        server_.clear();
        // The stand-in refuses what each model refuses: the answer shows the request was taken.
        EXPECT_EQ(client().chat_completion(c.model, {{"user", "hi"}}, 750), "Rewritten text.");
        // Asking for the log of one path gives just the chat requests, so the count is that of the
        // attempts made for this model.
        const auto reqs = server_.requests(kChat);
        ASSERT_EQ(reqs.size(), 1u);
        // The limit is joined straight on to the closing bracket of the messages. For gpt-4o the
        // body therefore ends with the messages, then \"max_tokens\":750 and the final brace, in
        // that order and without spaces.
        EXPECT_EQ(reqs[0].body,  // byte for byte
                  R"({"model":")" + c.model + R"(","messages":[{"role":"user","content":"hi"}],)" + c.limit);
    }
}

TEST_F(OpenAIClientTest, AReasoningModelThatSpendsItsLimitOnReasoningIsAnErrorSayingSo) {
    // With a limit of 16 the fake service reports all 16 tokens as spent on reasoning and returns
    // no text. The answer itself is a valid 200, so asking again with the same limit would only
    // spend it again; the error has to say where the tokens went.
    const OpenAIError e = failure([this] { client().chat_completion("gpt-6.1-sol", {{"user", "x"}}, 16); });
    EXPECT_EQ(std::string(e.what()),
              "The model returned no text (finish reason: length: the token limit was used up, 16 tokens of it on "
              "reasoning).");
    EXPECT_EQ(e.status(), 200);
    EXPECT_FALSE(vox::model_is_gone(e));
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(OpenAIClientTest, ModelShutdownDateIsAskedWithAGetOfTheEscapedId) {
    // These dates are settings of the fake server, not queued replies. A model set with no date is
    // served but has no shutdown date, which must come back as nullopt and not as an error.
    server_.set_shutdown_date("tts-1", "2027-01-06");
    server_.set_shutdown_date("gpt-4o", std::nullopt);
    server_.set_shutdown_date("ft:gpt-4o:acme/v2 x", "2027-01-14");
    server_.set_shutdown_date("..", "2027-02-26");
    struct Case {
        std::string id;
        std::optional<std::string> date;
        // The target is the request line's address as sent, still escaped, while the path checked
        // below is the decoded one. Comparing both shows that the escaping is right and that the
        // service reads the same id back.
        std::string target;
    };
    // The id has to fill exactly one path segment. An unescaped slash in acme/v2 would split it in
    // two, and two bare dots would mean the parent path in a URL, so there even the dots are
    // written as %2E. The dot inside gpt-6.1-sol needs no escaping and stays.
    const std::vector<Case> cases = {
        {"tts-1", "2027-01-06", "/v1/models/tts-1"},
        {"gpt-4o", std::nullopt, "/v1/models/gpt-4o"},
        {"gpt-6.1-sol", std::nullopt, "/v1/models/gpt-6.1-sol"},  // served, no date set
        {"ft:gpt-4o:acme/v2 x", "2027-01-14", "/v1/models/ft%3Agpt-4o%3Aacme%2Fv2%20x"},
        {"..", "2027-02-26", "/v1/models/%2E%2E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The log is not cleared between these cases, so each one counts from the length it finds
        // and looks at the last entry.
        const std::size_t before = server_.requests().size();
        EXPECT_EQ(client().model_shutdown_date(c.id), c.date);
        const auto reqs = server_.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(reqs.back().method, "GET");
        EXPECT_EQ(reqs.back().target, c.target);
        EXPECT_EQ(reqs.back().path, "/v1/models/" + c.id);
        EXPECT_EQ(reqs.back().authorization, "Bearer " + kKey);
        // A GET has nothing to send, so it must carry neither a body nor the content type that the
        // chat and speech calls set.
        EXPECT_TRUE(reqs.back().body.empty());
        EXPECT_EQ(reqs.back().content_type, "");
    }

    const OpenAIError unknown = failure([this] { client().model_shutdown_date("no-such-model"); });
    EXPECT_EQ(std::string(unknown.what()), "Error code: 404 - The model 'no-such-model' does not exist");
    EXPECT_TRUE(vox::model_is_gone(unknown));
    // An empty id would leave nothing after /v1/models/ and so name no single model. The client
    // has an error text of its own for it.
    EXPECT_EQ(std::string(failure([this] { client().model_shutdown_date(""); }).what()),
              "No model was named to look up.");
}

TEST_F(OpenAIClientTest, AModelObjectThatCannotBeReadIsAClearError) {
    // The argument is pasted in after the last member of the object, so it has to begin with a
    // comma, or be empty for an answer without a date. An argument of ,\"shutdown_date\":20270106
    // gives a valid object whose date is a number.
    auto model = [](const std::string& date) {
        return raw(200, R"({"id":"tts-1","object":"model","created":1,"owned_by":"system")" + date + "}",
                   "application/json");
    };
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> date;  // when it is read
        std::string message;              // when it is not
    };
    // A missing date is a normal answer, but a date that is present and malformed is an error and
    // must not pass for no date. The message quotes the value as JSON, so a string appears with
    // its quotation marks and a number without. A month of 13 has the right shape and still fails,
    // so the parts are checked for range as well.
    const std::vector<Case> cases = {
        {"without a date", model(""), std::nullopt, ""},
        {"a date", model(R"(,"shutdown_date":"2027-01-06")"), "2027-01-06", ""},
        {"a number", model(R"(,"shutdown_date":20270106)"), std::nullopt,
         "The model's shutdown date could not be read: 20270106"},
        {"not a date", model(R"(,"shutdown_date":"next spring")"), std::nullopt,
         "The model's shutdown date could not be read: \"next spring\""},
        {"no month 13", model(R"(,"shutdown_date":"2027-13-01")"), std::nullopt,
         "The model's shutdown date could not be read: \"2027-13-01\""},
        {"not JSON", raw(200, "<html>models</html>", "text/html"), std::nullopt,
         "The OpenAI service sent an answer that could not be read (not a JSON object): <html>models</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear();
        server_.push("/v1/models/tts-1", c.reply);
        // An empty message marks the cases that must be read; nullopt in the date field cannot do
        // so, since it is also the right result for a model without a date.
        if (c.message.empty()) {
            EXPECT_EQ(client().model_shutdown_date("tts-1"), c.date);
        } else {
            const OpenAIError e = failure([this] { client().model_shutdown_date("tts-1"); });
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.status(), 200);
        }
        EXPECT_EQ(server_.requests().size(), 1u);
    }
}

TEST_F(OpenAIClientTest, GptTranscribeIsAskedForJsonAndItsTextIsRead) {
    const std::string path = write_recording(FakeOpenAIServer::pcm_wav(16000));
    const std::string format = vox::transcription_format("gpt-transcribe");
    EXPECT_EQ(client().transcribe(path, "gpt-transcribe", format), "Hello from the fake service.");
    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::map<std::string, std::string> fields = {{"model", "gpt-transcribe"}, {"response_format", "json"}};
    EXPECT_EQ(reqs[0].form_fields, fields);

    // This answer has a member besides the text, and letters beyond ASCII. Only the text is
    // returned, and its bytes must come through unchanged.
    server_.push(kTranscriptions,
                 raw(200, R"({"text":"Bonjour, ça va ?","languages":[{"code":"fr"}]})", "application/json"));
    EXPECT_EQ(client().transcribe(path, "gpt-transcribe", format), "Bonjour, ça va ?");

    // Here the format is chosen against the table, and the service refuses it. The refusal names a
    // model and has the status 400, yet the model is not gone: taking it for gone would switch to
    // a successor for no reason.
    const OpenAIError e = failure([&] { client().transcribe(path, "gpt-transcribe", "verbose_json"); });
    EXPECT_EQ(std::string(e.what()),
              "Error code: 400 - response_format 'verbose_json' is not compatible with model 'gpt-transcribe'. Use "
              "'json' or 'text' instead.");
    EXPECT_FALSE(vox::model_is_gone(e));
}

// --- Transport failures --------------------------------------------------------

TEST_F(OpenAIClientTest, RefusedConnectionIsAConnectErrorAfterTheRetries) {
    OpenAIOptions o = fast_options();
    o.base_url = FakeOpenAIServer::closed_base_url();
    const OpenAIClient c(kKey, o);
    const OpenAIError e = failure([&] { c.chat_completion("gpt-4o", {{"user", "x"}}, 5); });
    // The start of the message is fixed, but what follows the colon is the system's or library's
    // own wording. The test therefore looks for the prefix and for the word refused, and prints
    // the whole text if either is missing.
    EXPECT_EQ(std::string(e.what()).rfind("Could not connect to 127.0.0.1: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    // A status of 0 means that no HTTP answer arrived, which sets transport failures apart from
    // errors that the service itself reported.
    EXPECT_EQ(e.status(), 0);
}

TEST_F(OpenAIClientTest, SilentServiceTimesOutWithinTheLimitAndShutsDownPromptly) {
    // This test has a server of its own behind a pointer, so that it can shut it down at a chosen
    // moment and time how long that takes. The fixture's server would be stopped only after the
    // test body.
    auto silent = std::make_unique<FakeOpenAIServer>();
    Reply hang;
    hang.hang = true;
    silent->set_default(kSpeech, hang);
    OpenAIOptions o = fast_options();
    o.base_url = silent->base_url();
    o.request_timeout_ms = 300;
    o.max_retries = 1;

    const auto start = Clock::now();
    const OpenAIError e = failure([&] { whole_speech(OpenAIClient(kKey, o), "tts-1", "nova", "x", "wav"); });
    const double took = seconds_since(start);
    EXPECT_EQ(std::string(e.what()).rfind("Request timed out.", 0), 0u) << e.what();
    EXPECT_EQ(e.status(), 0);
    // Two attempts of 300 ms each make 0.6 s, plus a retry wait of a few milliseconds. The bound
    // of 0.55 shows that both attempts ran their full time, with some room for the timers.
    EXPECT_GE(took, 0.55);
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(silent->requests().size(), 2u);  // a time-out is retried

    const auto stop = Clock::now();
    silent.reset();  // both hanging handlers still wait
    EXPECT_LT(seconds_since(stop), 2.0);
}

TEST_F(OpenAIClientTest, StalledAnswerGivesUpBeforeTheWholeTimeOutButASlowFirstByteDoesNot) {
    OpenAIOptions o = fast_options();
    // The stall limit follows from the whole time-out as a tenth of it. The two are kept far apart
    // here so that the time taken shows which of them ended the call.
    o.request_timeout_ms = 6000;  // gives a stall limit of 0.6 s
    o.max_retries = 0;
    const OpenAIClient c(kKey, o);

    Reply stalled;
    stalled.body = FakeOpenAIServer::speech_wav();
    stalled.content_type = "audio/wav";
    stalled.chunked = true;
    // The answer begins normally, delivers 5000 bytes and then falls silent with the connection
    // open. Without a stall limit the call would hang on until the whole 6 s were over.
    stalled.stall_after_bytes = 5000;
    server_.push(kSpeech, stalled);
    auto start = Clock::now();
    const OpenAIError e = failure([&] { whole_speech(c, "tts-1", "nova", "x", "wav"); });
    EXPECT_EQ(std::string(e.what()), "Request timed out. (The service stopped sending data.)");
    EXPECT_LT(seconds_since(start), 4.0);

    Reply thinking = FakeOpenAIServer::chat_reply("Took a while.");
    // The first byte comes after 1.5 s, which is longer than the stall limit of 0.6 s but well
    // within 6 s. The call must succeed, so the wait for an answer to begin may not be judged by
    // the stall limit.
    thinking.delay_ms = 1500;
    server_.push(kChat, thinking);
    EXPECT_EQ(c.chat_completion("gpt-4-turbo", {{"user", "x"}}, 1500), "Took a while.");
}

TEST_F(OpenAIClientTest, AStopEndsTheRequestAtOnceWhereverItWaits) {
    Reply hang;  // no answer at all
    hang.hang = true;
    Reply busy = FakeOpenAIServer::error(503, "Busy.", "server_error");  // a retry in 30 s
    // A hint of 30 s is below the 60 s above which hints are ignored, so the client really does
    // settle down to wait that long unless the stop wakes it.
    busy.headers["retry-after"] = "30";
    Reply stalled;  // the first bytes of the audio, then nothing
    stalled.body = FakeOpenAIServer::speech_wav();
    stalled.content_type = "audio/wav";
    stalled.chunked = true;
    stalled.stall_after_bytes = 5000;
    struct Case {
        const char* what;
        Reply reply;
        // This is how many bytes of audio the callback must have received before the stop: none
        // unless the answer had begun.
        size_t delivered;
    };
    for (const Case& c : {Case{"waiting for the answer", hang, 0}, Case{"waiting to retry", busy, 0},
                          Case{"while the audio arrives", stalled, 5000}}) {
        SCOPED_TRACE(c.what);
        server_.clear();
        server_.push(kSpeech, c.reply);
        // The options hold only a pointer to the signal, so it is declared before the client and
        // destroyed after it. Each round has a new one, as a signal that was already raised would
        // end the call before its request.
        vox::StopSignal stop;
        OpenAIOptions o = fast_options();
        o.stop = &stop;
        const OpenAIClient client(kKey, o);
        std::string audio;
        std::thread stopper([&] {
            // The stop must come while the call is waiting, not before its request is out. Once
            // the request is logged, 300 ms more let the 503 be read, or the 5000 bytes arrive, so
            // that each case is in the state its name gives.
            server_.wait_for_requests(1, std::chrono::seconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.raise();
        });
        const auto start = Clock::now();
        // The call runs on this thread while the other raises the signal. It must end in Stopped,
        // a type of its own, so that a caller can tell a wish to stop from a failure.
        EXPECT_THROW(client.stream_speech("tts-1", "nova", "x", "wav", [&](const std::string& b) { audio += b; }),
                     vox::Stopped);
        stopper.join();
        EXPECT_LT(seconds_since(start), 2.0) << "the time-outs and the retry wait are far longer";
        EXPECT_EQ(audio.size(), c.delivered);
        // A stop must not be treated like a lost connection and tried again, so the log still
        // holds just the one request.
        EXPECT_EQ(server_.requests(kSpeech).size(), 1u);
    }
    // A stop raised before the call: nothing is sent.
    server_.clear();
    vox::StopSignal raised;
    raised.raise();
    OpenAIOptions o = fast_options();
    o.stop = &raised;
    EXPECT_THROW(OpenAIClient(kKey, o).chat_completion("gpt-4o", {{"user", "x"}}, 5), vox::Stopped);
    EXPECT_TRUE(server_.requests().empty());
}

// --- Answers that cannot be used ------------------------------------------------

TEST_F(OpenAIClientTest, UnusableAnswersAreClearErrors) {
    const std::string recording = write_recording(FakeOpenAIServer::pcm_wav(8000));
    auto chat = [this] { client().chat_completion("gpt-4o", {{"user", "x"}}, 5); };
    auto transcribe = [this, recording] { client().transcribe(recording, "whisper-1", "verbose_json"); };
    auto speech = [this] { whole_speech(client(), "tts-1", "nova", "x", "wav"); };
    // This wraps a body as a successful JSON answer, so in most cases below the content is at
    // fault while status and type are in order.
    auto body = [](const std::string& b) { return raw(200, b, "application/json"); };

    // The reason given follows what the answer holds. A refusal comes before the finish reason, so
    // the stop in that case is not mentioned. A finish reason of length adds that the limit was
    // used up, and the number of reasoning tokens, 300 in one case, appears only where the answer
    // has a usage member. With an empty body there is nothing to quote, so the message ends after
    // the bracket.
    const std::vector<FailingAnswer> cases = {
        {"chat not JSON", kChat, body("{\"choices\": [trunc"), chat,
         "The OpenAI service sent an answer that could not be read (not a JSON object): {\"choices\": [trunc"},
        {"chat empty body", kChat, body(""), chat,
         "The OpenAI service sent an answer that could not be read (not a JSON object)."},
        {"transcription not JSON", kTranscriptions, body("<html>oops</html>"), transcribe,
         "The OpenAI service sent an answer that could not be read (not a JSON object): <html>oops</html>"},
        {"transcription without text", kTranscriptions, body(R"({"task":"transcribe"})"), transcribe,
         "The transcription answer holds no text."},
        {"null content", kChat,
         body(R"({"choices":[{"index":0,"message":{"role":"assistant","content":null},"finish_reason":"length"}]})"),
         chat, "The model returned no text (finish reason: length: the token limit was used up)."},
        {"empty content", kChat, body(R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})"), chat,
         "The model returned no text (finish reason: stop)."},
        {"the limit spent on reasoning", kChat,
         body(R"({"choices":[{"message":{"content":""},"finish_reason":"length"}],)"
              R"("usage":{"completion_tokens":300,"completion_tokens_details":{"reasoning_tokens":300}}})"),
         chat,
         "The model returned no text (finish reason: length: the token limit was used up, 300 tokens of it on "
         "reasoning)."},
        {"refusal", kChat,
         body(
             R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I can't help."},"finish_reason":"stop"}]})"),
         chat, "The model returned no text (the model refused: I can't help.)."},
        {"no choices", kChat, body(R"({"choices":[]})"), chat,
         "The model returned no text (the answer holds no choices)."},
        {"no message", kChat, body(R"({"choices":[{"finish_reason":"content_filter"}]})"), chat,
         "The model returned no text (finish reason: content_filter)."},
        {"no audio", kSpeech, raw(200, "", "audio/wav"), speech, "The speech service returned no audio."},
    };
    for (const auto& c : cases) expect_failure(c);  // each read once, not retried
}

TEST_F(OpenAIClientTest, MissingRecordingFailsNamingTheFileWithoutARequest) {
    // Not only the file but its directory is missing, so the recording cannot be opened. The error
    // has to name the path in quotation marks and the system's reason, and come before anything is
    // sent.
    const std::string missing = (dir_ / "nowhere" / "output.wav").string();
    const OpenAIError e = failure([&] { client().transcribe(missing, "whisper-1", "verbose_json"); });
    EXPECT_NE(std::string(e.what()).find("\"" + missing + "\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    EXPECT_EQ(e.status(), 0);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OpenAIClientTest, KeyWithALineBreakIsRefusedBeforeSending) {
    // Placed in the Authorization header as it is, this key would end that header at the line
    // break and start another of its own. The client refuses it before any connection is made,
    // which the empty log confirms.
    const OpenAIClient c(kKey + "\r\nX-Injected: 1", fast_options());
    const OpenAIError e = failure([&] { c.chat_completion("gpt-4o", {{"user", "x"}}, 5); });
    EXPECT_EQ(std::string(e.what()),
              "The API key contains a line break or another control character. Please enter it again.");
    EXPECT_TRUE(server_.requests().empty());
}

// --- Bounded answers --------------------------------------------------------------

TEST_F(OpenAIClientTest, AnAnswerPastItsBoundEndsTheTransferThereWithAClearError) {
    OpenAIOptions o = fast_options();
    // Speech has a bound of its own, four times the other here, because audio is far larger than
    // text. The lower bound covers chat answers, transcripts, error bodies and headers.
    o.max_answer_bytes = 64 * 1024;
    o.max_speech_bytes = 256 * 1024;
    const OpenAIClient c(kKey, o);
    const std::string recording = write_recording(FakeOpenAIServer::pcm_wav(8000));
    std::string audio;
    auto chat = [&] { c.chat_completion("gpt-4o", {{"user", "x"}}, 5); };
    auto transcribe = [&] { c.transcribe(recording, "whisper-1", "text"); };
    auto speech = [&] { c.stream_speech("tts-1", "nova", "x", "wav", [&](const std::string& b) { audio += b; }); };
    // Each answer would take 10 s to arrive whole: a call that ends within a few
    // seconds has ended the transfer at the bound.
    const long rate = 256 * 1024;
    // The answer is padded with blanks to 10 * 262,144 = 2,621,440 bytes and sent at 262,144 bytes
    // a second. The 64 KiB bound is then reached after about 0.25 s and the speech bound after
    // about 1 s, both well under the 4 s allowed below. Blanks after a JSON object leave it valid,
    // so only its size can make the call fail.
    auto slow = [&](Reply r) {
        r.chunked = true;
        r.bytes_per_second = rate;
        r.body.resize(static_cast<std::size_t>(10 * rate), ' ');
        return r;
    };
    Reply padded_headers = FakeOpenAIServer::chat_reply("fine");
    // Here the body is small and the header of 70 KiB alone exceeds the bound, so the headers must
    // be counted too.
    padded_headers.headers["x-padding"] = std::string(70 * 1024, 'p');
    Reply long_speech;
    // Half as many samples as bytes wanted, at two bytes each, give 2,621,440 bytes plus the
    // header. The resize in slow() therefore cuts 44 bytes off the end and adds no blanks, so the
    // audio stays real up to its end.
    long_speech.body = FakeOpenAIServer::speech_wav(10 * rate / 2);
    long_speech.content_type = "audio/wav";

    // The speech case has to come last: the audio string is cleared before each case, and the
    // checks after the loop look at what the last one left. In the first case the status 500 is
    // kept in the error although its body was not read, and a 500 that is too large is not tried
    // again.
    const std::vector<FailingAnswer> cases = {
        {"error body", kChat, slow(FakeOpenAIServer::error(500, "The server had an error.", "server_error")), chat,
         "Error code: 500 - the answer is larger than 64 KiB and was not read.", 500},
        {"chat answer", kChat, slow(FakeOpenAIServer::chat_reply("Rewritten text.")), chat,
         "The OpenAI service's answer is larger than 64 KiB and was not read.", 200},
        {"plain-text transcript", kTranscriptions, slow(raw(200, "Hello.", "text/plain")), transcribe,
         "The OpenAI service's answer is larger than 64 KiB and was not read.", 200},
        {"headers", kChat, padded_headers, chat, "The OpenAI service's answer is larger than 64 KiB and was not read.",
         200},
        {"speech", kSpeech, slow(long_speech), speech,
         "The speech answer is larger than 256 KiB; it was cut off there.", 200},
    };
    for (const auto& c : cases) {
        audio.clear();
        const auto start = Clock::now();
        expect_failure(c);  // not asked for again
        EXPECT_LT(seconds_since(start), 4.0) << c.name;
    }
    // The speech that came before the bound was handed on, and nothing past it.
    EXPECT_GT(audio.size(), 200u * 1024);
    // Together with the check before it this shows that the pieces before the bound reached the
    // callback, more than 200 KiB of them, and that nothing was delivered past 256 KiB. The
    // comparison that follows shows they are the unaltered beginning of the audio.
    EXPECT_LE(audio.size(), 256u * 1024);
    EXPECT_EQ(audio, long_speech.body.substr(0, audio.size()));
}

TEST_F(OpenAIClientTest, TheServicesWordsAreShortenedInErrorTexts) {
    OpenAIOptions o = fast_options();
    o.max_retries = 0;
    const OpenAIClient c(kKey, o);
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string e_acute = "\xC3\xA9";
    const std::string a299(299, 'a');
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    // The limit is 300 bytes, the ellipsis not counted. After 299 letters a two-byte character
    // would end at byte 301, so it is left out whole, while a one-byte letter just fits. In the
    // plain body the run of line breaks and blanks becomes one space, so \"upstream \" takes 9
    // bytes and 291 remain. The key would begin at byte 281 and reach past 300: cutting first
    // would leave 19 characters of it that no longer match the key, so it is replaced first,
    // giving 280 + 5 + 15.
    const std::vector<Case> cases = {
        {"a message cut before the character that does not fit",
         FakeOpenAIServer::error(400, a299 + e_acute + std::string(5000, 'b'), "invalid_request_error"),
         "Error code: 400 - " + a299 + ellipsis},
        {"a message that just fits", FakeOpenAIServer::error(400, a299 + "b", "invalid_request_error"),
         "Error code: 400 - " + a299 + "b"},
        {"a plain body on one line", raw(503, "upstream\r\n\r\n  " + std::string(5000, 'x'), "text/plain"),
         "Error code: 503 - upstream " + std::string(291, 'x') + ellipsis},
        {"a key across the cut is blotted out before the cut",
         FakeOpenAIServer::error(401, std::string(280, 'k') + " " + kKey + " " + std::string(50, 'k'),
                                 "invalid_request_error"),
         "Error code: 401 - " + std::string(280, 'k') + " *** " + std::string(15, 'k') + ellipsis},
        {"a long refusal",
         raw(200,
             json({{"choices", {{{"message", {{"content", nullptr}, {"refusal", std::string(4000, 'r')}}}}}}}).dump(),
             "application/json"),
         "The model returned no text (the model refused: " + std::string(300, 'r') + ellipsis + ")."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        server_.clear();
        server_.push(kChat, k.reply);
        const std::string text = failure([&] { c.chat_completion("gpt-4o", {{"user", "x"}}, 5); }).what();
        EXPECT_EQ(text, k.message);
        // The failure helper looks for the whole key; this looks for its first eight characters,
        // so that a key cut in two would be noticed as well.
        EXPECT_EQ(text.find(kKey.substr(0, 8)), std::string::npos);  // not even a piece of the key
    }
}

// --- Where the key may go -----------------------------------------------------------

// A proxy would carry the key off this machine in clear text.
TEST_F(OpenAIClientTest, PlainHttpToThisMachineNeverGoesThroughAProxy) {
    const char* saved = std::getenv("http_proxy");
    const std::string saved_value = saved ? saved : "";
    // The proxy address is the closed base address without its final /v1. If the client followed
    // the variable, its connection would be refused and the call would throw, so a plain success
    // proves that it went to the server directly.
    const std::string closed = FakeOpenAIServer::closed_base_url();
    ::setenv("http_proxy", closed.substr(0, closed.rfind('/')).c_str(), 1);  // nothing listens there
    std::string answer;
    // The macro catches an exception and records it as a failure, so the test goes on to restore
    // the variable below, which belongs to the whole process.
    EXPECT_NO_THROW(answer = client().chat_completion("gpt-4o", {{"user", "x"}}, 5));
    EXPECT_EQ(answer, "Rewritten text.");
    EXPECT_EQ(server_.requests().size(), 1u);
    if (saved)
        ::setenv("http_proxy", saved_value.c_str(), 1);
    else
        ::unsetenv("http_proxy");
}

// Set for the copy of this program that runs in a private network.
constexpr const char* kInPrivateNetwork = "VOXTELLE_TEST_IN_PRIVATE_NETWORK";

// Runs a program in a network namespace of its own, whose only interface is its
// loopback with 10.1.2.3 added to it: an address that is not this machine's loopback
// yet is reachable, and nothing sent to any address leaves the machine. Name lookups
// there read /etc/hosts alone, so that no resolver is asked, not even through a
// daemon outside the namespace. Returns the exit status and the output.
std::pair<int, std::string> run_in_private_network(const std::vector<std::string>& program,
                                                   const std::filesystem::path& dir) {
    const std::filesystem::path hosts_only = dir / "nsswitch.conf";
    std::ofstream(hosts_only) << "hosts: files\n";
    // A new network namespace starts with its loopback down, so it is brought up before the
    // address is added. The words after the script become its arguments: the first is the
    // hosts-only file, which is mounted over the system's and then shifted away, and the rest is
    // the program to run. The mount is seen only inside the new mount namespace, and a system
    // without that file skips it.
    const std::string script =
        "PATH=$PATH:/usr/sbin:/sbin && ip link set lo up && ip addr add 10.1.2.3/32 dev lo && "
        "{ [ ! -e /etc/nsswitch.conf ] || mount --bind \"$1\" /etc/nsswitch.conf; } && shift && exec \"$@\"";
    // The assignment in front sets the variable for the started program alone. Mapping to root
    // gives the right to use ip and mount within the new namespaces without being root outside.
    // The script is passed in single quotes, so it must not contain one itself; the word
    // private-network fills the shell's $0, so that the file comes out as $1.
    std::string command = std::string(kInPrivateNetwork) + "=1 unshare --net --mount --map-root-user sh -c '" + script +
                          "' private-network '" + hosts_only.string() + "'";
    // Each word is put in single quotes and not escaped further, so a program word must not
    // contain a single quote.
    for (const std::string& word : program) command += " '" + word + "'";
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "cannot start: " + command};
    char buffer[4096];
    // The output is read to its end before pclose waits for the program. In the other order a
    // program with much to say would block on a full pipe and the wait would not end.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A program ended by a signal has no exit status of its own and is reported as -1, which the
    // caller treats as failed like any value other than 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(OpenAIClientTest, TheKeyGoesOverPlainHttpOnlyToThisMachine) {
    // This test runs twice. The first time the variable is missing, so it starts this same program
    // in a private network and judges its result. The copy finds the variable set, passes over
    // this block and makes the real checks.
    if (!std::getenv(kInPrivateNetwork)) {
        // Running true, which does nothing, shows whether such a network can be made at all. Where
        // the system forbids it the test is skipped with the reason and does not fail.
        if (const auto [status, output] = run_in_private_network({"true"}, dir_); status != 0)
            GTEST_SKIP() << "no private network can be made here: " << output;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The link gives the absolute path of the running program, so the copy starts whatever the
        // working directory or the name this one was started by.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        const auto [status, output] = run_in_private_network({self, filter}, dir_);
        // An exit status of 0 is not enough: it is also what a run gives whose filter matched no
        // test or whose test was skipped. The summary line has to say that one test passed.
        EXPECT_TRUE(status == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos) << output;
        return;
    }

    // In the private network: one server on every address, 10.1.2.3 included.
    FakeOpenAIServer everywhere("::");
    // The server listens on a port known only at run time, so each address below is put together
    // with it.
    const std::string port = ":" + std::to_string(everywhere.port());
    struct Case {
        std::string address;
        std::string refused_host;  // empty: the request is made
    };
    // The whole 127 block, ::1 and localhost in either case are this machine. The rule must look
    // at the whole host: 127.0.0.1.example.invalid begins like a loopback address but is a name.
    // An upper-case scheme, a missing scheme and an IPv4 address written in IPv6 form must not get
    // around it either.
    const std::vector<Case> cases = {
        {"http://127.0.0.1" + port + "/v1", ""},
        {"http://127.45.6.7" + port + "/v1", ""},
        {"http://[::1]" + port + "/v1", ""},
        {"http://localhost" + port + "/v1", ""},
        {"http://LocalHost" + port + "/v1", ""},
        {"http://10.1.2.3" + port + "/v1", "10.1.2.3"},
        {"HTTP://10.1.2.3" + port + "/v1", "10.1.2.3"},
        {"10.1.2.3" + port + "/v1", "10.1.2.3"},  // without a scheme libcurl would use http
        {"http://[::ffff:10.1.2.3]" + port + "/v1", "[::ffff:10.1.2.3]"},
        {"http://127.0.0.1.example.invalid" + port + "/v1", "127.0.0.1.example.invalid"},
        {"http://example.invalid/v1", "example.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        everywhere.clear();
        OpenAIOptions o = fast_options();
        o.base_url = c.address;
        o.max_retries = 0;
        const OpenAIClient client(kKey, o);
        if (c.refused_host.empty()) {
            EXPECT_EQ(client.chat_completion("gpt-4o", {{"user", "x"}}, 5), "Rewritten text.");
            EXPECT_EQ(everywhere.requests().size(), 1u);
            continue;
        }
        const OpenAIError e = failure([&] { client.chat_completion("gpt-4o", {{"user", "x"}}, 5); });
        EXPECT_EQ(std::string(e.what()), "Refusing to send the API key over plain HTTP to " + c.refused_host +
                                             ": use https:// (plain http is allowed only for this machine)");
        EXPECT_EQ(e.status(), 0);
        EXPECT_TRUE(everywhere.requests().empty());
    }

    // https to another host is not refused: the server is reached, and since it
    // speaks no TLS the handshake fails before anything is sent.
    OpenAIOptions o = fast_options();
    o.base_url = "https://10.1.2.3" + port + "/v1";
    o.connect_timeout_ms = 1000;
    o.max_retries = 0;
    const OpenAIError e = failure([&] { OpenAIClient(kKey, o).chat_completion("gpt-4o", {{"user", "x"}}, 5); });
    // This is the message of a connection that failed, not of a refusal to send the key, so the
    // rule lets https through to another host. The server speaks plain HTTP only and logs nothing.
    EXPECT_EQ(std::string(e.what()).rfind("Could not connect to 10.1.2.3: ", 0), 0u) << e.what();
    EXPECT_TRUE(everywhere.requests().empty());
}

// --- Long texts in pieces ------------------------------------------------------------

std::size_t characters(const std::string& s) {
    // In UTF-8 every byte after the first of a character has the form 10xxxxxx. Counting the other
    // bytes counts the characters: an emoji of four bytes counts as one.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Checks what every split keeps: each piece within the limit, whole characters,
// trimmed and not empty, and the text made of the pieces in order with nothing but
// white space between and around them.
void check_pieces(const std::string& text, const std::vector<std::string>& pieces, std::size_t max_chars) {
    // This is the end of the last piece found in the text. Each search starts there, so the pieces
    // must appear in order and cannot overlap.
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        EXPECT_FALSE(piece.empty());
        EXPECT_EQ(vox::trim_whitespace(piece), piece);
        EXPECT_LE(characters(piece), max_chars);
        EXPECT_TRUE(vox::is_valid_utf8(piece));
        const std::size_t found = text.find(piece, at);
        // The ASSERT leaves only this helper, not the test that called it. It is needed because
        // the next lines compute with the position found.
        ASSERT_NE(found, std::string::npos) << piece;
        // Whatever lies between two pieces must vanish when trimmed. If a word had been lost, or
        // the search had found a later repetition, letters would remain here and the check would
        // fail.
        EXPECT_EQ(vox::trim_whitespace(text.substr(at, found - at)), "") << "lost before: " << piece;
        at = found + piece.size();
    }
    EXPECT_EQ(vox::trim_whitespace(text.substr(at)), "") << "lost at the end";
}

// Sentences of many lengths, in the given words, until the text has exactly `chars` characters.
std::string sentences(const std::vector<std::string>& words, const std::string& end, const std::string& gap,
                      std::size_t chars) {
    std::string text;
    for (std::size_t n = 0; characters(text) < chars; ++n) {
        // Sentence n has 3 + n % 17 words, so from 3 to 19, and starts at a different place in the
        // list, so that sentence ends do not fall at regular distances. The list must not be
        // empty, as its size is the divisor.
        for (std::size_t w = 0; w < 3 + n % 17; ++w) text += (w > 0 ? " " : "") + words[(n + w) % words.size()];
        text += end + gap;
    }
    // The last sentence usually overshoots, so characters are taken off the end one at a time:
    // first the continuation bytes, then the leading byte. The text may therefore stop in the
    // middle of a sentence or on white space, which is why the last piece is held to less below.
    while (characters(text) > chars) {
        while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        text.pop_back();
    }
    return text;
}

TEST(SplitForSpeech, CutsAfterSentenceEndsElseAtWhiteSpaceElseBetweenCharacters) {
    const std::string e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80", ideographic_space = "\xE3\x80\x80";
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_chars;
        std::vector<std::string> pieces;
    };
    // A text within the limit comes back as it is, blanks and all, and an empty one as a single
    // empty piece. Beyond the limit, \"One. Two three\" with a limit of 20 is cut after \"One.\"
    // although more words would fit, since a sentence end goes before white space. With 16, \"and
    // e is 2.71828\" fills the limit exactly, and the space just past it serves as the cut.
    const std::vector<Case> cases = {
        {"within the limit: unchanged", "  Hello.  ", 10, {"  Hello.  "}},
        {"nothing", "", 10, {""}},
        {"the last sentence end that fits, then white space",
         "One. Two three four five six.",
         20,
         {"One.", "Two three four five", "six."}},
        {"closing quotes stay with their sentence",
         "\"Stop.\" He ran far away now.",
         20,
         {"\"Stop.\"", "He ran far away now."}},
        {"an ellipsis", "Wait\xE2\x80\xA6 then go on and on", 12, {"Wait\xE2\x80\xA6", "then go on", "and on"}},
        {"a point inside a number is no end; white space just past the limit is a cut",
         "Pi is 3.14159 and e is 2.71828 ok",
         16,
         {"Pi is 3.14159", "and e is 2.71828", "ok"}},
        {"full-width marks end a sentence without a space",
         "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE6\x99\xB4\xE3\x82\x8C\xE3\x80\x82"
         "\xE6\x98\x8E\xE6\x97\xA5\xE3\x81\xAF\xE9\x9B\xA8\xEF\xBC\x81",
         8,
         {"\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE6\x99\xB4\xE3\x82\x8C\xE3\x80\x82",
          "\xE6\x98\x8E\xE6\x97\xA5\xE3\x81\xAF\xE9\x9B\xA8\xEF\xBC\x81"}},
        {"a run of white space at a cut is dropped whole", "aaa " + ideographic_space + " \n bbb", 5, {"aaa", "bbb"}},
        {"hard cuts between characters",
         e_acute + e_acute + e_acute + smile + smile,
         2,
         {e_acute + e_acute, e_acute + smile, smile}},
        {"white space alone leaves no piece", "a" + std::string(30, ' ') + "b", 5, {"a", "b"}},
        {"a limit of 0 is 1", "ab", 0, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = vox::split_for_speech(c.text, c.max_chars);
        EXPECT_EQ(pieces, c.pieces);
        // A limit of 0 could hold no character and the split would make no progress, so it counts
        // as 1, and the check has to use the same value.
        const std::size_t limit = std::max<std::size_t>(c.max_chars, 1);
        // Texts within the limit are left out because they come back untrimmed, or as one empty
        // piece, which check_pieces would reject.
        if (characters(c.text) > limit) check_pieces(c.text, pieces, limit);
    }
}

TEST(SplitForSpeech, A9000CharacterTextGoesInPiecesOfTheSpeechLimit) {
    const std::vector<std::string> english{"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog"};
    // Two bytes a character: a limit in bytes would cut these pieces at half their length.
    const std::vector<std::string> russian{"\xD0\xB1\xD1\x8B\xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD1\x8F",
                                           "\xD0\xBB\xD0\xB8\xD1\x81\xD0\xB0", "\xD0\xBF\xD1\x91\xD1\x81"};
    const std::vector<std::string> japanese{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE3\x81\xA7\xE3\x81\x99"};
    struct Case {
        const char* name;
        std::string text;
        std::string gap;        // what the text holds between two sentences or words
        std::string piece_end;  // how every piece but the last ends
        std::size_t slack;      // the longest sentence: the most a piece may fall short of the limit
    };
    // The slack shows which kind of cut was made. Words without sentence ends may fall short by at
    // most one word of five letters and its space, so 6; a text with no white space is cut at
    // exactly 4096, so 0.
    const std::vector<Case> cases = {
        {"English sentences", sentences(english, ".", " ", 9000), " ", ".", 120},
        {"Russian questions across lines", sentences(russian, "?", "\n", 9000), "\n", "?", 120},
        {"Japanese sentences without spaces", sentences(japanese, "\xE3\x80\x82", "", 9000), "", "\xE3\x80\x82", 60},
        {"words without sentence ends", sentences(english, "", " ", 9000), " ", "", 6},
        {"no white space at all", std::string(9000, 'x'), "", "x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The piece count and the slack below assume exactly 9000 characters, so a mistake in
        // sentences() is caught here and not blamed on the split.
        ASSERT_EQ(characters(c.text), 9000u);
        const auto pieces = vox::split_for_speech(c.text, 4096);
        check_pieces(c.text, pieces, 4096);
        // Two pieces hold at most 8192 characters, so at least three are needed. Even with the
        // largest slack the first two take 2 * 3976 = 7952, which leaves no more than a third can
        // hold.
        ASSERT_EQ(pieces.size(), 3u);
        // Each cut took exactly one gap, and only where the text has one.
        std::string joined = pieces[0];
        // Putting exactly one gap back between the pieces must restore the text. That is stricter
        // than check_pieces, which accepts white space of any length between them. The other side
        // is trimmed because the text may end in white space.
        for (std::size_t i = 1; i < pieces.size(); ++i) joined += c.gap + pieces[i];
        EXPECT_EQ(joined, vox::trim_whitespace(c.text));
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            const std::string& piece = pieces[i];
            // Only the pieces before the last are checked, as the text was cut to length and may
            // end anywhere. For the cases without an end mark the substring is empty and the check
            // holds by itself.
            EXPECT_EQ(piece.substr(piece.size() - c.piece_end.size()), c.piece_end) << i;
            // The cut is the last one that fits: a piece holds all the sentences it can.
            EXPECT_GE(characters(piece), 4096u - c.slack) << i;
        }
    }
    // Hard cuts fall every 4096 characters, never inside a character.
    std::string emoji;
    for (int i = 0; i < 9000; ++i) emoji += "\xF0\x9F\x98\x80";
    const auto pieces = vox::split_for_speech(emoji, 4096);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(characters(pieces[0]), 4096u);
    EXPECT_EQ(characters(pieces[1]), 4096u);
    // 9000 - 2 * 4096 = 808. The text is 36,000 bytes, so a limit counted in bytes would give far
    // more than three pieces.
    EXPECT_EQ(characters(pieces[2]), 808u);
    check_pieces(emoji, pieces, 4096);
}

// --- The fake service itself ------------------------------------------------------

TEST(FakeOpenAIServer, SpeechWavHasTheLiveServicesStreamingHeader) {
    const std::string wav = FakeOpenAIServer::speech_wav(100, 24000);
    // 100 samples of 16 bits make 200 bytes after the 44-byte header. The ASSERT also guards the
    // reads at fixed positions below.
    ASSERT_EQ(wav.size(), 44u + 200u);
    // WAV numbers are stored lowest byte first. Each byte goes through unsigned char, because a
    // plain char of 0xFF may be negative and would spread ones over the higher bits.
    auto u32 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(wav[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(wav[at + 1])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(wav[at + 2])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(wav[at + 3])) << 24;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Both size fields hold the largest 32-bit value, as the length is not known when a stream
    // begins. A reader that trusted them would expect about 4 GB, so the code that handles the
    // speech has to be tried with such a header.
    EXPECT_EQ(u32(4), 0xFFFFFFFFu);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(24), 24000u);                                        // rate
    // The length is given because the text contains zero bytes, at which a string made from the
    // plain literal would end.
    EXPECT_EQ(wav.substr(20, 4), std::string("\x01\x00\x01\x00", 4));  // PCM, mono
    EXPECT_EQ(wav.substr(34, 2), std::string("\x10\x00", 2));          // 16 bits
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 0xFFFFFFFFu);
    EXPECT_NE(wav.substr(44).find_first_not_of('\0'), std::string::npos);  // not silent
    EXPECT_EQ(FakeOpenAIServer::speech_wav(100, 24000), wav);              // deterministic
}

TEST_F(OpenAIClientTest, FakeServiceRefusesWhatTheServiceRefusesOfItsNewerModels) {
    // The requests are made by hand with httplib, since the client would not form some of them: it
    // picks the limit and effort that suit the model. They carry no key, which the fake service
    // accepts unless it has been told to require one.
    httplib::Client http("127.0.0.1", server_.port());
    const json messages = json::array({{{"role", "user"}, {"content", "x"}}});
    std::string two_byte_input;
    // This gives 4096 characters in 8192 bytes. The service's limit on speech input counts
    // characters, so the text must be accepted, while 4097 plain letters are refused.
    for (int i = 0; i < 4096; ++i) two_byte_input += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string path;
        json body;
        int status;
        // These are the members of the refusal's error object. They stay empty where the status is
        // 200, as the loop then stops before comparing them.
        std::string code, param, message;  // of the refusal
    };
    const std::vector<Case> cases = {
        {"max_tokens to a reasoning model",
         kChat,
         {{"model", "gpt-6-luna"}, {"messages", messages}, {"max_tokens", 100}},
         400,
         "unsupported_parameter",
         "max_tokens",
         "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' "
         "instead."},
        {"an effort the model does not take",
         kChat,
         {{"model", "gpt-6.1-sol"},
          {"messages", messages},
          {"max_completion_tokens", 100},
          {"reasoning_effort", "none"}},
         400,
         "unsupported_value",
         "reasoning_effort",
         "Unsupported value: 'reasoning_effort' does not support 'none' with this model. Supported values are: "
         "'low', 'medium', and 'high'."},
        {"gpt-6-luna takes none",
         kChat,
         {{"model", "gpt-6-luna"},
          {"messages", messages},
          {"max_completion_tokens", 100},
          {"reasoning_effort", "none"}},
         200,
         "",
         "",
         ""},
        {"an older model takes either limit",
         kChat,
         {{"model", "gpt-4o"}, {"messages", messages}, {"max_completion_tokens", 100}},
         200,
         "",
         "",
         ""},
        {"a Realtime model on the speech endpoint",
         kSpeech,
         {{"model", "gpt-realtime-2.1-mini"}, {"input", "Hi."}, {"voice", "marin"}},
         404,
         "model_not_found",
         "model",
         "The model `gpt-realtime-2.1-mini` is not supported in the v1/audio/speech endpoint."},
        {"speech of 4097 characters",
         kSpeech,
         {{"model", "tts-1"}, {"input", std::string(4097, 'a')}, {"voice", "alloy"}},
         400,
         "string_above_max_length",
         "input",
         "Invalid 'input': string too long. Expected a string with maximum length 4096, but got a string with length "
         "4097 instead."},
        {"speech of 4096 characters of two bytes",
         kSpeech,
         {{"model", "tts-1"}, {"input", two_byte_input}, {"voice", "alloy"}},
         200,
         "",
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = http.Post(c.path, c.body.dump(), "application/json");
        // The result is empty when the request itself failed, and the next line reads through it,
        // so the test must end here in that case.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // A successful speech answer is audio and not JSON, so parsing is limited to the refusals.
        if (c.status == 200) continue;
        const json error = json::parse(res->body)["error"];
        EXPECT_EQ(error["code"], c.code);
        EXPECT_EQ(error["param"], c.param);
        EXPECT_EQ(error["message"], c.message);
    }
}

TEST_F(OpenAIClientTest, FakeServiceRefusesARecordingShorterThanATenthOfASecond) {
    // The shortest recording allowed is 0.1 s, which is 1600 samples at this rate; half of that is
    // refused. A test that needs an accepted recording therefore has to write one long enough, and
    // those above use 8000 samples or more.
    const std::string path = write_recording(FakeOpenAIServer::pcm_wav(800, 16000));  // 0.05 s
    const OpenAIError e = failure([&] { client().transcribe(path, "whisper-1", "verbose_json"); });
    EXPECT_EQ(std::string(e.what()), "Error code: 400 - Audio file is too short. Minimum audio length is 0.1 seconds.");
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
