// The command line's own parts: the options read from the arguments, and the local socket
// between a command and the program that listens, with its answers, its refusals, its
// owner-only socket and the socket a killed program left behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "qt_app.h"
#include "work_dir.h"

using namespace std::chrono_literals;
using namespace vox;
using namespace vox::test;

namespace {

TEST(CommandLineTest, ReadsOneCommandWithItsText) {
    const struct {
        std::vector<const char*> args;
        CommandLine::Kind kind;
        std::string name, text, error;
    } cases[] = {
        {{}, CommandLine::Kind::Start, "", "", ""},
        {{"-platform", "xcb"}, CommandLine::Kind::Start, "", "", ""},
        {{"--say", "Hello there"}, CommandLine::Kind::Send, "say", "Hello there", ""},
        {{"--say", ""}, CommandLine::Kind::Send, "say", "", ""},
        {{"--preset", "--stop"}, CommandLine::Kind::Send, "preset", "--stop", ""},
        {{"--quick-entry"}, CommandLine::Kind::Send, "quick-entry", "", ""},
        {{"--status"}, CommandLine::Kind::Send, "status", "", ""},
        {{"--stop", "--help"}, CommandLine::Kind::Help, "", "", ""},
        {{"-h"}, CommandLine::Kind::Help, "", "", ""},
        {{"--say"}, CommandLine::Kind::Wrong, "", "", "--say needs its TEXT"},
        {{"--speak", "x"}, CommandLine::Kind::Wrong, "", "", "unknown option --speak"},
        {{"--stop", "--replay"}, CommandLine::Kind::Wrong, "", "", "one command at a time, not --replay as well"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("voxtelle")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        const CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.command.name, c.name);
        EXPECT_EQ(line.command.text, c.text);
        EXPECT_EQ(line.error, c.error);
    }
    const std::string help = command_line_help();
    for (const char* option :
         {"--say TEXT", "--stop", "--replay", "--preset TEXT", "--quick-entry", "--record", "--status", "--help"})
        EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
}

struct Sent {
    int status = -1;
    std::string out, err;
};

class CommandSocketTest : public ::testing::Test {
protected:
    void SetUp() override { qt_app(); }

    // A command sent from a thread of its own while this one runs the event loop, as a
    // second process would send it to the program.
    static Sent send(const std::string& socket, const Command& command) {
        Sent sent;
        std::atomic<bool> done{false};
        std::thread client([&] {
            std::ostringstream out, err;
            sent.status = send_command(socket, command, out, err, 20s);
            sent.out = out.str();
            sent.err = err.str();
            done = true;
        });
        process_events_until([&] { return done.load(); }, 30s);
        client.join();
        return sent;
    }

    std::string socket_path() const { return (dir.path() / "voxtelle-test.socket").string(); }

    ScopedWorkDir dir;
};

TEST_F(CommandSocketTest, AnswersEachCommandAndTellsWhenNoneListens) {
    Sent none = send(socket_path(), {"status", ""});
    EXPECT_EQ(none.status, kNoInstance);
    EXPECT_EQ(none.err, "voxtelle: no Voxtelle is running; start it first.\n");

    CommandServer server(socket_path());
    ASSERT_TRUE(server.listen());
    std::vector<Command> received;
    server.serve([&](const Command& c) {
        received.push_back(c);
        if (c.name == "say" && c.text.empty()) return CommandAnswer{false, "there is no text to say."};
        return CommandAnswer{true, c.name == "status" ? "speaking" : ""};
    });
    const struct {
        Command command;
        int status;
        std::string out, err;
    } cases[] = {
        {{"status", ""}, kCommandDone, "speaking\n", ""},
        {{"say", "Grüße, \"quoted\"\nand a second line"}, kCommandDone, "", ""},
        {{"say", ""}, kCommandRefused, "", "voxtelle: there is no text to say.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.name + " " + c.command.text);
        const Sent sent = send(socket_path(), c.command);
        EXPECT_EQ(sent.status, c.status);
        EXPECT_EQ(sent.out, c.out);
        EXPECT_EQ(sent.err, c.err);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().name, c.command.name);
        EXPECT_EQ(received.back().text, c.command.text) << "the text arrives whole";
    }
    // Only the user's own processes may connect.
    struct stat st {};
    ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << st.st_mode;

    server.close();
    EXPECT_FALSE(std::filesystem::exists(socket_path())) << "the socket goes with the program";
    EXPECT_EQ(send(socket_path(), {"status", ""}).status, kNoInstance);
}

// A command that comes during start-up is answered once the program serves.
TEST_F(CommandSocketTest, ACommandBeforeServingWaitsForIt) {
    CommandServer server(socket_path());
    ASSERT_TRUE(server.listen());
    Sent sent;
    std::atomic<bool> done{false};
    std::thread client([&] {
        std::ostringstream out, err;
        sent.status = send_command(socket_path(), {"status", ""}, out, err, 20s);
        sent.out = out.str();
        done = true;
    });
    process_events_until([&] { return done.load(); }, 300ms);
    EXPECT_FALSE(done.load());
    server.serve([](const Command&) { return CommandAnswer{true, "idle"}; });
    EXPECT_TRUE(process_events_until([&] { return done.load(); }, 30s));
    client.join();
    EXPECT_EQ(sent.status, kCommandDone);
    EXPECT_EQ(sent.out, "idle\n");
}

// A second program finds the first one listening; the socket of a killed one is taken over.
TEST_F(CommandSocketTest, ASecondServerYieldsAndAStaleSocketIsTakenOver) {
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);  // the file stays, as a killed program leaves it
    }
    CommandServer first(socket_path());
    ASSERT_TRUE(first.listen());
    first.serve([](const Command&) { return CommandAnswer{true, "first"}; });
    CommandServer second(socket_path());
    EXPECT_FALSE(second.listen());
    EXPECT_EQ(send(socket_path(), {"status", ""}).out, "first\n");
}

}  // namespace
