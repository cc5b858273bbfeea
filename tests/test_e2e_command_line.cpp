// The command line in use: a second process drives the real program on a real X server
// and a real sound server, with the local OpenAI stand-in, and hears its virtual cable's
// monitor as a call would. Every command's effect, its answer and exit status, the
// refusals, the messages with no program running, and a second start that brings the
// window to the front in place of a second program with a second virtual microphone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "audio/sound_server.h"
#include "call_watch.h"
#include "desktop.h"
#include "fake_openai_server.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

using namespace std::chrono_literals;
using namespace vox::test;

namespace {

struct Ran {
    std::optional<int> status;
    std::string out, err;
};

class CommandLineProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
        daemon.emplace(std::vector<NullSink>{{"phones", "Studio Headphones", 48000}});
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
        // The virtual microphone is the primary device and the input (what the program says
        // is what it records); a phrase is asked for each time.
        write_file("settings.json", std::string(R"({"virtual_microphone": true, "keep_spoken_phrases": false,)") +
                                        R"( "input_device": ")" + vox::kVirtualMicrophoneDescription + "\"}");
    }
    void TearDown() override { ::unsetenv("OPENAI_API_KEY"); }

    std::map<std::string, std::string> env() const {
        return {{"QT_QPA_PLATFORM", "xcb"},
                {"JACK_NO_START_SERVER", "1"},
                {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
    }
    std::unique_ptr<ChildProcess> start() {
        const std::string log = "program-" + std::to_string(++runs);
        return std::make_unique<ChildProcess>(std::vector<std::string>{VOXTELLE_BINARY}, dir.path() / (log + ".log"),
                                              env(), dir.path() / (log + ".err"));
    }
    // `voxtelle` with these arguments, to its end.
    Ran run(std::vector<std::string> args) {
        args.insert(args.begin(), VOXTELLE_BINARY);
        const std::string log = "command-" + std::to_string(++runs);
        ChildProcess command(args, dir.path() / (log + ".out"), env(), dir.path() / (log + ".err"));
        Ran ran;
        ran.status = command.wait(30s);
        ran.err = command.errors();
        ran.out = command.output().substr(0, command.output().size() - ran.err.size());
        return ran;
    }
    bool status_becomes(const std::string& status) {
        return wait_until([&] { return run({"--status"}).out == status + "\n"; }, 30s);
    }
    std::vector<std::string> spoken() const {
        std::vector<std::string> inputs;
        for (const auto& r : server.requests("/v1/audio/speech")) inputs.push_back(r.json.value("input", ""));
        return inputs;
    }
    bool cable_heard() {
        return wait_until([&] { return call->first().has_value(); }, 20s);
    }
    size_t cables() const {
        const std::string sinks = daemon->pactl("list sinks short");
        size_t n = 0;
        for (size_t at = sinks.find(vox::kVirtualCableName); at != std::string::npos;
             at = sinks.find(vox::kVirtualCableName, at + 1))
            ++n;
        return n;
    }
    // The program, started and settled, its cable's monitor heard.
    std::unique_ptr<ChildProcess> start_and_listen() {
        auto program = start();
        window = desktop.find_window("Velloray Voxtelle", 15s);
        EXPECT_NE(window, 0u) << program->output();
        EXPECT_TRUE(wait_until([&] { return cables() == 1; }, 15s)) << program->output();
        call.emplace(std::string(vox::kVirtualCableName) + ".monitor");
        EXPECT_TRUE(call->started());
        // It answers once start-up is over.
        EXPECT_TRUE(status_becomes("idle")) << program->output();
        return program;
    }

    ScopedWorkDir dir;
    std::optional<SoundServerDaemon> daemon;
    FakeOpenAIServer server;
    Desktop desktop;
    std::optional<MonitorWatch> call;
    unsigned long window = 0;
    int runs = 0;
};

}  // namespace

// With no program running, each command says so and ends with its own status; the
// options are checked before anything is sent.
TEST_F(CommandLineProgramTest, WithoutTheProgramEachCommandSaysSo) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--status"}, vox::kNoInstance, "voxtelle: no Voxtelle is running; start it first.\n"},
        {{"--say", "Hello"}, vox::kNoInstance, "voxtelle: no Voxtelle is running; start it first.\n"},
        {{"--stop"}, vox::kNoInstance, "voxtelle: no Voxtelle is running; start it first.\n"},
        {{"--say"}, vox::kCommandWrong, "voxtelle: --say needs its TEXT\nTry \"voxtelle --help\".\n"},
        {{"--shout"}, vox::kCommandWrong, "voxtelle: unknown option --shout\nTry \"voxtelle --help\".\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Ran ran = run(c.args);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.out, "");
    }
    const Ran help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--say TEXT"), std::string::npos) << help.out;
    EXPECT_FALSE(desktop.find_window("Velloray Voxtelle", 1s)) << "no command starts the program";
}

