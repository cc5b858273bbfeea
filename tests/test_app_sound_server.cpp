// The main window on a desktop with a sound server: its sinks and sources in the
// device menus by description, the menus following sinks that come and go, speech
// on exactly the chosen sinks, and the virtual microphone from the Settings menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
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

QStringList entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

class SoundServerWindowTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        daemon = std::make_unique<SoundServerDaemon>(std::vector<NullSink>{{"cable", "Virtual Cable", 48000},
                                                                           {"phones", "Studio Headphones", 44100},
                                                                           {"spare", "Spare Speakers", 48000}},
                                                     GetParam());
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        qt_app();
        set_test_platform(dir.path() / "home");
        boxes = install_recording_dialogs();
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-test-key", 1);
    }
    void TearDown() override {
        app.reset();
        ::unsetenv("OPENAI_API_KEY");
    }
    void start() {
        app = std::make_unique<Voxtelle>();
        ASSERT_TRUE(app->is_running());
        app->wait_for_devices();
    }
    static void choose(QComboBox* combo, const QString& entry) {
        const int at = combo->findText(entry);
        ASSERT_GE(at, 0) << entry.toStdString();
        combo->setCurrentIndex(at);
    }
    QStringList settings_menu() const {
        QStringList out;
        for (QAction* a : app->menubar->actions().first()->menu()->actions()) out << a->text();
        return out;
    }

    ScopedWorkDir dir;
    std::unique_ptr<SoundServerDaemon> daemon;
    FakeOpenAIServer server;
    std::shared_ptr<RecordingDialogs> boxes;
    std::unique_ptr<Voxtelle> app;
};

}  // namespace

TEST_P(SoundServerWindowTest, MenusOfferTheServersDevicesAndSpeechReachesExactlyTheChosenTwo) {
    daemon->pactl(
        "load-module module-remap-source master=cable.monitor source_name=cable_mic "
        "\"source_properties='device.description=\\\"Cable Mic\\\"'\"");
    start();
    for (QComboBox* menu : {app->device_menu, app->device_menu_2}) {
        QStringList names = entries(menu);
        for (const char* d : {"Virtual Cable", "Studio Headphones", "Spare Speakers"})
            EXPECT_TRUE(names.contains(d)) << d << ": " << names.join(", ").toStdString();
        EXPECT_EQ(names.removeDuplicates(), 0);
    }
    const QStringList inputs = entries(app->input_device_menu);
    EXPECT_TRUE(inputs.contains("Cable Mic")) << inputs.join(", ").toStdString();
    for (const QString& name : inputs) EXPECT_FALSE(name.startsWith("Monitor of")) << name.toStdString();
    EXPECT_EQ(settings_menu().last(), "Virtual Microphone");
    EXPECT_EQ(app->device_index.get(), "Select Device");

    choose(app->device_menu, "Virtual Cable");
    choose(app->device_menu_2, "Studio Headphones");
    app->text_input->setPlainText("Hello on two sinks.");
    SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), phones(*daemon, "phones.monitor"),
        spare(*daemon, "spare.monitor");
    app->submit_text();
    EXPECT_GT(peak(cable.stop()), 3000);
    EXPECT_GT(peak(phones.stop()), 3000);
    EXPECT_LT(peak(spare.stop()), 50);
    EXPECT_TRUE(boxes->events().empty());
}

TEST_P(SoundServerWindowTest, TheStopButtonEndsAReplayOnBothSinks) {
    start();
    choose(app->device_menu, "Virtual Cable");
    choose(app->device_menu_2, "Studio Headphones");
    FakeOpenAIServer::Reply tone;  // three seconds of a steady tone, as the service sends speech
    tone.body = encode_wav(1, 24000, 2, steady_tone(3.0, 24000));
    tone.content_type = "audio/wav";
    server.push("/v1/audio/speech", tone);
    app->submit_text("A tone");
    ASSERT_TRUE(app->last_audio());

    SoundServerDaemon::Recording cable(*daemon, "cable.monitor", 5), phones(*daemon, "phones.monitor", 5);
    for (QAction* m : app->menubar->actions())
        for (QAction* a : m->menu()->actions())
            if (a->text() == "Play Last Audio") a->trigger();
    ASSERT_TRUE(process_events_until([&] { return app->submit_button->text() == "Stop"; }, std::chrono::seconds(5)));
    process_events_until([] { return false; }, std::chrono::milliseconds(800));
    app->submit_button->click();
    ASSERT_TRUE(process_events_until([&] { return !app->jobs_busy(); }, std::chrono::seconds(5)));
    for (auto* recording : {&cable, &phones}) {
        const ToneSpan heard = find_tone(recording->stop());
        ASSERT_TRUE(heard.found);
        EXPECT_LT(heard.length_s(), 1.5) << "three seconds were to come";
    }
    EXPECT_TRUE(boxes->events().empty());
}

