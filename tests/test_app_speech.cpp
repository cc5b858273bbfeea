// Speaking typed text on one or two devices, and replaying it, also after the
// devices have come and gone.
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "audio/playback.h"
#include "ui/drop_down.h"

namespace fs = std::filesystem;
using namespace vox;
using vox::test::DialogEvent;
using vox::test::FakeOpenAIServer;
using vox::test::VirtualInput;
using namespace std::chrono_literals;

namespace {

// Follows a phrase from the text area to the samples that virtual sound devices receive, with a
// fake speech service in between. The checks combine four views of one speech: the requests the
// service saw, the bytes each device received, the files left on disk and the dialogs or status
// line shown. Requests, received samples and dialogs pile up until they are cleared, so the tests
// clear them or count from a base before the step they look at. submit_text returns when the
// speech is over, which lets most checks follow it directly; the cases that act during a speech
// use a thread or a queued job.
class SpeechTest : public test::AppFixture {
protected:
    // The samples a 44.1 kHz device must receive for the speech answer.
    std::string expected_on_device() {
        // last_output.wav holds the answer as the service sent it, so a speech must have finished
        // before this is called. Converting it with the program's own resampler gives bytes that
        // can be compared directly with what a device received.
        WavData converted = resample(read_wav("last_output.wav"), 44100);
        return converted.data;
    }
    size_t speech_requests() { return server.requests("/v1/audio/speech").size(); }

    size_t kept() const { return kept_phrases().size(); }
    QAction* settings_entry(const QString& text) const {
        for (QAction* entry : app->menubar->actions().first()->menu()->actions())
            if (entry->text() == text) return entry;
        // A label that is not in the menu is recorded as a failure with its name, which tells more
        // than the null result alone.
        ADD_FAILURE() << "no Settings entry " << text.toStdString();
        return nullptr;
    }
};

}  // namespace

TEST_F(SpeechTest, SpeaksOnBothDevicesAtOnce) {
    start();
    choose(widget<QComboBox>("voice_menu"), "nova");
    choose_devices("VirtualCable", "Headphones");
    // The spaces and the newline around the text must not reach the service: the request below
    // carries just "Hello there".
    type("  Hello there \n");
    testing::internal::CaptureStdout();
    app->submit_text();
    std::string out = testing::internal::GetCapturedStdout();

    auto reqs = server.requests("/v1/audio/speech");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].json,
              nlohmann::json::parse(
                  R"({"model": "tts-1", "input": "Hello there", "voice": "nova", "response_format": "wav"})"));
    EXPECT_EQ(reqs[0].authorization, "Bearer sk-test-key");
    EXPECT_EQ(test::read_file("last_output.wav"), FakeOpenAIServer::speech_wav()) << "stored exactly as received";
    EXPECT_EQ(app->last_audio(), "last_output.wav");

    auto cable = app->available_devices.find("VirtualCable");
    auto phones = app->available_devices.find("Headphones");
    ASSERT_TRUE(cable && phones);
    // The printed lines are pinned exactly. The sample rate appears twice because each of the two
    // devices gets its own stream.
    EXPECT_EQ(out, "submit text self recording: False\nSubmitting text\nPrimary Index: " + std::to_string(*cable) +
                       ", Secondary Index: " + std::to_string(*phones) + "\nSample Rate: 44100\nSample Rate: 44100\n");
    std::string expected = expected_on_device();
    ASSERT_FALSE(expected.empty());
    for (const char* device : {"VirtualCable", "Headphones"}) {
        std::string got = audio->received(device);
        // A device may have received more than the speech itself, so only the first
        // expected.size() bytes are compared. The length is asserted first, so that a short
        // recording is reported as such.
        ASSERT_GE(got.size(), expected.size()) << device;
        EXPECT_EQ(got.substr(0, expected.size()), expected) << device;
    }
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(SpeechTest, SecondaryNonePlaysOnThePrimaryOnly) {
    start();
    choose_devices("Headphones");
    // Text passed as an argument is spoken in place of the text area, which is left empty here.
    app->submit_text("Given text");
    EXPECT_EQ(server.requests("/v1/audio/speech").at(0).json["input"], "Given text");
    EXPECT_FALSE(audio->received("Headphones").empty());
    EXPECT_TRUE(audio->received("VirtualCable").empty());
}

