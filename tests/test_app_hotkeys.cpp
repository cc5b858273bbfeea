// The system-wide hotkeys on a real X server: key presses sent through XTest
// reach the hotkey service; the actions answer with cues on the default output
// device; the hotkey settings window stores and registers new combinations.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "app/push_to_talk.h"
#include "app_fixture.h"
#include "audio/playback.h"
#include "desktop.h"
#include "hotkeys/hotkey_service.h"
#include "storage/settings_store.h"
#include "ui/drop_down.h"

namespace fs = std::filesystem;
using namespace vox;
using namespace std::chrono_literals;
using vox::test::DialogEvent;

namespace {

// The X keysyms that XTest presses for a combination text.
std::vector<std::string> keysyms(const std::string& combination) {
    // Only names whose X keysym is spelled differently need an entry; anything else goes through
    // unchanged. So "ctrl+shift+0" becomes Control_L, Shift_L, 0, and an unknown name reaches
    // XTest as it stands.
    static const std::map<std::string, std::string> kNamed{
        {"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"altgr", "ISO_Level3_Shift"},
        {"tab", "Tab"},        {";", "semicolon"},   {"f5", "F5"},     {"[", "bracketleft"}};
    std::vector<std::string> out;
    size_t from = 0;
    // The last piece has no plus behind it, so it is pushed before the return. A plus always
    // separates, so the plus key itself cannot be written: "ctrl++" gives Control_L and two empty
    // names.
    for (;;) {
        size_t plus = combination.find('+', from);
        std::string name = combination.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        auto it = kNamed.find(name);
        out.push_back(it == kNamed.end() ? name : it->second);
        if (plus == std::string::npos) return out;
        from = plus + 1;
    }
}

// A hotkey service with bindings that count their runs and note their threads.
class ServiceTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests below can
    // use service without checking it for null.
    void SetUp() override {
        if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
        service = make_hotkey_service();
        ASSERT_EQ(service->unavailable_reason(), "");
    }
    // Registers the combinations, each counting into runs[index].
    std::vector<std::string> bind(const std::vector<std::string>& combinations) {
        // The returned vector has one entry per combination in the same order, an empty string
        // meaning success. Since replace_all drops what was registered before, a test can call
        // bind again and index 0 then means the first of the new combinations.
        std::vector<HotkeyBinding> b;
        for (size_t i = 0; i < combinations.size(); ++i)
            b.push_back({"hotkey" + std::to_string(i), combinations[i],
                         [this, i] {
                             // Actions run on the service's thread while the test thread polls
                             // through snapshot, so both sides take the mutex.
                             std::lock_guard lock(mutex);
                             order.push_back(static_cast<int>(i));
                             threads.push_back(std::this_thread::get_id());
                         },
                         ""});
        return service->replace_all(b);
    }
    void press(const std::string& combination, std::chrono::milliseconds hold = 20ms) {
        desktop.chord(keysyms(combination), hold);
    }
    // Returns all runs since order was last cleared, not just the new ones. To prove that nothing
    // runs, a test asks for more runs than can come: the wait then uses up the whole limit instead
    // of ending early.
    std::vector<int> ran(size_t at_least, std::chrono::milliseconds limit = 2s) {
        test::wait_until([&] { return snapshot().size() >= at_least; }, limit);
        std::this_thread::sleep_for(100ms);  // anything more that would come
        return snapshot();
    }
    // Hands out a copy, so the caller can compare it after the lock is gone while actions go on
    // appending.
    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return order;
    }

    test::Desktop desktop;
    std::unique_ptr<HotkeyService> service;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

// A started window whose hotkeys are registered on the X server.
class HotkeyTest : public test::AppFixture {
protected:
    // The window is not started here: some tests first have to write files or change the
    // environment, so each calls start() itself.
    void SetUp() override {
        if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
    }
    // Only sends the keys. What follows often needs the GUI thread, so tests wait with
    // process_events_until rather than with a plain sleep.
    void press(const std::string& combination) { desktop.chord(keysyms(combination), 20ms); }
    // Waits until the default output device has played the cue to its end.
    bool heard(const char* cue) {
        // Compares everything the device received, not just the end of it. A second cue after an
        // earlier one would never match, so tests call clear_received between two cues.
        std::string want = read_wav(resource_path(cue)).data;
        return test::process_events_until([&] { return audio->received("default") == want; }, 5s);
    }
    // The object name is the action's key and the position, as in "stop_recording_1". An unknown
    // name gives null, so the names here must match the window's exactly.
    QComboBox* menu(const QWidget* win, const std::string& name) {
        return win->findChild<QComboBox*>(QString::fromStdString(name));
    }
    std::vector<std::string> row(const QWidget* win, const std::string& key) {
        std::vector<std::string> shown;
        // The window has three menus per action, so a shorter combination is read with blanks and
        // a fourth name is never seen here.
        for (int pos = 1; pos <= 3; ++pos)
            shown.push_back(menu_value(menu(win, key + "_" + std::to_string(pos))).toStdString());
        return shown;
    }

