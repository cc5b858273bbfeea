// The command line of the running program: the options, and what the sending side and
// the listening side of the user's own local socket say (the socket itself is each
// platform's, command_socket_*.cpp). Each command is one line of JSON, {"command": ...,
// "text": ...}, and each answer one line, {"done": ..., "message": ...}.
#include "app/command_line.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "app/command_socket.h"

namespace vox {

namespace {

// One row serves both the parser and the help, so an option added here is accepted and listed at
// once. A non-null text also makes the parser demand a following argument.
struct CommandOption {
    const char* option;
    const char* text;  // the name of its text in the help, or null: it takes none
    const char* help;
};
constexpr CommandOption kOptions[] = {
    {"--say", "TEXT", "speak TEXT"},
    {"--stop", nullptr, "stop speaking at once"},
    {"--replay", nullptr, "play the last speech again"},
    {"--preset", "TEXT", "speak the preset phrase TEXT"},
    {"--quick-entry", nullptr, "open the quick entry line"},
    {"--record", nullptr, "start a recording, or stop it and speak what was said"},
    {"--status", nullptr, "print what the program is doing: idle, speaking, recording, ..."},
};
// The indent of -1 keeps the value on one line, and a newline inside a string is escaped, so the
// one added here is the only raw one and can mark the end of the message. Bytes that are not valid
// UTF-8 are replaced, where the default handler would throw.
std::string json_line(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

CommandLine read_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Wins over a command already read, but not over an error met earlier: "--stop --help"
        // shows the help, "--bogus --help" is Wrong.
        if (arg == "--help" || arg == "-h") return {CommandLine::Kind::Help, {}, {}};
        if (!arg.starts_with("--")) continue;
        const CommandOption* found = nullptr;
        for (const CommandOption& o : kOptions)
            if (arg == o.option) found = &o;
        if (!found) return {CommandLine::Kind::Wrong, {}, "unknown option " + std::string(arg)};
        if (line.kind == CommandLine::Kind::Send)
            return {CommandLine::Kind::Wrong, {}, "one command at a time, not " + std::string(arg) + " as well"};
        line.kind = CommandLine::Kind::Send;
        // The name goes out without its dashes: "--quick-entry" is sent as "quick-entry".
        line.command.name = std::string(arg.substr(2));
        if (found->text) {
            if (i + 1 >= argc) return {CommandLine::Kind::Wrong, {}, std::string(arg) + " needs its " + found->text};
            // Taking the text here keeps the loop from reading it as an option: "--say --stop"
            // speaks "--stop".
            line.command.text = argv[++i];
        }
    }
    return line;
}

std::string command_line_help() {
    std::string text =
        "Usage: voxtelle [COMMAND]\n"
        "Without a command, starts Voxtelle, or brings the one that runs to the front.\n"
        "A command is carried out by the Voxtelle that runs:\n";
    for (const CommandOption& o : kOptions) {
        std::string left = std::string("  ") + o.option + (o.text ? std::string(" ") + o.text : "");
        // Pads to column 22, where the --help line below also starts its description; a longer
        // option still gets two spaces. "  --say TEXT" has 12 characters, so max(14, 22) gives 22.
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + o.help + "\n";
    }
    text +=
        "  --help              show this text\n"
        "Exit status: 0 done, 1 refused (no text, an unknown preset), 2 a wrong command line,\n"
        "3 no Voxtelle runs.\n";
    return text;
}

int send_command(const std::string& socket, const Command& command, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds answer_within) {
    const detail::SocketReply reply =
        detail::exchange_line(socket, json_line({{"command", command.name}, {"text", command.text}}), answer_within);
    if (reply.kind == detail::SocketReply::Kind::NoServer) {
        err << "voxtelle: no Voxtelle is running; start it first." << std::endl;
        return kNoInstance;
    }
    // The request may already have been sent when the time ran out, so this status does not prove
    // that the command was not carried out.
    if (reply.kind == detail::SocketReply::Kind::NoAnswer) {
        err << "voxtelle: the running Voxtelle did not answer." << std::endl;
        return kNoInstance;
    }
    // With exceptions off, unreadable text gives a discarded value, which is no object and so
    // fails the next check.
    const nlohmann::json answer = nlohmann::json::parse(reply.line, nullptr, false);
    // The object test must come first, since value() throws on anything else. A missing "done"
    // reads as null and is rejected; a missing "message" counts as empty.
    if (!answer.is_object() || !answer.value("done", nlohmann::json()).is_boolean() ||
        !answer.value("message", nlohmann::json("")).is_string()) {
        err << "voxtelle: the running Voxtelle gave an answer that is not one." << std::endl;
        return kNoInstance;
    }
    const std::string message = answer.value("message", "");
    if (answer["done"].get<bool>()) {
        if (!message.empty()) out << message << std::endl;
        return kCommandDone;
    }
    err << "voxtelle: " << message << std::endl;
    return kCommandRefused;
}

// A request that cannot be used still gets a refusal line, so the sender need not wait for its
// time-out. Both members must be strings, even when the text is empty; answer_ is tested because
// calling an empty std::function throws.
std::string CommandServer::answer_line(const std::string& request) const {
    const nlohmann::json command = nlohmann::json::parse(request, nullptr, false);
    CommandAnswer answer{false, "the command could not be read"};
    if (answer_ && command.is_object() && command.value("command", nlohmann::json()).is_string() &&
        command.value("text", nlohmann::json()).is_string())
        answer = answer_({command["command"].get<std::string>(), command["text"].get<std::string>()});
    return json_line({{"done", answer.done}, {"message", answer.message}});
}

}  // namespace vox