TEST_F(SpeechTest, RefusalsAndFailures) {
    start();
    const DialogEvent kEmpty{"info", "Error", "Please enter some text to synthesize."};
    const DialogEvent kNoDevice{"error", "Error", "Primary device not selected or unavailable."};

    // Text made only of white space counts as empty and is refused before any request, even with a
    // device chosen.
    type(" \n\t ");
    choose_devices("VirtualCable");
    app->submit_text();
    EXPECT_EQ(boxes->events(), std::vector<DialogEvent>{kEmpty});
    EXPECT_EQ(speech_requests(), 0u);

    boxes->clear();
    // Both the menu and the value behind it go back to the unchosen state, since the value is what
    // is set separately on the next line.
    widget<QComboBox>("device_menu")->setCurrentIndex(-1);  // back to nothing chosen
    app->device_index.set("Select Device");
    type("Hello");
    app->submit_text();
    EXPECT_EQ(boxes->events(), std::vector<DialogEvent>{kNoDevice});
    EXPECT_EQ(speech_requests(), 0u);
    EXPECT_FALSE(app->last_audio());

    // A refused key is told in a box; the offline voice, on by default, says the text first.
    choose_devices("VirtualCable");
    // The fallback starts switched on, so the first round toggles it off and the second toggles it
    // on again. The comparison with the action's state keeps a round from toggling when it already
    // has what it needs.
    for (const bool offline_voice : {false, true}) {
        SCOPED_TRACE(offline_voice);
        if (offline_voice != app->offline_voice_action->isChecked()) app->toggle_offline_voice_fallback();
        boxes->clear();
        audio->clear_received();
        server.push("/v1/audio/speech", FakeOpenAIServer::error(401, "Incorrect API key provided: sk-tes***key.",
                                                                "invalid_request_error", "invalid_api_key"));
        app->submit_text();
        auto ev = boxes->events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].title, "API Error");
        EXPECT_EQ(ev[0].message,
                  "Failed to generate audio: Error code: 401 - Incorrect API key provided: sk-tes***key.");
        // The box appears in both rounds. Only with the offline voice is there sound on the cable,
        // and only then is there something to replay.
        EXPECT_EQ(app->last_audio().has_value(), offline_voice);
        EXPECT_EQ(audio->received("VirtualCable").empty(), !offline_voice);
    }
}

TEST_F(SpeechTest, ReplayPlaysTheLastAnswerWithoutAskingAgain) {
    start();
    choose_devices("VirtualCable", "Headphones");
    // A file from an earlier run does not count.
    test::write_file("last_output.wav", FakeOpenAIServer::speech_wav(100));
    app->play_last_audio();
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"info", "No Audio", "No audio has been generated yet."}}));

    boxes->clear();
    app->submit_text("Once");
    // Drops the samples of the first speech, so that what is compared below can only come from the
    // replay.
    audio->clear_received();
    app->play_last_audio();
    EXPECT_EQ(speech_requests(), 1u);
    std::string expected = expected_on_device();
    EXPECT_EQ(audio->received("VirtualCable").substr(0, expected.size()), expected);
    EXPECT_EQ(audio->received("Headphones").substr(0, expected.size()), expected);

    // With no primary device the player reports it, and nothing plays.
    audio->clear_received();
    // Only the primary is unset. Headphones is still the secondary, and its silence shows that a
    // replay does not carry on with the secondary alone.
    app->device_index.set("Select Device");
    app->play_last_audio();
    auto ev = boxes->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].title, "Stream Creation Error");
    // Searching at position 0 only makes this a prefix test. The rest of the message is left open
    // and printed if the test fails.
    EXPECT_EQ(ev[0].message.rfind("Failed to create audio stream for device index None: ", 0), 0u) << ev[0].message;
    EXPECT_TRUE(audio->received("Headphones").empty());
}

TEST_F(SpeechTest, OnMacTheLastAnswerLivesInApplicationSupport) {
    start(std::string(4096, '\0'), /*mac=*/true);
    choose_devices("VirtualCable");
    app->submit_text("Mac");
    // With the Mac layout the answer goes below the home folder, and last_audio gives that full
    // path where the other tests see the bare file name. The working directory must stay without a
    // copy.
    fs::path expected = dir.path() / "home/Library/Application Support/velloray-voxtelle/last_output.wav";
    EXPECT_EQ(app->last_audio(), expected.string());
    EXPECT_TRUE(fs::exists(expected));
    EXPECT_FALSE(fs::exists("last_output.wav"));
}