    test::Desktop desktop;
};

}  // namespace

TEST_F(ServiceTest, DefaultCombinationsRunTheirActionsOnTheServiceThread) {
    EXPECT_EQ(bind({"ctrl+shift+0", "ctrl+shift+9", "ctrl+shift+8"}), (std::vector<std::string>{"", "", ""}));
    press("ctrl+shift+9");
    press("ctrl+shift+8");
    press("ctrl+shift+0");
    // The numbers are binding indexes in the order of the presses: 9 is index 1, 8 is index 2 and
    // 0 is index 0.
    EXPECT_EQ(ran(3), (std::vector<int>{1, 2, 0}));
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ServiceTest, EveryKindOfCombination) {
    // The combination is what gets bound and pressed is what XTest sends; where they differ, the
    // near miss must not run the action.
    struct Case {
        std::string combination, pressed;
        bool runs;
    };
    const Case cases[] = {
        {"a", "a", true},                                // a bare key
        {"ctrl+0", "ctrl+0", true},                      // "ctrl", "", "0"
        {"ctrl+0", "ctrl+shift+0", false},               // other modifiers held
        {"ctrl+shift+alt+x", "ctrl+shift+alt+x", true},  // four names stored by hand
        {"altgr+f5", "altgr+f5", true},
        {"tab+;", "tab+;", true},  // a key named as a modifier
        {"tab+;", ";", false},
        {"shift+[", "shift+[", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combination + " pressed as " + c.pressed);
        // Runs add up over the cases, so the list is emptied first; bind then replaces the
        // previous case's combination, leaving this one alone registered.
        order.clear();
        ASSERT_EQ(bind({c.combination}), std::vector<std::string>{""});
        press(c.pressed);
        // A case that must run returns soon after its first run. One that must not waits for 99
        // runs that never come, so the full 300 ms and the extra 100 ms pass before the count is
        // taken.
        EXPECT_EQ(ran(c.runs ? 1 : 99, c.runs ? 2s : 300ms).size(), c.runs ? 1u : 0u);
    }
}

TEST_F(ServiceTest, RefusedCombinationsLeaveTheOthersWorking) {
    // Another X client holds ctrl+shift+9 first.
    test::Desktop other;
    // This has to come before bind: the X server gives a key grab to the first client that asks
    // and refuses the next one.
    other.grab_chord(keysyms("ctrl+shift+9"));

    // Three of the five are refused, each for its own reason, and every result keeps the index of
    // its combination.
    std::vector<std::string> results = bind({"ctrl+shift+0", "ctrl+shift+9", "", "ctrl+nosuchkey", "ctrl+shift+8"});
    EXPECT_EQ(results[0], "");
    EXPECT_EQ(results[1], "another program holds this combination");
    EXPECT_EQ(results[2], "the combination is empty");
    EXPECT_EQ(results[3], "unknown key name \"nosuchkey\"");
    EXPECT_EQ(results[4], "");
    press("ctrl+shift+0");
    press("ctrl+shift+8");
    // The refused entries keep their places, so the last combination still counts as index 4.
    EXPECT_EQ(ran(2), (std::vector<int>{0, 4}));
}

TEST_F(ServiceTest, TwoHotkeysOnOneCombinationAndReplacedRegistrations) {
    // Sharing a combination inside one service is allowed, unlike one held by another program; a
    // single press runs both actions in binding order.
    EXPECT_EQ(bind({"ctrl+shift+8", "ctrl+shift+8"}), (std::vector<std::string>{"", ""}));
    press("ctrl+shift+8");
    EXPECT_EQ(ran(2), (std::vector<int>{0, 1}));

    order.clear();
    EXPECT_EQ(bind({"ctrl+shift+7"}), std::vector<std::string>{""});
    press("ctrl+shift+8");  // no longer registered
    press("ctrl+shift+7");
    // Index 0 now means ctrl+shift+7. Had the old registrations survived, the press of
    // ctrl+shift+8 would have added entries of its own and the list would be longer.
    EXPECT_EQ(ran(1), std::vector<int>{0});
}

