// Speech over the Realtime API against the local stand-in's WebSocket: the audio and
// transcript that come back, the events the client sends, the connection kept and
// opened again, the service's errors, the stop and the refused addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/stop_signal.h"
#include "fake_openai_server.h"
#include "fake_realtime.h"
#include "openai/realtime_speech.h"
#include "openai_failure.h"

namespace {

using vox::OpenAIError;
using vox::OpenAIOptions;
using vox::RealtimeSpeech;
using vox::test::FakeOpenAIServer;
using vox::test::FakeRealtime;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Long enough to be shortened recognisably: the wrong-key case expects it as sk-tes***RET, its
// first six and last three characters. A change here must be carried into that message.
const std::string kKey = "sk-test-0123456789abcdefSECRET";
const std::string kModel = "gpt-realtime-2.1-mini";
// The request target each handshake is compared with; the model travels in the query, so this has
// to change together with kModel.
const std::string kTarget = "/v1/realtime?model=gpt-realtime-2.1-mini";

// What one phrase brought back. The audio is kept both joined and as piece sizes, so a test can
// tell right bytes in wrong pieces from wrong bytes.
struct Spoken {
    std::string pcm;
    std::vector<std::size_t> pieces;  // the size of each piece handed on
    std::string transcript;
};

// Speaks one phrase and gathers its results. The callback writes into the local s while the call
// runs, and the transcript is the call's return value. An OpenAIError or Stopped passes straight
// through, and the audio gathered so far is then lost; tests that need it call
// RealtimeSpeech::speak themselves.
Spoken speak(RealtimeSpeech& speech, const std::string& text, const std::string& voice = "marin") {
    Spoken s;
    s.transcript = speech.speak(kModel, voice, text, [&](const std::string& pcm) {
        s.pcm += pcm;
        s.pieces.push_back(pcm.size());
    });
    return s;
}

class RealtimeSpeechTest : public ::testing::Test {
protected:
    // Returns a fresh copy each time, so a test can change the address, a timeout or the stop
    // without touching another client's options.
    OpenAIOptions options() const {
        OpenAIOptions o;
        o.base_url = server_.base_url();
        o.connect_timeout_ms = 2000;
        o.request_timeout_ms = 10000;
        return o;
    }
    FakeRealtime& realtime() const { return server_.realtime(); }
    // Starts from a default Script and replaces the whole one in the server, so a change made by
    // an earlier call does not carry over. script([](auto&) {}) therefore puts the defaults back.
    void script(const std::function<void(FakeRealtime::Script&)>& change) const {
        FakeRealtime::Script s;
        change(s);
        realtime().set_script(s);
    }

    // Runs f, which must fail, and returns the error; its text is checked for the key.
    static OpenAIError failure(const std::function<void()>& f) { return vox::test::failure_of(f, kKey); }