TEST_F(SpeechTest, ALongAnswerPlaysWhileItIsStillArriving) {
    start();
    choose_devices("VirtualCable", "Headphones");
    // Four seconds of speech delivered at twice the speed it plays at, in small pieces.
    const FakeOpenAIServer::Reply slow = FakeOpenAIServer::speech_arriving(4, 2);
    server.push("/v1/audio/speech", slow);

    // Ends the watcher even if no sound is ever heard. Without it a silent speech would leave the
    // loop running and join would wait forever.
    std::atomic<bool> done{false};
    // Written by the watcher alone and read by this thread only after join, so it needs no lock.
    std::optional<std::chrono::duration<double>> first_heard;
    const auto asked = std::chrono::steady_clock::now();
    // submit_text holds this thread until the speech is over, so the moment of the first sound has
    // to be observed from another one. It counts only once both devices have received something.
    std::thread watcher([&] {
        while (!done && !first_heard) {
            if (!audio->received("VirtualCable").empty() && !audio->received("Headphones").empty())
                first_heard = std::chrono::steady_clock::now() - asked;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    app->submit_text("A long answer");
    done = true;
    watcher.join();

    // The answer takes two seconds to arrive from the moment it was asked for: both devices were
    // playing before the whole of it could have arrived. At full speed they play far sooner; the
    // bound holds under a sanitizer's slowdown too.
    ASSERT_TRUE(first_heard);
    EXPECT_LT(first_heard->count(), 2.0);
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(test::read_file("last_output.wav"), slow.body);
    EXPECT_EQ(app->last_audio(), "last_output.wav");
    // The resampled copy has to be whole as well: 4 seconds at 44100 frames a second make 176400
    // frames, with 2 frames of tolerance for rounding in the conversion.
    const WavData copy = read_wav("resampled_last_output.wav");
    EXPECT_EQ(copy.sample_rate, 44100);
    EXPECT_NEAR(static_cast<double>(copy.frames()), 4 * 44100, 2);
    // Compared whole and not just as a prefix, so a gap, a repeat or extra samples caused by the
    // slow arrival would show.
    EXPECT_EQ(audio->received("VirtualCable"), copy.data);
    EXPECT_EQ(audio->received("Headphones"), copy.data);
}

TEST_F(SpeechTest, AnAnswerThatBreaksOffOrIsNotWavKeepsThePreviousOne) {
    start();
    app->toggle_offline_voice_fallback();  // off: what the service's answer leaves is what is looked at
    choose_devices("VirtualCable");
    app->submit_text("First");
    const std::string previous = test::read_file("last_output.wav");

    FakeOpenAIServer::Reply cut;
    cut.body = FakeOpenAIServer::speech_wav(2 * 24000);
    cut.content_type = "audio/wav";
    // A chunked reply carries no total length in its headers, so the client cannot tell from them
    // how much speech is still to come.
    cut.chunked = true;
    // 44 bytes are the WAV header. The 24000 bytes after it are 12000 samples of 16 bits, which is
    // half a second at 24 kHz, out of an answer of two seconds.
    cut.cut_after_bytes = 44 + 24000;  // half a second of speech, then the connection drops
    FakeOpenAIServer::Reply mp3;
    mp3.body = "ID3\x03 not a wave at all, but mp3 bytes";
    mp3.content_type = "audio/mpeg";
    struct Case {
        const char* what;
        FakeOpenAIServer::Reply reply;
        bool plays;
        std::string message_start;
    };
    for (const Case& c :
         {Case{"cut", cut, true, "Failed to generate audio: "},
          Case{"mp3", mp3, false, "Failed to generate audio: not a WAV file: it does not start with a RIFF header"}}) {
        SCOPED_TRACE(c.what);
        boxes->clear();
        audio->clear_received();
        server.push("/v1/audio/speech", c.reply);
        // Both cases send the same text. The broken answer of the first must not have been kept,
        // or the second would play it without asking the service.
        app->submit_text("Second");
        const auto ev = boxes->events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].title, "API Error");
        // For the cut answer only the start of the message is fixed, as the rest depends on how
        // the connection ended. For the other the reason is fixed too.
        EXPECT_EQ(ev[0].message.rfind(c.message_start, 0), 0u) << ev[0].message;
        // A new answer may replace the stored one only when it has arrived whole, so the file
        // still holds "First" after both cases.
        EXPECT_EQ(test::read_file("last_output.wav"), previous);
        EXPECT_EQ(app->last_audio(), "last_output.wav");
        // What arrived before the break was played; it is the start of the answer.
        const std::string heard = audio->received("VirtualCable");
        EXPECT_EQ(heard.empty(), !c.plays);
    }
    // One request for "First" and one for each case make three.
    EXPECT_EQ(server.requests("/v1/audio/speech").size(), 3u) << "audio that has played is not asked for again";
    EXPECT_EQ(kept(), 1u) << "only the whole answer is kept";
}

TEST_F(SpeechTest, DevicesPluggedInBeforeTheChosenOnesNeverRedirectSpeech) {
    start();
    choose_devices("Headphones", "VirtualCable");
    // A headset now comes first: PortAudio numbers the devices after it anew, and
    // the numbers the chosen devices had at start belong to others.
    audio->plug({{"USB Headset"}, {"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
    // Asks for the devices anew, while app->available_devices still has the numbers from the
    // start. The two maps together show whether a device has moved.
    const DeviceMap now = get_audio_devices();
    const auto phones = now.find("Headphones"), cable = now.find("VirtualCable");
    ASSERT_TRUE(phones && cable);
    // Guards the setup. If the headphones had kept their number, speaking to the old number would
    // also reach them and the test would prove nothing.
    ASSERT_NE(phones, app->available_devices.find("Headphones")) << "the numbers have not moved";

    testing::internal::CaptureStdout();
    app->submit_text("Still on the chosen devices");
    const std::string out = testing::internal::GetCapturedStdout();
    // The printed indexes must be the new ones, which shows that the chosen names were looked up
    // again for this speech.
    EXPECT_NE(
        out.find("Primary Index: " + std::to_string(*phones) + ", Secondary Index: " + std::to_string(*cable) + "\n"),
        std::string::npos)
        << out;
    const std::string expected = expected_on_device();
    // The first round looks at what the speech above has already played, and the second clears
    // that and replays. Both have to find the devices under their new numbers.
    for (bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "replay" : "speech");
        if (replay) {
            audio->clear_received();
            app->play_last_audio();
        }
        for (const char* device : {"Headphones", "VirtualCable"})
            EXPECT_TRUE(audio->received(device).starts_with(expected)) << device;
        EXPECT_TRUE(audio->received("USB Headset").empty());
    }
    EXPECT_TRUE(boxes->events().empty());
}

// A chosen device that is gone is left out and named in the status line while the other
// plays; only with neither there is it a box, and then nothing is asked for.
TEST_F(SpeechTest, AChosenDeviceThatIsGoneIsLeftOutAndNothingPlaysWhenNoneIsThere) {
    start();
    choose_devices("Headphones", "VirtualCable");
    app->submit_text("Before");
    // The microphone stays plugged in throughout, so only the outputs differ between the cases.
    const std::vector<VirtualInput> mic{{"Mic", std::string(4096, '\0')}};
    const auto gone = [](const char* name) {
        return DialogEvent{
            "error", "Device Unavailable",
            std::string("The device \"") + name + "\" is not available. Connect it or choose another device."};
    };
    const auto missing = [](const char* name) {
        return std::string("The device \"") + name + "\" is missing; the speech plays without it";
    };
    struct Case {
        std::vector<test::VirtualOutput> plugged;
        const char* heard_on;  // nullptr: nowhere
        std::string note;
        // With both devices away, the speech and the replay each report two boxes, primary first,
        // which makes four. With one device left there are none.
        std::vector<DialogEvent> boxes;  // for the speech and the replay
        std::string text;                // not kept yet: a kept phrase needs no request
    };
    const Case cases[] = {
        {{{"VirtualCable"}}, "VirtualCable", missing("Headphones"), {}, "The headphones are away"},
        {{{"Headphones"}}, "Headphones", missing("VirtualCable"), {}, "The cable is away"},
        {{},
         nullptr,
         "",
         {gone("Headphones"), gone("VirtualCable"), gone("Headphones"), gone("VirtualCable")},
         "Both are away"},
    };
    // Starts at 1 for "Before". The first two cases raise it to 2 and 3, and the last leaves it at
    // 3, because a speech that no device can play is not requested. Replays add nothing.
    size_t asked = speech_requests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard_on ? c.heard_on : "nowhere");
        boxes->clear();
        audio->plug(c.plugged, mic);
        for (bool replay : {false, true}) {
            audio->clear_received();
            if (replay)
                app->play_last_audio();
            else
                app->submit_text(c.text);
            // "default" is checked too: speech for a missing device must not be diverted to the
            // system's default output.
            for (const char* device : {"Headphones", "VirtualCable", "default"})
                EXPECT_EQ(audio->received(device).empty(), !c.heard_on || std::string(c.heard_on) != device)
                    << device << (replay ? " (replay)" : "");
            if (c.heard_on) {
                EXPECT_EQ(widget<QLabel>("status_label")->text().toStdString(), c.note);
            }
        }
        // The boxes are cleared once for each case and not for each round, so this list covers the
        // speech and the replay together.
        EXPECT_EQ(boxes->events(), c.boxes);
        if (c.heard_on) ++asked;
        EXPECT_EQ(speech_requests(), asked) << "nothing is asked for that cannot be played";
    }

    // An opened menu lists the devices there are; the chosen one stays shown, as missing.
    const auto offered = [&] {
        widget<QComboBox>("device_menu")->showPopup();
        widget<QComboBox>("device_menu")->hidePopup();
        QStringList entries;
        for (int i = 0; i < widget<QComboBox>("device_menu")->count(); ++i)
            entries << widget<QComboBox>("device_menu")->itemText(i);
        return entries;
    };
    EXPECT_EQ(offered(), (QStringList{"default"}));
    EXPECT_EQ(menu_value(widget<QComboBox>("device_menu")), "Headphones");
    EXPECT_EQ(widget<QComboBox>("device_menu")->placeholderText(), "Headphones (missing)");
    // The stored choice keeps the plain name. The "(missing)" mark belongs to what the menu shows,
    // and the plain name is what lets the device be chosen again when it returns.
    EXPECT_EQ(app->device_index.get(), "Headphones");

    boxes->clear();
    audio->plug({{"VirtualCable"}, {"Headphones"}}, mic);
    EXPECT_EQ(offered(), (QStringList{"VirtualCable", "Headphones", "default"}));
    EXPECT_EQ(widget<QComboBox>("device_menu")->currentText(), "Headphones") << "chosen again";
    app->submit_text("Back again");
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_FALSE(audio->received("Headphones").empty());
    EXPECT_FALSE(audio->received("VirtualCable").empty());
    // The note about a missing device must go away once a speech has played on both chosen
    // devices.
    EXPECT_TRUE(widget<QLabel>("status_label")->text().isEmpty());
}

TEST_F(SpeechTest, AKeptPhrasePlaysAgainAtOnceWithoutARequest) {
    start();
    choose_devices("VirtualCable", "Headphones");
    testing::internal::CaptureStdout();
    app->submit_text("Said before");
    const std::string fresh_out = testing::internal::GetCapturedStdout();
    const std::string fresh_cable = audio->received("VirtualCable");
    ASSERT_FALSE(fresh_cable.empty());
    EXPECT_EQ(audio->received("Headphones"), fresh_cable);
    EXPECT_EQ(kept(), 1u);

    // The service is down now; the phrase is kept.
    server.set_default("/v1/audio/speech", FakeOpenAIServer::error(500, "The server is down.", "server_error"));
    audio->clear_received();
    // Both files are removed so that finding them afterwards proves that playing a kept phrase
    // writes them again.
    for (const char* file : {"last_output.wav", "resampled_last_output.wav"}) fs::remove(file);
    testing::internal::CaptureStdout();
    app->submit_text("Said before");
    // A kept phrase prints the same lines as a fresh one, so the output does not tell the two
    // apart.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), fresh_out);
    EXPECT_EQ(speech_requests(), 1u);
    EXPECT_EQ(audio->received("VirtualCable"), fresh_cable);
    EXPECT_EQ(audio->received("Headphones"), fresh_cable);
    EXPECT_EQ(test::read_file("last_output.wav"), FakeOpenAIServer::speech_wav());
    EXPECT_EQ(read_wav("resampled_last_output.wav").data, fresh_cable);
    EXPECT_EQ(app->last_audio(), "last_output.wav");
    EXPECT_TRUE(boxes->events().empty());

    // Another voice is another phrase: asked for, and refused by the service that is down.
    choose(widget<QComboBox>("voice_menu"), "nova");
    app->submit_text("Said before");
    // Only a lower bound: how many times a failing service is asked is not fixed here.
    EXPECT_GT(speech_requests(), 1u);
    ASSERT_EQ(boxes->events().size(), 1u);
    EXPECT_EQ(boxes->events()[0].title, "API Error");
}

TEST_F(SpeechTest, KeepingTurnedOffAsksEachTimeAndKeepsNothing) {
    start();
    choose_devices("VirtualCable");
    // Taken before the setting is touched. The last check uses it to show that the key is written
    // on a change and is not there from the start.
    const std::string first_settings = test::read_file("settings.json");
    ASSERT_TRUE(app->keep_phrases_action->isChecked());
    app->keep_phrases_action->trigger();
    EXPECT_FALSE(app->keep_phrases_action->isChecked());
    EXPECT_EQ(nlohmann::json::parse(test::read_file("settings.json"))["keep_spoken_phrases"], false);
    app->submit_text("Twice");
    app->submit_text("Twice");
    EXPECT_EQ(speech_requests(), 2u);
    EXPECT_EQ(kept(), 0u);

    // Remembered at the next start; turned on again it keeps.
    app.reset();
    app = std::make_unique<Voxtelle>();
    app->wait_for_devices();
    choose_devices("VirtualCable");
    EXPECT_FALSE(app->keep_phrases_action->isChecked());
    app->keep_phrases_action->trigger();
    EXPECT_EQ(nlohmann::json::parse(test::read_file("settings.json"))["keep_spoken_phrases"], true);
    app->submit_text("Twice");
    app->submit_text("Twice");
    // Two requests come from before the restart. The first "Twice" after it adds the third and is
    // kept, so the second one plays without a request.
    EXPECT_EQ(speech_requests(), 3u);
    EXPECT_EQ(kept(), 1u);
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(first_settings.find("keep_spoken_phrases"), std::string::npos) << "absent until it is changed";
}

TEST_F(SpeechTest, KeepingTurnedOffOrClearedWhileTheAnswerArrivesKeepsNothing) {
    start();
    choose_devices("VirtualCable");
    const struct {
        const char* entry;
        bool keeping_after;
    } cases[] = {{"Keep Spoken Phrases", false}, {"Clear Spoken Phrases\u2026", true}};
    // Only clearing asks a question, so the two cases together leave exactly one event, which is
    // checked at the end.
    boxes->answer_yes_no(true);  // Clear Spoken Phrases asks first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The first case ends with keeping switched off. It has to be on again before the second,
        // or an empty store there would say nothing about clearing.
        if (!app->keeps_spoken_phrases()) app->keep_phrases_action->trigger();
        // One second of speech at half the speed it plays at takes two seconds to arrive, which
        // leaves time to use the menu while the answer is still incomplete.
        const FakeOpenAIServer::Reply slow = FakeOpenAIServer::speech_arriving(1, 0.5);
        server.push("/v1/audio/speech", slow);
        const size_t asked = speech_requests();
        // Queued as a job so that this thread stays free to process events and use the menu during
        // the speech.
        app->queue_job("speak", [&] { app->submit_text_helper(c.entry); });
        // Waits until the request has reached the service. Triggering the entry earlier would test
        // a change made before the speech and not during it.
        ASSERT_TRUE(test::process_events_until([&] { return speech_requests() > asked; }, 5s));
        settings_entry(c.entry)->trigger();
        ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 10s));
        EXPECT_EQ(test::read_file("last_output.wav"), slow.body) << "heard whole";
        // The answer arrived whole and was played, yet it must not be kept: the change made on the
        // way counts, even when keeping is still switched on, as it is after clearing.
        EXPECT_EQ(kept(), 0u);
        EXPECT_EQ(app->keeps_spoken_phrases(), c.keeping_after);
    }
    ASSERT_EQ(boxes->events().size(), 1u);
    EXPECT_EQ(boxes->events()[0].kind, "question");
}

