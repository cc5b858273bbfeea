// The command line's socket on Linux and macOS: a Unix socket of the program's own,
// "<runtime dir>/voxtelle-<uid>.socket", owner-only in a directory of the user's own.
// The listening side is watched by QSocketNotifiers on the thread of the CommandServer
// and answers the user's own processes alone; the sending side is a plain exchange with
// a time-out, without an event loop.
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "app/command_line.h"
#include "app/command_socket.h"
#include "common/sockets.h"

namespace vox {

namespace {

using sockets::Handle;
using Clock = std::chrono::steady_clock;

std::optional<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Closes its socket when it goes.
struct OwnedSocket {
    explicit OwnedSocket(Handle s) : handle(s) {}
    ~OwnedSocket() {
        if (handle != sockets::kNone) sockets::close_socket(handle);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    Handle handle;
};

Handle new_socket() {
    const Handle s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s == sockets::kNone) return s;
    if (!sockets::set_non_blocking(s)) {
        sockets::close_socket(s);
        return sockets::kNone;
    }
    sockets::no_sigpipe(s);
    return s;
}

// True once `s` is ready for `events` (or has failed: the next call says how), false
// when `until` passes first.
bool wait_for(Handle s, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{static_cast<int>(s), events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Whether the process at the other end of `s` is this user's.
bool same_user(Handle s) {
#if defined(__APPLE__)
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(static_cast<int>(s), &uid, &gid) == 0 && uid == ::geteuid();
#else
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
#endif
}

// Connects the non-blocking `s` to `address` by `until`; false when nobody listens there.
bool connect_to(Handle s, const sockaddr_un& address, Clock::time_point until) {
    for (;;) {
        if (::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            errno == EISCONN)
            return true;
        if (errno == EINPROGRESS) {
            int failure = 0;
            socklen_t length = sizeof failure;
            return wait_for(s, POLLOUT, until) &&
                   ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
        }
        // A full queue of connections not yet taken (Linux says so at once): asked again.
        if (errno == EAGAIN && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else if (errno != EINTR)
            return false;
    }
}

// Why no socket may be made in `dir`, or nothing when it may: a directory of the user's
// own that no other user may write into, so that no one else can put a socket there.
std::optional<std::string> unsafe_directory(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return dir + ": " + sockets::last_error();
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    if (st.st_uid != ::geteuid()) return dir + " belongs to another user";
    if (st.st_mode & S_IWOTH) return dir + " may be written into by every user";
    return std::nullopt;
}

}  // namespace

std::string command_socket_name() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.toStdString() + "/voxtelle-" + std::to_string(::getuid()) + ".socket";
}

namespace detail {

SocketReply exchange_line(const std::string& socket, const std::string& request,
                          std::chrono::milliseconds answer_within) {
    SocketReply reply;
    const std::optional<sockaddr_un> address = address_of(socket);
    if (!address) return reply;
    const OwnedSocket s(new_socket());
    if (s.handle == sockets::kNone || !connect_to(s.handle, *address, Clock::now() + kConnectWithin) ||
        !same_user(s.handle))
        return reply;
    reply.kind = SocketReply::Kind::NoAnswer;
    const auto until = Clock::now() + answer_within;
    std::size_t sent = 0;
    std::string received;
    for (;;) {
        const bool sending = sent < request.size();
        if (!wait_for(s.handle, sending ? POLLIN | POLLOUT : POLLIN, until)) return reply;
        if (sending) {
            const auto n =
                ::send(static_cast<int>(s.handle), request.data() + sent, request.size() - sent, sockets::kSendFlags);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 && !sockets::would_block()) return reply;
        }
        char buffer[4096];
        const auto got = ::recv(static_cast<int>(s.handle), buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && !sockets::would_block())) return reply;
        if (got < 0) continue;
        received.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = received.find('\n');
        if (end != std::string::npos) {
            reply.kind = SocketReply::Kind::Answered;
            reply.line = received.substr(0, end);
            return reply;
        }
    }
}

}  // namespace detail

struct CommandServer::Listener {
    struct Client {
        Handle socket = sockets::kNone;
        std::uint64_t serial = 0;  // tells it from a later client on the same socket number
        std::unique_ptr<QSocketNotifier> reading, writing;
        std::string request;  // as far as it has come
        std::string pending;  // the answer still to be sent
        bool answered = false;
    };

    Listener(CommandServer& server, Handle listening, const struct stat& made)
        : owner(server), socket(listening), file(made) {}
    ~Listener() {
        for (auto& entry : clients) {
            entry.second->reading.reset();
            entry.second->writing.reset();
            sockets::close_socket(entry.first);
        }
        accepting.reset();
        sockets::close_socket(socket);
        // Removed while it is still the one this listener made.
        struct stat now {};
        if (::lstat(owner.socket_.c_str(), &now) == 0 && now.st_dev == file.st_dev && now.st_ino == file.st_ino)
            ::unlink(owner.socket_.c_str());
    }

    void start() {
        if (accepting) return;
        accepting = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        QObject::connect(accepting.get(), &QSocketNotifier::activated, &owner, [this] { accept_clients(); });
        accept_clients();
    }

