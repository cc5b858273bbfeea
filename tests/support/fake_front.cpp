// The stand-in's public port: WebSocket upgrades handed over, everything else relayed.
#include "fake_front.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vox::test {

namespace {

// Listens on a public port and gives each connection a thread, which chooses from the first bytes
// whether to hand the socket to take_ or to relay it to the inner port. The sockets the front
// still owns are kept in open_ under mutex_, so that the destructor can shut them down and wake
// their threads. The wake_ pipe ends the poll calls. The destructor joins the serving threads, so
// it also waits for a running take_ to return.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FakeFront::FakeFront(const std::string& host, int inner_port, std::string start, Claim claim, Take take)
    : inner_port_(inner_port), start_(std::move(start)), claim_(std::move(claim)), take_(std::move(take)) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Service "0" lets the system choose a free port, which getsockname reads back below.
    // AI_NUMERICHOST rules out a name lookup.
    if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0 || !found)
        throw std::runtime_error("FakeFront: cannot read the address " + host);
    listener_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1, no = 0;
    if (listener_ >= 0) {
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // "::" takes IPv4 connections too, as the HTTP server did on it.
        if (found->ai_family == AF_INET6) ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    const bool bound =
        listener_ >= 0 && ::bind(listener_, found->ai_addr, found->ai_addrlen) == 0 && ::listen(listener_, 64) == 0;
    ::freeaddrinfo(found);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (!bound || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        // A constructor that throws gets no destructor call, so the socket has to be closed here.
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("FakeFront: cannot listen on " + host);
    }
    port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    acceptor_ = std::thread([this] { accept_connections(); });
}

FakeFront::~FakeFront() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The sockets are shut down rather than closed, because their threads still use the
        // descriptors. The threads are moved out of the list and joined without the lock, since
        // they need it in forget() to finish.
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
    }
    // Nobody reads this byte, so the pipe stays readable and this one write stops the acceptor and
    // the serving threads alike.
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    acceptor_.join();
    for (auto& t : threads) t.join();
    {
        // Threads started while the list was being joined.
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

bool FakeFront::track(int fd) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    open_.insert(fd);
    return true;
}

void FakeFront::forget(int fd) {
    std::lock_guard lock(mutex_);
    // Callers do this before closing the socket or handing it over. Otherwise the number could
    // already belong to a new socket, and the wrong entry would be erased or shut down.
    open_.erase(fd);
}

void FakeFront::accept_connections() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (!track(client)) {
            ::close(client);
            return;
        }
        std::lock_guard lock(mutex_);
        // A finished thread stays in the list until the destructor joins it.
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void FakeFront::serve(int client) {
    // The first request's head, up to its blank line, when it may be one to hand over.
    std::string head;
    char buffer[16384];
    // This compares only as many bytes as both strings have. With start_ "GET /v1/realtime", a
    // head of "GET /v" may still become a match, while "POST" fails at once and goes to the relay.
    // An empty head matches, so at least one read takes place.
    auto may_be_claimed = [&] { return head.compare(0, start_.size(), start_, 0, head.size()) == 0; };
    while (may_be_claimed() && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // A stop of the front is treated like the client ending the connection.
        const ssize_t n = fds[1].revents ? 0 : ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            forget(client);
            ::close(client);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    if (may_be_claimed() && claim_(head)) {
        // From here take_ owns the socket and closes it, so the destructor must no longer touch
        // it.
        forget(client);
        take_(client, std::move(head));
        return;
    }

    const int inner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(inner_port_));
    // The socket is registered before connecting, so that a stop can reach it from the start. The
    // bytes already read are then sent first, as the inner server has not seen them.
    if (inner >= 0 && track(inner)) {
        if (::connect(inner, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send_all(inner, head.data(), head.size()))
            relay(client, inner);
        forget(inner);
    }
    forget(client);
    if (inner >= 0) ::close(inner);
    ::close(client);
}

void FakeFront::relay(int client, int inner) {
    // Each piece goes on as it came, as it would without the front.
    const int yes = 1;
    for (const int fd : {client, inner}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    char buffer[16384];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {inner, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents) return;
        for (int side = 0; side < 2; ++side) {
            if (!fds[side].revents) continue;
            // Side 0 carries client to inner and side 1 the reverse. A hang-up also sets revents,
            // and the recv below then reports the end.
            const int from = fds[side].fd, to = fds[1 - side].fd;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            // Either side ending the connection ends it for both, as it does between client and server.
            if (n <= 0 || !send_all(to, buffer, static_cast<std::size_t>(n))) return;
        }
    }
}

}  // namespace vox::test