TEST_F(ServiceTest, RegistrationsChangeWhileAnActionRuns) {
    // Written on one thread and read on another, hence atomic: the action sets running, the test
    // sets release.
    std::atomic<bool> running{false}, release{false};
    service->replace_all({{"slow", "ctrl+shift+0",
                           [&] {
                               running = true;
                               while (!release) std::this_thread::sleep_for(5ms);
                           },
                           ""}});
    press("ctrl+shift+0");
    // The action must be inside its loop before the bindings change. It leaves the loop only when
    // release is set further down, so a bind that waited for it would never return.
    ASSERT_TRUE(test::wait_until([&] { return running.load(); }, 2s));
    // The GUI thread's save does not wait for the running action.
    EXPECT_EQ(bind({"ctrl+shift+7"}), std::vector<std::string>{""});
    press("ctrl+shift+7");  // waits its turn behind the running action
    // The press has been sent but the slow action still occupies the service's thread, so nothing
    // may be counted yet.
    EXPECT_EQ(ran(1, 300ms).size(), 0u);
    release = true;
    // The press made during the slow action was kept, not dropped, and runs the new binding at
    // index 0.
    EXPECT_EQ(ran(1), std::vector<int>{0});
}

TEST_F(ServiceTest, AnActionMarkedAtOnceRunsAtThePressWhileAnotherRuns) {
    std::atomic<bool> running{false}, release{false}, stopped{false};
    // The last field, true for "stop" alone, takes an action out of the queue; "slow" leaves it
    // out and gets the default.
    ASSERT_EQ(service->replace_all({{"slow", "ctrl+shift+0",
                                     [&] {
                                         running = true;
                                         while (!release) std::this_thread::sleep_for(5ms);
                                     },
                                     ""},
                                    {"stop", "ctrl+shift+7", [&] { stopped = true; }, "", true}}),
              (std::vector<std::string>{"", ""}));
    press("ctrl+shift+0");
    // EXPECT rather than ASSERT from here on: an early return would skip the release below and
    // leave the slow action looping on locals that no longer exist.
    EXPECT_TRUE(test::wait_until([&] { return running.load(); }, 2s));
    press("ctrl+shift+7");
    EXPECT_TRUE(test::wait_until([&] { return stopped.load(); }, 2s)) << "not behind the running action";
    release = true;   // also after a failure
    service.reset();  // waits for the running action, which reads release, before the test's locals go
}

TEST_F(ServiceTest, AHeldCombinationFiresOnce) {
    ASSERT_EQ(bind({"ctrl+shift+0"}), std::vector<std::string>{""});
    press("ctrl+shift+0", 1500ms);  // well past the server's auto-repeat delay
    // Asks for two runs so that the whole wait passes; auto-repeat during the long hold would show
    // up as a second run.
    EXPECT_EQ(ran(2, 300ms).size(), 1u);
    press("ctrl+shift+0");
    // The list was not cleared, so two means one run from the long hold and one from this press:
    // letting go makes the combination ready again.
    EXPECT_EQ(ran(2).size(), 2u);
}

// A combination with a held key that is no modifier takes only the press that
// completes it: every other press reaches the program that has the focus as if
// nothing were bound, whatever the lock keys.
TEST_F(ServiceTest, HeldKeysTakeOnlyThePressThatCompletesTheCombination) {
    test::FocusedWindow window;
    // The last field lists what the focused window should get from this case alone. Modifiers and
    // Caps Lock pressed by themselves are not expected in it, which is why ctrl+shift+0 has an
    // empty list.
    struct Case {
        std::string combination, pressed;
        bool caps_lock, runs;
        std::vector<std::string> received;
    };
    // For ctrl+tab+s, pressing ctrl+s lacks the held Tab, so the window gets ctrl+s. With Tab
    // held, ctrl+Tab still reaches the window and only the s that completes the combination is
    // taken.
    const Case cases[] = {
        {"tab+a", "a", false, false, {"a"}},
        {"tab+a", "tab+a", false, true, {"Tab"}},  // the service never saw the bare "a" released
        {"tab+a", "a", true, false, {"a"}},
        {"tab+a", "tab+a", true, true, {"Tab"}},
        {"ctrl+tab+s", "ctrl+s", false, false, {"ctrl+s"}},
        {"ctrl+tab+s", "ctrl+tab+s", false, true, {"ctrl+Tab"}},
        {"ctrl+shift+0", "ctrl+shift+0", false, true, {}},
    };
    // The window's list grows over all cases, so each case compares from where the last one ended.
    // After the first two it holds "a" and "Tab", and the third starts at index 2.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combination + " pressed as " + c.pressed + (c.caps_lock ? " with Caps Lock" : ""));
        order.clear();
        ASSERT_EQ(bind({c.combination}), std::vector<std::string>{""});
        // Caps Lock is switched on after the ASSERT, so a failed bind cannot return with it on.
        // The second press below switches it off again for the next case.
        if (c.caps_lock) desktop.key("Caps_Lock");
        press(c.pressed);
        EXPECT_EQ(ran(c.runs ? 1 : 99, c.runs ? 2s : 300ms).size(), c.runs ? 1u : 0u);
        if (c.caps_lock) desktop.key("Caps_Lock");
        std::vector<std::string> received = window.presses();
        EXPECT_EQ(std::vector<std::string>(received.begin() + seen, received.end()), c.received);
        seen = received.size();
    }
}