    // GoogleTest builds a new fixture for each test, so the handshake and event counts below start
    // at nothing. The server is also destroyed after the test body's locals, which means a client
    // is gone before the server it talks to.
    FakeOpenAIServer server_;
};

// Follows two phrases from the audio handed on to the handshake and the events sent, and pins the
// exact JSON of each.
TEST_F(RealtimeSpeechTest, TwoPhrasesComeWholeOverOneConnectionFromTheEventsTheServiceAsksFor) {
    // Pieces that are no multiple of 3 bytes test the base64 ends; 24000 bytes make 24 pieces.
    script([](auto& s) {
        // 12000 frames of 2 bytes are 24000 bytes. Cut at 1001 they give 23 full pieces (23023
        // bytes) and a last one of 977, hence the 24 expected below; both sizes leave a remainder
        // of 2 when divided by 3.
        s.frames = 12000;
        s.piece_bytes = 1001;
    });
    RealtimeSpeech speech(kKey, options());
    const Spoken first = speak(speech, "Hello, w\xC3\xB6rld!");
    // The outer spaces, the quotes and the line break must arrive as given: trimming or wrong JSON
    // escaping would show in the transcript and in the input text compared below.
    const Spoken second = speak(speech, "  \"Quoted\"\nsecond line ");

    for (const Spoken* s : {&first, &second}) {
        EXPECT_EQ(s->pcm, FakeRealtime::speech_pcm(12000));
        EXPECT_EQ(s->pieces.size(), 24u);
    }
    EXPECT_EQ(first.transcript, "Hello, w\xC3\xB6rld!");
    EXPECT_EQ(second.transcript, "  \"Quoted\"\nsecond line ");

    // One handshake for two phrases shows that the second went over the connection the first had
    // opened.
    const auto handshakes = realtime().handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].target, kTarget);
    // The header names are looked up in lower case, the form in which the server lists them.
    EXPECT_EQ(handshakes[0].headers.at("authorization"), "Bearer " + kKey);
    EXPECT_EQ(handshakes[0].headers.count("openai-beta"), 0u);

    const auto events = realtime().events();
    // One session.update and one response.create for each phrase make three. The check is an
    // ASSERT because the lines below index up to events[2].
    ASSERT_EQ(events.size(), 3u);
    const json& session = events[0]["session"];
    EXPECT_EQ(events[0]["type"], "session.update");
    EXPECT_EQ(session["type"], "realtime");
    EXPECT_EQ(session["output_modalities"], json::array({"audio"}));
    // Compared as a whole object, so an added member fails as surely as a missing one.
    EXPECT_EQ(session["audio"],
              json({{"output", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", "marin"}}}}));
    EXPECT_EQ(session["reasoning"], json({{"effort", "low"}}));  // the model table's effort
    // Kept for the loop below, where each response must repeat exactly the instructions the
    // session was given.
    const std::string instructions = session["instructions"];
    EXPECT_NE(instructions.find("word for word"), std::string::npos);
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["type"], "response.create");
        const json& response = events[i]["response"];
        // With "none" the response stays out of the session's conversation, so an earlier phrase
        // is not context for a later one.
        EXPECT_EQ(response["conversation"], "none");
        EXPECT_EQ(response["output_modalities"], json::array({"audio"}));
        EXPECT_EQ(response["instructions"], instructions);
        // events[0] is the session's, so index 1 carries the first phrase and index 2 the second.
        const std::string text = i == 1 ? "Hello, w\xC3\xB6rld!" : "  \"Quoted\"\nsecond line ";
        EXPECT_EQ(response["input"],
                  json::array({{{"type", "message"},
                                {"role", "user"},
                                {"content", json::array({{{"type", "input_text"}, {"text", text}}})}}}));
    }
}

TEST_F(RealtimeSpeechTest, TheTranscriptIsWhatTheModelSaid) {
    // The scripted words differ from the phrase sent, so a client that simply returned its own
    // input would fail. Without this setting the server gives the phrase itself back, as the other
    // tests rely on.
    script([](auto& s) { s.transcript = "I'm here, aren't I?"; });
    RealtimeSpeech speech(kKey, options());
    EXPECT_EQ(speak(speech, "I am here, are I not?").transcript, "I'm here, aren't I?");
}

TEST_F(RealtimeSpeechTest, ASessionTheServiceClosedIsOpenedAgainUnseen) {
    // The server hangs up after each response, so the second and third phrase both find their
    // connection gone. The caller must see no error and lose no audio, and the three phrases cost
    // three handshakes.
    script([](auto& s) { s.close_after_responses = 1; });  // as after its 60 minutes
    RealtimeSpeech speech(kKey, options());
    for (const char* text : {"one", "two", "three"}) {
        SCOPED_TRACE(text);
        const Spoken s = speak(speech, text);
        EXPECT_EQ(s.pcm, FakeRealtime::speech_pcm(12000));
        EXPECT_EQ(s.transcript, text);
    }
    EXPECT_EQ(realtime().handshakes().size(), 3u);
}

// A changed voice costs a new connection and not a second session.update on the old one: marin,
// cedar, cedar gives two handshakes and two updates, the third phrase sharing the second's
// session.
TEST_F(RealtimeSpeechTest, AnotherVoiceGetsASessionOfItsOwn) {
    RealtimeSpeech speech(kKey, options());
    speak(speech, "one", "marin");
    speak(speech, "two", "cedar");
    speak(speech, "three", "cedar");
    EXPECT_EQ(realtime().handshakes().size(), 2u);
    std::vector<std::string> voices;
    for (const json& e : realtime().events())
        if (e["type"] == "session.update") voices.push_back(e["session"]["audio"]["output"]["voice"]);
    EXPECT_EQ(voices, (std::vector<std::string>{"marin", "cedar"}));
}

// Covers two ways a refusal arrives: as an error event on an open WebSocket, which has no HTTP
// status and so reads 0, and as an HTTP answer to the handshake, which keeps its 401.
TEST_F(RealtimeSpeechTest, TheServicesErrorsReachTheCallerWithTheirCodeAndWithoutTheKey) {
    struct Case {
        const char* name;
        // Run inside the loop and not while the table is built, so only the current case's fault
        // is set up.
        std::function<void()> arrange;
        std::string message;
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"a retired model", [&] { script([](auto& s) { s.retired_models = {kModel}; }); },
         "Error code: model_not_found - The model `gpt-realtime-2.1-mini` does not exist or you do not have access "
         "to it.",
         0, "model_not_found"},
        {"an error event naming the key",
         [&] {
             script([](auto& s) {
                 // The service repeats the key in its own text; the client must put *** in its
                 // place before the text reaches the error.
                 s.error = "invalid_value";
                 s.error_message = "Bad input from key " + kKey + ".";
             });
         },
         "Error code: invalid_value - Bad input from key ***.", 0, "invalid_value"},
        {"a wrong key", [&] { server_.require_api_key("sk-other-0123456789abcdefOTHER"); },
         "Error code: 401 - Incorrect API key provided: sk-tes***RET. You can find your API key at "
         "https://platform.openai.com/account/api-keys.",
         401, "invalid_api_key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing comes before arranging, so the case's own fault is the last thing set. The new
        // client below brings no open connection along from the case before.
        server_.clear();
        c.arrange();
        RealtimeSpeech speech(kKey, options());
        std::string pcm;
        // Calls the client directly so that pcm survives the exception; it must still be empty,
        // since no audio may be handed on before a refusal.
        const OpenAIError e = failure([&] { speech.speak(kModel, "marin", "Hello", [&](auto& p) { pcm += p; }); });
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_TRUE(pcm.empty());
    }
}

// Speaks on a second thread, raises the stop from this one, then uses the same client again to
// show that a stop does not spoil it.
TEST_F(RealtimeSpeechTest, AStopEndsTheSpeechAtOnceAndTheNextOneWorks) {
    // Ten seconds of audio in pieces half a second apart: the stop comes between two.
    script([](auto& s) {
        // 240000 frames are 480000 bytes; at 9600 bytes per second they take 50 seconds to send,
        // so the speech cannot finish before the stop.
        s.frames = 240000;
        s.bytes_per_second = 9600;
    });
    // Declared before the client, so it is destroyed after it: the options hold only a pointer to
    // it.
    vox::StopSignal stop;
    OpenAIOptions o = options();
    o.stop = &stop;
    RealtimeSpeech speech(kKey, o);

    std::promise<void> first_piece;
    std::string pcm;
    Clock::time_point ended;
    bool stopped = false;
    std::thread speaking([&] {
        try {
            speech.speak(kModel, "marin", "A long text", [&](const std::string& p) {
                // A promise can be set once, and a second set_value would throw. The test for an
                // empty pcm lets only the first piece through, so it has to stand before the
                // append.
                if (pcm.empty()) first_piece.set_value();
                pcm += p;
            });
        } catch (const vox::Stopped&) {
            stopped = true;
        }
        // Taken on the speaking thread as soon as the call is over, so the time the join takes is
        // not counted.
        ended = Clock::now();
    });
    ASSERT_EQ(first_piece.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto raised = Clock::now();
    stop.raise();
    // pcm, stopped and ended are plain variables written by the other thread; the join is what
    // makes reading them here valid.
    speaking.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(ended - raised, std::chrono::milliseconds(100));
    // Half of the audio is 240000 bytes, which would need 25 seconds at the scripted pace; far
    // less can have come by the stop.
    EXPECT_LT(pcm.size(), FakeRealtime::speech_pcm(240000).size() / 2);

    stop.clear();
    // Puts the default script back; otherwise the next phrase would again be the long, slow one.
    script([](auto&) {});
    EXPECT_EQ(speak(speech, "Next").pcm, FakeRealtime::speech_pcm(12000));
}

// Opened ahead, as the window does when the user types: the handshake alone, nothing
// sent, and nothing more when asked again; the next phrase goes over it, its session
// set up then as on a connection of its own.
TEST_F(RealtimeSpeechTest, AConnectionOpenedAheadSendsNothingAndCarriesTheNextPhrase) {
    RealtimeSpeech speech(kKey, options());
    speech.open_ahead(kModel);
    ASSERT_TRUE(realtime().wait_for_sessions(1, std::chrono::seconds(20)));
    // Asked again while the connection is open, it must do nothing; the handshake count below
    // stays at 1.
    speech.open_ahead(kModel);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what it would send would be there
    EXPECT_TRUE(realtime().events().empty());
    EXPECT_EQ(realtime().handshakes().size(), 1u);

    const Spoken s = speak(speech, "Hello");
    EXPECT_EQ(s.pcm, FakeRealtime::speech_pcm(12000));
    EXPECT_EQ(s.transcript, "Hello");
    EXPECT_EQ(realtime().handshakes().size(), 1u);
    std::vector<std::string> types;
    for (const json& e : realtime().events()) types.push_back(e["type"]);
    // The opening is given only the model, not a voice, so the session.update can go out no
    // earlier than the phrase that names one.
    EXPECT_EQ(types, (std::vector<std::string>{"session.update", "response.create"}));
}

// A connection the service dropped is not opened again by itself (an idle window costs
// nothing): a phrase over it still comes whole on another, and once dropped after
// that, the next opening ahead opens one, once.
TEST_F(RealtimeSpeechTest, ADroppedConnectionIsOpenedAgainOnlyWhenAskedAndSpeechStillComes) {
    RealtimeSpeech speech(kKey, options());
    speech.open_ahead(kModel);
    ASSERT_TRUE(realtime().wait_for_sessions(1, std::chrono::seconds(20)));
    realtime().drop_connections();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a reopening of its own would be there
    EXPECT_EQ(realtime().handshakes().size(), 1u);
    EXPECT_EQ(speak(speech, "one").pcm, FakeRealtime::speech_pcm(12000));
    // The dropped connection and the one opened for the phrase make two; a retry beyond that would
    // show here.
    EXPECT_EQ(realtime().handshakes().size(), 2u);

    realtime().drop_connections();
    // The user types on: each key asks, until the drop has reached this end.
    const auto limit = Clock::now() + std::chrono::seconds(20);
    // wait_for_sessions also paces the loop, up to 20 ms a turn. One request would not do: while
    // the client still takes the dropped connection for open, open_ahead does nothing. The count
    // includes sessions already dropped, so the new one is the third.
    while (!realtime().wait_for_sessions(3, std::chrono::milliseconds(20)) && Clock::now() < limit)
        speech.open_ahead(kModel);
    // A wait of zero only asks for the present state, telling a loop that succeeded from one that
    // ran out of time.
    ASSERT_TRUE(realtime().wait_for_sessions(3, std::chrono::seconds(0)));
    // Gives a surplus opening, begun by one of the repeated requests, time to show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(realtime().handshakes().size(), 3u);
    EXPECT_EQ(speak(speech, "two").pcm, FakeRealtime::speech_pcm(12000));
    EXPECT_EQ(realtime().handshakes().size(), 3u);
}

// A stop ends an opening under way and the phrase waiting for it; the client's end
// does not wait for a handshake that takes its time.
TEST_F(RealtimeSpeechTest, AStopEndsAnOpeningAheadAndThePhraseWaitingForIt) {
    script([](auto& s) { s.handshake_delay_ms = 60000; });
    vox::StopSignal stop;
    OpenAIOptions o = options();
    o.stop = &stop;
    // Longer than the handshake's 60 seconds, so the connect timeout cannot be what ends the
    // opening; only the stop can end it early.
    o.connect_timeout_ms = 120000;
    // Held by pointer so that the test can destroy the client at a chosen moment and time it.
    auto speech = std::make_unique<RealtimeSpeech>(kKey, o);
    // Opens ahead, as each key typed does, until the handshake comes: an opening that a stop
    // ended may still be winding down, and while it does another is not begun.
    const auto open_ahead_until_the_handshake = [&] {
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (realtime().handshakes().empty() && Clock::now() < limit) {
            speech->open_ahead(kModel);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The server lists a handshake when the request arrives, not when it is answered;
        // otherwise this could not succeed within 20 seconds against a delay of 60.
        return !realtime().handshakes().empty();
    };
    ASSERT_TRUE(open_ahead_until_the_handshake());
    bool stopped = false;
    std::thread speaking([&] {
        try {
            // The opening is still unanswered, so this phrase has to wait for it. The expected end
            // is Stopped and not an OpenAIError, which would escape the thread.
            speak(*speech, "Hello");
        } catch (const vox::Stopped&) {
            stopped = true;
        }
    });
    const auto raised = Clock::now();
    stop.raise();
    speaking.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(Clock::now() - raised, std::chrono::seconds(10)) << "not the minute the handshake takes";

    stop.clear();
    // Empties the list of handshakes; with the old one still there the helper would return at once
    // without opening anything.
    realtime().clear();
    script([](auto& s) { s.handshake_delay_ms = 60000; });
    ASSERT_TRUE(open_ahead_until_the_handshake());
    const auto start = Clock::now();
    // Destroys the client while its handshake is unanswered; waiting for the answer would take up
    // to a minute.
    speech.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "the end waited for the handshake";
}

TEST_F(RealtimeSpeechTest, AServiceThatStopsSendingTimesOut) {
    // The pace fits pieces of 4800 bytes: 4800 / 100 = 48.
    script([](auto& s) { s.bytes_per_second = 100; });  // the second piece would come after 48 s
    OpenAIOptions o = options();
    o.request_timeout_ms = 1000;  // a stall limit of 100 ms
    RealtimeSpeech speech(kKey, o);
    const auto start = Clock::now();
    const OpenAIError e = failure([&] { speak(speech, "Hello"); });
    EXPECT_EQ(std::string(e.what()), "Request timed out. (The service stopped sending data.)");
    // Well above the stall limit and far below the 48 seconds, so passing means the client gave up
    // by itself.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(RealtimeSpeechTest, TheKeyGoesInClearTextOnlyToThisMachine) {
    // The refused addresses carry the real server's port, so a client that did connect could show
    // up in the handshakes checked below.
    const std::string port = ":" + std::to_string(server_.port());
    struct Case {
        std::string address;
        std::string message;
    };
    // 0.0.0.0 and [::] would reach this machine if they were used: nothing leaves it.
    const std::vector<Case> cases = {
        {"http://0.0.0.0" + port + "/v1",
         "Refusing to send the API key over plain HTTP to 0.0.0.0: use https:// (plain http is allowed only for "
         "this machine)"},
        {"http://[::]" + port + "/v1",
         "Refusing to send the API key over plain HTTP to [::]: use https:// (plain http is allowed only for this "
         "machine)"},
        {"ftp://127.0.0.1" + port + "/v1", "The OpenAI address \"ftp://127.0.0.1" + port +
                                               "/v1\" cannot be used: it is neither an https nor an http "
                                               "address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        OpenAIOptions o = options();
        o.base_url = c.address;
        // Building the client with an unusable address must not throw, as this line stands outside
        // failure(); the refusal comes with the first phrase.
        RealtimeSpeech speech(kKey, o);
        const OpenAIError e = failure([&] { speak(speech, "Hello"); });
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(realtime().handshakes().empty());

    // The same machine by its other names is used.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        OpenAIOptions o = options();
        o.base_url = "http://" + host + port + "/v1";
        RealtimeSpeech speech(kKey, o);
        EXPECT_EQ(speak(speech, "Hello").transcript, "Hello");
    }
}

TEST_F(RealtimeSpeechTest, AnHttpsAddressIsAskedOverTls) {
    // The stand-in speaks no TLS: the handshake fails before the WebSocket's is sent.
    OpenAIOptions o = options();
    o.base_url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/v1";
    RealtimeSpeech speech(kKey, o);
    const OpenAIError e = failure([&] { speak(speech, "Hello"); });
    // rfind with position 0 matches only at the start. The rest of the text is the TLS error's own
    // wording and is left open, but printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind("Could not connect to 127.0.0.1: ", 0), 0u) << e.what();
    EXPECT_TRUE(realtime().handshakes().empty());
}

TEST_F(RealtimeSpeechTest, AServiceThatIsNotThereIsNamed) {
    OpenAIOptions o = options();
    o.base_url = FakeOpenAIServer::closed_base_url();
    RealtimeSpeech speech(kKey, o);
    const OpenAIError e = failure([&] { speak(speech, "Hello"); });
    EXPECT_EQ(std::string(e.what()), "Could not connect to 127.0.0.1: Connection refused");
    // No HTTP answer was received, so there is no status to report.
    EXPECT_EQ(e.status(), 0);
}

// --- The stand-in itself -------------------------------------------------------

TEST(FakeRealtime, RefusesTheMembersAndValuesTheServiceRefuses) {
    const json input = json::array(
        {{{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", "x"}}})}}});
    const json create = {{"type", "response.create"}, {"response", {{"conversation", "none"}, {"input", input}}}};
    const json update = {
        {"type", "session.update"},
        {"session",
         {{"type", "realtime"},
          {"audio", {{"output", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", "marin"}}}}},
          {"reasoning", {{"effort", "low"}}}}}};
    // A null result means accepted. Both base events must pass unchanged, or a refusal below could
    // not be put down to the one member that was set.
    EXPECT_TRUE(FakeRealtime::refusal_of(create).is_null());
    EXPECT_TRUE(FakeRealtime::refusal_of(update).is_null());

    struct Case {
        json event;
        // A JSON pointer, while param uses the service's notation:
        // /response/input/0/content/0/voice is reported as response.input[0].content[0].voice. For
        // the sample rate the two differ further, as the refusal names the format object and not
        // its rate.
        const char* pointer;  // the member set in it
        json value;
        std::string code;
        std::string param;
    };
    const std::vector<Case> cases = {
        {update, "/session/modalities", json::array({"audio"}), "unknown_parameter", "session.modalities"},
        {create, "/response/input/0/content/0/voice", "marin", "unknown_parameter",
         "response.input[0].content[0].voice"},
        {create, "/response/audio/output/speed", 1.0, "unknown_parameter", "response.audio.output.speed"},
        {update, "/session/audio/output/voice", "fable", "invalid_value", "session.audio.output.voice"},
        {update, "/session/audio/output/format/rate", 16000, "invalid_value", "session.audio.output.format"},
        {update, "/session/reasoning/effort", "none", "invalid_value", "session.reasoning.effort"},
        {update, "/type", "session.create", "invalid_value", "type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        json event = c.event;
        // On a non-const value this adds what is missing: create has no audio, so setting
        // /response/audio/output/speed makes the objects audio and output on the way.
        event[json::json_pointer(c.pointer)] = c.value;
        const json refusal = FakeRealtime::refusal_of(event);
        EXPECT_EQ(refusal["type"], "error");
        EXPECT_EQ(refusal["error"]["code"], c.code);
        EXPECT_EQ(refusal["error"]["param"], c.param);
    }
}

}  // namespace
