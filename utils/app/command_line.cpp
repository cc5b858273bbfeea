// The command line of the running program: the options, the sending side and the
// listening side of the user's own local socket. Each command is one line of JSON,
// {"command": ..., "text": ...}, and each answer one line, {"done": ..., "message": ...}.
#include "app/command_line.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#if defined(Q_OS_WIN)
#include <QtGlobal>
#else
#include <unistd.h>
#endif

namespace vox {

namespace {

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
constexpr std::size_t kLongestRequest = 1 << 20;  // bytes of one command line on the socket
constexpr std::chrono::milliseconds kConnectWithin{2000};

}  // namespace

CommandLine read_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return {CommandLine::Kind::Help, {}, {}};
        if (!arg.starts_with("--")) continue;
        const CommandOption* found = nullptr;
        for (const CommandOption& o : kOptions)
            if (arg == o.option) found = &o;
        if (!found) return {CommandLine::Kind::Wrong, {}, "unknown option " + std::string(arg)};
        if (line.kind == CommandLine::Kind::Send)
            return {CommandLine::Kind::Wrong, {}, "one command at a time, not " + std::string(arg) + " as well"};
        line.kind = CommandLine::Kind::Send;
        line.command.name = std::string(arg.substr(2));
        if (found->text) {
            if (i + 1 >= argc) return {CommandLine::Kind::Wrong, {}, std::string(arg) + " needs its " + found->text};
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
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + o.help + "\n";
    }
    text +=
        "  --help              show this text\n"
        "Exit status: 0 done, 1 refused (no text, an unknown preset), 2 a wrong command line,\n"
        "3 no Voxtelle runs.\n";
    return text;
}

std::string command_socket_name() {
#if defined(Q_OS_WIN)
    return "voxtelle-" + qEnvironmentVariable("USERNAME").toStdString();
#else
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.toStdString() + "/voxtelle-" + std::to_string(::getuid()) + ".socket";
#endif
}

int send_command(const std::string& socket, const Command& command, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds answer_within) {
    QLocalSocket connection;
    connection.connectToServer(QString::fromStdString(socket));
    if (!connection.waitForConnected(static_cast<int>(kConnectWithin.count()))) {
        err << "voxtelle: no Voxtelle is running; start it first." << std::endl;
        return kNoInstance;
    }
    const std::string request = nlohmann::json{{"command", command.name}, {"text", command.text}}.dump(
                                    -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                "\n";
    connection.write(request.data(), static_cast<qint64>(request.size()));
    const auto until = std::chrono::steady_clock::now() + answer_within;
    while (!connection.canReadLine()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !connection.waitForReadyRead(static_cast<int>(left.count()))) {
            err << "voxtelle: the running Voxtelle did not answer." << std::endl;
            return kNoInstance;
        }
    }
    const nlohmann::json answer = nlohmann::json::parse(connection.readLine().toStdString(), nullptr, false);
    if (!answer.is_object() || !answer.value("done", nlohmann::json()).is_boolean()) {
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

CommandServer::CommandServer(std::string socket) : socket_(std::move(socket)) {}

CommandServer::~CommandServer() = default;

bool CommandServer::listen() {
    const QString name = QString::fromStdString(socket_);
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(static_cast<int>(kConnectWithin.count()))) return false;
    }
    // Nobody answers: a socket left there is that of a program that was killed.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name))
        std::cerr << "The command line is unavailable: " << server_->errorString().toStdString() << std::endl;
    return true;
}

void CommandServer::serve(std::function<CommandAnswer(const Command&)> answer) {
    answer_ = std::move(answer);
    if (!server_ || !server_->isListening()) return;
    connect(server_, &QLocalServer::newConnection, this, [this] { take_connections(); });
    take_connections();
}

void CommandServer::close() {
    delete server_;  // with the connections it took
    server_ = nullptr;
    answer_ = nullptr;
}

void CommandServer::take_connections() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { read_request(client); });
        read_request(client);
    }
}

void CommandServer::read_request(QLocalSocket* client) {
    if (!client->canReadLine()) {
        if (static_cast<std::size_t>(client->bytesAvailable()) > kLongestRequest) client->abort();
        return;
    }
    const nlohmann::json request = nlohmann::json::parse(client->readLine().toStdString(), nullptr, false);
    CommandAnswer answer{false, "the command could not be read"};
    if (request.is_object() && request.value("command", nlohmann::json()).is_string() &&
        request.value("text", nlohmann::json()).is_string())
        answer = answer_({request["command"].get<std::string>(), request["text"].get<std::string>()});
    const std::string line = nlohmann::json{{"done", answer.done}, {"message", answer.message}}.dump(
                                 -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";
    client->write(line.data(), static_cast<qint64>(line.size()));
    client->disconnectFromServer();
}

}  // namespace vox