TEST_F(SpeechTest, AKeptPhraseStoppedBeforeItSoundedLeavesTheLastAnswer) {
    start();
    choose_devices("VirtualCable", "Headphones");
    app->submit_text("Kept");
    ASSERT_EQ(kept(), 1u);
    FakeOpenAIServer::Reply other;
    // A body of another length than the standard answer, so the content of last_output.wav tells
    // which of the two phrases it belongs to.
    other.body = FakeOpenAIServer::speech_wav(6000);
    other.content_type = "audio/wav";
    server.push("/v1/audio/speech", other);
    app->submit_text("Other");
    ASSERT_EQ(test::read_file("last_output.wav"), other.body);
    audio->clear_received();
    // The stop and the speech run one after the other in the same job, so nothing can come between
    // them and no timing is involved.
    app->queue_job("stopped", [&] {
        app->stop_speaking();  // the stop is up before the kept phrase starts
        app->submit_text_helper("Kept");
    });
    ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 10s));
    // A kept phrase that plays puts its own audio in this file. One that never sounded must leave
    // "Other" there, so that a replay repeats what was last heard.
    EXPECT_EQ(test::read_file("last_output.wav"), other.body);
    EXPECT_TRUE(audio->received("VirtualCable").empty());
    EXPECT_TRUE(audio->received("Headphones").empty());
    EXPECT_TRUE(boxes->events().empty());
}

