// The main window on a desktop with a sound server: its sinks and sources in the
// device menus by description, the menus following sinks that come and go, speech
// on exactly the chosen sinks, and the virtual microphone and the microphone
// pass-through into it from the Settings menu,
// and the output levels each device plays at.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cstdlib>
#include <memory>

#include "app_fixture.h"
#include "audio/playback.h"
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

// Holds just the real items, in menu order. A chosen device that is away and shown as placeholder
// text is not among them, so the tests can tell a device on offer from one merely displayed.
QStringList entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Runs each test once per ServerKind against a sound server daemon that SetUp starts with three
// sinks. The window is left to start(), so that a test can first load modules or merge settings
// and have both in place when the program comes up. What a sink plays is checked by recording its
// monitor source.
class SoundServerWindowTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        // Each entry is sink name, description and sample rate. The menus show the description,
        // while recordings and pactl use the name: "Virtual Cable" in a menu is "cable.monitor" to
        // a recording. The 44100 Hz sink sits among 48000 Hz ones, so speech sent to it and
        // another sink meets two rates.
        daemon = std::make_unique<SoundServerDaemon>(std::vector<NullSink>{{"cable", "Virtual Cable", 48000},
                                                                           {"phones", "Studio Headphones", 44100},
                                                                           {"spare", "Spare Speakers", 48000}},
                                                     GetParam());
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does;
        // it copes because resetting an empty app pointer does nothing.
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        qt_app();
        set_test_platform(dir.path() / "home");
        boxes = install_recording_dialogs();
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-test-key", 1);
    }
    void TearDown() override {
        // The window goes while the environment variable, the fake server and the daemon are still
        // there, so its shutdown can still reach the sound server.
        app.reset();
        ::unsetenv("OPENAI_API_KEY");
    }
    // The wait for devices comes before any use of the menus, since choose() fails on an entry
    // that is not listed yet. A failed ASSERT_TRUE here leaves start() and not the calling test.
    void start() {
        app = std::make_unique<Voxtelle>();
        ASSERT_TRUE(app->is_running());
        app->wait_for_devices();
    }
    // Picks by exact text. setCurrentIndex emits currentIndexChanged just as a user's choice
    // would, though not activated. If the entry is absent the test is marked failed and the combo
    // box keeps its selection.
    static void choose(QComboBox* combo, const QString& entry) {
        const int at = combo->findText(entry);
        ASSERT_GE(at, 0) << entry.toStdString();
        combo->setCurrentIndex(at);
    }
    // Reads the first menu on the bar. Separators are actions too, with an empty text, so they
    // take up a position in the list and count in the indexes the tests compare.
    QStringList settings_menu() const {
        QStringList out;
        for (QAction* a : app->menubar->actions().first()->menu()->actions()) out << a->text();
        return out;
    }

    // Members are destroyed in reverse order: app, boxes, server, daemon, then the work directory.
    // Keep app last and daemon ahead of it, or the window could outlive the sound server it talks
    // to.
    ScopedWorkDir dir;
    std::unique_ptr<SoundServerDaemon> daemon;
    FakeOpenAIServer server;
    std::shared_ptr<RecordingDialogs> boxes;
    std::unique_ptr<Voxtelle> app;
};

}  // namespace

