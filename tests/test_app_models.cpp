// The models the window speaks, transcribes and rewrites with: the Settings entries
// that choose them, the successors that carry on retired models, the Realtime and
// offline routes, the warning before a model retires, and texts longer than one request.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "audio/resample.h"
#include "audio/wav.h"
#include "common/text_util.h"
#include "fake_realtime.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"

using namespace vox;
using vox::test::FakeOpenAIServer;

namespace {

// The same path strings serve two ends of the fake server: requests(path) returns what arrived on
// that route, and push(path, reply) queues an answer for it.
const char* kSpeech = "/v1/audio/speech";
const char* kTranscribe = "/v1/audio/transcriptions";
const char* kChat = "/v1/chat/completions";

// There is no SetUp here: each test calls start() itself, since some must prepare the server
// before the window exists, as the shutdown dates do.
class ModelsTest : public test::AppFixture {
protected:
    // Settings is found by its place as the first menu of the bar, not by its title, so a menu put
    // before it would break every lookup made through here.
    QMenu* settings_menu() const { return app->menubar->actions().first()->menu(); }
    // The label must match exactly, including the single ellipsis character of "Other…". Callers
    // use the result without a check, so the failure recorded here names the missing entry before
    // a null pointer is followed.
    QAction* entry(QMenu* menu, const QString& text) const {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    // With checked_only the list shows which entry is checked and also that no other is: comparing
    // it with a list of one fails on a second check mark.
    static QStringList texts(QMenu* menu, bool checked_only = false) {
        QStringList out;
        for (QAction* a : menu->actions())
            if (!checked_only || a->isChecked()) out << a->text();
        return out;
    }
    static QStringList entries(QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    // The entry `text` of Settings → Speech Model, chosen.
    void choose_speech_model(const QString& text) const {
        // The inner lookup finds the action that opens the submenu, the outer one the model inside
        // it. Triggering the action runs the same handler as a click by the user.
        entry(entry(settings_menu(), "Speech Model")->menu(), text)->trigger();
    }
    // Both devices received the speech as converted for their 44.1 kHz.
    void heard_on_both(const WavData& speech) const {
        // Whole byte strings are compared, so a sample that is missing, doubled or out of order
        // fails. The expected bytes come from a single resample of the whole speech; converting it
        // in parts must give the same result.
        const std::string expected = resample(speech, 44100).data;
        EXPECT_EQ(audio->received("VirtualCable"), expected);
        EXPECT_EQ(audio->received("Headphones"), expected);
    }
    // Read from disk at each call, so a check made with it proves what was written, not merely
    // what the window holds in memory.
    nlohmann::json stored() const { return nlohmann::json::parse(test::read_file("settings.json")); }
    std::string status() const { return widget<QLabel>("status_label")->text().toStdString(); }
    // f has to return normally, because the capture is closed only after it. The predicate is
    // never true, so the events run for the full 50 ms and lines printed by queued events still
    // land in the result.
    std::string captured(const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        test::process_events_until([] { return false; }, std::chrono::milliseconds(50));
        return testing::internal::GetCapturedStdout();
    }
};

std::string days_from_now(int days) {
    // Counted in UTC, where no clock change makes a day shorter or longer: 86400 seconds move the
    // date by exactly one day.
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm utc{};
    gmtime_r(&t, &utc);
    // A date such as 2030-01-31 takes 10 characters and the terminator, so 16 are enough.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

}  // namespace

TEST_F(ModelsTest, SettingsOfferTheModelsAndStoreOnlyWhatIsChosen) {
    start();
    // Read before any entry is triggered, so the comparison covers the complete document that a
    // first start writes, key for key.
    const std::string first_document = test::read_file("settings.json");
    EXPECT_EQ(first_document,
              dump_one_line(default_settings(kDefaultModel, default_hotkeys(Voxtelle::program_actions(), true))))
        << "nothing new is written until chosen";

    QMenu* speech = entry(settings_menu(), "Speech Model")->menu();
    QMenu* transcription = entry(settings_menu(), "Transcription Model")->menu();
    ASSERT_TRUE(speech && transcription);
    EXPECT_EQ(texts(speech), (QStringList{"tts-1", "tts-1-hd", "gpt-4o-mini-tts", "gpt-realtime-2.1-mini",
                                          "Offline Voice", "Other\u2026"}));
    EXPECT_EQ(texts(speech, true), QStringList{"tts-1"});
    EXPECT_EQ(texts(transcription), (QStringList{"whisper-1", "gpt-transcribe"}));
    EXPECT_EQ(texts(transcription, true), QStringList{"whisper-1"});
    const QStringList six{"alloy", "echo", "fable", "onyx", "nova", "shimmer"};
    EXPECT_EQ(entries(widget<QComboBox>("voice_menu")), six);

    entry(speech, "gpt-realtime-2.1-mini")->trigger();
    EXPECT_EQ(texts(speech, true), QStringList{"gpt-realtime-2.1-mini"});
    // Its own voices: not fable, onyx and nova, which it plays with ballad, cedar and marin.
    const QStringList more{"ash", "ballad", "coral", "sage", "verse", "marin", "cedar"};
    EXPECT_EQ(entries(widget<QComboBox>("voice_menu")), QStringList({"alloy", "echo", "shimmer"}) + more);
    EXPECT_EQ(app->voice_var.get(), "ballad") << "fable gives way to the voice played for it";
    EXPECT_EQ(widget<QComboBox>("voice_menu")->currentText(), "ballad");
    // marin is a voice that tts-1-hd lacks, so the switch back has to replace it; with a voice
    // common to both models the check would prove nothing.
    choose(widget<QComboBox>("voice_menu"), "marin");
    entry(speech, "tts-1-hd")->trigger();
    EXPECT_EQ(entries(widget<QComboBox>("voice_menu")), six);
    EXPECT_EQ(app->voice_var.get(), "fable") << "a voice the model lacks gives way";

    // Answers are queued before the entry is triggered, because the box asks for its answer while
    // trigger() is still running.
    boxes->answer(std::nullopt);  // Other…, cancelled: nothing changes
    entry(speech, "Other\u2026")->trigger();
    // The check mark has to stand on tts-1-hd again, although "Other…" was the entry triggered.
    EXPECT_EQ(texts(speech, true), QStringList{"tts-1-hd"});
    // The spaces around the name show that it is trimmed: speech_model() must return it without
    // them.
    boxes->answer("  kokoro-local  ");
    entry(speech, "Other\u2026")->trigger();
    EXPECT_EQ(texts(speech, true), QStringList{"Other\u2026"});
    EXPECT_EQ(app->speech_model(), "kokoro-local");

    entry(transcription, "gpt-transcribe")->trigger();
    // The offline voice stands in for a failing service from the first start on: the entry turns it off.
    EXPECT_TRUE(entry(settings_menu(), "Offline Voice When the Service Fails")->isChecked());
    entry(settings_menu(), "Offline Voice When the Service Fails")->trigger();
    // Read once after all the choices, so the three keys must stand together in one document: a
    // later write may not lose an earlier choice.
    const nlohmann::json doc = stored();
    EXPECT_EQ(doc["speech_model"], "kokoro-local");
    EXPECT_EQ(doc["transcription_model"], "gpt-transcribe");
    EXPECT_EQ(doc["offline_voice_fallback"], false);

    // The next start takes them up; a model typed under Other… is asked as it was typed.
    app.reset();
    // The work directory stays the same, so this second window reads the settings.json that the
    // first one left. The devices are awaited because choose_devices below needs filled menus.
    app = std::make_unique<Voxtelle>();
    app->wait_for_devices();
    // Looked up anew, since the pointer held so far belongs to the window that was just destroyed.
    speech = entry(settings_menu(), "Speech Model")->menu();
    EXPECT_EQ(texts(speech, true), QStringList{"Other\u2026"});
    EXPECT_EQ(texts(entry(settings_menu(), "Transcription Model")->menu(), true), QStringList{"gpt-transcribe"});
    EXPECT_FALSE(entry(settings_menu(), "Offline Voice When the Service Fails")->isChecked()) << "a stored false stays";
    choose_devices("VirtualCable");
    app->submit_text("Hello");
    ASSERT_EQ(server.requests(kSpeech).size(), 1u);
    EXPECT_EQ(server.requests(kSpeech)[0].json["model"], "kokoro-local");
}

TEST_F(ModelsTest, ARetiredTranscriptionAndChatModelAreCarriedOnByTheirSuccessors) {
    start();
    choose_devices("VirtualCable");
    test::write_file("output.wav", FakeOpenAIServer::pcm_wav(16000, 16000));
    // Written after start(), so the transcription below must take its chat settings from the file
    // as it stands then, not from what was read at start-up.
    test::write_file("settings.json", R"({"chat_gpt_completion": true, "model": "gpt-4o-mini", "prompt": "Tidy it.",)"
                                      R"( "auto_apply_ai_to_recording": true, "max_tokens": 500})");
    server.retire("whisper-1");
    server.retire("gpt-4o-mini");
    const std::string out = captured([&] { app->transcribe_audio("output.wav"); });

    const auto transcriptions = server.requests(kTranscribe);
    // Two requests on each route: the first names the retired model and is refused, the second
    // carries the same work to the successor.
    ASSERT_EQ(transcriptions.size(), 2u);
    EXPECT_EQ(transcriptions[0].form_fields.at("model"), "whisper-1");
    EXPECT_EQ(transcriptions[1].form_fields.at("model"), "gpt-transcribe");
    EXPECT_EQ(transcriptions[1].form_fields.at("response_format"), "json");
    const auto chats = server.requests(kChat);
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].json["model"], "gpt-6-luna");
    // The stored max_tokens of 500 reaches the successor under this other field name, and the old
    // name must be absent from the request.
    EXPECT_EQ(chats[1].json["max_completion_tokens"], 500);
    EXPECT_EQ(chats[1].json["reasoning_effort"], "none");
    EXPECT_FALSE(chats[1].json.contains("max_tokens"));
    // No chat reply was queued, so this is the fake server's standing answer. It shows that the
    // transcript went through both successors and into the text area.
    EXPECT_EQ(text(), "Rewritten text.");
    EXPECT_NE(out.find("The model whisper-1 is no longer served: using gpt-transcribe instead\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("The model gpt-4o-mini is no longer served: using gpt-6-luna instead\n"), std::string::npos)
        << out;
    // Storing the successor spares later requests the refused first attempt.
    EXPECT_EQ(stored()["transcription_model"], "gpt-transcribe");
    EXPECT_EQ(stored()["model"], "gpt-6-luna");
    EXPECT_EQ(app->transcription_model(), "gpt-transcribe");
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(ModelsTest, ARetiredSpeechModelIsHeardThroughItsSuccessorOnTheRealtimeRoute) {
    start();
    choose_devices("VirtualCable", "Headphones");
    server.retire("tts-1");
    const std::string out = captured([&] { app->submit_text("Hello there"); });

    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(server.requests(kSpeech).size(), 1u) << "asked once of the retired model";
    ASSERT_EQ(server.realtime().handshakes().size(), 1u);
    EXPECT_EQ(server.realtime().handshakes()[0].target, "/v1/realtime?model=gpt-realtime-2.1-mini");
    EXPECT_EQ(server.realtime().handshakes()[0].headers.at("authorization"), "Bearer sk-test-key");
    std::vector<nlohmann::json> asked;
    // The event list also holds the session.update, so the speech requests are picked out by type
    // before they are counted.
    for (const nlohmann::json& e : server.realtime().events())
        if (e["type"] == "response.create") asked.push_back(e);
    ASSERT_EQ(asked.size(), 1u);
    // A response outside the conversation leaves nothing in the session's history, so one phrase
    // cannot colour the next.
    EXPECT_EQ(asked[0]["response"]["conversation"], "none");
    EXPECT_EQ(asked[0]["response"]["input"][0]["content"][0]["text"], "Hello there");
    // Starts false, so the check also fails when no session.update was sent at all.
    bool stand_in = false;
    for (const nlohmann::json& e : server.realtime().events())
        if (e["type"] == "session.update") stand_in = e["session"]["audio"]["output"]["voice"] == "ballad";
    EXPECT_TRUE(stand_in) << "fable is played with ballad";

    EXPECT_NE(out.find("The model tts-1 is no longer served: using gpt-realtime-2.1-mini instead\n"), std::string::npos)
        << out;
    EXPECT_NE(status().find("no longer served"), std::string::npos) << status();
    EXPECT_NE(status().find("speaking with ballad"), std::string::npos) << status();
    EXPECT_EQ(stored()["speech_model"], "gpt-realtime-2.1-mini");
    EXPECT_EQ(app->speech_model(), "gpt-realtime-2.1-mini");

    // One WAV of the speech, heard on both devices.
    const std::string pcm = test::FakeRealtime::speech_pcm(12000);
    // The file is expected as a header for one channel at 24000 Hz with two bytes a sample,
    // followed directly by the raw samples.
    EXPECT_EQ(test::read_file("last_output.wav"), streamed_wav_header(1, 24000, 2) + pcm);
    heard_on_both(parse_wav(test::read_file("last_output.wav")));
}

// Typing in the text area, and coming back to the window, open the Realtime connection
// ahead of Play, sending nothing on it, and the phrase goes over it; the window's start
// opens nothing.
TEST_F(ModelsTest, TypingOrComingBackToTheWindowOpensTheRealtimeConnectionAhead) {
    start();
    choose_devices("VirtualCable");
    choose_speech_model("gpt-realtime-2.1-mini");
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    // The full 300 ms pass, which gives a connection wrongly opened by the start or by the first
    // activation time to show.
    test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(server.realtime().handshakes().empty()) << "opened at the start";

    QTest::keyClick(widget<QPlainTextEdit>("text_input"), Qt::Key_H);
    // Waits for a session, not just a handshake, so that the phrase below finds the connection
    // ready and has no reason to open a second one.
    ASSERT_TRUE(server.realtime().wait_for_sessions(1, std::chrono::seconds(20)));
    EXPECT_TRUE(server.realtime().events().empty()) << "something was sent ahead";
    captured([&] { app->submit_text("Hello there"); });
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(server.realtime().handshakes().size(), 1u);
    std::vector<std::string> types;
    for (const nlohmann::json& e : server.realtime().events()) types.push_back(e["type"]);
    // The exact list matters: the session is set up only when the phrase is sent, and nothing else
    // travels with it.
    EXPECT_EQ(types, (std::vector<std::string>{"session.update", "response.create"}));

    // Dropped by the service: opened again once the user comes back to the window.
    server.realtime().drop_connections();
    // A second top-level window to take the activation, since the main window can only be returned
    // to after it has lost it.
    QWidget elsewhere;
    elsewhere.show();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Leaving and returning is repeated, as one return may come before the drop is noticed. The
    // zero timeout only polls: a blocking wait here would keep the window's own events from
    // running.
    while (!server.realtime().wait_for_sessions(2, std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < limit) {
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
        test::process_events_until([&] { return server.realtime().wait_for_sessions(2, std::chrono::milliseconds(0)); },
                                   std::chrono::milliseconds(200));
    }
    // Exactly two, however many rounds the loop took: a return while a connection stands must not
    // open another.
    EXPECT_EQ(server.realtime().handshakes().size(), 2u);
    EXPECT_EQ(server.realtime().events().size(), 2u) << "something was sent ahead";
}

TEST_F(ModelsTest, TheRealtimeSessionServesPhrasesInTurnAndAWordChangeIsTold) {
    start();
    choose_devices("VirtualCable");
    choose_speech_model("gpt-realtime-2.1-mini");
    choose(widget<QComboBox>("voice_menu"), "marin");
    app->toggle_keep_spoken_phrases();  // each phrase asked of the service
    test::FakeRealtime::Script reworded;
    reworded.transcript = "Don't stop now.";
    server.realtime().set_script(reworded);
    const std::string out = captured([&] {
        // The same words twice on purpose: were phrases still kept, the second would be replayed
        // and only one response.create would be counted.
        app->submit_text("Do not stop now.");
        app->submit_text("Do not stop now.");
    });
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(server.realtime().handshakes().size(), 1u) << "one session for both phrases";
    size_t responses = 0;
    // Each comparison yields 0 or 1, so the sum is the number of matching events.
    for (const nlohmann::json& e : server.realtime().events()) responses += e["type"] == "response.create";
    EXPECT_EQ(responses, 2u);
    EXPECT_NE(out.find("The voice said: Don't stop now.\n"), std::string::npos) << out;
    EXPECT_NE(status().find("The voice said: Don't stop now."), std::string::npos) << status();
    EXPECT_EQ(status().find("speaking with"), std::string::npos) << "marin is the model's own voice";
    EXPECT_TRUE(server.requests(kSpeech).empty());
}

TEST_F(ModelsTest, ASuccessorThatFailsTooIsReportedAsTheFirstFailureAndNothingIsStored) {
    start();
    choose_devices("VirtualCable");
    server.retire("tts-1");
    test::FakeRealtime::Script gone;
    // With the successor retired as well, the fallback fails on the Realtime route after the first
    // refusal on the speech route.
    gone.retired_models = {"gpt-realtime-2.1-mini"};
    server.realtime().set_script(gone);
    app->submit_text("Hello");
    const auto ev = boxes->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].title, "API Error");
    // rfind with position 0 tests for a prefix, so the rest of the service's message is left open.
    // The prefix names tts-1, the model the user chose, not the successor.
    EXPECT_EQ(
        ev[0].message.rfind("Failed to generate audio: Error code: 404 - The model `tts-1` has been deprecated", 0), 0u)
        << ev[0].message;
    EXPECT_FALSE(stored().contains("speech_model"));
    EXPECT_EQ(app->speech_model(), "tts-1");
    EXPECT_TRUE(audio->received("VirtualCable").empty());
}

TEST_F(ModelsTest, AnEmptyReasoningAnswerLeavesTheTextArea) {
    start();
    test::write_file("settings.json", R"({"chat_gpt_completion": true, "model": "gpt-6.1-sol", "max_tokens": 100})");
    // An empty answer with the finish reason "length" is what comes back when the reasoning uses
    // up the whole token limit before any text is written.
    server.push(kChat, FakeOpenAIServer::chat_reply("", "length"));
    type("Keep me as I am");
    testing::internal::CaptureStderr();
    // apply_ai is called directly, so the exception reaches the test instead of a box. The
    // captured stderr is dropped, as only the throw and the untouched text count.
    EXPECT_THROW(app->apply_ai(), OpenAIError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(text(), "Keep me as I am");
    const auto chats = server.requests(kChat);
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].json["max_completion_tokens"], 100);
    // The effort depends on the model: "low" for this one, where gpt-6-luna is sent "none".
    EXPECT_EQ(chats[0].json["reasoning_effort"], "low");
}

TEST_F(ModelsTest, ARetirementWithinThirtyDaysIsToldOnceADay) {
    // Computed once and reused in the expected line, so a midnight passing during the test cannot
    // make the two dates differ. Ten days lie within the thirty, the sixty of whisper-1 outside.
    const std::string soon = days_from_now(10);
    server.set_shutdown_date("tts-1", soon);
    server.set_shutdown_date("whisper-1", days_from_now(60));
    // Capturing begins before start(), because the models are checked as the window starts and the
    // line could otherwise be printed too early to be caught.
    testing::internal::CaptureStdout();
    start();
    ASSERT_TRUE(test::process_events_until([&] { return status().find("retires on") != std::string::npos; },
                                           std::chrono::seconds(10)))
        << status();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "tts-1 retires on " + soon + ": Settings \u2192 Speech Model";
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("whisper-1 retires"), std::string::npos) << out;
    EXPECT_EQ(status(), line);
    EXPECT_EQ(server.requests("/v1/models/tts-1").size(), 1u);

