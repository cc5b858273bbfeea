// Push-to-talk without a desktop: the choice of the key holder, the stored setting,
// and when a playback's hold puts the key down and lets it go, seen through a
// holder of the test's own; and the Wayland holder's calls to a stand-in portal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "app/push_to_talk.h"
#include "audio/devices.h"
#include "audio/playback.h"
#include "audio/wav.h"
#include "fake_portal.h"
#include "recording_dialogs.h"
#include "virtual_audio.h"
#include "work_dir.h"

using namespace vox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What the holder was asked, with the moments.
struct Presses {
    std::mutex mutex;
    std::vector<std::string> pressed;
    int released = 0;
    Clock::time_point down{}, up{};
};

class FakeHolder : public KeyHolder {
public:
    FakeHolder(Presses& log, std::string refuse = {}) : log_(log), refuse_(std::move(refuse)) {}
    std::string press(const std::string& name) override {
        std::lock_guard lock(log_.mutex);
        if (!refuse_.empty()) return refuse_;
        log_.pressed.push_back(name);
        log_.down = Clock::now();
        return {};
    }
    void release() override {
        std::lock_guard lock(log_.mutex);
        ++log_.released;
        log_.up = Clock::now();
    }

private:
    Presses& log_;
    std::string refuse_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class PushToTalkTest : public ::testing::Test {
protected:
    PushToTalkTest() : talk([this] { return std::make_unique<FakeHolder>(log); }) { talk.set({"v", 150, 250}); }
    Presses log;
    PushToTalk talk;
};

}  // namespace

TEST(KeyHolderChoiceTest, EachSessionGetsItsWayOrAReason) {
    struct Case {
        KeyHolderFacts facts;
        KeyHolderKind kind;
        const char* why;  // a part of the reason, for Unavailable
    };
    const Case cases[] = {
        {{OsKind::Windows}, KeyHolderKind::Windows, ""},
        {{OsKind::MacOS, false, true}, KeyHolderKind::MacOS, ""},
        {{OsKind::Linux, false, true, false}, KeyHolderKind::X11, ""},
        {{OsKind::Linux, false, true, true}, KeyHolderKind::X11, ""},
        // An X server in a Wayland session reaches only X clients: uinput or nothing.
        // In a Wayland session the portal's RemoteDesktop first, then uinput.
        {{OsKind::Linux, true, true, true, 2}, KeyHolderKind::Portal, ""},
        {{OsKind::Linux, true, false, false, 1}, KeyHolderKind::Portal, ""},
        {{OsKind::Linux, true, true, true}, KeyHolderKind::Uinput, ""},
        {{OsKind::Linux, true, true, false}, KeyHolderKind::Unavailable, "RemoteDesktop"},
        {{OsKind::Linux, true, true, false}, KeyHolderKind::Unavailable, "/dev/uinput"},
        {{OsKind::Linux, false, true, false, 2}, KeyHolderKind::X11, ""},
        {{OsKind::Linux, false, false, true}, KeyHolderKind::Uinput, ""},
        {{OsKind::Linux, false, false, false}, KeyHolderKind::Unavailable, "DISPLAY"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(choose_key_holder(c.facts, why), c.kind);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.empty(), c.kind != KeyHolderKind::Unavailable) << why;
    }
}

