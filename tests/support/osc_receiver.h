// A real OSC receiver for tests: a UDP socket on 127.0.0.1 at a free port whose
// messages liblo reads, keeping every one it hears. A test that includes it links liblo.
#pragma once

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vox::test {

// One OSC message as it arrived: its path, its type tags and its arguments written out
// ("s:text", "T", "F").
struct Heard {
    std::string path;
    std::string types;
    std::vector<std::string> args;
    std::chrono::steady_clock::time_point at;  // when it reached the socket
};

// A UDP socket bound to 127.0.0.1 at a free port, whose datagrams liblo reads as OSC
// messages on a thread of the receiver's own.
class OscReceiver {
public:
    OscReceiver() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
        const int on = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        reader_ = std::thread([this] { read(); });
    }
    ~OscReceiver() {
        ending_ = true;
        if (reader_.joinable()) reader_.join();
        if (socket_ >= 0) ::close(socket_);
    }
    OscReceiver(const OscReceiver&) = delete;
    OscReceiver& operator=(const OscReceiver&) = delete;
    int port() const { return port_; }

    std::vector<Heard> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Heard> on(const std::string& path) const {
        std::vector<Heard> found;
        for (const Heard& h : messages())
            if (h.path == path) found.push_back(h);
        return found;
    }
    // The texts of the /chatbox/input messages, in order.
    std::vector<std::string> inputs() const {
        std::vector<std::string> texts;
        for (const Heard& h : on("/chatbox/input")) texts.push_back(h.args.empty() ? "" : h.args[0].substr(2));
        return texts;
    }
    // The /chatbox/typing states, in order ("T" or "F").
    std::vector<std::string> typing() const {
        std::vector<std::string> states;
        for (const Heard& h : on("/chatbox/typing")) states.push_back(h.types);
        return states;
    }

private:
    void read() {
        std::vector<char> datagram(65536);
        while (!ending_) {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            // The moment the datagram reached the socket, as the kernel noted it, however late this thread reads it.
            iovec part{datagram.data(), datagram.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(socket_, &header, 0);
            if (got <= 0) continue;
            auto at = std::chrono::steady_clock::now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec arrived{};
                    std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
                    const auto since =
                        std::chrono::system_clock::now().time_since_epoch() -
                        (std::chrono::seconds(arrived.tv_sec) + std::chrono::nanoseconds(arrived.tv_nsec));
                    at -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
                }
            int result = 0;
            lo_message m = lo_message_deserialise(datagram.data(), static_cast<size_t>(got), &result);
            const char* path = lo_get_path(datagram.data(), got);
            if (!m || !path) {
                if (m) lo_message_free(m);
                continue;
            }
            Heard h{path, lo_message_get_types(m), {}, at};
            lo_arg** argv = lo_message_get_argv(m);
            for (int i = 0; i < lo_message_get_argc(m); ++i)
                h.args.push_back(h.types[i] == 's' ? "s:" + std::string(&argv[i]->s) : std::string(1, h.types[i]));
            lo_message_free(m);
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(h));
        }
    }

    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> ending_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Heard> messages_;
};

}  // namespace vox::test