// Sizes are rounded to the nearest kB, so 52400 bytes give 52 kB. 999600 bytes would round to 1000
// kB and are shown as 1.0 MB instead. Only a count of exactly one takes the singular; zero is
// plural.
TEST(ClearedPhrasesNote, CountsThePhrasesAndTheSize) {
    const struct {
        ClearedPhrases cleared;
        const char* note;
    } cases[] = {{{0, 0}, "Cleared 0 spoken phrases (0 kB)"},
                 {{1, 52'400}, "Cleared 1 spoken phrase (52 kB)"},
                 {{7, 999'600}, "Cleared 7 spoken phrases (1.0 MB)"},
                 {{42, 3'140'000}, "Cleared 42 spoken phrases (3.1 MB)"}};
    for (const auto& c : cases) EXPECT_EQ(cleared_phrases_note(c.cleared), c.note);
}

TEST_F(SpeechTest, ClearedOrDamagedPhrasesAreAskedForAgain) {
    start();
    choose_devices("VirtualCable");
    app->submit_text("Kept");
    ASSERT_EQ(kept(), 1u);
    // Read before the clearing removes the file, because the note checked further down has to
    // state this size.
    const std::uintmax_t size = fs::file_size(kept_phrases().at(0));
    ASSERT_LT(size, 1'000'000u);

    // It asks first: No keeps them, Yes clears them and says what that freed.
    settings_entry("Clear Spoken Phrases\u2026")->trigger();
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"question", "Clear Spoken Phrases",
                                                          "Remove every kept spoken phrase? Each is asked for from "
                                                          "the service again the next time it is spoken."}}));
    EXPECT_EQ(kept(), 1u);
    boxes->clear();
    boxes->answer_yes_no(true);
    settings_entry("Clear Spoken Phrases\u2026")->trigger();
    EXPECT_EQ(kept(), 0u);
    // Adding 500 before the whole-number division rounds to the nearest kB, as the note does:
    // 52400 gives 52900 / 1000 = 52.
    EXPECT_EQ(widget<QLabel>("status_label")->text().toStdString(),
              "Cleared 1 spoken phrase (" + std::to_string((size + 500) / 1000) + " kB)");
    boxes->clear();
    app->submit_text("Kept");
    // The second request shows that the cleared phrase was really gone and did not play from some
    // other copy.
    EXPECT_EQ(speech_requests(), 2u);

    // A kept phrase cut short (a full disk, a crash of another program) is dropped and asked for again.
    const fs::path entry = kept_phrases().at(0);
    const std::string whole = test::read_file(entry);
    test::write_file(entry, whole.substr(0, whole.size() / 2));
    audio->clear_received();
    app->submit_text("Kept");
    EXPECT_EQ(speech_requests(), 3u);
    // The fresh answer lands under the same path with the same bytes, so the damaged file is
    // replaced and no second one is left beside it.
    EXPECT_EQ(test::read_file(entry), whole) << "kept whole again";
    EXPECT_EQ(audio->received("VirtualCable"), read_wav("resampled_last_output.wav").data);
    EXPECT_TRUE(boxes->events().empty());
}

