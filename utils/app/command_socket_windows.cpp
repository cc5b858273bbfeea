// The command line's socket on Windows: Qt's named pipe, "voxtelle-<user name>", through
// QLocalServer and QLocalSocket (QtNetwork, linked on Windows alone), the pipe open to
// the user's own processes only.
#include <QLocalServer>
#include <QLocalSocket>
#include <QtGlobal>
#include <iostream>

#include "app/command_line.h"
#include "app/command_socket.h"

namespace vox {

// Carries one request line and one answer line per connection over a named local pipe. On the
// asking side, exchange_line() connects, writes and blocks until a full line or the deadline. On
// the answering side, listen() first probes for a running server and then opens the pipe, serve()
// sets the answering function and takes connections, and the Listener passes each complete line to
// its CommandServer and hangs up after the answer.
std::string command_socket_name() { return "voxtelle-" + qEnvironmentVariable("USERNAME").toStdString(); }

namespace detail {

SocketReply exchange_line(const std::string& socket, const std::string& request,
                          std::chrono::milliseconds answer_within) {
    SocketReply reply;
    QLocalSocket connection;
    connection.connectToServer(QString::fromStdString(socket));
    if (!connection.waitForConnected(static_cast<int>(kConnectWithin.count()))) return reply;
    // From here on an early return means connected, but without a complete line back.
    reply.kind = SocketReply::Kind::NoAnswer;
    connection.write(request.data(), static_cast<qint64>(request.size()));
    // One deadline for the whole answer: with 5000 ms allowed and a first piece after 3000, the
    // next wait gets at most 2000.
    const auto until = std::chrono::steady_clock::now() + answer_within;
    while (!connection.canReadLine()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !connection.waitForReadyRead(static_cast<int>(left.count()))) return reply;
    }
    std::string line = connection.readLine().toStdString();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    reply.kind = SocketReply::Kind::Answered;
    reply.line = std::move(line);
    return reply;
}

}  // namespace detail

struct CommandServer::Listener {
    explicit Listener(CommandServer& server) : owner(server) {}

    void take_connections() {
        while (QLocalSocket* client = pipe.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, &owner, [this, client] { read_request(client); });
            // The request may have arrived before readyRead was connected, and no further signal
            // would announce it.
            read_request(client);
        }
    }

    void read_request(QLocalSocket* client) {
        if (!client->canReadLine()) {
            // Without a newline yet the request may go on growing, so past the limit the
            // connection is dropped unanswered.
            if (static_cast<std::size_t>(client->bytesAvailable()) > detail::kLongestRequest) client->abort();
            return;
        }
        std::string request = client->readLine().toStdString();
        if (!request.empty() && request.back() == '\n') request.pop_back();
        const std::string line = owner.answer_line(request);
        client->write(line.data(), static_cast<qint64>(line.size()));
        // Closes only after the pending bytes of the answer are written, where abort() would
        // discard them.
        client->disconnectFromServer();
    }

    CommandServer& owner;
    QLocalServer pipe;  // deleted with the connections it took
};

CommandServer::CommandServer(std::string socket) : socket_(std::move(socket)) {}

CommandServer::~CommandServer() = default;

bool CommandServer::listen() {
    const QString name = QString::fromStdString(socket_);
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(static_cast<int>(detail::kConnectWithin.count()))) return false;
    }
    // Nobody answers: a pipe left there is that of a program that was killed.
    QLocalServer::removeServer(name);
    listener_ = std::make_unique<Listener>(*this);
    // Takes effect only when set before listen().
    listener_->pipe.setSocketOptions(QLocalServer::UserAccessOption);
    if (!listener_->pipe.listen(name)) {
        std::cerr << "The command line is unavailable: " << listener_->pipe.errorString().toStdString() << std::endl;
        listener_.reset();
    }
    // True even when the pipe could not be opened; false is kept for another server answering.
    return true;
}

void CommandServer::serve(std::function<CommandAnswer(const Command&)> answer) {
    answer_ = std::move(answer);
    if (!listener_) return;
    connect(&listener_->pipe, &QLocalServer::newConnection, this, [this] { listener_->take_connections(); });
    // Clients that connected between listen() and serve() are already pending and were signalled
    // before anything was connected to newConnection.
    listener_->take_connections();
}

void CommandServer::close() {
    listener_.reset();
    answer_ = nullptr;
}

}  // namespace vox