TEST_F(ServiceTest, AHeldKeyRepeatsInTheFocusedProgramUnlessItCompletedACombination) {
    test::FocusedWindow window;
    ASSERT_EQ(bind({"tab+a"}), std::vector<std::string>{""});
    press("a", 1500ms);  // well past the server's auto-repeat delay
    EXPECT_EQ(ran(1, 300ms).size(), 0u);
    std::vector<std::string> typed = window.presses();
    EXPECT_GT(typed.size(), 1u);
    // The right side is as many copies of "a" as were received, so this holds for any number of
    // repeats but fails on a single other key.
    EXPECT_EQ(typed, std::vector<std::string>(typed.size(), "a"));

    press("tab+a", 1500ms);
    EXPECT_EQ(ran(2, 300ms).size(), 1u);
    typed.push_back("Tab");
    // Only "Tab" is added to the earlier list: the "a" that completed the combination must reach
    // the window neither as a press nor as repeats.
    EXPECT_EQ(window.presses(), typed);
}

TEST(HotkeyServiceWithoutX, SaysSoAndRefusesEverything) {
    // Copied into a string before the variable is removed, because the pointer from getenv may not
    // outlive that. An empty text stands for "was not set".
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    auto service = make_hotkey_service();
    // Put back before the checks, so that later tests in the same process find the server whatever
    // the outcome here.
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(service->unavailable_reason(), "no X server (DISPLAY is not set)");
    // Without a server, replace_all still returns one result per binding, and the result is the
    // same reason.
    EXPECT_EQ(service->replace_all({{"a", "ctrl+a", [] {}, ""}}),
              std::vector<std::string>{"no X server (DISPLAY is not set)"});
}

TEST(ParseHotkey, JoinsTheNamesThatAreNotEmpty) {
    // The order is kept and an empty name adds no plus, so a blank menu between "ctrl" and "0"
    // gives "ctrl+0". With no names left the result is "", which the service refuses as an empty
    // combination.
    EXPECT_EQ(Voxtelle::parse_hotkey({"ctrl", "shift", "0"}), "ctrl+shift+0");
    EXPECT_EQ(Voxtelle::parse_hotkey({"", "", "a"}), "a");
    EXPECT_EQ(Voxtelle::parse_hotkey({"ctrl", "", "0"}), "ctrl+0");
    EXPECT_EQ(Voxtelle::parse_hotkey({"ctrl", "shift", "alt", "x"}), "ctrl+shift+alt+x");
    EXPECT_EQ(Voxtelle::parse_hotkey({"", ""}), "");
    EXPECT_EQ(Voxtelle::parse_hotkey({}), "");
}

