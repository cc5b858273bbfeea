// The command line's own parts: the options read from the arguments, and the local socket
// between a command and the program that listens, with its answers, its refusals, its
// owner-only socket in a directory of the user's own, the socket a killed program left
// behind, and clients that send too little, too much or what is not a command.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// A listener that answers what is not the program's answer makes the command say so, whatever
// the answer holds.
TEST_F(CommandSocketTest, AnAnswerThatIsNotOneIsSaid) {
    for (const char* answer :
         {"not json\n", "[true]\n", "{\"message\": \"idle\"}\n", "{\"done\": true, \"message\": 5}\n"}) {
        SCOPED_TRACE(answer);
        std::filesystem::remove(socket_path());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        std::thread listener([fd, answer] {
            const int peer = ::accept(fd, nullptr, nullptr);
            char request[4096];
            for (ssize_t n = 0; (n = ::read(peer, request, sizeof(request))) > 0;)
                if (std::memchr(request, '\n', static_cast<size_t>(n))) break;
            [[maybe_unused]] const ssize_t written = ::write(peer, answer, std::strlen(answer));
            ::close(peer);
        });
        const Sent sent = send(socket_path(), {"status", ""});
        listener.join();
        ::close(fd);
        EXPECT_EQ(sent.status, kNoInstance);
        EXPECT_EQ(sent.err, "voxtelle: the running Voxtelle gave an answer that is not one.\n");
    }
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

// Where the socket may not be made, the program runs without commands and says why, and
// leaves what is there alone.
TEST_F(CommandSocketTest, NoSocketOutsideADirectoryOfTheUsersOwn) {
    const std::filesystem::path open = dir.path() / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    write_file(dir.path() / "taken.socket", "a file of another program");
    const struct {
        std::string socket, why;
        bool file_stays;
    } cases[] = {
        {(open / "voxtelle.socket").string(), open.string() + " may be written into by every user", false},
        {(dir.path() / std::string(120, 'x')).string(), "the socket's path is too long", false},
        {(dir.path() / "taken.socket").string(), std::strerror(EADDRINUSE), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socket);
        CommandServer server(c.socket);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(server.listen()) << "the program runs on";
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("The command line is unavailable: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        server.serve([](const Command&) { return CommandAnswer{true, "answered"}; });
        EXPECT_EQ(send(c.socket, {"status", ""}).status, kNoInstance);
        server.close();
        EXPECT_EQ(std::filesystem::exists(c.socket), c.file_stays);
    }
    EXPECT_EQ(read_file(dir.path() / "taken.socket"), "a file of another program");
}

// Clients that go silent, leave in the middle or send what is not a command neither hold
// up the others nor get an answer that is not one; a text longer than the socket holds at
// once arrives whole.
TEST_F(CommandSocketTest, OddClientsHoldUpNoOneAndALongTextArrivesWhole) {
    CommandServer server(socket_path());
    ASSERT_TRUE(server.listen());
    std::string said;
    server.serve([&](const Command& c) {
        said = c.text;
        return CommandAnswer{true, "heard"};
    });
    const auto connected = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    const int silent = connected();
    const int leaving = connected();
    ASSERT_EQ(::write(leaving, "{\"command\": \"sa", 15), 15);
    ::close(leaving);

    // What is not a command is answered as refused, and the connection closed.
    std::string answer;
    std::atomic<bool> done{false};
    std::thread odd([&] {
        const int fd = connected();
        EXPECT_EQ(::write(fd, "not a command\n", 14), 14);
        char buffer[256];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        done = true;
    });
    EXPECT_TRUE(process_events_until([&] { return done.load(); }, 30s));
    odd.join();
    EXPECT_EQ(answer, "{\"done\":false,\"message\":\"the command could not be read\"}\n");

    std::string text;
    while (text.size() < 600000) text += "word " + std::to_string(text.size()) + ' ';
    const Sent sent = send(socket_path(), {"say", text});
    EXPECT_EQ(sent.status, kCommandDone);
    EXPECT_EQ(sent.out, "heard\n");
    EXPECT_EQ(said, text);
    ::close(silent);
}

}  // namespace
