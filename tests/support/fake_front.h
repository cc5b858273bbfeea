// The public port of the local OpenAI stand-in: it reads the head of each new
// connection's first request and hands the connection over whole (a WebSocket
// upgrade, which cpp-httplib cannot take) or relays it byte for byte, both ways, as
// it streams, to the HTTP server on an internal port of 127.0.0.1.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vox::test {

class FakeFront {
public:
    // True for a connection that `take` is to have, from the first request's head.
    using Claim = std::function<bool(const std::string& head)>;
    // Takes over the socket `fd` (and closes it) with the bytes already read from it.
    using Take = std::function<void(int fd, std::string bytes)>;

    // host: the address to listen on, as FakeOpenAIServer's ("127.0.0.1", "::1", "::").
    // start: how a connection that `claim` may want begins ("GET /v1/realtime"); any
    // other is relayed from its first bytes on, without waiting for a whole head.
    FakeFront(const std::string& host, int inner_port, std::string start, Claim claim, Take take);
    ~FakeFront();
    FakeFront(const FakeFront&) = delete;
    FakeFront& operator=(const FakeFront&) = delete;

    int port() const { return port_; }

private:
    void accept_connections();
    void serve(int client);
    void relay(int client, int inner);
    // Registers a socket that the destructor shuts down; false when it runs already.
    bool track(int fd);
    void forget(int fd);

    int inner_port_;
    std::string start_;
    Claim claim_;
    Take take_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // a pipe that becomes readable once the front stops

    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::list<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace vox::test
