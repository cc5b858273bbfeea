// The microphone recorder: buttons, the saved file, transcription of it, starts
// and stops that meet each other, and microphones that come and go.
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app_fixture.h"
#include "audio/playback.h"
#include "ui/button_style.h"
#include "ui/drop_down.h"

namespace fs = std::filesystem;
using namespace vox;
using namespace std::chrono_literals;
using vox::test::DialogEvent;
using vox::test::FakeOpenAIServer;

namespace {

// 16-bit little-endian samples that count up, so order and gaps show.
std::string counting_samples(int n) {
    std::string s;
    s.reserve(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        auto v = static_cast<uint16_t>((i * 7 + 1) & 0xFFFF);
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    }
    return s;
}

class RecorderTest : public test::AppFixture {
protected:
    void SetUp() override {
        fed = counting_samples(44100);
        start(fed);
    }
    void expect_buttons(const char* record, const char* record_style, const char* submit, const char* submit_style) {
        test::process_events_until([] { return false; }, 30ms);  // queued button changes
        EXPECT_EQ(widget<QPushButton>("record_button")->text(), record);
        EXPECT_EQ(vox::button_style(widget<QPushButton>("record_button")), record_style);
        EXPECT_EQ(widget<QPushButton>("submit_button")->text(), submit);
        EXPECT_EQ(vox::button_style(widget<QPushButton>("submit_button")), submit_style);
    }
    bool transcribed(size_t n = 1) {
        return test::process_events_until([&] { return server.requests("/v1/audio/transcriptions").size() >= n; }, 5s);
    }
    std::string fed;
};

}  // namespace

TEST_F(RecorderTest, RecordsTheFedSamplesInOrderAndTranscribesThem) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    type("before");
    app->toggle_recording();
    EXPECT_TRUE(app->recording.load());
    expect_buttons("Stop and Insert", "Recording.TButton", "Stop and Play", "Recording.TButton");
    std::this_thread::sleep_for(30ms);  // the virtual input delivers faster than real time
    testing::internal::CaptureStdout();
    app->toggle_recording();  // "Stop and Insert"
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(app->recording.load());
    EXPECT_EQ(out, "Recording saved.\n");
    expect_buttons("Record Mic", "TButton", "Play", "Green.TButton");

    WavData wav = read_wav("output.wav");
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_width, 2);
    EXPECT_EQ(wav.sample_rate, 44100);
    ASSERT_GE(wav.data.size(), fed.size()) << "the whole fed second was captured";
    EXPECT_EQ(wav.data.substr(0, fed.size()), fed);
    EXPECT_EQ(wav.data.size() % 2048, 0u) << "whole 1024-frame buffers";

    ASSERT_TRUE(transcribed());
    auto up = server.requests("/v1/audio/transcriptions");
    EXPECT_EQ(up[0].file_content, test::read_file("output.wav"));
    test::process_events_until([&] { return text() != "before"; }, 2s);
    EXPECT_EQ(text(), "Hello from the fake service. before") << "in at the caret, the draft kept";
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty()) << "Stop and Insert never speaks";
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(RecorderTest, StopAndPlaySpeaksTheTranscriptAndKeepsTheDraft) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    choose_devices("VirtualCable");
    type("My draft: ");
    widget<QPlainTextEdit>("text_input")->moveCursor(QTextCursor::End);
    app->toggle_recording();
    std::this_thread::sleep_for(30ms);
    testing::internal::CaptureStdout();
    app->submit_text();  // the play button reads "Stop and Play" now
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "submit text self recording: True\nStopping recording\nRecording saved.\n");
    ASSERT_TRUE(test::process_events_until([&] { return !server.requests("/v1/audio/speech").empty(); }, 5s));
    EXPECT_EQ(server.requests("/v1/audio/speech")[0].json["input"], "Hello from the fake service.");
    EXPECT_EQ(text(), "My draft: Hello from the fake service.");
}

namespace {

// Ten seconds of a square wave whose peak is `amplitude`.
std::string square_wave(int16_t amplitude) {
    std::string s;
    for (int i = 0; i < 441000; ++i) {
        const auto v = static_cast<uint16_t>(i % 100 < 50 ? amplitude : -amplitude);
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    }
    return s;
}

}  // namespace