TEST_P(SoundServerWindowTest, MenusOfferTheServersDevicesAndSpeechReachesExactlyTheChosenTwo) {
    // Wraps the cable's monitor as an ordinary source, giving the input menu something to offer
    // beside the monitors it must leave out. It is loaded before start() so that the first listing
    // has it. The escaped inner quotes keep the description, which contains a space, as one value.
    daemon->pactl(
        "load-module module-remap-source master=cable.monitor source_name=cable_mic "
        "\"source_properties='device.description=\\\"Cable Mic\\\"'\"");
    start();
    for (QComboBox* menu : {named<QComboBox>(*app, "device_menu"), named<QComboBox>(*app, "device_menu_2")}) {
        QStringList names = entries(menu);
        for (const char* d : {"Virtual Cable", "Studio Headphones", "Spare Speakers"})
            EXPECT_TRUE(names.contains(d)) << d << ": " << names.join(", ").toStdString();
        // removeDuplicates returns how many strings it took out, so zero means no device is listed
        // twice.
        EXPECT_EQ(names.removeDuplicates(), 0);
    }
    const QStringList inputs = entries(named<QComboBox>(*app, "input_device_menu"));
    EXPECT_TRUE(inputs.contains("Cable Mic")) << inputs.join(", ").toStdString();
    for (const QString& name : inputs) EXPECT_FALSE(name.startsWith("Monitor of")) << name.toStdString();
    EXPECT_EQ(settings_menu().indexOf("Virtual Microphone"), 6) << "after its test, below a separator";
    EXPECT_EQ(settings_menu().indexOf("Microphone Pass-Through"), 7);
    EXPECT_EQ(app->device_index.get(), "Select Device");

    choose(named<QComboBox>(*app, "device_menu"), "Virtual Cable");
    choose(named<QComboBox>(*app, "device_menu_2"), "Studio Headphones");
    named<QPlainTextEdit>(*app, "text_input")->setPlainText("Hello on two sinks.");
    // Recording starts before the text is submitted so that the beginning of the speech is not
    // missed. The unchosen third sink is recorded as well, to show that the speech went nowhere
    // else.
    SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), phones(*daemon, "phones.monitor"),
        spare(*daemon, "spare.monitor");
    app->submit_text();
    // The thresholds are far apart on purpose: above 3000 is clearly speech, below 50 is near
    // silence, and the gap keeps small differences between servers from mattering.
    EXPECT_GT(peak(cable.stop()), 3000);
    EXPECT_GT(peak(phones.stop()), 3000);
    EXPECT_LT(peak(spare.stop()), 50);
    EXPECT_TRUE(boxes->events().empty());
}

