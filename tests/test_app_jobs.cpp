// The window's long work as jobs on its worker: the window stays live while it
// speaks, the status line and the play button say what goes on, jobs run in the
// order asked for, and a stop (button, Escape, menu, hotkey) cuts both devices,
// ends the request and drops what waits.
#include <QAccessible>
#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleHints>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app_fixture.h"
#include "audio/playback.h"

namespace fs = std::filesystem;
using namespace vox;
using namespace std::chrono_literals;
using vox::test::FakeOpenAIServer;

namespace {

// Sample rate the fake answers are built with. In 16-bit mono one second of speech is 48000 bytes,
// which is also the pace spoken_slowly sends at.
constexpr int kAnswerRate = 24000;
constexpr size_t kDeviceBytesPerSecond = 44100 * 2;  // the virtual devices' rate, 16-bit mono

// A speech answer of `seconds` that arrives at the pace it plays, as a long answer
// of the service does: the devices play while it arrives.
FakeOpenAIServer::Reply spoken_slowly(double seconds) {
    // For 10 seconds the body holds 240000 samples, and at 48000 bytes a second it takes about ten
    // seconds to arrive. A test can therefore act while the request is still open and the devices
    // are already playing.
    FakeOpenAIServer::Reply r;
    r.body = FakeOpenAIServer::speech_wav(static_cast<int>(seconds * kAnswerRate));
    r.content_type = "audio/wav";
    r.chunked = true;
    r.bytes_per_second = kAnswerRate * 2;
    return r;
}

class JobsTest : public test::AppFixture {
protected:
    void SetUp() override {
        start();
        choose_devices("VirtualCable", "Headphones");
    }
    bool done() {
        return test::process_events_until([&] { return !app->jobs_busy(); }, 15s);
    }
    std::string status() const { return widget<QLabel>("status_label")->text().toStdString(); }
    // Waits out the desktop's double-click interval, within which the play button takes a
    // second press for part of the first.
    static void after_double_click() {
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        test::process_events_until([] { return false; }, std::chrono::milliseconds(interval + 50));
    }
    bool speaking() {
        return test::process_events_until(
            [&] {
                return status() == "Speaking" && !audio->received("VirtualCable").empty() &&
                       !audio->received("Headphones").empty();
            },
            10s);
    }
    QAction* menu_entry(const QString& text) const {
        for (QAction* m : app->menubar->actions())
            for (QAction* a : m->menu()->actions())
                if (a->text() == text) return a;
        return nullptr;
    }
    std::map<std::string, size_t> heard() const {
        return {{"VirtualCable", audio->received("VirtualCable").size()},
                {"Headphones", audio->received("Headphones").size()}};
    }
};

}  // namespace

TEST_F(JobsTest, WhileItSpeaksTheButtonReadsStopAndEachStopCutsBothDevices) {
    const std::map<std::string, std::function<void()>> stops = {
        {"the button", [&] { widget<QPushButton>("submit_button")->click(); }},
        {"Escape",
         [&] {
             app->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
             QTest::keyClick(widget<QPlainTextEdit>("text_input"), Qt::Key_Escape);
         }},
        {"the menu", [&] { menu_entry("Stop Speaking")->trigger(); }},
        {"the hotkey", [&] { std::thread([&] { app->hotkey_stop_speaking_trigger(); }).join(); }},
    };
    for (const auto& [how, stop] : stops) {
        SCOPED_TRACE(how);
        audio->clear_received();
        server.push("/v1/audio/speech", spoken_slowly(10));
        type("Stop me");
        after_double_click();  // of the stop before
        const auto asked = std::chrono::steady_clock::now();
        widget<QPushButton>("submit_button")->click();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms) << "the click waits for nothing";
        ASSERT_TRUE(speaking());
        EXPECT_EQ(widget<QPushButton>("submit_button")->text(), "Stop");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget<QPushButton>("submit_button"))->text(QAccessible::Name),
                  "Stop");

        after_double_click();
        testing::internal::CaptureStdout();
        const auto at_stop = heard();
        stop();
        ASSERT_TRUE(done());
        test::process_events_until([] { return false; }, 300ms);  // anything that would still come
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Playback stopped\n");
        // What each device got ends within the stop: the chunk being written and what the
        // device buffered, where ten seconds of speech were still to come.
        for (const auto& [device, bytes] : heard()) {
            EXPECT_LE(bytes, at_stop.at(device) + kDeviceBytesPerSecond / 4) << device;
            EXPECT_LT(bytes, 3 * kDeviceBytesPerSecond) << device;
        }
        EXPECT_EQ(status(), "");
        EXPECT_EQ(widget<QPushButton>("submit_button")->text(), "Play Audio");
        EXPECT_FALSE(fs::exists("last_output.wav")) << "an answer cut off is not kept";
        EXPECT_TRUE(kept_phrases().empty()) << "nor is the phrase";
        EXPECT_FALSE(app->last_audio());
        EXPECT_TRUE(boxes->events().empty());
    }
}

