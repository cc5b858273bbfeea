// The real program with a real PulseAudio: the virtual microphone it remembers is
// made at every start and is gone after the window closes, after SIGTERM and SIGINT,
// and, after a SIGKILL, at the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "audio/sound_server.h"
#include "desktop.h"
#include "fake_openai_server.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

using namespace std::chrono_literals;
using namespace vox::test;

namespace {

class VirtualMicrophoneProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
        if (!daemon.started()) GTEST_SKIP() << daemon.why();
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
        write_file("settings.json", R"({"virtual_microphone": true})");
    }
    void TearDown() override { ::unsetenv("OPENAI_API_KEY"); }

    // `wrapper`: words before the program's path, such as a command that runs it elsewhere.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> wrapper = {}) {
        wrapper.push_back(VOXTELLE_BINARY);
        auto program = std::make_unique<ChildProcess>(
            wrapper, dir.path() / ("program-" + std::to_string(++starts) + ".log"),
            std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "xcb"},
                                               {"JACK_NO_START_SERVER", "1"},
                                               {"XDG_CACHE_HOME", (dir.path() / "cache").string()}});
        window = desktop.find_window("Velloray Voxtelle", 15s);
        EXPECT_NE(window, 0u) << program->output();
        return program;
    }
    // The program marks what it loads with its process id, followed by the mark of its run.
    size_t modules_of(pid_t pid) const {
        return daemon.modules_with("voxtelle.owner=" + std::to_string(pid) + " voxtelle.run=").size();
    }
    bool made_by(pid_t pid) const {
        return wait_until([&] { return modules_of(pid) == 2; }, 10s);
    }

    ScopedWorkDir dir;
    SoundServerDaemon daemon{{{"phones", "Studio Headphones", 48000}}};
    FakeOpenAIServer server;
    Desktop desktop;
    unsigned long window = 0;
    int starts = 0;
};

}  // namespace

// A second signal while the first is being handled ends the program at once; the
// modules are gone either way.
TEST_F(VirtualMicrophoneProgramTest, GoneAfterTheWindowClosesAndAfterSigtermAndSigint) {
    const struct {
        std::vector<int> signals;
        std::set<int> statuses;
    } endings[] = {{{}, {0}}, {{SIGTERM}, {0}}, {{SIGINT}, {0}}, {{SIGTERM, SIGTERM}, {0, 128 + SIGTERM}}};
    for (const auto& ending : endings) {
        auto program = start();
        ASSERT_TRUE(made_by(program->pid())) << daemon.pactl("list modules short") << program->output();
        if (ending.signals.empty()) desktop.close(window);
        for (int signal : ending.signals) ::kill(program->pid(), signal);
        const std::optional<int> status = program->wait(10s);
        ASSERT_TRUE(status) << ending.signals.size() << " signals: " << program->output();
        EXPECT_TRUE(ending.statuses.count(*status))
            << ending.signals.size() << " signals, status " << *status << ": " << program->output();
        EXPECT_TRUE(daemon.modules_with("voxtelle").empty())
            << ending.signals.size() << " signals: " << daemon.pactl("list modules short");
    }
}

TEST_F(VirtualMicrophoneProgramTest, WhatAKilledRunLeftIsRemovedAtTheNextStart) {
    auto killed = start();
    ASSERT_TRUE(made_by(killed->pid())) << killed->output();
    ::kill(killed->pid(), SIGKILL);
    killed->wait(10s);
    // Killed while PortAudio probed for a JACK server (the device lists follow the
    // server's changes), it may leave JACK's shared database locked, which would hang
    // every later start; no JACK server runs in these tests.
    std::filesystem::remove_all("/dev/shm/jack_db-" + std::to_string(::getuid()));
    EXPECT_EQ(modules_of(killed->pid()), 2u) << "a killed run leaves its modules";

    auto next = start();
    ASSERT_TRUE(made_by(next->pid())) << next->output();
    EXPECT_EQ(modules_of(killed->pid()), 0u) << daemon.pactl("list modules short");
    EXPECT_NE(next->output().find("Removed 2 sound server modules left by an earlier run."), std::string::npos)
        << next->output();
    desktop.close(window);
    EXPECT_EQ(next->wait(10s), 0) << next->output();
    EXPECT_TRUE(daemon.modules_with("voxtelle").empty()) << daemon.pactl("list modules short");
}

