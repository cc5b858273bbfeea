// Push-to-talk in the real program, on a real X server and a real sound server: an
// X client of the test's own watches the key's state while the virtual cable's
// monitor is heard as a call would hear it. The key is down from before the first
// audible sample to after the last, comes up at once on the stop hotkey (which
// works while the key is held) and on SIGTERM, and never goes down with the setting off.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "audio/sound_server.h"
#include "call_watch.h"
#include "desktop.h"
#include "fake_openai_server.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

using namespace std::chrono_literals;
using namespace vox::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class PushToTalkProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
        daemon.emplace(std::vector<NullSink>{{"phones", "Studio Headphones", 48000}});
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    }
    void TearDown() override { ::unsetenv("OPENAI_API_KEY"); }

    // Starts the program with the virtual microphone as its primary device and the
    // push-to-talk setting given (none when empty), and waits for its cable.
    void start(const std::string& push_to_talk) {
        write_file("settings.json", R"({"virtual_microphone": true)" +
                                        (push_to_talk.empty() ? "" : ", \"push_to_talk\": " + push_to_talk) + "}");
        program.emplace(std::vector<std::string>{VOXTELLE_BINARY}, dir.path() / "program.log",
                        std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "xcb"},
                                                           {"JACK_NO_START_SERVER", "1"},
                                                           {"XDG_CACHE_HOME", (dir.path() / "cache").string()}},
                        dir.path() / "program.err");
        window = desktop.find_window("Velloray Voxtelle", 15s);
        ASSERT_NE(window, 0u) << program->output();
        ASSERT_TRUE(wait_until(
            [&] {
                return daemon->pactl("list sources short").find(std::string(vox::kVirtualCableName) + ".monitor") !=
                       std::string::npos;
            },
            10s));
        call.emplace(std::string(vox::kVirtualCableName) + ".monitor");
        ASSERT_TRUE(call->started());
        // The hotkeys are registered last in start-up: once they are, it has settled.
        ASSERT_TRUE(wait_until([] { return std::filesystem::exists("settings.json"); }, 5s));
        std::this_thread::sleep_for(500ms);
    }

    void speak(const std::string& text) {
        desktop.focus(window);
        for (int i = 0; i < 6; ++i) desktop.key("Tab");
        desktop.type(text);
        desktop.key("Tab");
        desktop.key("Tab");
        desktop.key("space");
    }

    bool heard() {
        return wait_until([&] { return call->first().has_value(); }, 15s);
    }

    ScopedWorkDir dir;
    std::optional<SoundServerDaemon> daemon;
    FakeOpenAIServer server;
    Desktop desktop;
    KeyWatch left_alt{XK_Alt_L};
    std::optional<ChildProcess> program;
    std::optional<MonitorWatch> call;
    unsigned long window = 0;
};

}  // namespace

TEST_F(PushToTalkProgramTest, TheKeyIsDownFromBeforeTheFirstAudibleSampleToAfterTheLast) {
    start(R"({"key": "alt", "press_before_ms": 150, "hold_after_ms": 250})");
    speak("Over.");
    ASSERT_TRUE(heard()) << program->output();
    ASSERT_TRUE(wait_until([&] { return !left_alt.releases().empty(); }, 15s)) << program->output();
    std::this_thread::sleep_for(300ms);
    const auto presses = left_alt.presses(), releases = left_alt.releases();
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    const double lead = ms(*call->first() - presses[0]);
    const double hold = ms(releases[0] - *call->last());
    std::cout << "key down " << lead << " ms before the first audible sample, up " << hold << " ms after the last"
              << std::endl;
    // The lead is counted to the first chunk's writing: the sound server's latency
    // (some 200 ms on a null sink) comes on top before the call hears it.
    EXPECT_GE(lead, 150 - 5);
    EXPECT_LT(lead, 150 + 400);
    EXPECT_GT(hold, 0);
    EXPECT_LT(hold, 250 + 30);
    EXPECT_EQ(program->errors().find("Push-to-talk"), std::string::npos) << program->errors();
    desktop.close(window);
    EXPECT_EQ(program->wait(10s), 0);
}

// Left Alt held by the program is a modifier: the stop hotkey, ctrl+shift+7, still stops.
TEST_F(PushToTalkProgramTest, TheStopHotkeyWorksWhileTheKeyIsHeldAndItComesUpAtOnce) {
    server.push("/v1/audio/speech", FakeOpenAIServer::speech_arriving(10));
    start(R"({"key": "alt"})");
    speak("A long one.");
    ASSERT_TRUE(heard()) << program->output();
    ASSERT_EQ(left_alt.presses().size(), 1u);
    ASSERT_TRUE(left_alt.releases().empty());
    desktop.chord({"Control_L", "Shift_L", "7"});
    const Clock::time_point stopped = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !left_alt.releases().empty(); }, 2s)) << program->output();
    std::cout << "key up " << ms(left_alt.releases()[0] - stopped) << " ms after the stop hotkey" << std::endl;
    EXPECT_LT(ms(left_alt.releases()[0] - stopped), 50);
    EXPECT_TRUE(wait_until([&] { return program->output().find("Playback stopped") != std::string::npos; }, 2s));
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(ms(*call->last() - stopped), 100) << "the call fell silent";
    desktop.close(window);
    EXPECT_EQ(program->wait(10s), 0);
}

TEST_F(PushToTalkProgramTest, SigtermLetsGoOfTheKeyAtOnce) {
    server.push("/v1/audio/speech", FakeOpenAIServer::speech_arriving(10));
    start(R"({"key": "alt"})");
    speak("A long one.");
    ASSERT_TRUE(heard()) << program->output();
    ASSERT_EQ(left_alt.presses().size(), 1u);
    ::kill(program->pid(), SIGTERM);
    const Clock::time_point signalled = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !left_alt.releases().empty(); }, 2s)) << program->output();
    std::cout << "key up " << ms(left_alt.releases()[0] - signalled) << " ms after SIGTERM" << std::endl;
    EXPECT_LT(ms(left_alt.releases()[0] - signalled), 50);
    EXPECT_EQ(program->wait(10s), 0);
}

TEST_F(PushToTalkProgramTest, WithTheSettingOffTheKeyNeverGoesDown) {
    start("");
    speak("Over.");
    ASSERT_TRUE(heard()) << program->output();
    ASSERT_TRUE(wait_until([&] { return program->output().find("Sample Rate") != std::string::npos; }, 5s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(left_alt.presses().empty());
    desktop.close(window);
    EXPECT_EQ(program->wait(10s), 0);
}
