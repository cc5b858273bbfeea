// The system's stream sockets as the program's own servers use them (the captions' web
// server, the command line's local socket): the calls that differ between Windows and
// the others under one name each. Kept to this header so that only the files that use
// sockets include the system's socket headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vox::sockets {

// A socket as a number that fits both platforms' handles.
using Handle = std::intptr_t;

#ifdef _WIN32
inline constexpr Handle kNone = static_cast<Handle>(INVALID_SOCKET);
inline void close_socket(Handle s) { closesocket(static_cast<SOCKET>(s)); }
inline bool set_non_blocking(Handle s) {
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}
inline std::string last_error() { return "socket error " + std::to_string(WSAGetLastError()); }
inline bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }
inline constexpr int kSendFlags = 0;
inline constexpr int kShutSend = SD_SEND;
// Starts Winsock once; throws std::runtime_error when it cannot.
inline void start() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("the system's sockets cannot be used");
}
#else
inline constexpr Handle kNone = -1;
inline void close_socket(Handle s) { ::close(static_cast<int>(s)); }
// Non-blocking, and not inherited by the programs this one starts.
inline bool set_non_blocking(Handle s) {
    const int flags = fcntl(static_cast<int>(s), F_GETFL);
    return flags >= 0 && fcntl(static_cast<int>(s), F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(static_cast<int>(s), F_SETFD, FD_CLOEXEC) == 0;
}
inline std::string last_error() { return std::strerror(errno); }
inline bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
#ifdef MSG_NOSIGNAL
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#else
inline constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on each socket instead
#endif
inline constexpr int kShutSend = SHUT_WR;
inline void start() {}
#endif

// A peer that has gone raises no SIGPIPE where send() has no flag for it.
inline void no_sigpipe([[maybe_unused]] Handle s) {
#ifdef SO_NOSIGPIPE
    const int on = 1;
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

}  // namespace vox::sockets