// Speaks a long tone once to have something to replay, starts the replay from the menu, presses
// the button midway and measures how much of the tone each sink got.
TEST_P(SoundServerWindowTest, TheStopButtonEndsAReplayOnBothSinks) {
    start();
    choose(named<QComboBox>(*app, "device_menu"), "Virtual Cable");
    choose(named<QComboBox>(*app, "device_menu_2"), "Studio Headphones");
    FakeOpenAIServer::Reply tone;  // three seconds of a steady tone, as the service sends speech
    tone.body = encode_wav(1, 24000, 2, steady_tone(3.0, 24000));
    tone.content_type = "audio/wav";
    server.push("/v1/audio/speech", tone);
    // This first playback fills last_audio, which the replay needs. The recordings are opened
    // after it, so they cover the replay.
    app->submit_text("A tone");
    ASSERT_TRUE(app->last_audio());

    SoundServerDaemon::Recording cable(*daemon, "cable.monitor", 5), phones(*daemon, "phones.monitor", 5);
    // The action is found by its text across all menus, so moving it to another menu does not
    // break the test; renaming it does, and then the wait for "Stop" below fails.
    for (QAction* m : app->menubar->actions())
        for (QAction* a : m->menu()->actions())
            if (a->text() == "Play Last Audio") a->trigger();
    ASSERT_TRUE(process_events_until([&] { return named<QPushButton>(*app, "submit_button")->text() == "Stop"; },
                                     std::chrono::seconds(5)));
    // The condition never holds, so this simply keeps the event loop turning for 800 ms, letting
    // the tone get under way before the click.
    process_events_until([] { return false; }, std::chrono::milliseconds(800));
    named<QPushButton>(*app, "submit_button")->click();
    ASSERT_TRUE(process_events_until([&] { return !app->jobs_busy(); }, std::chrono::seconds(5)));
    for (auto* recording : {&cable, &phones}) {
        // The click comes about 0.8 s into the tone, so the 1.5 s limit leaves roughly 0.7 s for
        // buffers and delays. A replay that ignored the button would measure about 3 s.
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
    // trigger() calls the action's handlers directly, and the checks that follow run no event loop
    // in between, so the devices, menus and settings have to be up to date when it returns.
    app->virtual_microphone_action->trigger();
    ASSERT_TRUE(app->has_virtual_microphone()) << boxes->events().size();
    EXPECT_TRUE(app->virtual_microphone_action->isChecked());
    EXPECT_TRUE(entries(named<QComboBox>(*app, "device_menu")).contains(kVirtualCableDescription));
    EXPECT_TRUE(entries(named<QComboBox>(*app, "device_menu_2")).contains(kVirtualCableDescription));
    EXPECT_EQ(app->device_index.get(), kVirtualCableDescription) << "the cable becomes the primary device";
    EXPECT_EQ(app->device_index_2.get(), "None");
    EXPECT_TRUE(load_settings()["virtual_microphone"].get<bool>());

    // Others record from the microphone while the program speaks into the cable.
    choose(named<QComboBox>(*app, "input_device_menu"), kVirtualMicrophoneDescription);
    named<QPlainTextEdit>(*app, "text_input")->setPlainText("Heard through the virtual microphone.");
    // Recording has to be running before the speech starts, and output.wav is read after
    // stop_recording(). A loud peak in it proves the way from the cable through to the virtual
    // microphone.
    app->start_recording();
    ASSERT_TRUE(app->recording.load());
    app->submit_text_helper();
    app->stop_recording();
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_GT(peak(read_wav("output.wav")), 3000);

    app->virtual_microphone_action->trigger();
    EXPECT_FALSE(app->has_virtual_microphone());
    // Searches for the bare name and not the owner mark, so a leftover module without the mark
    // would be noticed too.
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
    EXPECT_FALSE(entries(named<QComboBox>(*app, "device_menu")).contains(kVirtualCableDescription));
    EXPECT_FALSE(entries(named<QComboBox>(*app, "input_device_menu")).contains(kVirtualMicrophoneDescription));
    // Turning it off stores false and keeps the key, unlike a first start, where the key is
    // absent.
    EXPECT_FALSE(load_settings()["virtual_microphone"].get<bool>());
}

TEST_P(SoundServerWindowTest, RememberedVirtualMicrophoneIsThereAtStartAndGoneWithTheWindow) {
    merge_settings(Settings{{"virtual_microphone", true}});
    start();
    ASSERT_TRUE(app->has_virtual_microphone());
    EXPECT_TRUE(entries(named<QComboBox>(*app, "device_menu")).contains(kVirtualCableDescription));
    EXPECT_TRUE(entries(named<QComboBox>(*app, "input_device_menu")).contains(kVirtualMicrophoneDescription));
    EXPECT_EQ(app->device_index.get(), kVirtualCableDescription);
    // The virtual microphone alone accounts for two marked modules; with the pass-through on, its
    // loopback makes three, as a later test counts.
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
    // Fatal on a wrong count, because the lines below index the first event.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Virtual Microphone Error");
    // rfind with position 0 can match at the very start only, which makes this a prefix test. The
    // reason after the colon is left open.
    EXPECT_EQ(seen[0].message.rfind("Failed to create the virtual microphone: ", 0), 0u) << seen[0].message;
    // Looks for the owner mark, since the sink this test loaded itself is still there and must not
    // be counted.
    EXPECT_EQ(daemon->modules_with("voxtelle.owner=").size(), 0u) << "what was loaded is unloaded again";
}

TEST_P(SoundServerWindowTest, MenusFollowTheSinksAndAChosenOneThatIsGoneIsNamedNotReplaced) {
    start();
    // Both menus have to list the device, so a wait on this does not end while one of them is
    // still behind.
    const auto offered = [&](const char* name) {
        return entries(named<QComboBox>(*app, "device_menu")).contains(name) &&
               entries(named<QComboBox>(*app, "device_menu_2")).contains(name);
    };
    // Headphones connected while the program runs.
    daemon->add_sink({"usb", "USB Headset", 48000});
    ASSERT_TRUE(process_events_until([&] { return offered("USB Headset"); }, 10s))
        << entries(named<QComboBox>(*app, "device_menu")).join(", ").toStdString();
    choose(named<QComboBox>(*app, "device_menu"), "USB Headset");

    // Disconnected again: the speech goes nowhere else, and nothing is asked for.
    daemon->remove_sink("usb");
    // There is no wait for the menus after the removal, so they may still list the headset.
    // Submitting has to notice by itself that the device is gone.
    named<QPlainTextEdit>(*app, "text_input")->setPlainText("Nobody hears this.");
    {
        SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), phones(*daemon, "phones.monitor"),
            spare(*daemon, "spare.monitor");
        app->submit_text();
        for (auto* other : {&cable, &phones, &spare}) EXPECT_LT(peak(other->stop()), 50);
    }
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"error", "Device Unavailable",
                                                          "The device \"USB Headset\" is not available. Connect it "
                                                          "or choose another device."}}));
    // The missing device is found out before any speech is requested from the service, so a
    // refused submission costs no request.
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty());
    EXPECT_TRUE(process_events_until(
        [&] { return !entries(named<QComboBox>(*app, "device_menu")).contains("USB Headset"); }, 10s));
    // The entry has left the list by now, so the choice is read through menu_value and not looked
    // up among the items.
    EXPECT_EQ(menu_value(named<QComboBox>(*app, "device_menu")), "USB Headset") << "still shown as the chosen device";

    // Connected once more: chosen again, and heard.
    boxes->clear();
    daemon->add_sink({"usb", "USB Headset", 48000});
    ASSERT_TRUE(process_events_until([&] { return offered("USB Headset"); }, 10s));
    EXPECT_EQ(named<QComboBox>(*app, "device_menu")->currentText(), "USB Headset");
    SoundServerDaemon::Recording usb(*daemon, "usb.monitor");
    // The text is not set again: this relies on the refused submission having left it in the input
    // field.
    app->submit_text();
    EXPECT_GT(peak(usb.stop()), 3000);
    EXPECT_TRUE(boxes->events().empty());
}

