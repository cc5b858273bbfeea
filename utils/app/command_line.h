// The command line of the running program: `voxtelle --say "text"`, `--stop`, `--replay`,
// `--preset "text"`, `--quick-entry`, `--record`, `--status`, read from the arguments and
// sent over a local socket of the user's own (a Unix socket in the runtime directory, a
// named pipe on Windows) to the program that runs, which answers each with a line. The
// sending side needs no window and no audio; a start without a command asks a running
// program to come to the front in place of a second one.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace vox {

// One command for the running program: its name (the option without "--") and its text.
struct Command {
    std::string name;
    std::string text;  // for "say" and "preset"
};
// The command a start without one sends: the window comes to the front.
inline constexpr const char* kRaiseCommand = "raise";

struct CommandLine {
    enum class Kind {
        Start,  // no command: the program starts, or a running one is brought to the front
        Help,   // --help: the commands are listed
        Send,   // a command for the running program
        Wrong,  // an option that is not one, or one without its text; `error` says which
    };
    Kind kind = Kind::Start;
    Command command;
    std::string error;
};
// Reads the arguments after the program's name; an argument that does not begin with
// "--" (Qt's own, such as "-platform xcb") is left to the window.
CommandLine read_command_line(int argc, char** argv);
// The text of --help: every command with what it does, and the exit statuses.
std::string command_line_help();

// The exit statuses of a command.
enum CommandStatus : int { kCommandDone = 0, kCommandRefused = 1, kCommandWrong = 2, kNoInstance = 3 };

// The socket of this user's running program: "<runtime dir>/voxtelle-<uid>.socket" on
// Unix, the pipe "voxtelle-<user name>" on Windows.
std::string command_socket_name();

// Sends `command` to the program listening on `socket` and writes its answer: what it
// says on `out` when it was done, else the reason on `err`. Returns the exit status.
int send_command(const std::string& socket, const Command& command, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds answer_within = std::chrono::seconds(20));

// The answer of the running program to one command.
struct CommandAnswer {
    bool done = true;
    std::string message;  // printed on standard output when done, else standard error
};

// The running program's side: listens on the socket from listen() on, and answers the
// commands from serve() on (those that came before wait for it), on the thread it was
// made on, one line each.
class CommandServer : public QObject {
public:
    explicit CommandServer(std::string socket = command_socket_name());
    ~CommandServer() override;
    // Listens, only the user's own processes admitted. False when another program answers
    // on the socket; a socket left behind by a program that was killed is taken over.
    // A failure to listen at all is said on standard error: the program runs without commands.
    bool listen();
    void serve(std::function<CommandAnswer(const Command&)> answer);
    void close();  // stops listening and removes the socket
    const std::string& socket() const { return socket_; }

private:
    // The platform's socket and the connections it took (command_socket_posix.cpp,
    // command_socket_windows.cpp).
    struct Listener;
    // The answer line to one request line, from answer_.
    std::string answer_line(const std::string& request) const;

    std::string socket_;
    std::unique_ptr<Listener> listener_;
    std::function<CommandAnswer(const Command&)> answer_;
};

}  // namespace vox