TEST_F(JobsTest, AStopWhileTheAnswerIsAwaitedPlaysNothingAndKeepsThePreviousAnswer) {
    app->submit_text("First");
    const std::string previous = test::read_file("last_output.wav");
    audio->clear_received();
    FakeOpenAIServer::Reply late = spoken_slowly(2);
    late.delay_ms = 3000;
    server.push("/v1/audio/speech", late);
    type("Second");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(test::process_events_until(
        [&] { return status() == "Generating speech\u2026" && server.requests("/v1/audio/speech").size() == 2; }, 5s));
    EXPECT_EQ(widget<QPushButton>("submit_button")->text(), "Stop");
    after_double_click();
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(done());
    test::process_events_until([] { return false; }, 3500ms);  // past the moment the answer would have come
    EXPECT_EQ(test::read_file("last_output.wav"), previous);
    EXPECT_TRUE(audio->received("VirtualCable").empty());
    EXPECT_TRUE(audio->received("Headphones").empty());
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(widget<QPushButton>("submit_button")->text(), "Play Audio");
}

// Play pressed twice quickly is one press: within the desktop's double-click interval
// of the press before, a press neither stops the speech nor asks for more; after it, a
// press stops. Escape stops at once all the same.
TEST_F(JobsTest, APressWithinTheDoubleClickIntervalOfTheOneBeforeIsPartOfIt) {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int desktop_interval = hints->mouseDoubleClickInterval();
    const auto press = [&] { widget<QPushButton>("submit_button")->click(); };
    const auto reads_stop = [&] {
        return test::process_events_until([&] { return widget<QPushButton>("submit_button")->text() == "Stop"; }, 5s);
    };
    // The stop comes once the request is out, so that there is one to count.
    const auto asked = [&] {
        return reads_stop() &&
               test::process_events_until([&] { return server.requests("/v1/audio/speech").size() == 1; }, 5s);
    };
    struct Case {
        const char* name;
        int interval_ms;             // the desktop's double-click interval
        std::function<void()> then;  // after the first press
        bool stopped;
    } cases[] = {
        {"a second press once it reads Stop", 2000,
         [&] {
             ASSERT_TRUE(reads_stop());
             press();
         },
         false},
        {"ten quick presses", 2000,
         [&] {
             for (int i = 0; i < 9; ++i) {
                 test::process_events_until([] { return false; }, 30ms);
                 press();
             }
         },
         false},
        {"a second press after the interval", 100,
         [&] {
             ASSERT_TRUE(asked());
             test::process_events_until([] { return false; }, 300ms);
             press();
         },
         true},
        {"Escape within the interval", 2000,
         [&] {
             ASSERT_TRUE(asked());
             app->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
             QTest::keyClick(widget<QPlainTextEdit>("text_input"), Qt::Key_Escape);
         },
         true},
    };
    const size_t whole = static_cast<size_t>(1.5 * kDeviceBytesPerSecond);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hints->setMouseDoubleClickInterval(c.interval_ms);
        after_double_click();  // of the case before
        server.clear();
        audio->clear_received();
        server.push("/v1/audio/speech", spoken_slowly(1.5));
        type(c.name);  // a phrase of its own, so that none is replayed from the kept ones
        press();
        c.then();
        ASSERT_TRUE(done());
        EXPECT_EQ(server.requests("/v1/audio/speech").size(), 1u);
        for (const auto& [device, bytes] : heard()) {
            if (c.stopped)
                EXPECT_LT(bytes, whole / 2) << device;
            else
                EXPECT_GE(bytes, whole * 95 / 100) << device << ": the whole speech";
        }
        EXPECT_TRUE(boxes->events().empty());
    }
    hints->setMouseDoubleClickInterval(desktop_interval);
}