TEST(PushToTalkSettingTest, AbsentUnknownOrOutOfRangeReadsAsOffOrDefaults) {
    struct Case {
        const char* json;
        PushToTalkSetting expected;
    };
    const Case cases[] = {
        {R"({})", {"", 150, 250}},
        {R"({"push_to_talk": "v"})", {"", 150, 250}},
        {R"({"push_to_talk": {"key": "v", "press_before_ms": 40, "hold_after_ms": 0}})", {"v", 40, 0}},
        {R"({"push_to_talk": {"key": "mouse5"}})", {"mouse5", 150, 250}},
        {R"({"push_to_talk": {"key": "ctrl", "press_before_ms": 40}})", {"", 40, 250}},
        {R"({"push_to_talk": {"key": "", "press_before_ms": -1, "hold_after_ms": 5001}})", {"", 150, 250}},
        {R"({"push_to_talk": {"key": "f13", "press_before_ms": 1.5, "hold_after_ms": "9"}})", {"f13", 150, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const PushToTalkSetting s = setting_push_to_talk(Settings::parse(c.json));
        EXPECT_EQ(s.key, c.expected.key);
        EXPECT_EQ(s.press_before_ms, c.expected.press_before_ms);
        EXPECT_EQ(s.hold_after_ms, c.expected.hold_after_ms);
    }
    const PushToTalkSetting stored =
        setting_push_to_talk(Settings{{kPushToTalkKey, push_to_talk_value({"capslock", 90, 400})}});
    EXPECT_EQ(stored.key, "capslock");
    EXPECT_EQ(stored.press_before_ms, 90);
    EXPECT_EQ(stored.hold_after_ms, 400);
}

// The key goes down the lead before the first chunk and comes up the hold after the
// last sample, both seen on real (virtual) devices through the playback's hooks.
TEST_F(PushToTalkTest, AroundAPlaybackTheKeyLeadsTheFirstChunkAndOutlastsTheLastSample) {
    test::ScopedWorkDir dir;
    test::VirtualAudio audio({{"VirtualCable"}});
    write_wav("speech.wav", 1, 44100, 2, std::string(44100 * 2 / 4, '\x10'));
    const std::optional<int> cable = get_audio_devices().find("VirtualCable");
    ASSERT_TRUE(cable);
    StopSignal stop;
    Clock::time_point first{}, last{};
    {
        PushToTalk::Hold hold(talk, &stop);
        PlaybackHooks hooks;
        hooks.first_chunks_written = [&] { first = Clock::now(); };
        hooks.played_out = [&](Clock::time_point at) { last = at; };
        test::RecordingDialogs boxes;
        play_audio_multiplexed({"speech.wav"}, {cable}, boxes, hold.hooks(hooks), &stop);
        EXPECT_TRUE(boxes.events().empty());
        EXPECT_FALSE(talk.held()) << "let go once the playback has returned";
    }
    ASSERT_EQ(log.pressed, std::vector<std::string>{"v"});
    EXPECT_EQ(log.released, 1);
    // Below the bounds: not held as long as set. Beyond them (by more than a loaded machine's
    // delay, and less than a second lead or hold): held longer.
    EXPECT_GE(ms(first - log.down), 150);
    EXPECT_LT(ms(first - log.down), 150 + 120);
    EXPECT_GE(ms(log.up - last), 250 - 2);
    EXPECT_LT(ms(log.up - last), 250 + 120);
}

// A stop lets go at once, during the lead, during the sound and during the hold;
// so does a hold that ends without the sound's end (a failure, the program's end).
TEST_F(PushToTalkTest, AStopOrAnEndWithoutTheSoundsEndLetsGoAtOnce) {
    enum class When { Lead, Sound, Hold, Failure };
    for (When when : {When::Lead, When::Sound, When::Hold, When::Failure}) {
        SCOPED_TRACE(static_cast<int>(when));
        // Lead and hold far longer than a loaded machine's delays, so that outlasting the stop shows.
        talk.set({"v", when == When::Lead ? 3000 : 0, 3000});
        log.released = 0;
        StopSignal stop;
        Clock::time_point ended{};
        {
            PushToTalk::Hold hold(talk, &stop);
            auto stop_soon = std::async(std::launch::async, [&] {
                std::this_thread::sleep_for(50ms);
                ended = Clock::now();
                if (when != When::Failure) stop.raise();
            });
            const Clock::time_point start = Clock::now();
            hold.before_sound();
            if (when == When::Hold) hold.after_sound(Clock::now());
            stop_soon.wait();
            EXPECT_LT(ms(Clock::now() - start), 1500) << "neither lead nor hold outlasts the stop";
            EXPECT_EQ(talk.held(), when == When::Failure);
            if (when == When::Failure) ended = Clock::now();
        }
        EXPECT_FALSE(talk.held());
        EXPECT_EQ(log.released, 1);
        EXPECT_LT(ms(log.up - ended), 1500);
    }
}

TEST_F(PushToTalkTest, WithTheSettingOffNothingIsPressedAndThePlaybackDoesNotWait) {
    talk.set({"", 150, 250});
    StopSignal stop;
    PushToTalk::Hold hold(talk, &stop);
    const PlaybackHooks hooks = hold.hooks();
    EXPECT_FALSE(hooks.before_first_chunk);
    EXPECT_FALSE(hooks.played_out);
    hold.before_sound();
    hold.after_sound(Clock::now() + 1s);
    EXPECT_TRUE(log.pressed.empty());
    EXPECT_EQ(log.released, 0);
}

TEST_F(PushToTalkTest, ChangingTheSettingLetsGoOfAHeldKey) {
    PushToTalk::Hold hold(talk, nullptr);
    hold.before_sound();
    ASSERT_TRUE(talk.held());
    talk.set({"v", 150, 250});
    EXPECT_TRUE(talk.held()) << "the same setting changes nothing";
    talk.set({"b", 150, 250});
    EXPECT_FALSE(talk.held());
}

// Where no key can be held, a line on standard error says why, once; speech goes on.
TEST(PushToTalkRefusedTest, AKeyThatCannotBeHeldIsToldOnceOnStandardError) {
    ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
    PushToTalk talk;  // the platform's holder
    talk.set({"v", 0, 0});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        PushToTalk::Hold hold(talk, nullptr);
        hold.before_sound();
        hold.after_sound(Clock::now());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(talk.held());
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable here";
    EXPECT_EQ(err,
              "Push-to-talk cannot hold the key v: in a Wayland session a key is held through the desktop portal's "
              "RemoteDesktop, which this desktop does not offer, or through /dev/uinput, which this user cannot "
              "write to (a udev rule giving the \"input\" group access, with the user in that group, allows it)\n");
}

namespace {

// The Wayland holder (the platform's, chosen in a session whose portal offers
// RemoteDesktop) against the stand-in portal, in a working folder of its own for the
// restore token.
class PortalKeyHolderTest : public ::testing::Test {
protected:
    static QCoreApplication& app() {
        static int argc = 1;
        static char arg0[] = "voxtelle-test";
        static char* argv[] = {arg0, nullptr};
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        return *app;
    }

    explicit PortalKeyHolderTest(test::FakePortal::RemoteDesktop offer = {2})
        : qt((app(), true)), portal(true, offer) {}
    void SetUp() override {
        if (!portal.started()) GTEST_SKIP() << portal.why();
    }

    // The portal's calls once `count` have come (the key's are sent without waiting).
    std::vector<std::string> calls(size_t count) {
        for (auto end = Clock::now() + 2s; portal.calls().size() < count && Clock::now() < end;)
            std::this_thread::sleep_for(5ms);
        return portal.calls();
    }

    bool qt;
    test::ScopedWorkDir dir;
    test::FakePortal portal;
};

class RefusedPortalKeyHolderTest : public PortalKeyHolderTest {
protected:
    RefusedPortalKeyHolderTest() : PortalKeyHolderTest({2, true}) {}
};

class SlowConsentPortalKeyHolderTest : public PortalKeyHolderTest {
protected:
    static constexpr int kConsentMs = 3000;  // long enough that the stop surely comes while the user is asked
    SlowConsentPortalKeyHolderTest() : PortalKeyHolderTest({2, false, kConsentMs}) {}
};

}  // namespace

// One session for every playback, started once; the key goes down before the first
// chunk and comes up after the last sample, each as the key's Linux input code. The
// next run of the program hands the portal the restore token the first one got.
TEST_F(PortalKeyHolderTest, APlaybackHoldsTheKeyThroughOneSessionWhoseTokenTheNextRunSends) {
    test::VirtualAudio audio({{"VirtualCable"}});
    write_wav("speech.wav", 1, 44100, 2, std::string(44100 * 2 / 10, '\x10'));
    const std::optional<int> cable = get_audio_devices().find("VirtualCable");
    ASSERT_TRUE(cable);
    {
        PushToTalk talk;
        talk.set({"v", 20, 20});
        for (int i = 0; i < 2; ++i) {
            StopSignal stop;
            PushToTalk::Hold hold(talk, &stop);
            test::RecordingDialogs boxes;
            play_audio_multiplexed({"speech.wav"}, {cable}, boxes, hold.hooks(), &stop);
            EXPECT_FALSE(talk.held());
        }
        // A stop lets go at once, without waiting for the portal.
        talk.set({"mouse5", 0, 0});
        StopSignal stop;
        PushToTalk::Hold hold(talk, &stop);
        hold.before_sound();
        ASSERT_TRUE(talk.held());
        const Clock::time_point raised = Clock::now();
        stop.raise();
        EXPECT_FALSE(talk.held());
        EXPECT_LT(ms(Clock::now() - raised), 1000) << "the portal's answer is not waited for";
    }
    const std::vector<std::string> first = calls(14);  // the last: the session closed at the end
    ASSERT_EQ(first.size(), 14u);
    const std::vector<std::string> expected{"RemoteDesktop.CreateSession",
                                            "SelectDevices types=1 persist=2 token=",
                                            "Start",
                                            "NotifyKeyboardKeycode 47 1",
                                            "NotifyKeyboardKeycode 47 0",
                                            "NotifyKeyboardKeycode 47 1",
                                            "NotifyKeyboardKeycode 47 0"};
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 7), expected);
    // A mouse button needs the pointer as well: a session with both, from the token kept.
    EXPECT_EQ(first[7].rfind("Close ", 0), 0u) << first[7];
    EXPECT_EQ(first[8], "RemoteDesktop.CreateSession");
    EXPECT_EQ(first[9], "SelectDevices types=3 persist=2 token=token1");
    EXPECT_EQ(first[10], "Start");
    EXPECT_EQ(first[11], "NotifyPointerButton 276 1");
    EXPECT_EQ(first[12], "NotifyPointerButton 276 0");

    PushToTalk next_run;
    next_run.set({"v", 0, 0});
    PushToTalk::Hold hold(next_run, nullptr);
    hold.before_sound();
    const std::vector<std::string> second = calls(first.size() + 4);
    ASSERT_EQ(second.size(), first.size() + 4);
    EXPECT_EQ(std::count(second.begin(), second.end(), "SelectDevices types=1 persist=2 token=token2"), 1);
    EXPECT_EQ(second.back(), "NotifyKeyboardKeycode 47 1");
}