    void accept_clients() {
        for (;;) {
            const Handle s = ::accept(static_cast<int>(socket), nullptr, nullptr);
            if (s == sockets::kNone) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            if (!same_user(s) || !sockets::set_non_blocking(s)) {
                sockets::close_socket(s);
                continue;
            }
            sockets::no_sigpipe(s);
            auto client = std::make_unique<Client>();
            client->socket = s;
            client->serial = ++serials;
            client->reading = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
            client->writing = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Write);
            client->writing->setEnabled(false);
            const std::uint64_t serial = client->serial;
            QObject::connect(client->reading.get(), &QSocketNotifier::activated, &owner,
                             [this, s, serial] { read_from(s, serial); });
            QObject::connect(client->writing.get(), &QSocketNotifier::activated, &owner,
                             [this, s, serial] { write_to(s, serial); });
            clients[s] = std::move(client);
            read_from(s, serial);  // what came before the program served
        }
    }

    Client* find(Handle s, std::uint64_t serial) {
        const auto found = clients.find(s);
        return found != clients.end() && found->second->serial == serial ? found->second.get() : nullptr;
    }

    void read_from(Handle s, std::uint64_t serial) {
        Client* client = find(s, serial);
        if (!client) return;
        char buffer[16384];
        const auto got = ::recv(static_cast<int>(s), buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && !sockets::would_block())) {
            drop(s);
            return;
        }
        if (got < 0 || client->answered) return;
        client->request.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = client->request.find('\n');
        if (end == std::string::npos) {
            if (client->request.size() > detail::kLongestRequest) drop(s);
            return;
        }
        client->answered = true;
        const std::string request = client->request.substr(0, end);
        client->request.clear();
        std::string answer = owner.answer_line(request);
        // The answer may have run the event loop, which may have let the client go.
        client = find(s, serial);
        if (!client) return;
        client->pending = std::move(answer);
        write_to(s, serial);
    }

    void write_to(Handle s, std::uint64_t serial) {
        Client* client = find(s, serial);
        if (!client) return;
        while (!client->pending.empty()) {
            const auto sent =
                ::send(static_cast<int>(s), client->pending.data(), client->pending.size(), sockets::kSendFlags);
            if (sent < 0) {
                if (!sockets::would_block()) break;
                client->writing->setEnabled(true);
                return;
            }
            client->pending.erase(0, static_cast<std::size_t>(sent));
        }
        // Sent (a Unix socket's bytes are the reader's once sent) or not to be: done.
        drop(s);
    }

    void drop(Handle s) {
        const auto found = clients.find(s);
        if (found == clients.end()) return;
        found->second->reading->setEnabled(false);
        found->second->writing->setEnabled(false);
        sockets::close_socket(s);
        // The notifiers may be the senders of the signal being handled: deleted once it returns.
        found->second->reading.release()->deleteLater();
        found->second->writing.release()->deleteLater();
        clients.erase(found);
    }

    CommandServer& owner;
    const Handle socket;
    const struct stat file;  // the socket's file as it was made
    std::unique_ptr<QSocketNotifier> accepting;
    std::map<Handle, std::unique_ptr<Client>> clients;
    std::uint64_t serials = 0;
};

CommandServer::CommandServer(std::string socket) : socket_(std::move(socket)) {}

CommandServer::~CommandServer() = default;

bool CommandServer::listen() {
    const auto unavailable = [](const std::string& why) {
        std::cerr << "The command line is unavailable: " << why << std::endl;
        return true;
    };
    const std::optional<sockaddr_un> address = address_of(socket_);
    if (!address) return unavailable("the socket's path is too long: " + socket_);
    const std::size_t slash = socket_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : socket_.substr(0, slash);
    if (const std::optional<std::string> unsafe = unsafe_directory(dir)) return unavailable(*unsafe);
    {
        const OwnedSocket probe(new_socket());
        if (probe.handle != sockets::kNone && connect_to(probe.handle, *address, Clock::now() + detail::kConnectWithin))
            return false;
    }
    // Nobody answers: a socket left there is that of a program that was killed.
    struct stat left {};
    if (::lstat(socket_.c_str(), &left) == 0 && S_ISSOCK(left.st_mode)) ::unlink(socket_.c_str());

    const Handle s = new_socket();
    if (s == sockets::kNone) return unavailable(sockets::last_error());
        // Owner-only: made so where the system takes a socket's mode for its file (Linux), and
        // set so everywhere before it listens, when no one can have connected yet.
#if defined(__linux__)
    ::fchmod(static_cast<int>(s), S_IRUSR | S_IWUSR);
#endif
    struct stat file {};
    if (::bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        const std::string why = sockets::last_error();
        sockets::close_socket(s);
        return unavailable(why);
    }
    if (::chmod(socket_.c_str(), S_IRUSR | S_IWUSR) != 0 || ::lstat(socket_.c_str(), &file) != 0 ||
        ::listen(static_cast<int>(s), 16) != 0) {
        const std::string why = sockets::last_error();
        sockets::close_socket(s);
        ::unlink(socket_.c_str());
        return unavailable(why);
    }
    listener_ = std::make_unique<Listener>(*this, s, file);
    return true;
}

void CommandServer::serve(std::function<CommandAnswer(const Command&)> answer) {
    answer_ = std::move(answer);
    if (listener_) listener_->start();
}

void CommandServer::close() {
    listener_.reset();  // with the connections it took
    answer_ = nullptr;
}

}  // namespace vox