TEST_F(HotkeyTest, WithNothingToDoEachHotkeyAnswersWithItsCue) {
    // The file alone must not count as the last speech: the replay hotkey below still has to
    // answer that there is none.
    test::write_file("last_output.wav", test::FakeOpenAIServer::speech_wav());  // left by an earlier run
    start();
    QWidget* settings = app->hotkey_settings();  // a modal window of the program is open
    // Qt keeps input from the other windows while a modal one is open. The hotkeys arrive through
    // the service instead, so they must still act.
    ASSERT_TRUE(settings->isModal());
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+shift+9", cue::kStopPressed},  // stop without a recording
        {"ctrl+shift+8", cue::kNoLastAudio},  // replay before any speech
        {"ctrl+shift+0", cue::kSelectInput},  // record without an input device
    };
    // Inside the loop the name cue is the pair's second member and hides the namespace of the same
    // name.
    for (const auto& [combination, cue] : cases) {
        SCOPED_TRACE(combination);
        audio->clear_received();
        press(combination);
        EXPECT_TRUE(heard(cue));
    }
    EXPECT_FALSE(app->recording.load());
    // Cues belong to the default device; none may leak into the virtual cable, which carries the
    // speech.
    EXPECT_TRUE(audio->received("VirtualCable").empty());
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(HotkeyTest, RecordTwiceSpeaksTheTranscript) {
    start(std::string(44100 * 2, '\x05'));
    // Without an input device the hotkey would answer with the select-input cue and record
    // nothing.
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    choose_devices("VirtualCable");
    press("ctrl+shift+0");
    ASSERT_TRUE(heard(cue::kRecordStartStop));
    ASSERT_TRUE(test::process_events_until(
        [&] { return widget<QPushButton>("record_button")->text() == "Stop and Insert"; }, 2s));
    EXPECT_TRUE(app->recording.load());
    // A condition that is never true makes this a pause of 300 ms that still serves GUI events,
    // which a sleep would hold up.
    test::process_events_until([] { return false; }, 300ms);  // something to transcribe

    // The start and stop cues are the same sound. Without clearing, the device would hold it twice
    // and the comparison below would never match.
    audio->clear_received();
    press("ctrl+shift+0");
    ASSERT_TRUE(test::process_events_until([&] { return !audio->received("VirtualCable").empty(); }, 10s));
    // The cue plays on a thread of its own, and the window is told through the event loop.
    const std::string cue_sound = read_wav(resource_path(cue::kRecordStartStop)).data;
    EXPECT_TRUE(test::process_events_until([&] { return audio->received("default") == cue_sound; }, 5s));
    EXPECT_TRUE(
        test::process_events_until([&] { return widget<QPushButton>("record_button")->text() == "Record Mic"; }, 5s));
    EXPECT_FALSE(app->recording.load());
    EXPECT_EQ(text(), "Hello from the fake service.");
    auto speech = server.requests("/v1/audio/speech");
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_EQ(speech[0].json["input"], "Hello from the fake service.");
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(HotkeyTest, StopHotkeyEndsAButtonRecordingWithoutSpeaking) {
    start(std::string(44100 * 2, '\x05'));
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    choose_devices("VirtualCable");
    // The recording is started by the call the button stands for, not by a hotkey. No cue may
    // sound for it, or the check for the stop cue would see more than that one sound.
    app->toggle_recording();
    test::process_events_until([] { return false; }, 300ms);  // something to transcribe
    press("ctrl+shift+9");
    EXPECT_TRUE(heard(cue::kStopPressed));
    ASSERT_TRUE(test::process_events_until([&] { return text() == "Hello from the fake service."; }, 5s));
    EXPECT_FALSE(app->recording.load());
    // Gives a speech request that should not come some time to show up before the checks for its
    // absence.
    test::process_events_until([] { return false; }, 200ms);
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty());
    EXPECT_TRUE(audio->received("VirtualCable").empty());
}

TEST_F(HotkeyTest, ReplayHotkeyPlaysTheLastSpeech) {
    start();
    choose_devices("VirtualCable", "Headphones");
    type("Say it once.");
    app->submit_text();
    // Read straight after submit_text, so the test relies on that call returning with the speech
    // already written to the cable.
    std::string spoken = audio->received("VirtualCable");
    ASSERT_FALSE(spoken.empty());
    audio->clear_received();
    press("ctrl+shift+8");
    // Each device is written by a thread of its own: wait for both.
    EXPECT_TRUE(test::process_events_until(
        [&] { return audio->received("Headphones") == spoken && audio->received("VirtualCable") == spoken; }, 5s));
    EXPECT_EQ(server.requests("/v1/audio/speech").size(), 1u) << "replayed, not asked for again";
    EXPECT_TRUE(audio->received("default").empty());
}

TEST_F(HotkeyTest, TheStopHotkeyCutsTheWindowsSpeechWithoutACue) {
    start();
    choose_devices("VirtualCable", "Headphones");
    // The speech has to be still arriving when the stop key is pressed; otherwise there would be
    // nothing to cut.
    server.push("/v1/audio/speech", test::FakeOpenAIServer::speech_arriving(10));
    type("Stop me");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(test::process_events_until(
        [&] { return !audio->received("VirtualCable").empty() && !audio->received("Headphones").empty(); }, 10s));
    // Measured just before the press, as the baseline for how much more each device may receive.
    const size_t cable = audio->received("VirtualCable").size(), phones = audio->received("Headphones").size();
    press("ctrl+shift+7");
    ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 10s));
    test::process_events_until([] { return false; }, 300ms);
    // 44100 * 2 bytes are one second of sound, so the allowance is 44,100 bytes for what was
    // already on its way when the key was pressed.
    EXPECT_LE(audio->received("VirtualCable").size(), cable + 44100 * 2 / 2);  // within half a second
    EXPECT_LE(audio->received("Headphones").size(), phones + 44100 * 2 / 2);
    EXPECT_TRUE(audio->received("default").empty()) << "no cue";
    // Speech that was cut short is not kept as the last output.
    EXPECT_FALSE(fs::exists("last_output.wav"));
    EXPECT_EQ(widget<QPushButton>("submit_button")->text(), "Play Audio");
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(HotkeyTest, TheStopHotkeyActsWhileAnotherHotkeysCuePlays) {
    start();
    choose_devices("VirtualCable");
    server.push("/v1/audio/speech", test::FakeOpenAIServer::speech_arriving(10));
    type("Stop me");
    widget<QPushButton>("submit_button")->click();
    ASSERT_TRUE(test::process_events_until([&] { return !audio->received("VirtualCable").empty(); }, 10s));
    press("ctrl+shift+0");  // no microphone chosen: the two-second cue plays on the hotkey thread
    // The cue must have begun before the stop key is pressed, or the hotkey thread would not be
    // busy yet.
    ASSERT_TRUE(test::process_events_until([&] { return !audio->received("default").empty(); }, 5s));
    const auto pressed = std::chrono::steady_clock::now();
    press("ctrl+shift+7");
    ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 10s));
    // The limit is half the cue's length, so a stop that queued behind the two-second cue could
    // not meet it.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s) << "the stop waited behind the cue";
    EXPECT_FALSE(fs::exists("last_output.wav"));
}