// While a recording runs the status line shows its time and the microphone's level; to a
// screen reader it reads "Recording", without the ticks (that its start and end are
// announced: test_e2e_program).
TEST_F(RecorderTest, TheStatusLineShowsTheRecordingsTimeAndLevel) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    auto* line = widget<QLabel>("status_label");
    struct Case {
        const char* name;
        int16_t amplitude;
        const char* meter;
    } cases[] = {
        {"silence", 0, "\u25AF\u25AF\u25AF\u25AF\u25AF"},
        {"-20 dBFS", 3277, "\u25AE\u25AE\u25AE\u25AF\u25AF"},
        {"full scale", 32767, "\u25AE\u25AE\u25AE\u25AE\u25AE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio->set_input("Mic", square_wave(c.amplitude));
        app->start_recording();
        const QRegularExpression shown(QString("^Recording 0:0\\d ") + QString::fromUtf8(c.meter) + "$");
        ASSERT_TRUE(test::process_events_until([&] { return shown.match(line->text()).hasMatch(); }, 3s))
            << line->text().toStdString();
        test::process_events_until([] { return false; }, 600ms);  // ticks go by
        EXPECT_TRUE(line->text().startsWith("Recording 0:0")) << line->text().toStdString();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name), "Recording");
        app->stop_recording(true);
        ASSERT_TRUE(test::process_events_until([&] { return line->text().isEmpty(); }, 2s));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name), "");
    }
}

TEST_F(RecorderTest, StopRightAfterStartStillSavesAndTranscribes) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    app->start_recording();
    app->stop_recording();
    WavData wav = read_wav("output.wav");
    EXPECT_EQ(wav.sample_rate, 44100);
    EXPECT_EQ(wav.data.substr(0, std::min(wav.data.size(), fed.size())),
              fed.substr(0, std::min(wav.data.size(), fed.size())));
    EXPECT_TRUE(transcribed());

    // A second recording starts from nothing and replaces the file.
    audio->set_input("Mic", std::string(4096, '\x11'));
    app->start_recording();
    std::this_thread::sleep_for(50ms);
    app->stop_recording();
    WavData second = read_wav("output.wav");
    ASSERT_GE(second.data.size(), 4096u);
    EXPECT_EQ(second.data.substr(0, 4096), std::string(4096, '\x11'));
}

TEST_F(RecorderTest, EachRecordingQueuedBehindBusyJobsIsTranscribedFromItsOwnFrames) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    std::atomic<bool> release{false};
    app->queue_job("busy", [&] {
        while (!release) std::this_thread::sleep_for(5ms);
    });
    const std::string first(4096, '\x11'), second(4096, '\x22');
    for (const std::string* said : {&first, &second}) {
        audio->set_input("Mic", *said);
        app->start_recording();
        std::this_thread::sleep_for(50ms);
        app->stop_recording();
    }
    EXPECT_EQ(read_wav("output.wav").data.substr(0, 4096), second) << "the file holds the last recording";
    release = true;
    ASSERT_TRUE(transcribed(2));
    const auto up = server.requests("/v1/audio/transcriptions");
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(parse_wav(up[0].file_content).data.substr(0, 4096), first);
    EXPECT_EQ(parse_wav(up[1].file_content).data.substr(0, 4096), second);
    EXPECT_EQ(up[0].file_name, "output.wav");
}

TEST_F(RecorderTest, NoDeviceChosen) {
    app->toggle_recording();
    EXPECT_EQ(boxes->events(),
              (std::vector<DialogEvent>{{"error", "Error", "Selected audio device is not available."}}));
    EXPECT_FALSE(app->recording.load());
    expect_buttons("Record Mic", "TButton", "Play Audio", "Green.TButton");

    // The hotkey path answers with the cue on the default output instead of a box.
    boxes->clear();
    app->start_recording(true);
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(
        audio->received("default"),
        read_wav(resource_path("assets/please-select-input.wav")).data.substr(0, audio->received("default").size()));
    EXPECT_FALSE(audio->received("default").empty());
    EXPECT_FALSE(fs::exists("output.wav"));
}

TEST_F(RecorderTest, HotkeyStartPlaysTheCueOnceTheStreamIsOpen) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    app->start_recording(true);
    EXPECT_TRUE(app->recording.load());
    std::string pop = read_wav(resource_path("assets/pop.wav")).data;
    std::string heard = audio->received("default");
    ASSERT_GE(heard.size(), pop.size());
    EXPECT_EQ(heard.substr(0, pop.size()), pop);
    app->stop_recording(true);  // cancel: nothing saved
    EXPECT_FALSE(fs::exists("output.wav"));
    EXPECT_FALSE(app->recording.load());
}

TEST_F(RecorderTest, StreamThatCannotBeOpenedLeavesTheRecorderIdle) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    // PortAudio, started while the microphone was there, still lists it, but it has
    // been unplugged: its stream cannot be opened.
    const PortAudioSession listed_before;
    audio->plug({{"VirtualCable"}, {"Headphones"}});
    app->toggle_recording();
    auto ev = boxes->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].title, "Recording Error");
    EXPECT_EQ(ev[0].message.rfind("Failed to record audio: ", 0), 0u) << ev[0].message;
    EXPECT_FALSE(app->recording.load());
    expect_buttons("Record Mic", "TButton", "Play", "Green.TButton");
    EXPECT_FALSE(fs::exists("output.wav"));
    test::process_events_until([] { return false; }, 100ms);
    EXPECT_TRUE(server.requests("/v1/audio/transcriptions").empty());
}

