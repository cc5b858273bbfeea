// The hotkeys in a Wayland session: the desktop portal's global shortcuts,
// played by a stand-in on a private session bus.
#include <QPushButton>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "audio/playback.h"
#include "desktop.h"
#include "fake_portal.h"
#include "hotkeys/hotkey_service.h"

using namespace vox;
using namespace std::chrono_literals;
using Shortcut = test::FakePortal::Shortcut;

namespace {

// The stand-in portal needs the application object before it starts.
struct QtApplicationFirst {
    // A base class is built before the members of the class that derives from it, so a fixture
    // with this base has its application object by the time its portal member is constructed.
    QtApplicationFirst() { test::qt_app(); }
};

class PortalTest : public ::testing::Test, QtApplicationFirst {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can take a started
        // portal for granted.
        if (!portal.started()) GTEST_SKIP() << portal.why();
    }
    test::FakePortal portal;
};

// The program's window in a Wayland session with the stand-in portal.
template <bool kGlobalShortcuts>
class WaylandAppTest : public test::AppFixture, QtApplicationFirst {
protected:
    void SetUp() override {
        if (!portal.started()) GTEST_SKIP() << portal.why();
    }
    // The template argument goes to the portal's constructor, so the two aliases below differ only
    // in whether the portal is given true or false.
    test::FakePortal portal{kGlobalShortcuts};
};
using PortalAppTest = WaylandAppTest<true>;
using NoShortcutsAppTest = WaylandAppTest<false>;

// The tests compare this list as a whole, so its order counts too; the save test changes index 2,
// play_last_audio.
const std::vector<Shortcut> kDefaultShortcuts{
    {"record_start_stop", "Start or stop a recording", "CTRL+SHIFT+0"},
    {"stop_recording", "Stop the recording without speaking", "CTRL+SHIFT+9"},
    {"play_last_audio", "Play the last speech again", "CTRL+SHIFT+8"},
    {"stop_speaking", "Stop the speech at once", "CTRL+SHIFT+7"},
    {"speak_clipboard", "Speak the text on the clipboard", "CTRL+SHIFT+6"},
    {"quick_entry", "Open a line to type a text to speak", "CTRL+SHIFT+5"},
};

}  // namespace

TEST_F(PortalTest, BindsEachHotkeyWithItsDescriptionAndPreferredTrigger) {
    // Each pair is a stored combination and the trigger expected at the portal. Modifiers come out
    // in one order whatever the stored one: "shift+ctrl+;" becomes "CTRL+SHIFT+semicolon", with
    // the punctuation spelled as a key name.
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+shift+0", "CTRL+SHIFT+0"},
        {"alt+f5", "ALT+F5"},
        {"f12", "F12"},
        {"shift+ctrl+;", "CTRL+SHIFT+semicolon"},
        {"ctrl+/", "CTRL+slash"},
        {"tab+a", ""},  // no modifier the notation knows: the desktop lets the user choose
        {"", ""},
    };
    std::vector<HotkeyBinding> bindings;
    std::vector<Shortcut> expected;
    for (const auto& [combination, trigger] : cases) {
        // The size before the push numbers the ids from hotkey0 to hotkey6.
        std::string id = "hotkey" + std::to_string(bindings.size());
        bindings.push_back({id, combination, [] {}, "Does " + id});
        expected.push_back({id, "Does " + id, trigger});
    }
    auto service = make_hotkey_service();
    ASSERT_EQ(service->unavailable_reason(), "");
    // An empty string means the binding was accepted. Here that includes the empty combination,
    // which the service on an X server refuses.
    EXPECT_EQ(service->replace_all(bindings), std::vector<std::string>(bindings.size(), ""));
    EXPECT_EQ(portal.bound(), expected);
    // All seven bindings travel in one BindShortcuts call, after one registration and one session.
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"Register voxtelle", "CreateSession", "BindShortcuts"}));
}