    // Asked once a day: the next start of the day asks nothing.
    app.reset();
    app = std::make_unique<Voxtelle>();
    test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
    // The server was not cleared, so the count spans both starts: it would be 2 if the second
    // window had asked again.
    EXPECT_EQ(server.requests("/v1/models/tts-1").size(), 1u);
}

TEST_F(ModelsTest, ALongTextIsSpokenWholeInPiecesTheServiceTakes) {
    start();
    choose_devices("VirtualCable", "Headphones");
    std::string text;
    // Numbered sentences make each piece distinct, so a piece lost, repeated or swapped shows in
    // the joined text.
    for (int i = 0; text.size() < 9000; ++i) text += "Sentence number " + std::to_string(i) + " is here. ";
    // The loop leaves a space at the end, which would spoil the comparison with the joined pieces.
    text = trim_whitespace(text);
    app->submit_text(text);

    const auto reqs = server.requests(kSpeech);
    // Two pieces hold at most 2 x 4096 = 8192 bytes, less than the 9000 or so of the text, so at
    // least three are needed.
    ASSERT_GE(reqs.size(), 3u);
    std::string asked;
    for (const auto& r : reqs) {
        const std::string piece = r.json["input"];
        EXPECT_LE(piece.size(), 4096u);
        // Pieces are joined with one space, so the text must have been cut between words and the
        // space at each cut left out.
        asked += (asked.empty() ? "" : " ") + piece;
    }
    EXPECT_EQ(asked, text) << "every word is asked for, once, in order";
    EXPECT_TRUE(boxes->events().empty());
    // One speech: every answer's samples, in order, in one file and on both devices.
    const WavData whole = parse_wav(test::read_file("last_output.wav"));
    // Each answer of the fake server holds 24000 frames: three requests, for example, must give
    // one file of 72000.
    EXPECT_EQ(whole.frames(), reqs.size() * 24000u);
    heard_on_both(whole);
}

TEST_F(ModelsTest, TheOfflineVoiceSpeaksWithoutTheServiceAndWhenItFails) {
    start();
    choose_devices("VirtualCable");
    // As a speech model of its own: no request at all.
    choose_speech_model("Offline Voice");
    app->submit_text("Spoken here without the service");
    EXPECT_TRUE(server.requests(kSpeech).empty());
    EXPECT_TRUE(boxes->events().empty());
    // At 44100 samples a second of two bytes each, 44100 bytes are half a second of sound: enough
    // to tell speech from a click without fixing the voice's exact length.
    EXPECT_GT(audio->received("VirtualCable").size(), 44100u);

    // As the last resort, on by default: the service unreachable, the local voice says it, the failure follows.
    choose_speech_model("tts-1");
    ::setenv("OPENAI_BASE_URL", FakeOpenAIServer::closed_base_url().c_str(), 1);
    // The key itself stays the same: changing it is the way to get a new client, which then reads
    // the changed address.
    boxes->answer("sk-test-key");
    app->change_api_key();  // a client for the new address
    // Both records are emptied, so that the sound and the box checked below can only come from the
    // phrase that follows.
    audio->clear_received();
    boxes->clear();
    const std::string out = captured([&] { app->submit_text("The network is down"); });
    EXPECT_GT(audio->received("VirtualCable").size(), 44100u);
    EXPECT_NE(out.find("The service failed: speaking with the offline voice\n"), std::string::npos) << out;
    const auto ev = boxes->events();
    ASSERT_FALSE(ev.empty());
    // The phrase was heard, yet the failure is still reported: the offline voice does not hide
    // that the service was out of reach.
    EXPECT_EQ(ev.back().title, "API Error");
    EXPECT_EQ(ev.back().message.rfind("Failed to generate audio: Could not connect to", 0), 0u) << ev.back().message;
}