TEST_P(SoundServerWindowTest, VirtualMicrophoneIsMadeRememberedAndRemoved) {
    start();
    EXPECT_FALSE(app->has_virtual_microphone());
    EXPECT_FALSE(load_settings().contains("virtual_microphone")) << "the first start's settings do not ask for it";
    app->virtual_microphone_action->trigger();
    ASSERT_TRUE(app->has_virtual_microphone()) << boxes->events().size();
    EXPECT_TRUE(app->virtual_microphone_action->isChecked());
    EXPECT_TRUE(entries(app->device_menu).contains(kVirtualCableDescription));
    EXPECT_TRUE(entries(app->device_menu_2).contains(kVirtualCableDescription));
    EXPECT_EQ(app->device_index.get(), kVirtualCableDescription) << "the cable becomes the primary device";
    EXPECT_EQ(app->device_index_2.get(), "None");
    EXPECT_TRUE(load_settings()["virtual_microphone"].get<bool>());

    // Others record from the microphone while the program speaks into the cable.
    choose(app->input_device_menu, kVirtualMicrophoneDescription);
    app->text_input->setPlainText("Heard through the virtual microphone.");
    app->start_recording();
    ASSERT_TRUE(app->recording.load());
    app->submit_text_helper();
    app->stop_recording();
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_GT(peak(read_wav("output.wav")), 3000);

    app->virtual_microphone_action->trigger();
    EXPECT_FALSE(app->has_virtual_microphone());
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
    EXPECT_FALSE(entries(app->device_menu).contains(kVirtualCableDescription));
    EXPECT_FALSE(entries(app->input_device_menu).contains(kVirtualMicrophoneDescription));
    EXPECT_FALSE(load_settings()["virtual_microphone"].get<bool>());
}

TEST_P(SoundServerWindowTest, RememberedVirtualMicrophoneIsThereAtStartAndGoneWithTheWindow) {
    merge_settings(Settings{{"virtual_microphone", true}});
    start();
    ASSERT_TRUE(app->has_virtual_microphone());
    EXPECT_TRUE(entries(app->device_menu).contains(kVirtualCableDescription));
    EXPECT_TRUE(entries(app->input_device_menu).contains(kVirtualMicrophoneDescription));
    EXPECT_EQ(app->device_index.get(), kVirtualCableDescription);
    EXPECT_EQ(daemon->modules_with("voxtelle.owner=").size(), 2u);
    app.reset();
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
}

TEST_P(SoundServerWindowTest, AFailedCreationIsABoxAndTheProgramGoesOn) {
    // A sink of the cable's name is there already, as when another Voxtelle runs: not taken over.
    daemon->pactl(std::string("load-module module-null-sink sink_name=") + kVirtualCableName);
    merge_settings(Settings{{"virtual_microphone", true}});
    start();
    EXPECT_FALSE(app->has_virtual_microphone());
    const auto seen = boxes->events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Virtual Microphone Error");
    EXPECT_EQ(seen[0].message.rfind("Failed to create the virtual microphone: ", 0), 0u) << seen[0].message;
    EXPECT_EQ(daemon->modules_with("voxtelle.owner=").size(), 0u) << "what was loaded is unloaded again";
}

TEST_P(SoundServerWindowTest, MenusFollowTheSinksAndAChosenOneThatIsGoneIsNamedNotReplaced) {
    start();
    const auto offered = [&](const char* name) {
        return entries(app->device_menu).contains(name) && entries(app->device_menu_2).contains(name);
    };
    // Headphones connected while the program runs.
    daemon->add_sink({"usb", "USB Headset", 48000});
    ASSERT_TRUE(process_events_until([&] { return offered("USB Headset"); }, 10s))
        << entries(app->device_menu).join(", ").toStdString();
    choose(app->device_menu, "USB Headset");

    // Disconnected again: the speech goes nowhere else, and nothing is asked for.
    daemon->remove_sink("usb");
    app->text_input->setPlainText("Nobody hears this.");
    {
        SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), phones(*daemon, "phones.monitor"),
            spare(*daemon, "spare.monitor");
        app->submit_text();
        for (auto* other : {&cable, &phones, &spare}) EXPECT_LT(peak(other->stop()), 50);
    }
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"error", "Device Unavailable",
                                                          "The device \"USB Headset\" is not available. Connect it "
                                                          "or choose another device."}}));
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty());
    EXPECT_TRUE(process_events_until([&] { return !entries(app->device_menu).contains("USB Headset"); }, 10s));
    EXPECT_EQ(menu_value(app->device_menu), "USB Headset") << "still shown as the chosen device";

    // Connected once more: chosen again, and heard.
    boxes->clear();
    daemon->add_sink({"usb", "USB Headset", 48000});
    ASSERT_TRUE(process_events_until([&] { return offered("USB Headset"); }, 10s));
    EXPECT_EQ(app->device_menu->currentText(), "USB Headset");
    SoundServerDaemon::Recording usb(*daemon, "usb.monitor");
    app->submit_text();
    EXPECT_GT(peak(usb.stop()), 3000);
    EXPECT_TRUE(boxes->events().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerWindowTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire), [](const auto& info) {
                             return info.param == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
                         });