// Headphones remembered from the last run but not connected at this start: shown as missing,
// the speech goes to the cable meanwhile with the status line naming them, and once they are
// plugged in they are chosen again and heard, without the user choosing anything.
TEST_P(SoundServerWindowTest, ARememberedSinkThatIsAwayAtStartIsUsedAgainOnceItComes) {
    // Both devices are remembered, but the daemon has no USB Headset yet, so one is found at start
    // and the other is not.
    merge_settings(Settings{{"primary_device", "Virtual Cable"}, {"secondary_device", "USB Headset"}});
    start();
    auto* secondary = named<QComboBox>(*app, "device_menu_2");
    EXPECT_EQ(named<QComboBox>(*app, "device_menu")->currentText(), "Virtual Cable");
    // Qt shows placeholder text when no item is selected. The "(missing)" suffix belongs to that
    // display alone; the stored choice checked next is the plain name.
    EXPECT_EQ(secondary->placeholderText(), "USB Headset (missing)");
    EXPECT_EQ(app->device_index_2.get(), "USB Headset");
    {
        SoundServerDaemon::Recording cable(*daemon, "cable.monitor");
        app->submit_text("The call hears this.");
        EXPECT_GT(peak(cable.stop()), 3000);
    }
    EXPECT_EQ(named<QLabel>(*app, "status_label")->text(),
              "The device \"USB Headset\" is missing; the speech plays without it");

    daemon->add_sink({"usb", "USB Headset", 48000});
    // Nothing calls choose() here: the selection has to come back through the event loop once the
    // new sink is listed.
    ASSERT_TRUE(process_events_until([&] { return secondary->currentText() == "USB Headset"; }, 10s))
        << secondary->placeholderText().toStdString();
    SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), usb(*daemon, "usb.monitor");
    app->submit_text("Both hear this.");
    EXPECT_GT(peak(cable.stop()), 3000);
    EXPECT_GT(peak(usb.stop()), 3000);
    EXPECT_TRUE(named<QLabel>(*app, "status_label")->text().isEmpty());
    EXPECT_TRUE(boxes->events().empty());
    EXPECT_EQ(load_settings()["secondary_device"], "USB Headset") << "kept while it was away";
}

