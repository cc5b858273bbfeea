// The real program with a real sound server: the virtual microphone it remembers is
// made at every start and is gone however the program ends: the window closed,
// SIGTERM, SIGINT, SIGHUP, the X display lost, SIGKILL; and what a run killed with its
// watcher left is removed at the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
        daemon.emplace(std::vector<NullSink>{{"phones", "Studio Headphones", 48000}}, server_kind());
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
        write_file("settings.json", R"({"virtual_microphone": true})");
    }
    void TearDown() override { ::unsetenv("OPENAI_API_KEY"); }
    virtual ServerKind server_kind() const { return ServerKind::PulseAudio; }

    struct Start {
        std::vector<std::string>
            wrapper{};                // words before the program's path, such as a command that runs it elsewhere
        const Desktop* on = nullptr;  // the display it runs on, when not the tests' own
        std::map<std::string, std::string> env{};
    };
    // Its standard error goes to a file of its own.
    std::unique_ptr<ChildProcess> start() { return start(Start()); }
    std::unique_ptr<ChildProcess> start(Start how) {
        how.wrapper.push_back(VOXTELLE_BINARY);
        how.env.merge(std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "xcb"},
                                                         {"JACK_NO_START_SERVER", "1"},
                                                         {"XDG_CACHE_HOME", (dir.path() / "cache").string()}});
        const std::string log = "program-" + std::to_string(++starts);
        auto program = std::make_unique<ChildProcess>(how.wrapper, dir.path() / (log + ".log"), how.env,
                                                      dir.path() / (log + ".err"));
        window = (how.on ? *how.on : desktop).find_window("Velloray Voxtelle", 15s);
        EXPECT_NE(window, 0u) << program->output();
        return program;
    }
    // The program marks what it loads with its process id, followed by the mark of its run.
    size_t modules_of(pid_t pid) const {
        return daemon->modules_with("voxtelle.owner=" + std::to_string(pid) + " voxtelle.run=").size();
    }
    bool made_by(pid_t pid) const {
        return wait_until([&] { return modules_of(pid) == 2; }, 10s);
    }
    // The watcher of a program's modules: its one child.
    static pid_t watcher_of(pid_t program) {
        std::ifstream children("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
        pid_t child = -1;
        children >> child;
        return child;
    }
    // Killed while PortAudio probed for a JACK server, a program may leave JACK's
    // shared database locked, which would hang every later start; no JACK server
    // runs in these tests.
    static void unlock_jack() { std::filesystem::remove_all("/dev/shm/jack_db-" + std::to_string(::getuid())); }

    ScopedWorkDir dir;
    std::optional<SoundServerDaemon> daemon;
    FakeOpenAIServer server;
    Desktop desktop;
    unsigned long window = 0;
    int starts = 0;
};

class KilledProgramTest : public VirtualMicrophoneProgramTest, public ::testing::WithParamInterface<ServerKind> {
protected:
    ServerKind server_kind() const override { return GetParam(); }
};

}  // namespace

// A second signal while the first is being handled ends the program at once; the
// modules are gone either way.
TEST_F(VirtualMicrophoneProgramTest, GoneAfterTheWindowClosesAndAfterSigtermSigintAndSighup) {
    const struct {
        std::vector<int> signals;
        std::set<int> statuses;
    } endings[] = {
        {{}, {0}}, {{SIGTERM}, {0}}, {{SIGINT}, {0}}, {{SIGHUP}, {0}}, {{SIGTERM, SIGTERM}, {0, 128 + SIGTERM}}};
    for (const auto& ending : endings) {
        auto program = start();
        ASSERT_TRUE(made_by(program->pid())) << daemon->pactl("list modules short") << program->output();
        if (ending.signals.empty()) desktop.close(window);
        for (int signal : ending.signals) ::kill(program->pid(), signal);
        const std::optional<int> status = program->wait(10s);
        ASSERT_TRUE(status) << ending.signals.size() << " signals: " << program->output();
        EXPECT_TRUE(ending.statuses.count(*status))
            << ending.signals.size() << " signals, status " << *status << ": " << program->output();
        EXPECT_TRUE(daemon->modules_with("voxtelle").empty())
            << ending.signals.size() << " signals: " << daemon->pactl("list modules short");
    }
}

// A signal while a box of start-up waits for an answer ends the program as well,
// with the box, and removes what start-up made.
TEST_F(VirtualMicrophoneProgramTest, ASignalWhileAStartUpBoxIsOpenEndsTheProgram) {
    const struct {
        const char* box;
        int signal;
    } cases[] = {
        {"Service Address Error", SIGHUP}, {"Service Address Error", SIGINT}, {"Virtual Microphone Error", SIGTERM}};
    for (const auto& c : cases) {
        const bool address = std::string(c.box) == "Service Address Error";
        // Another program's device of the cable's name: the virtual microphone cannot be made.
        if (!address) daemon->add_sink({vox::kVirtualCableName, "Taken"});
        Start how;
        if (address) how.env["OPENAI_BASE_URL"] = "http://example.invalid/v1";
        auto program = start(how);
        ASSERT_NE(desktop.find_window(c.box, 15s), 0u) << c.box << ": " << program->output();
        ::kill(program->pid(), c.signal);
        EXPECT_EQ(program->wait(10s), 0) << c.box << ", signal " << c.signal << ": " << program->output();
        EXPECT_EQ(modules_of(program->pid()), 0u) << c.box << ": " << daemon->pactl("list modules short");
        if (!address) daemon->remove_sink(vox::kVirtualCableName);
    }
}