TEST_F(JobsTest, JobsRunInTheOrderAskedAndAStopDropsThoseWaiting) {
    // Two phrases and a replay, asked for at once: spoken in order, the replay last.
    FakeOpenAIServer::Reply one, two;
    // Half a second and a quarter of a second of speech: the different lengths make the two bodies
    // differ, so the kept file tells which phrase came last.
    one.body = FakeOpenAIServer::speech_wav(12000);
    two.body = FakeOpenAIServer::speech_wav(6000);
    for (auto* r : {&one, &two}) r->content_type = "audio/wav";
    server.push("/v1/audio/speech", one);
    server.push("/v1/audio/speech", two);
    app->play_preset("One");
    app->play_preset("Two");
    menu_entry("Play Last Audio")->trigger();
    ASSERT_TRUE(done());
    auto speech = server.requests("/v1/audio/speech");
    ASSERT_EQ(speech.size(), 2u);
    EXPECT_EQ(speech[0].json["input"], "One");
    EXPECT_EQ(speech[1].json["input"], "Two");
    EXPECT_EQ(test::read_file("last_output.wav"), two.body);
    // The expected sound is one pass of the second answer at the devices' rate, about 22050 bytes.
    // Neither phrase spoken before the replay may be part of what received() returns.
    const std::string replayed = resample(read_wav("last_output.wav"), 44100).data;
    EXPECT_EQ(audio->received("VirtualCable"), replayed);
    EXPECT_EQ(audio->received("Headphones"), replayed);
    EXPECT_TRUE(boxes->events().empty());

    // A stop during the first of three: the other two never run.
    server.push("/v1/audio/speech", spoken_slowly(10));
    // Without this the replay's bytes would make speaking() true before "Three" is heard.
    audio->clear_received();
    app->play_preset("Three");
    app->play_preset("Four");
    menu_entry("Play Last Audio")->trigger();
    ASSERT_TRUE(speaking());
    app->stop_speaking();
    ASSERT_TRUE(done());
    const auto after_stop = heard();
    test::process_events_until([] { return false; }, 500ms);
    EXPECT_EQ(heard(), after_stop) << "no later job plays";
    speech = server.requests("/v1/audio/speech");
    // Two requests from the first half plus "Three"; "Four" never reached the server.
    ASSERT_EQ(speech.size(), 3u);
    EXPECT_EQ(speech[2].json["input"], "Three");
    EXPECT_EQ(test::read_file("last_output.wav"), two.body);
}