TEST_F(CommandLineProgramTest, CommandsSpeakStopReplayAndRecordInTheRunningProgram) {
    auto program = start_and_listen();
    ASSERT_NE(window, 0u);

    const Ran nothing_yet = run({"--replay"});
    EXPECT_EQ(nothing_yet.status, vox::kCommandRefused);
    EXPECT_EQ(nothing_yet.err, "voxtelle: nothing has been spoken yet to play again.\n");
    // Spoken on the virtual microphone; then again.
    Ran said = run({"--say", "  Hello from the command line.  "});
    EXPECT_EQ(said.status, 0) << said.err;
    EXPECT_EQ(said.out, "");
    ASSERT_TRUE(cable_heard()) << program->output();
    ASSERT_TRUE(status_becomes("idle"));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Hello from the command line."});
    call->clear();
    EXPECT_EQ(run({"--replay"}).status, 0);
    ASSERT_TRUE(cable_heard()) << "the replay is heard";
    ASSERT_TRUE(status_becomes("idle"));
    EXPECT_EQ(server.requests("/v1/audio/speech").size(), 1u) << "a replay asks for nothing";

    // A preset by its text, or by the same words written otherwise; refusals do nothing.
    EXPECT_EQ(run({"--preset", "hello, EVERYONE"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return spoken().size() == 2; }, 20s));
    EXPECT_EQ(spoken().back(), "Hello everyone!");
    ASSERT_TRUE(status_becomes("idle"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"--say", ""}, "voxtelle: there is no text to say.\n"},
        {{"--say", " \n\t"}, "voxtelle: there is no text to say.\n"},
        {{"--preset", "No such phrase"}, "voxtelle: there is no preset phrase \"No such phrase\".\n"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.args[1]);
        const Ran ran = run(r.args);
        EXPECT_EQ(ran.status, vox::kCommandRefused);
        EXPECT_EQ(ran.err, r.err);
    }

    // A long speech, its status, and --stop silencing it.
    server.push("/v1/audio/speech", FakeOpenAIServer::speech_arriving(10));
    call->clear();
    EXPECT_EQ(run({"--say", "A long one to stop."}).status, 0);
    ASSERT_TRUE(cable_heard()) << program->output();
    EXPECT_EQ(run({"--status"}).out, "speaking\n");
    const Ran stopped = run({"--stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    ASSERT_TRUE(status_becomes("idle"));
    call->clear();
    std::this_thread::sleep_for(1s);  // anything that would still come
    EXPECT_FALSE(call->first()) << "silent after the stop";
    EXPECT_EQ(spoken().size(), 3u) << "the refused texts asked for nothing";

    // --record starts a recording; again, it ends, is transcribed and spoken.
    EXPECT_EQ(run({"--record"}).status, 0);
    ASSERT_TRUE(status_becomes("recording")) << program->output();
    std::this_thread::sleep_for(1s);  // a recording long enough to be transcribed
    EXPECT_EQ(run({"--record"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return spoken().size() == 4; }, 30s)) << program->output();
    EXPECT_EQ(spoken().back(), "Hello from the fake service.");
    ASSERT_TRUE(status_becomes("idle"));

    // --quick-entry opens the line; closing the window ends the program, the line still open.
    EXPECT_EQ(run({"--quick-entry"}).status, 0);
    const unsigned long line = desktop.find_window("Quick Entry", 15s);
    ASSERT_NE(line, 0u) << program->output();

    desktop.close(window);
    EXPECT_EQ(program->wait(15s), 0) << program->output();
}

// A second start without a command brings the first one's window to the front and ends;
// no second virtual microphone is made. One killed leaves its socket, which the next takes over.
TEST_F(CommandLineProgramTest, ASecondStartRaisesTheFirstWindow) {
    auto program = start_and_listen();
    ASSERT_NE(window, 0u);
    FocusedWindow other;
    ASSERT_TRUE(wait_until([&] { return desktop.focused_window() == other.window(); }, 10s));
    auto second = start();
    EXPECT_EQ(second->wait(30s), 0) << second->output();
    EXPECT_TRUE(wait_until([&] { return desktop.focused_window() == window; }, 10s)) << "the window is raised";
    EXPECT_EQ(cables(), 1u);
    EXPECT_TRUE(daemon->modules_with("voxtelle.owner=" + std::to_string(second->pid())).empty());

    ::kill(program->pid(), SIGKILL);
    EXPECT_FALSE(program->wait(10s)) << "killed";
    // Killed while PortAudio still probed in the background, it may leave JACK's shared
    // database locked, which would hang the next start; no JACK server runs here.
    std::filesystem::remove_all("/dev/shm/jack_db-" + std::to_string(::getuid()));
    EXPECT_EQ(run({"--status"}).status, vox::kNoInstance);
    ASSERT_TRUE(wait_until([&] { return cables() == 0; }, 15s)) << "its watcher removed its cable";
    auto third = start_and_listen();
    EXPECT_EQ(run({"--say", "I am back."}).status, 0);
    EXPECT_TRUE(cable_heard()) << third->output();
    ::kill(third->pid(), SIGTERM);
    EXPECT_EQ(third->wait(15s), 0) << third->output();
}