// The X server ends (a crash, a restart, the end of a session) while the program is
// idle and while it speaks: it ends as when its window closes, with status 1 and one
// line, its modules unloaded and its settings as they were.
TEST_F(VirtualMicrophoneProgramTest, LosingTheDisplayEndsItAsClosingTheWindowDoes) {
    const FakeOpenAIServer::Reply long_answer = FakeOpenAIServer::speech_arriving(10);
    for (const bool speaking : {false, true}) {
        PrivateDisplay display;
        ASSERT_TRUE(display.started()) << "Xvfb did not start";
        std::optional<Desktop> own(std::in_place);  // on that display; closed before the display ends
        ASSERT_TRUE(own->available());
        auto program = start({.on = &*own});
        ASSERT_TRUE(made_by(program->pid())) << program->output();
        {
            // Start-up ends with the hotkeys: then the stop hotkey no longer reaches a focused window.
            FocusedWindow typed_into;
            ASSERT_TRUE(wait_until(
                [&] {
                    const size_t before = typed_into.presses().size();
                    own->chord({"Control_L", "Shift_L", "7"});
                    std::this_thread::sleep_for(100ms);
                    return typed_into.presses().size() == before;
                },
                15s))
                << program->output();
        }
        if (speaking) {
            server.push("/v1/audio/speech", long_answer);
            own->focus(window);
            for (int i = 0; i < 6; ++i) own->key("Tab");
            own->type("Lost.");
            own->key("Tab");
            own->key("Tab");
            own->key("space");
            ASSERT_TRUE(wait_until([&] { return program->output().find("Sample Rate: ") != std::string::npos; }, 10s))
                << program->output();
        }
        own.reset();
        const std::string said_before = program->errors();
        display.kill();
        EXPECT_EQ(program->wait(5s), 1) << "speaking " << speaking << ": " << program->output();
        const std::string said = program->errors().substr(said_before.size());
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("display was lost"), std::string::npos) << said;
        EXPECT_EQ(modules_of(program->pid()), 0u) << daemon->pactl("list modules short");
        const auto settings = nlohmann::json::parse(read_file("settings.json"), nullptr, false);
        EXPECT_TRUE(settings.is_object() && settings.value("virtual_microphone", false)) << read_file("settings.json");
    }
}

// Whatever ends the process, its modules leave the server at once (within a second here; the
// bound leaves a loaded machine room: without the watcher they would stay for good).
TEST_P(KilledProgramTest, AKilledRunsModulesLeaveAtOnce) {
    auto killed = start();
    ASSERT_TRUE(made_by(killed->pid())) << killed->output();
    ::kill(killed->pid(), SIGKILL);
    const auto at = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return modules_of(killed->pid()) == 0; }, 5s)) << daemon->pactl("list modules short");
    EXPECT_LT(std::chrono::steady_clock::now() - at, 5s);
    killed->wait(10s);
    unlock_jack();
}

INSTANTIATE_TEST_SUITE_P(Servers, KilledProgramTest, ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& info) {
                             return info.param == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
                         });

// When the watcher is killed with the program, the next start still removes what they left.
TEST_F(VirtualMicrophoneProgramTest, WhatAKilledRunLeftIsRemovedAtTheNextStart) {
    auto killed = start();
    ASSERT_TRUE(made_by(killed->pid())) << killed->output();
    const pid_t watcher = watcher_of(killed->pid());
    ASSERT_GT(watcher, 0);
    ::kill(watcher, SIGKILL);
    ::kill(killed->pid(), SIGKILL);
    killed->wait(10s);
    unlock_jack();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(modules_of(killed->pid()), 2u) << "a run killed with its watcher leaves its modules";

    auto next = start();
    ASSERT_TRUE(made_by(next->pid())) << next->output();
    EXPECT_EQ(modules_of(killed->pid()), 0u) << daemon->pactl("list modules short");
    EXPECT_NE(next->output().find("Removed 2 sound server modules left by an earlier run."), std::string::npos)
        << next->output();
    desktop.close(window);
    EXPECT_EQ(next->wait(10s), 0) << next->output();
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty()) << daemon->pactl("list modules short");
}

// A start, with the sound server's devices probed and the virtual microphone made,
// writes nothing on standard error: no messages of the audio libraries.
TEST_F(VirtualMicrophoneProgramTest, AStartWritesNothingOnStandardError) {
    auto program = start();
    ASSERT_TRUE(made_by(program->pid())) << program->output();
    desktop.close(window);  // the window's end waits for the probing of the devices
    EXPECT_EQ(program->wait(10s), 0) << program->output();
    EXPECT_EQ(program->errors(), "");
}

// Closing the window while the program speaks into the cable: the speech stops, the
// program ends within a second and unloads the cable and the microphone.
// The close ends the program within a second here; the bound leaves a loaded machine room, and is
// still far below the ten seconds of speech it would wait for if the close did not stop it.
TEST_F(VirtualMicrophoneProgramTest, ClosingDuringSpeechEndsAtOnceAndUnloadsTheModules) {
    const FakeOpenAIServer::Reply long_answer = FakeOpenAIServer::speech_arriving(10);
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
    EXPECT_EQ(program->wait(4s), 0) << program->output();
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty()) << daemon->pactl("list modules short");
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

    auto program = start({.wrapper = private_network});
    ASSERT_TRUE(made_by(program->pid())) << daemon->pactl("list modules short") << program->output();
    SoundServerDaemon::Recording call(*daemon, std::string(vox::kVirtualCableName) + ".monitor");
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