TEST_F(HotkeyTest, SavedCombinationsWorkAtOnceAndTheOldOnesNoLonger) {
    // The other entries, including one the hotkey window knows nothing of, must come through the
    // save unchanged.
    test::write_file("settings.json", R"({"chat_gpt_completion":true,"model":"gpt-4o","extra":[1,2]})");
    start();
    QWidget* win = app->hotkey_settings();
    menu(win, "stop_recording_1")->setCurrentIndex(0);  // the blank entry
    menu(win, "stop_recording_2")->setCurrentIndex(0);
    choose(menu(win, "stop_recording_3"), "a");
    win->findChild<QPushButton*>("save")->click();
    EXPECT_EQ(
        boxes->events(),
        (std::vector<DialogEvent>{{"info", "Settings Updated", "Your hotkey settings have been saved successfully."}}));
    // The save writes all six actions, not just the changed one, and stores blank menus as empty
    // names, so the position of "a" is kept.
    EXPECT_EQ(load_settings().dump(),
              Settings::parse(R"({"chat_gpt_completion":true,"model":"gpt-4o","extra":[1,2],"hotkeys":{
                  "record_start_stop":["ctrl","shift","0"],"stop_recording":["","","a"],"play_last_audio":["ctrl","shift","8"],
                  "stop_speaking":["ctrl","shift","7"],"speak_clipboard":["ctrl","shift","6"],
                  "quick_entry":["ctrl","shift","5"]}})")
                  .dump());
    EXPECT_TRUE(win->isVisible()) << "the window stays open after a save";

    press("ctrl+shift+9");
    // Waits long enough for a cue from the old combination to begin, since silence right after the
    // press would prove nothing.
    test::process_events_until([] { return false; }, 400ms);
    EXPECT_TRUE(audio->received("default").empty());
    press("a");
    EXPECT_TRUE(heard(cue::kStopPressed));
}

TEST_F(HotkeyTest, SettingsWindowRowsAndWhatASaveWrites) {
    // The second line holds what the three menus show on opening and what the settings hold after
    // saving without a change.
    struct Case {
        const char* stored;  // the record_start_stop entry; nullptr: no settings document
        std::vector<std::string> shown, saved;
        bool confirmed;
    };
    // Two names are filled up with a blank. Of four names the window shows three, so a save drops
    // the "x" and leaves ctrl, shift, alt.
    const Case cases[] = {
        {nullptr, {"ctrl", "shift", "0"}, {"ctrl", "shift", "0"}, true},
        {R"(["ctrl","0"])", {"ctrl", "0", ""}, {"ctrl", "0", ""}, true},
        {"[]", {"", "", ""}, {"", "", ""}, false},  // the empty combination is refused: no box
        {R"(["ctrl","shift","alt","x"])", {"ctrl", "shift", "alt"}, {"ctrl", "shift", "alt"}, true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "defaults");
        // The previous case's save left a file behind. The program was started once, before the
        // loop, so the window must read the settings anew each time it is opened.
        fs::remove("settings.json");
        if (c.stored)
            test::write_file("settings.json", std::string(R"({"hotkeys":{"record_start_stop":)") + c.stored + "}}");
        boxes->clear();
        QWidget* win = app->hotkey_settings();
        EXPECT_EQ(win->windowTitle(), "Hotkey Settings");
        EXPECT_EQ(row(win, "record_start_stop"), c.shown);
        EXPECT_EQ(row(win, "stop_recording"), (std::vector<std::string>{"ctrl", "shift", "9"}));
        EXPECT_EQ(row(win, "play_last_audio"), (std::vector<std::string>{"ctrl", "shift", "8"}));
        EXPECT_EQ(row(win, "stop_speaking"), (std::vector<std::string>{"ctrl", "shift", "7"}));
        EXPECT_EQ(row(win, "speak_clipboard"), (std::vector<std::string>{"ctrl", "shift", "6"}));
        EXPECT_EQ(row(win, "quick_entry"), (std::vector<std::string>{"ctrl", "shift", "5"}));
        EXPECT_EQ(menu(win, "play_last_audio_1")->count(), 6);
        EXPECT_EQ(menu(win, "play_last_audio_3")->count(), 57);

        win->findChild<QPushButton*>("save")->click();
        // Actions missing from the file take their defaults, so the lookup finds the entry even if
        // nothing was stored.
        KeyCombo saved = setting_hotkeys(load_settings(), default_hotkeys(app->actions())).at("record_start_stop");
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(boxes->events().size(), c.confirmed ? 1u : 0u);
        EXPECT_TRUE(win->isVisible());
        win->close();
    }
}