TEST_F(RecorderTest, RecordsFromTheChosenMicrophoneWhereverItIsNowAndNamesItWhenGone) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    // A headset's microphone now comes first, and takes the number the chosen one had.
    const std::vector<test::VirtualOutput> outputs{{"VirtualCable"}, {"Headphones"}};
    audio->plug(outputs, {{"Headset Mic", std::string(4096, '\x22')}, {"Mic", fed}});
    app->start_recording();
    std::this_thread::sleep_for(30ms);
    app->stop_recording();
    const WavData wav = read_wav("output.wav");
    ASSERT_GE(wav.data.size(), fed.size());
    EXPECT_EQ(wav.data.substr(0, fed.size()), fed);
    ASSERT_TRUE(transcribed());

    audio->plug(outputs, {{"Headset Mic", std::string(4096, '\x22')}});  // the chosen one is unplugged
    app->toggle_recording();
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"error", "Device Unavailable",
                                                          "The device \"Mic\" is not available. Connect it or "
                                                          "choose another device."}}));
    EXPECT_FALSE(app->recording.load());
    EXPECT_EQ(menu_value(widget<QComboBox>("input_device_menu")), "Mic");
}

TEST_F(RecorderTest, BoxesWaitUntilTheRecorderIsFree) {
    // Whoever acts while a box is open finds starts and stops free: a box shown
    // while the recorder held its turn would hang this test.
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    fs::create_directory("output.wav");  // the save fails, with a box
    int stops = 0;
    boxes->while_open([&] {
        app->stop_recording();
        ++stops;
    });
    app->start_recording();
    app->stop_recording();
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(boxes->events().size(), 1u);
    EXPECT_EQ(boxes->events()[0].title, "Recording Error");
}

TEST_F(RecorderTest, FailedSaveIsReportedAndTheButtonsReturnToIdle) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    fs::create_directory("output.wav");  // nothing can be written there
    app->start_recording();
    app->stop_recording();
    auto ev = boxes->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, "error");
    EXPECT_EQ(ev[0].title, "Recording Error");
    EXPECT_FALSE(app->recording.load());
    expect_buttons("Record Mic", "TButton", "Play", "Green.TButton");
}

TEST_F(RecorderTest, StartsAndStopsFromTwoThreadsNeverInterleave) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    auto hammer = [&](int seed) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 40; ++i) {
            if ((i + seed) % 2 == 0)
                app->start_recording();
            else
                app->stop_recording(true);
        }
        ++done;
    };
    std::thread other(hammer, 1);
    go = true;
    // This thread stands in for the GUI thread: it keeps serving the event loop
    // while the other thread works, and drives the recorder too.
    std::thread mine(hammer, 0);
    ASSERT_TRUE(test::process_events_until([&] { return done == 2; }, 60s)) << "deadlock";
    other.join();
    mine.join();
    app->stop_recording(true);
    EXPECT_FALSE(app->recording.load());
    test::process_events_until([] { return false; }, 50ms);
    EXPECT_EQ(widget<QPushButton>("record_button")->text(), "Record Mic");
    EXPECT_TRUE(boxes->events().empty());
}

// The record hotkey decides on a running recording, plays its cue, then stops it to
// speak it. When the window stops the recording while the cue plays, the hotkey
// finds nothing to stop: it neither speaks the text area nor the recording twice.
TEST_F(RecorderTest, ARecordingTheWindowStopsWhileTheHotkeysCuePlaysIsNotSpokenAndNeitherIsTheTextArea) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    choose_devices("VirtualCable");
    for (const auto delay : {5ms, 20ms, 50ms}) {
        type("old words");
        app->start_recording();
        std::this_thread::sleep_for(30ms);  // something to transcribe
        std::atomic<bool> pressed{false};
        std::atomic<bool> answered{false};
        std::thread hotkey([&] {
            pressed = true;
            app->hotkey_record_trigger();
            answered = true;
        });
        ASSERT_TRUE(test::process_events_until([&] { return pressed.load(); }, 10s));
        std::this_thread::sleep_for(delay);
        app->stop_recording(false, false);  // "Stop and Insert", while the cue plays
        // A hotkey thread that came too late to see the recording starts one, and reads the input
        // menu on this thread first: it is served until the action ends, never waited for blindly.
        ASSERT_TRUE(test::process_events_until([&] { return answered.load(); }, 10s)) << "deadlock";
        hotkey.join();
        if (app->recording.load()) app->stop_recording(true, false);
        ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 10s));
    }
    for (const auto& speech : server.requests("/v1/audio/speech")) EXPECT_NE(speech.json["input"], "old words");
    EXPECT_FALSE(app->recording.load());
}

TEST_F(RecorderTest, ClosingTheWindowDuringARecordingEndsPromptly) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    app->start_recording();
    auto t0 = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(fs::exists("output.wav")) << "what was said is kept";
}
