// The Settings entry "Test Virtual Microphone" on real sound servers: the test sound
// heard through the virtual microphone when the cable is the primary device, nothing
// heard when another sink is, a stop that ends the test without a box, and, without
// a virtual microphone, the input picked in the small window.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app_fixture.h"
#include "audio/sound_server.h"
#include "fake_openai_server.h"
#include "qt_app.h"
#include "recording_dialogs.h"
#include "sound_server_daemon.h"
#include "storage/settings_store.h"
#include "ui/drop_down.h"
#include "voxtelle.h"
#include "work_dir.h"

using namespace vox;
using namespace vox::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "Test Virtual Microphone";
constexpr const char* kEntry = "Test Virtual Microphone\u2026";

class MicCheckTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        daemon = std::make_unique<SoundServerDaemon>(
            std::vector<NullSink>{{"cable", "Virtual Cable", 48000}, {"phones", "Studio Headphones", 44100}},
            GetParam());
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        qt_app();
        set_test_platform(dir.path() / "home");
        boxes = install_recording_dialogs();
        // No service answers: the test needs none.
        ::setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
        ::setenv("OPENAI_API_KEY", "sk-not-a-valid-key", 1);
    }
    void TearDown() override {
        app.reset();
        ::unsetenv("OPENAI_API_KEY");
        ::unsetenv("OPENAI_BASE_URL");
    }
    void start(bool virtual_microphone) {
        merge_settings(Settings{{"virtual_microphone", virtual_microphone}});
        app = std::make_unique<Voxtelle>();
        ASSERT_TRUE(app->is_running());
        app->wait_for_devices();
        ASSERT_EQ(app->has_virtual_microphone(), virtual_microphone);
    }
    void trigger_entry() {
        for (QAction* a : app->menubar->actions().first()->menu()->actions())
            if (a->text() == kEntry) a->trigger();
    }
    // The one box the test ends with.
    DialogEvent result() {
        EXPECT_TRUE(process_events_until([&] { return !app->jobs_busy(); }, 20s));
        const auto seen = boxes->events();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? DialogEvent{} : seen.back();
    }
    static void choose(QComboBox* combo, const QString& entry) {
        const int at = combo->findText(entry);
        ASSERT_GE(at, 0) << entry.toStdString();
        combo->setCurrentIndex(at);
    }

    ScopedWorkDir dir;
    std::unique_ptr<SoundServerDaemon> daemon;
    std::shared_ptr<RecordingDialogs> boxes;
    std::unique_ptr<Voxtelle> app;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_P(MicCheckTest, TheCableAsPrimaryDeviceIsHeardOnTheVirtualMicrophone) {
    start(true);
    ASSERT_EQ(app->device_index.get(), kVirtualCableDescription);
    trigger_entry();
    const DialogEvent box = result();
    EXPECT_EQ(box.kind, "info");
    EXPECT_EQ(box.title, kTitle);
    EXPECT_TRUE(has(box.message, "The test sound arrived")) << box.message;
    EXPECT_TRUE(has(box.message, kVirtualMicrophoneDescription)) << box.message;
    // The cable carries the sound at about the level played (a server's mixing of the
    // channels may add a few dB), and within the time the test listens. The delay holds
    // the ALSA pulse plugin's buffers on both ends: about 0.6 s on some machines, 1.6 s
    // on others with the same packages.
    double level = 0, delay = 0;
    ASSERT_EQ(std::sscanf(box.message.substr(box.message.find("Level:")).c_str(),
                          "Level: %lf dBFS (played at -6.0 "
                          "dBFS)\nDelay: %lf ms",
                          &level, &delay),
              2)
        << box.message;
    EXPECT_GT(level, -10) << box.message;
    EXPECT_LT(level, 0) << box.message;
    EXPECT_GE(delay, 0) << box.message;
    EXPECT_LT(delay, 2500) << box.message;
    EXPECT_FALSE(has(box.message, "faintly")) << box.message;
}

TEST_P(MicCheckTest, AnotherSinkAsPrimaryDeviceIsReportedAsNothingHeard) {
    start(true);
    choose(named<QComboBox>(*app, "device_menu"), "Studio Headphones");
    trigger_entry();
    const DialogEvent box = result();
    EXPECT_EQ(box.kind, "info");
    EXPECT_EQ(box.title, kTitle);
    EXPECT_TRUE(has(box.message, "Nothing arrived")) << box.message;
    EXPECT_TRUE(has(box.message, "(it is \"Studio Headphones\" now)")) << box.message;
}

TEST_P(MicCheckTest, AStopEndsTheTestWithoutABox) {
    start(true);
    trigger_entry();
    ASSERT_TRUE(
        process_events_until([&] { return named<QLabel>(*app, "status_label")->text().startsWith("Testing"); }, 5s));
    app->stop_speaking();
    ASSERT_TRUE(process_events_until([&] { return !app->jobs_busy(); }, 2s));
    EXPECT_TRUE(process_events_until([&] { return named<QLabel>(*app, "status_label")->text().isEmpty(); }, 2s));
    EXPECT_TRUE(boxes->events().empty());
}

TEST_P(MicCheckTest, WithoutAVirtualMicrophoneThePickedInputIsTested) {
    daemon->pactl(
        "load-module module-remap-source master=cable.monitor source_name=cable_mic "
        "\"source_properties='device.description=CableMic'\"");
    start(false);
    choose(named<QComboBox>(*app, "device_menu"), "Virtual Cable");
    trigger_entry();
    auto* window = app->findChild<QWidget*>("test_virtual_microphone");
    ASSERT_NE(window, nullptr);
    auto* input = window->findChild<QComboBox*>("test_input");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(menu_value(input), "None") << "the Input Device, none yet, is shown first";
    choose(input, "CableMic");
    window->findChild<QPushButton*>("start_test")->click();
    const DialogEvent box = result();
    EXPECT_TRUE(has(box.message, "The test sound arrived")) << box.message;
    EXPECT_TRUE(has(box.message, "\"CableMic\"")) << box.message;
}

INSTANTIATE_TEST_SUITE_P(Servers, MicCheckTest, ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& info) {
                             return info.param == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
                         });