TEST_F(JobsTest, ClosingTheWindowDuringTheRequestEndsPromptly) {
    FakeOpenAIServer::Reply hang;
    hang.hang = true;
    server.push("/v1/audio/speech", hang);
    type("Close me");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(test::process_events_until([&] { return server.requests("/v1/audio/speech").size() == 1; }, 5s));
    const auto t0 = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(JobsTest, ClosingTheWindowDuringSpeechEndsPromptly) {
    server.push("/v1/audio/speech", spoken_slowly(10));
    type("Close me");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(speaking());
    const auto t0 = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// The status line sits in the space below the buttons: whatever it says, nothing
// else moves, and screen readers hear it as a status bar named by its text (that
// they hear each change: test_e2e_program).
TEST_F(JobsTest, TheStatusLineSaysWhatGoesOnAndMovesNothing) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    ASSERT_EQ(app->size(), QSize(590, 460));
    QCoreApplication::processEvents();  // the grid lays out the entries that start-up gave the menus
    const auto places = [&] {
        std::map<std::string, QRect> at;
        for (QWidget* w : app->findChildren<QWidget*>())
            if (w->isVisible() && !w->objectName().isEmpty())
                at[w->objectName().toStdString()] = QRect(w->mapTo(app.get(), QPoint(0, 0)), w->size());
        return at;
    };
    // The device menus took the listing at start: their new widths are laid out first.
    test::process_events_until([] { return false; }, 50ms);
    const auto idle = places();
    const int row_spacing = static_cast<QGridLayout*>(widget<QWidget>("main_frame")->layout())->verticalSpacing();
    EXPECT_EQ(widget<QLabel>("status_label")->geometry().top(),
              widget<QPushButton>("submit_button")->geometry().bottom() + 1 + row_spacing);
    EXPECT_EQ(widget<QLabel>("status_label")->height(), 20);

    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(widget<QLabel>("status_label"));
    EXPECT_EQ(line->role(), QAccessible::StatusBar);
    EXPECT_EQ(line->text(QAccessible::Name), "");

    server.push("/v1/audio/speech", spoken_slowly(3));
    type("Watch me");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(speaking());
    EXPECT_EQ(line->text(QAccessible::Name), "Speaking");
    auto busy = places();
    EXPECT_EQ(busy, idle);
    ASSERT_TRUE(done());
    test::process_events_until([&] { return status().empty(); }, 1s);
    EXPECT_EQ(places(), idle);
    EXPECT_EQ(app->size(), QSize(590, 460));

    // Transcription and rewriting say so too.
    test::write_file("output.wav", FakeOpenAIServer::pcm_wav(16000, 16000));
    test::write_file("settings.json", R"({"chat_gpt_completion": true, "auto_apply_ai_to_recording": true})");
    FakeOpenAIServer::Reply slow_transcript = FakeOpenAIServer::transcription_reply("Hello.");
    slow_transcript.delay_ms = 1000;
    FakeOpenAIServer::Reply slow_rewrite = FakeOpenAIServer::chat_reply("Hello!");
    slow_rewrite.delay_ms = 1000;
    server.push("/v1/audio/transcriptions", slow_transcript);
    server.push("/v1/chat/completions", slow_rewrite);
    app->queue_job("transcribe_audio", [&] { app->transcribe_audio("output.wav", false); });
    EXPECT_TRUE(test::process_events_until([&] { return status() == "Transcribing\u2026"; }, 5s));
    EXPECT_EQ(widget<QPushButton>("submit_button")->text(), "Play Audio") << "nothing to stop on the play button";
    EXPECT_TRUE(test::process_events_until([&] { return status() == "Rewriting\u2026"; }, 5s));
    ASSERT_TRUE(done());
    test::process_events_until([&] { return status().empty(); }, 1s);
    EXPECT_EQ(text(), "Hello! Watch me") << "in at the caret, the draft kept";
    EXPECT_EQ(status(), "");
}

TEST_F(JobsTest, ANewApiKeyServesTheNextRequestWhileTheRunningOneFinishes) {
    server.push("/v1/audio/speech", spoken_slowly(1.5));
    type("Old key");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(speaking());
    boxes->answer(std::string("sk-new-key"));
    app->change_api_key();
    ASSERT_TRUE(done());
    EXPECT_TRUE(fs::exists("last_output.wav")) << "the running request finished";
    app->submit_text("New key");
    const auto speech = server.requests("/v1/audio/speech");
    ASSERT_EQ(speech.size(), 2u);
    EXPECT_EQ(speech[0].authorization, "Bearer sk-test-key");
    EXPECT_EQ(speech[1].authorization, "Bearer sk-new-key");
}
