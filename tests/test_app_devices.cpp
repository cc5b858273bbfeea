// The audio devices and the recorder as capabilities without a window: given only the
// menus' choices, a way to the GUI thread and the settings, they list the devices once
// at start, find the chosen ones or name those that are gone, read the output levels,
// and record with everything they show going out through their hooks.
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/devices.h"
#include "app/recorder.h"
#include "audio/device_listing.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "common/queued_call.h"
#include "qt_app.h"
#include "recording_dialogs.h"
#include "virtual_audio.h"
#include "work_dir.h"

using namespace vox;
using namespace vox::test;
using namespace std::chrono_literals;

namespace {

const DialogEvent kGone{"error", "Device Unavailable",
                        "The device \"Gone\" is not available. Connect it or choose another device."};

// What the program around the devices would be: three menu choices, the GUI thread
// (this test's own), and a settings document in memory.
class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt_app();
        boxes = install_recording_dialogs();
        audio = std::make_unique<VirtualAudio>(std::vector<VirtualOutput>{{"VirtualCable"}, {"Headphones"}},
                                               std::vector<VirtualInput>{{"Mic", std::string(8192, '\x33')}});
        devices = std::make_unique<Devices>(
            Devices::Choices{[this] { return input; }, [this] { return primary; }, [this] { return secondary; }},
            Devices::Host{[this](std::function<void()> call) { queue_on(&gui, std::move(call)); },
                          [](const std::function<std::string()>& read) { return read(); }, [this] { return settings; },
                          [this](const Settings& updates) { settings.update(updates); }});
        QObject::connect(devices.get(), &Devices::listed, [this] { ++listings; });
    }

    ScopedWorkDir dir;
    std::shared_ptr<RecordingDialogs> boxes;
    std::unique_ptr<VirtualAudio> audio;
    QObject gui;
    std::string input = Devices::kNoDevice, primary = Devices::kNoPrimaryDevice, secondary = Devices::kNoDevice;
    Settings settings = Settings::object();
    std::unique_ptr<Devices> devices;
    int listings = 0;
};