// Closing the window while the program speaks into the cable: the speech stops, the
// program ends within a second and unloads the cable and the microphone.
TEST_F(VirtualMicrophoneProgramTest, ClosingDuringSpeechEndsWithinASecondAndUnloadsTheModules) {
    FakeOpenAIServer::Reply long_answer;  // ten seconds, arriving as fast as they play
    long_answer.body = FakeOpenAIServer::speech_wav(10 * 24000);
    long_answer.content_type = "audio/wav";
    long_answer.chunked = true;
    long_answer.bytes_per_second = 24000 * 2;
    server.push("/v1/audio/speech", long_answer);
    auto program = start();
    ASSERT_TRUE(made_by(program->pid())) << program->output();
    desktop.focus(window);
    // The cable is the primary device already: six steps to the text area, two on to Play Audio.
    for (int i = 0; i < 6; ++i) desktop.key("Tab");
    desktop.type("Into the cable.");
    desktop.key("Tab");
    desktop.key("Tab");
    desktop.key("space");
    ASSERT_TRUE(wait_until([&] { return program->output().find("Sample Rate: ") != std::string::npos; }, 10s))
        << program->output();
    std::this_thread::sleep_for(500ms);
    desktop.close(window);
    EXPECT_EQ(program->wait(1s), 0) << program->output();
    EXPECT_TRUE(daemon.modules_with("voxtelle").empty()) << daemon.pactl("list modules short");
}

// Without a network (a network namespace of its own, where nothing can leave), with the
// offline voice as the last resort: the call hears the text in the local voice, and the
// failure is still told.
TEST_F(VirtualMicrophoneProgramTest, WithoutANetworkTheOfflineVoiceIsHeardInTheCall) {
    write_file("settings.json", R"({"virtual_microphone": true, "offline_voice_fallback": true})");
    ::setenv("OPENAI_BASE_URL", "https://api.openai.com/v1", 1);
    // Name lookups there read /etc/hosts alone: no resolver is asked.
    const std::filesystem::path hosts_only = dir.path() / "nsswitch.conf";
    write_file(hosts_only, "hosts: files\n");
    const std::vector<std::string> private_network = {
        "unshare",
        "--net",
        "--mount",
        "--map-root-user",
        "sh",
        "-c",
        "PATH=$PATH:/usr/sbin:/sbin && ip link set lo up && "
        "{ [ ! -e /etc/nsswitch.conf ] || mount --bind \"$1\" /etc/nsswitch.conf; } && shift && exec \"$@\"",
        "private-network",
        hosts_only.string()};
    if (ChildProcess probe(
            [&] {
                auto argv = private_network;
                argv.push_back("true");
                return argv;
            }(),
            dir.path() / "probe.log");
        probe.wait(10s) != 0)
        GTEST_SKIP() << "no private network can be made here: " << probe.output();

    auto program = start(private_network);
    ASSERT_TRUE(made_by(program->pid())) << daemon.pactl("list modules short") << program->output();
    SoundServerDaemon::Recording call(daemon, std::string(vox::kVirtualCableName) + ".monitor");
    desktop.focus(window);
    for (int i = 0; i < 6; ++i) desktop.key("Tab");
    desktop.type("The network is down, but you still hear me.");
    desktop.key("Tab");
    desktop.key("Tab");
    desktop.key("space");
    ASSERT_TRUE(wait_until(
        [&] {
            return program->output().find("The service failed: speaking with the offline voice") != std::string::npos;
        },
        20s))
        << program->output();
    std::this_thread::sleep_for(4s);
    const vox::WavData heard = call.stop();
    EXPECT_GT(peak(heard), 3000) << "the call hears the local voice";
    const ToneSpan speech = find_tone(heard, 0, 1000);
    EXPECT_GT(speech.length_s(), 1.0) << "a sentence, not a click";
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty()) << "nothing reached the stand-in";
    ::kill(program->pid(), SIGTERM);  // the failure's box is open
    EXPECT_TRUE(program->wait(10s)) << program->output();
    ::unsetenv("OPENAI_BASE_URL");
}