// The voice and the devices chosen are there again at the next start; a remembered device
// that is away then is shown as missing, not replaced, and used again once it is back.
TEST_F(SpeechTest, ChoicesAreKeptForTheNextStartAndAMissingOneWaitsForItsDevice) {
    start();
    choose(widget<QComboBox>("voice_menu"), "nova");
    choose_devices("Headphones", "VirtualCable");
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    // Read back through load_settings without any save step: choosing in a menu is enough to store
    // the choice.
    const Settings stored = load_settings();
    EXPECT_EQ(stored["voice"], "nova");
    EXPECT_EQ(stored["primary_device"], "Headphones");
    EXPECT_EQ(stored["secondary_device"], "VirtualCable");
    EXPECT_EQ(stored["input_device"], "Mic");
    EXPECT_EQ(stored["model"], "gpt-4o-mini") << "the other keys as they were";

    const std::vector<VirtualInput> mic{{"Mic", std::string(4096, '\0')}};
    // Stands for closing and opening the program. The old instance goes first, and the new one
    // must have listed the devices before its menus are looked at.
    const auto restart = [&] {
        app.reset();
        app = std::make_unique<Voxtelle>(actions);
        ASSERT_TRUE(app->is_running());
        app->wait_for_devices();
    };
    audio->plug({{"VirtualCable"}}, mic);  // the headphones are away at the next start
    restart();
    EXPECT_EQ(app->voice_var.get(), "nova");
    EXPECT_EQ(widget<QComboBox>("voice_menu")->currentText(), "nova");
    EXPECT_EQ(widget<QComboBox>("input_device_menu")->currentText(), "Mic");
    EXPECT_EQ(widget<QComboBox>("device_menu_2")->currentText(), "VirtualCable");
    // Fetched after the restart because the widget belongs to this instance. The next restart
    // destroys it, and the checks after that look their menus up again.
    auto* primary = widget<QComboBox>("device_menu");
    EXPECT_EQ(app->device_index.get(), "Headphones") << "not replaced";
    // No row is selected, since the remembered device is not among the entries. Its name shows
    // only as the placeholder.
    EXPECT_EQ(primary->currentIndex(), -1);
    EXPECT_EQ(primary->placeholderText(), "Headphones (missing)");
    // A screen reader gets the same news through the accessible description, as the placeholder
    // alone might not be read out.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(primary)
                    ->text(QAccessible::Description)
                    .contains("\"Headphones\" is missing"));
    app->submit_text("Without the headphones");
    // The voice sent with the request is checked as well as the one shown, so the remembered
    // choice has to take effect and not just appear in the menu.
    EXPECT_EQ(server.requests("/v1/audio/speech").back().json["voice"], "nova");
    EXPECT_FALSE(audio->received("VirtualCable").empty());
    EXPECT_EQ(widget<QLabel>("status_label")->text(),
              "The device \"Headphones\" is missing; the speech plays without it");

    audio->plug({{"VirtualCable"}, {"Headphones"}}, mic);
    primary->showPopup();  // an opened menu lists the devices there are
    primary->hidePopup();
    EXPECT_EQ(primary->currentText(), "Headphones") << "chosen again";
    audio->clear_received();
    app->submit_text("With them");
    EXPECT_FALSE(audio->received("Headphones").empty());
    EXPECT_FALSE(audio->received("VirtualCable").empty());
    EXPECT_TRUE(boxes->events().empty());
    // Neither the absence nor the return of the device may have changed the stored name.
    EXPECT_EQ(load_settings()["primary_device"], "Headphones");

    // "None" turns the optional ones off, and that is kept too.
    choose(widget<QComboBox>("device_menu_2"), "None");
    choose(widget<QComboBox>("input_device_menu"), "None");
    restart();
    EXPECT_EQ(widget<QComboBox>("device_menu_2")->currentText(), "None");
    EXPECT_EQ(widget<QComboBox>("input_device_menu")->currentText(), "None");
    // "None" is a choice of its own and comes back as such. It must not be taken for a device that
    // is missing.
    EXPECT_EQ(app->device_index_2.get(), "None");
    EXPECT_EQ(app->input_device_index.get(), "None");
    audio->clear_received();
    app->submit_text("Only on the headphones");
    // The primary was not chosen again after either restart, so the sound here also shows that its
    // choice outlasted both.
    EXPECT_FALSE(audio->received("Headphones").empty());
    EXPECT_TRUE(audio->received("VirtualCable").empty());
}