// A user who declines is told once on standard error; the speech goes on without the
// key, and the user is not asked again.
TEST_F(RefusedPortalKeyHolderTest, ADeclinedStartIsToldOnceAndNoKeyIsSent) {
    PushToTalk talk;
    talk.set({"v", 0, 0});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        PushToTalk::Hold hold(talk, nullptr);
        hold.before_sound();
        EXPECT_FALSE(talk.held());
        hold.after_sound(Clock::now());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Push-to-talk cannot hold the key v: the desktop's request to control the keyboard was declined\n");
    const std::vector<std::string> got = calls(4);
    ASSERT_EQ(got.size(), 4u);
    const std::vector<std::string> expected{"RemoteDesktop.CreateSession",
                                            "SelectDevices types=1 persist=2 token=", "Start"};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), expected);
    EXPECT_EQ(got[3].rfind("Close ", 0), 0u) << "the declined session is closed, and no key sent: " << got[3];
}

// While the desktop asks the user, a stop returns at once, and the consent that comes
// after it presses nothing.
TEST_F(SlowConsentPortalKeyHolderTest, AStopWhileTheUserIsAskedIsNotHeldUp) {
    {
        PushToTalk talk;
        talk.set({"v", 0, 0});
        StopSignal stop;
        PushToTalk::Hold hold(talk, &stop);
        auto playback = std::async(std::launch::async, [&] { hold.before_sound(); });
        ASSERT_EQ(calls(3).size(), 3u) << "the user is being asked";
        const Clock::time_point raised = Clock::now();
        stop.raise();
        EXPECT_LT(ms(Clock::now() - raised), kConsentMs / 3) << "the stop waits for the user's answer";
        playback.wait();  // once the user has answered
        EXPECT_FALSE(talk.held());
    }  // the holder ends, closing the session
    const std::vector<std::string> got = calls(4);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.back().rfind("Close ", 0), 0u) << got.back();
    for (const std::string& call : got) EXPECT_EQ(call.find("Notify"), std::string::npos) << call;
}