TEST_F(HotkeyTest, AWaitForTheGuiThreadEndsWhenTheWindowCloses) {
    start();
    std::atomic<bool> gave_up{false};
    Voxtelle* window = app.get();  // the pointer is reset below, beside this thread
    std::thread action([&] {
        try {
            // With Wait, the call returns only after the GUI thread has run the function, and that
            // thread is asleep or destroying the window. The sole way out is the exception.
            window->on_gui([] {}, Voxtelle::GuiCall::Wait);  // this thread serves no events meanwhile
        } catch (const std::runtime_error&) {
            gave_up = true;
        }
    });
    // A plain sleep on purpose: it gives the other thread time to start waiting, while serving
    // events here could run its function and end the wait normally.
    std::this_thread::sleep_for(100ms);
    app.reset();
    // If closing the window did not end the wait, this join would hang.
    action.join();
    EXPECT_TRUE(gave_up);
}

TEST_F(HotkeyTest, WithoutAnXServerTheProgramRunsOnAndSaysSoOnce) {
    std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    // The message is written during start(), so the capture has to surround it; DISPLAY is
    // restored once the output is in hand.
    testing::internal::CaptureStderr();
    start();
    std::string err = testing::internal::GetCapturedStderr();
    ::setenv("DISPLAY", display.c_str(), 1);
    const std::string line =
        "Hotkeys are unavailable: no X server (DISPLAY is not set); the program runs without them.\n";
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    // Searches behind the first message, so a second one anywhere later in the output fails the
    // test.
    EXPECT_EQ(err.find("Hotkeys", at + line.size()), std::string::npos) << err;
    EXPECT_TRUE(app->is_running());
}

// Speak Clipboard speaks the clipboard's text with the window's voice and devices,
// also while the window is minimised; a clipboard without text gives a cue and no request.
TEST_F(HotkeyTest, TheClipboardHotkeySpeaksTheClipboardsText) {
    start();
    choose_devices("VirtualCable");
    choose(widget<QComboBox>("voice_menu"), "nova");
    app->showMinimized();
    // The surrounding spaces and the newline must be gone from both the request and the history.
    QGuiApplication::clipboard()->setText("  From the clipboard\n");
    press("ctrl+shift+6");
    ASSERT_TRUE(test::process_events_until(
        [&] { return server.requests("/v1/audio/speech").size() == 1 && !app->jobs_busy(); }, 10s));
    auto speech = server.requests("/v1/audio/speech");
    EXPECT_EQ(speech[0].json["input"], "From the clipboard");
    EXPECT_EQ(speech[0].json["voice"], "nova");
    EXPECT_FALSE(audio->received("VirtualCable").empty());
    EXPECT_EQ(app->spoken_history(), std::vector<std::string>{"From the clipboard"});

    // Covers an empty clipboard and one with nothing but white space, which is empty once trimmed.
    // The request count stays at the one from the first press.
    for (const char* held : {"", " \n\t "}) {
        SCOPED_TRACE(std::string("clipboard \"") + held + "\"");
        if (*held)
            QGuiApplication::clipboard()->setText(held);
        else
            QGuiApplication::clipboard()->clear();
        audio->clear_received();
        press("ctrl+shift+6");
        EXPECT_TRUE(heard(cue::kStopPressed));
        EXPECT_EQ(server.requests("/v1/audio/speech").size(), 1u);
    }
    EXPECT_TRUE(boxes->events().empty());
}