TEST_P(SoundServerWindowTest, OutputLevelsAreSavedAndEachDevicePlaysAtItsOwn) {
    start();
    choose(named<QComboBox>(*app, "device_menu"), "Virtual Cable");
    choose(named<QComboBox>(*app, "device_menu_2"), "Spare Speakers");
    // Speaks the same text each time and returns the peaks of cable and spare, so that the runs
    // before and after the level change can be compared directly.
    const auto speak = [&] {
        SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), spare(*daemon, "spare.monitor");
        named<QPlainTextEdit>(*app, "text_input")->setPlainText("Levels.");
        app->submit_text();
        return std::pair{peak(cable.stop()), peak(spare.stop())};
    };
    const auto [cable_full, spare_full] = speak();
    EXPECT_GT(cable_full, 3000);
    // Exact equality is possible because both sinks run at 48000 Hz and get the same speech at the
    // same level. The 44100 Hz sink would bring in resampling.
    EXPECT_EQ(cable_full, spare_full);
    EXPECT_FALSE(load_settings().contains("output_levels")) << "absent until changed";

    QWidget* win = app->output_levels();
    ASSERT_TRUE(win);
    win->findChild<QSpinBox*>("primary")->setValue(50);
    win->findChild<QSpinBox*>("secondary")->setValue(150);
    win->findChild<QPushButton*>("save")->click();
    win->close();
    // Saving writes all three levels, including the microphone's, which was not touched and stays
    // at 100.
    EXPECT_EQ(load_settings()["output_levels"], (Settings{{"primary", 50}, {"secondary", 150}, {"microphone", 100}}));
    const auto [cable_half, spare_more] = speak();
    // With a full peak of 8000, the cable at 50 percent should give 4000 within 2, and the spare
    // at 150 percent 12000 within 3. The louder one stays below the 16-bit limit of 32767, so
    // clipping does not flatten it.
    EXPECT_NEAR(cable_half, cable_full / 2.0, 2);
    EXPECT_NEAR(spare_more, spare_full * 1.5, 3);
    EXPECT_TRUE(boxes->events().empty());
}

TEST_P(SoundServerWindowTest, PassThroughFollowsTheInputMenuIsRememberedAndLeavesWithTheProgram) {
    for (const char* sink : {"cable", "phones"})
        daemon->pactl(std::string("load-module module-remap-source master=") + sink + ".monitor source_name=" + sink +
                      "_mic \"source_properties='device.description=\\\"" + sink + " mic\\\"'\"");
    start();
    // Matches the start of a loopback's arguments in the module listing, so source= must come
    // first there. The trailing space ends the name, so that "cable_mic" does not also match a
    // longer name beginning the same way.
    const auto loopbacks_from = [&](const std::string& source) {
        return daemon->modules_with("module-loopback\tsource=" + source + " ").size();
    };
    app->pass_through_action->trigger();
    EXPECT_FALSE(app->has_pass_through()) << "not without a primary device";
    ASSERT_EQ(boxes->events().size(), 1u);
    EXPECT_EQ(boxes->events()[0].title, "Microphone Pass-Through Error");
    EXPECT_FALSE(load_settings().contains("microphone_pass_through")) << "absent until first used";

    // Turning on the virtual microphone also makes its cable the primary device, which is what the
    // refused attempt above lacked.
    app->virtual_microphone_action->trigger();
    choose(named<QComboBox>(*app, "input_device_menu"), "cable mic");
    app->pass_through_action->trigger();
    ASSERT_TRUE(app->has_pass_through()) << boxes->events().back().message;
    EXPECT_TRUE(app->pass_through_action->isChecked());
    EXPECT_EQ(loopbacks_from("cable_mic"), 1u) << daemon->pactl("list modules short");
    EXPECT_EQ(daemon->modules_with("voxtelle.owner=").size(), 3u);
    EXPECT_TRUE(load_settings()["microphone_pass_through"].get<bool>());

    choose(named<QComboBox>(*app, "input_device_menu"), "phones mic");
    // Changing the input must replace the loopback: the old one is gone and exactly one runs from
    // the new source, so two microphones are never mixed.
    EXPECT_EQ(loopbacks_from("cable_mic"), 0u);
    EXPECT_EQ(loopbacks_from("phones_mic"), 1u);
    // Never from the virtual microphone into itself: a box, and on again with the next input.
    choose(named<QComboBox>(*app, "input_device_menu"), kVirtualMicrophoneDescription);
    // The pass-through stops but the wish for it survives, which is why choosing another input
    // below brings it back without a second trigger.
    EXPECT_FALSE(app->has_pass_through());
    EXPECT_EQ(daemon->modules_with("module-loopback").size(), 0u);
    EXPECT_EQ(boxes->events().size(), 2u);
    choose(named<QComboBox>(*app, "input_device_menu"), "cable mic");
    EXPECT_EQ(loopbacks_from("cable_mic"), 1u);

    // Off with the virtual microphone, on again with it.
    app->virtual_microphone_action->trigger();
    EXPECT_FALSE(app->pass_through_action->isChecked());
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
    app->virtual_microphone_action->trigger();
    EXPECT_EQ(loopbacks_from("cable_mic"), 1u);
    app.reset();
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());

    start();  // remembered, with the input and the primary device: it starts once the listing is taken
    EXPECT_TRUE(process_events_until([&] { return app->has_pass_through(); }, 5s));
    EXPECT_EQ(loopbacks_from("cable_mic"), 1u) << "from the remembered input";
    EXPECT_TRUE(app->pass_through_action->isChecked());
    app->pass_through_action->trigger();
    EXPECT_EQ(daemon->modules_with("module-loopback").size(), 0u);
    EXPECT_FALSE(load_settings()["microphone_pass_through"].get<bool>());
    // Still the two boxes from before: neither the restart nor switching off added another.
    EXPECT_EQ(boxes->events().size(), 2u);
}