TEST_F(DevicesTest, StartUpsListingIsTakenOnceAndFindsTheChosenDevicesOrNamesTheGoneOnes) {
    devices->list_in_background();
    ASSERT_TRUE(devices->wait_for_devices());
    EXPECT_FALSE(devices->wait_for_devices()) << "taken once";
    process_events_until([] { return false; }, 50ms);  // what the listing posted finds it taken
    EXPECT_EQ(listings, 1);
    ASSERT_TRUE(devices->outputs().find("VirtualCable"));
    ASSERT_TRUE(devices->outputs().find("Headphones"));
    ASSERT_TRUE(devices->inputs().find("Mic"));

    // A missing device is left out while another chosen one plays; only with none there is it a box.
    const std::optional<int> cable = devices->outputs().find("VirtualCable"),
                             phones = devices->outputs().find("Headphones");
    const std::string kGoneNote = "The device \"Gone\" is missing; the speech plays without it";
    struct Case {
        std::string primary, secondary;
        bool found;
        std::vector<std::optional<int>> played_on;
        std::vector<double> levels;  // of the primary at 0.5 and the secondary at 2
        std::string note;
        std::vector<DialogEvent> boxes;
    };
    const Case cases[] = {
        {Devices::kNoPrimaryDevice, Devices::kNoDevice, true, {std::nullopt}, {0.5, 2}, "", {}},
        {"VirtualCable", "Headphones", true, {cable, phones}, {0.5, 2}, "", {}},
        {"VirtualCable", Devices::kNoDevice, true, {cable}, {0.5, 2}, "", {}},
        {"VirtualCable", "Gone", true, {cable}, {0.5, 2}, kGoneNote, {}},
        {"Gone", "Headphones", true, {phones}, {2}, kGoneNote, {}},
        {"Gone", Devices::kNoDevice, false, {}, {}, "", {kGone}},
        {"Gone", "Gone", false, {}, {}, "", {kGone, kGone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary + " / " + c.secondary);
        boxes->clear();
        primary = c.primary;
        secondary = c.secondary;
        const DeviceLookup now;
        const std::optional<Devices::Outputs> found = devices->find_outputs(now);
        EXPECT_EQ(boxes->events(), c.boxes);
        ASSERT_EQ(found.has_value(), c.found);
        if (!found) continue;
        EXPECT_EQ(found->to_play_on(), c.played_on);
        EXPECT_EQ(found->levels_of({0.5, 2}), c.levels);
        EXPECT_EQ(found->missing_note(), c.note);
    }
}

// Start-up's listing of PortAudio's devices is the program's own run again, which finds
// what this process would; when that gives no answer, the listing is done here.
TEST_F(DevicesTest, StartUpsPortAudioListingIsTheProgramRunAgainOrElseDoneHere) {
    const DeviceMaps here = list_portaudio_devices();
    ASSERT_TRUE(here.first.find("VirtualCable"));
    ASSERT_TRUE(here.second.find("Mic"));
    DeviceListing::set_program(VOXTELLE_BINARY);
    const std::optional<DeviceMaps> there = DeviceListing::list();
    ASSERT_TRUE(there);
    EXPECT_EQ(there->first.entries(), here.first.entries());
    EXPECT_EQ(there->second.entries(), here.second.entries());
    for (const std::string program : {"/nonexistent/voxtelle", "/bin/false", "/bin/echo", ""}) {
        SCOPED_TRACE(program);
        DeviceListing::set_program(program);
        EXPECT_FALSE(DeviceListing::list());
        const Devices::Listing listed = Devices::list_all(false, true);
        EXPECT_EQ(listed.outputs.entries(), here.first.entries());
        EXPECT_EQ(listed.inputs.entries(), here.second.entries());
    }
}

TEST_F(DevicesTest, LevelsAreReadFromTheSettingsOnceThenKeptAsSet) {
    struct Case {
        Settings stored;
        double primary, secondary, microphone;
    };
    const Case cases[] = {
        {Settings::object(), 1, 1, 1},
        {{{"output_levels", {{"primary", 50}, {"secondary", 200}, {"microphone", 0}}}}, 0.5, 2, 0},
        {{{"output_levels", {{"primary", 201}, {"secondary", -1}, {"microphone", "80"}}}}, 1, 1, 1},
        {{{"output_levels", 70}}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        const Levels read = levels_of(c.stored);
        EXPECT_EQ(std::vector<double>({read.primary, read.secondary, read.microphone}),
                  std::vector<double>({c.primary, c.secondary, c.microphone}));
    }

    settings = cases[1].stored;
    EXPECT_EQ(devices->playback_levels(), (std::vector<double>{0.5, 2}));
    settings = Settings::object();
    EXPECT_EQ(devices->playback_levels(), (std::vector<double>{0.5, 2})) << "read once";
    devices->set_levels({0.25, 1.5, 1});
    EXPECT_EQ(devices->playback_levels(), (std::vector<double>{0.25, 1.5}));
}

TEST_F(DevicesTest, TheRecorderShowsAndHandsOverEachRecordingThroughItsHooks) {
    devices->list_in_background();
    std::vector<std::string> shown;
    std::vector<std::pair<std::string, bool>> recorded;
    RecorderControl recorder(*devices,
                             {[&](bool on) { shown.push_back(on ? "recording" : "idle"); },
                              [&](std::string wav, bool auto_play) { recorded.emplace_back(wav, auto_play); }});

    // Nothing chosen, or a microphone that is gone: a box, and nothing shown or recorded.
    recorder.toggle();
    input = "Gone";
    recorder.start();
    EXPECT_EQ(boxes->events(),
              (std::vector<DialogEvent>{{"error", "Error", "Selected audio device is not available."}, kGone}));
    EXPECT_FALSE(recorder.recording().load());

    input = "Mic";
    recorder.start();
    EXPECT_TRUE(recorder.recording().load());
    std::this_thread::sleep_for(30ms);
    recorder.stop();
    recorder.stop();  // a stop without a recording is dropped
    recorder.start();
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(recorder.stop_to_speak());
    EXPECT_FALSE(recorder.stop_to_speak());
    EXPECT_EQ(shown, (std::vector<std::string>{"recording", "idle", "recording", "idle"}));
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_FALSE(recorded[0].second);
    EXPECT_TRUE(recorded[1].second) << "stopped to be spoken";
    for (const auto& [wav, auto_play] : recorded)
        EXPECT_EQ(parse_wav(wav).data.substr(0, 8192), std::string(8192, '\x33'));
    EXPECT_EQ(boxes->events().size(), 2u) << "no box but the two before";

    // At the end a recording still running is saved, not handed over.
    recorder.start();
    recorder.end();
    EXPECT_FALSE(recorder.recording().load());
    EXPECT_EQ(recorded.size(), 2u);
    EXPECT_EQ(read_wav(RecorderControl::kRecordingFile).sample_width, 2);
}

}  // namespace