// Quick Entry opens a line on top that has the keyboard focus, while another program
// had it and the window is minimised; Up steps through the spoken texts, Enter speaks
// and closes, Escape closes; either way the other program has the focus again.
TEST_F(HotkeyTest, QuickEntrySpeaksItsLineAndGivesTheFocusBack) {
    // The line takes the keyboard focus as a window of the X server, not offscreen.
    if (!QCoreApplication::instance()) qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt picks its platform when the application object is created, so the variable set above has
    // no effect if an earlier test already created one; the test is then skipped.
    if (QGuiApplication::platformName() != "xcb" && test::qt_app().platformName() != "xcb")
        GTEST_SKIP() << "needs a process whose windows are on the X server: run it alone, as ctest does";
    start();
    choose_devices("VirtualCable");
    type("said before");
    app->submit_text();
    app->showMinimized();
    // Opened after the main window is minimised, so the focus lies outside the program when the
    // hotkey is pressed.
    test::FocusedWindow other;
    QLineEdit* line = nullptr;
    auto opened = [&] {
        press("ctrl+shift+5");
        return test::process_events_until(
            [&] {
                // Looked up afresh on every pass, since the window may not exist until the hotkey
                // has been handled. Being visible is not enough: the line must also have the
                // keyboard focus before keys are sent to it.
                QWidget* entry = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "quick_entry") entry = w;
                line = entry ? entry->findChild<QLineEdit*>("quick_entry_line") : nullptr;
                return line && entry->isVisible() && entry->isActiveWindow() && QApplication::focusWidget() == line;
            },
            5s);
    };
    // The other program has the focus again, and receives what is typed.
    auto other_has_focus = [&] {
        // Checks the server's view of the focus first, then sends a real key. The count must grow
        // by exactly one and end in "z", so earlier presses cannot pass for this one.
        if (!test::wait_until([&] { return desktop.focused_window() == other.window(); }, 2s)) return false;
        const size_t before = other.presses().size();
        desktop.key("z");
        return test::wait_until([&] { return other.presses().size() == before + 1 && other.presses().back() == "z"; },
                                2s);
    };

    ASSERT_TRUE(opened());
    // Kept for the checks after closing, so the test relies on a closed entry window being hidden
    // rather than deleted.
    QWidget* entry = line->window();
    EXPECT_TRUE(entry->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(entry->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(entry)->text(QAccessible::Name), "Quick Entry");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name), "Text to speak");
    desktop.key("Up");
    EXPECT_TRUE(test::process_events_until([&] { return line->text() == "said before"; }, 2s));
    desktop.key("Escape");
    EXPECT_TRUE(test::process_events_until([&] { return !entry->isVisible(); }, 2s));
    EXPECT_TRUE(other_has_focus());

    ASSERT_TRUE(opened());
    // The text fetched with Up before Escape must not be left over.
    EXPECT_TRUE(line->text().isEmpty()) << "a new line each time";
    desktop.type("Quick words");
    desktop.key("Return");
    // The second request: the first came from "said before", so the quick entry's text is at index
    // 1.
    ASSERT_TRUE(test::process_events_until(
        [&] { return server.requests("/v1/audio/speech").size() == 2 && !app->jobs_busy(); }, 10s));
    EXPECT_EQ(server.requests("/v1/audio/speech")[1].json["input"], "Quick words");
    EXPECT_FALSE(entry->isVisible());
    EXPECT_TRUE(other_has_focus());
    EXPECT_EQ(app->spoken_history(), (std::vector<std::string>{"said before", "Quick words"}));
    EXPECT_TRUE(boxes->events().empty());
}

// Settings → Push-to-Talk Key…: absent from the settings until saved, then the key and both times.
TEST_F(HotkeyTest, PushToTalkWindowShowsTheSettingAndASaveWritesIt) {
    start();
    bool listed = false;
    // The entry is looked for in the menu bar's first menu.
    for (QAction* action : app->menuBar()->actions().first()->menu()->actions())
        listed = listed || action->text() == "Push-to-Talk Key…";
    EXPECT_TRUE(listed);
    // The window below shows 150 and 250 all the same, so these are defaults and not stored
    // values.
    EXPECT_FALSE(load_settings().contains(kPushToTalkKey));
    QWidget* win = app->push_to_talk_settings();
    EXPECT_EQ(win->windowTitle(), "Push-to-Talk Key");
    QComboBox* key = menu(win, "key");
    EXPECT_EQ(menu_value(key), "None");
    EXPECT_EQ(key->count(), 1 + 57 + 12 + 4);
    EXPECT_EQ(win->findChild<QSpinBox*>("press_before_ms")->value(), 150);
    EXPECT_EQ(win->findChild<QSpinBox*>("hold_after_ms")->value(), 250);
    key->setCurrentText("mouse4");
    win->findChild<QSpinBox*>("press_before_ms")->setValue(80);
    win->findChild<QPushButton*>("save")->click();
    // The hold time was not touched, yet it is written with the value shown, so the stored entry
    // is complete.
    EXPECT_EQ(load_settings()[kPushToTalkKey],
              Settings::parse(R"({"key": "mouse4", "press_before_ms": 80, "hold_after_ms": 250})"));
    win->close();
    // Opened again to show that the key comes back from the stored settings.
    win = app->push_to_talk_settings();
    EXPECT_EQ(menu_value(menu(win, "key")), "mouse4");
    menu(win, "key")->setCurrentText("None");
    win->findChild<QPushButton*>("save")->click();
    // "None" is what the menu shows; the settings hold an empty key for it.
    EXPECT_EQ(load_settings()[kPushToTalkKey]["key"], "");
    win->close();
}