// Without the virtual microphone the program carries the input device to the primary
// device itself: the user is heard there, at the microphone's level, on the next
// primary device once it changes, and nowhere once it is off.
TEST_P(SoundServerWindowTest, WithoutTheVirtualMicrophoneTheProgramCarriesTheInputToThePrimaryDevice) {
    daemon->pactl(
        "load-module module-remap-source master=cable.monitor source_name=cable_mic "
        "\"source_properties='device.description=\\\"cable mic\\\"'\"");
    start();
    write_file("voice.wav", FakeOpenAIServer::speech_wav(48000, 48000));  // 440 Hz, peak 8000
    choose(named<QComboBox>(*app, "input_device_menu"), "cable mic");
    choose(named<QComboBox>(*app, "device_menu"), "Spare Speakers");
    // The user speaking into the microphone, as a sink plays it.
    const auto heard = [&](const char* sink = "spare") {
        SoundServerDaemon::Recording played(*daemon, std::string(sink) + ".monitor");
        play_audio_multiplexed({"voice.wav"}, {app->available_devices.find("Virtual Cable")});
        return peak(played.stop());
    };
    // Taken before the pass-through is on, this shows that the voice does not reach the sink by
    // some other way.
    EXPECT_LT(heard(), 50) << "off";
    app->pass_through_action->trigger();
    // The check for an empty list is needed because back() on an empty vector is undefined.
    ASSERT_TRUE(app->has_pass_through()) << (boxes->events().empty() ? "" : boxes->events().back().message);
    EXPECT_TRUE(app->pass_through_action->isChecked());
    EXPECT_EQ(daemon->modules_with("module-loopback").size(), 0u) << "no loopback without the virtual microphone";
    const int full = heard();
    EXPECT_GT(full, 3000);

    QWidget* win = app->output_levels();
    ASSERT_TRUE(win);
    win->findChild<QSpinBox*>("microphone")->setValue(50);
    win->findChild<QPushButton*>("save")->click();
    win->close();
    // With a full peak of 8000 this accepts 3200 to 4800. The margin is a tenth of the full peak,
    // much wider than for plain speech, as the sound is captured and played a second time on its
    // way.
    EXPECT_NEAR(heard(), full / 2.0, full * 0.1);

    // Another primary device: the copy follows it.
    choose(named<QComboBox>(*app, "device_menu"), "Studio Headphones");
    EXPECT_NEAR(heard("phones"), full / 2.0, full * 0.1);
    // The former primary device must fall silent, which shows that the copy moved and was not
    // merely added to the new one.
    EXPECT_LT(heard("spare"), 50);

    app->pass_through_action->trigger();
    EXPECT_FALSE(app->has_pass_through());
    EXPECT_LT(heard(), 50) << "off again";
    EXPECT_TRUE(boxes->events().empty());
}

// The suffix names the server in each test's name. The lambda calls everything but PulseAudio
// "PipeWire", so a third kind needs its own name here, as test names within a suite must be
// unique.
INSTANTIATE_TEST_SUITE_P(Servers, SoundServerWindowTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire), [](const auto& info) {
                             return info.param == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
                         });
