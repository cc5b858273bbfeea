// The command line's socket as each platform has it (command_socket_posix.cpp: a Unix
// socket of the program's own; command_socket_windows.cpp: Qt's named pipe): the sending
// side's one exchange. The listening side is CommandServer's Listener in the same files.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vox::detail {

inline constexpr std::size_t kLongestRequest = 1 << 20;  // bytes of one command line on the socket
inline constexpr std::chrono::milliseconds kConnectWithin{2000};

struct SocketReply {
    enum class Kind {
        Answered,  // `line` holds the answer, without its newline
        NoServer,  // nothing listens on the socket
        NoAnswer,  // connected, but no whole line came back in time
    };
    Kind kind = Kind::NoServer;
    std::string line;
};
// Connects to `socket` within kConnectWithin, sends `request` (one line with its newline)
// and reads one line back, both within `answer_within` of the connection.
SocketReply exchange_line(const std::string& socket, const std::string& request,
                          std::chrono::milliseconds answer_within);

}  // namespace vox::detail