TEST_F(PortalTest, ActivationsRunOnTheServiceThreadAndARebindReplacesTheBindings) {
    std::mutex mutex;
    // The actions write this list on the service's thread, hence the mutex.
    std::vector<std::pair<std::string, std::thread::id>> ran;
    auto binding = [&](const std::string& id) {
        // The id also serves as key and description, so "b" is expected at the portal as {"b",
        // "b", "CTRL+b"}.
        return HotkeyBinding{id, "ctrl+" + id,
                             [&, id] {
                                 std::lock_guard lock(mutex);
                                 ran.emplace_back(id, std::this_thread::get_id());
                             },
                             id};
    };
    auto runs = [&] {
        std::lock_guard lock(mutex);
        return ran.size();
    };
    auto service = make_hotkey_service();
    ASSERT_EQ(service->replace_all({binding("a")}), std::vector<std::string>{""});
    portal.activate("a");
    ASSERT_TRUE(test::wait_until([&] { return runs() == 1; }, 5s));
    EXPECT_NE(ran[0].second, std::this_thread::get_id());

    ASSERT_EQ(service->replace_all({binding("b")}), std::vector<std::string>{""});
    EXPECT_EQ(portal.bound(), (std::vector<Shortcut>{{"b", "b", "CTRL+b"}}));
    std::vector<std::string> calls = portal.calls();
    // The first binding made three calls, so index 3 is where the rebind starts: it closes the old
    // session and creates another without registering the program again.
    ASSERT_EQ(calls.size(), 6u);
    // rfind from position 0 can match only at the start, which leaves the variable end of the
    // session path out of the comparison.
    EXPECT_EQ(calls[3].rfind("Close /org/freedesktop/portal/desktop/session/", 0), 0u) << calls[3];
    EXPECT_EQ(calls[4], "CreateSession");
    // Sent before "b", so a binding that had survived would show up as ran[1] or as a third entry.
    portal.activate("a");  // no longer bound
    portal.activate("b");
    ASSERT_TRUE(test::wait_until([&] { return runs() >= 2; }, 5s));
    service->stop();
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1].first, "b");
}

TEST_F(NoShortcutsAppTest, TheServiceSaysHotkeysBelongToTheDesktopsSettings) {
    auto service = make_hotkey_service();
    const std::string why = service->unavailable_reason();
    EXPECT_NE(why.find("hotkeys must be set in the desktop's own settings"), std::string::npos) << why;
    // Each binding is refused with the same text that unavailable_reason() gives.
    EXPECT_EQ(service->replace_all({{"a", "ctrl+a", [] {}, "a"}}), std::vector<std::string>{why});
}

TEST_F(PortalAppTest, TheProgramBindsItsHotkeysAndASaveBindsThemAnew) {
    start();
    // Nothing is waited for here: the hotkeys have to be bound by the time start() returns.
    EXPECT_EQ(portal.bound(), kDefaultShortcuts);
    portal.activate("stop_recording");
    // With no recording running, the stop hotkey answers with this cue; the device must have
    // received exactly its samples.
    std::string cue = read_wav(resource_path(cue::kStopPressed)).data;
    EXPECT_TRUE(test::process_events_until([&] { return audio->received("default") == cue; }, 5s));

    QWidget* win = app->hotkey_settings();
    choose(win->findChild<QComboBox*>("play_last_audio_1"), "alt");
    // The blank middle position is dropped, so the row "alt", "", "f5" reaches the portal as
    // ALT+F5.
    choose(win->findChild<QComboBox*>("play_last_audio_2"), "");
    choose(win->findChild<QComboBox*>("play_last_audio_3"), "f5");
    win->findChild<QPushButton*>("save")->click();
    std::vector<Shortcut> saved = kDefaultShortcuts;
    saved[2].preferred_trigger = "ALT+F5";
    EXPECT_EQ(portal.bound(), saved);
    EXPECT_EQ(boxes->events().size(), 1u) << "Settings Updated";
}

TEST_F(NoShortcutsAppTest, TheProgramSaysSoOnceAndRunsOn) {
    testing::internal::CaptureStderr();
    start();
    std::string err = testing::internal::GetCapturedStderr();
    // The position is kept so that the later searches start from this message.
    size_t at = err.find("Hotkeys are unavailable: ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_NE(err.find("hotkeys must be set in the desktop's own settings; the program runs without them.\n", at),
              std::string::npos)
        << err;
    // Searching one character past the first hit finds a second message if there is one; the
    // "hotkeys" inside the sentence is in lower case and does not match.
    EXPECT_EQ(err.find("Hotkeys", at + 1), std::string::npos) << err;
    EXPECT_TRUE(app->is_running());
}
