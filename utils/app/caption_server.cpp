// The captions' server: its sockets, watched by the event loop of the thread that made
// it, and the answer to each request.
#include "app/caption_server.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "common/sockets.h"
#include "common/text_util.h"

namespace vox {

namespace {

constexpr qintptr kNoSocket = sockets::kNone;
using sockets::close_socket;
using sockets::kSendFlags;
using sockets::kShutSend;
using sockets::no_sigpipe;
using sockets::set_non_blocking;
using sockets::would_block;

// ---------------------------------------------------------------- requests and answers

constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxClients = 32;
constexpr size_t kMaxQueued = 256 * 1024;  // a page that reads no more is let go
constexpr int kHeartbeatMs = 15000;
constexpr int kLingerMs = 5000;    // an answered client that does not close is let go then
constexpr int kRequestMs = 10000;  // and one that has not asked for anything by then

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// `status` is the code, a space and the reason: its first four characters are left out of the
// body, so "404 Not Found" gives "Not Found\n" and a length of 10. Each line of `extra_headers`
// must bring its own "\r\n", as the Connection header follows directly.
std::string plain_answer(const char* status, std::string_view extra_headers = {}) {
    const std::string body = std::string(status).substr(4) + "\n";
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" + std::string(extra_headers) +
           "Connection: close\r\n\r\n" + body;
}

}  // namespace

// The checks go from form to sender to method to path: 400, 403, 405, then 404. `port` must be the
// port really served on, as it is part of the names accepted as Host.
CaptionAnswer answer_caption_request(const std::string& head, int port) {
    const size_t line_end = head.find("\r\n");
    const std::string_view line = std::string_view(head).substr(0, line_end);
    const size_t space = line.find(' ');
    // The target is what stands between the first two spaces, so one that holds a space itself
    // fails the "HTTP/1." test and gets the 400.
    const size_t space2 = space == std::string_view::npos ? space : line.find(' ', space + 1);
    if (space2 == std::string_view::npos || !line.substr(space2 + 1).starts_with("HTTP/1."))
        return {plain_answer("400 Bad Request")};
    const std::string_view method = line.substr(0, space);
    const std::string_view target = line.substr(space + 1, space2 - space - 1);

    // Only this server's own names: a page of another site that has its name lead here
    // (DNS rebinding) sends that name, and another site's page sends its own origin.
    const std::string own_hosts[] = {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)};
    std::string host, origin;
    int hosts = 0;
    // `at` is the line break before the next header. It starts as npos when the head has no line
    // break, which skips the loop, leaves `hosts` at 0 and ends in the 403.
    for (size_t at = line_end; at != std::string::npos && at + 2 < head.size();) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string_view header =
            std::string_view(head).substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        // Only the first colon parts name from value, as a host such as "localhost:8765" holds one
        // too. A line without a colon is passed over.
        const size_t colon = header.find(':');
        if (colon != std::string_view::npos) {
            const std::string name = ascii_lower(std::string(trimmed(header.substr(0, colon))));
            if (name == "host") {
                host = ascii_lower(std::string(trimmed(header.substr(colon + 1))));
                ++hosts;
            } else if (name == "origin") {
                origin = ascii_lower(std::string(trimmed(header.substr(colon + 1))));
            }
        }
        at = next;
    }
    const auto own = [&](const std::string& h) { return h == own_hosts[0] || h == own_hosts[1]; };
    if (hosts != 1 || !own(host) || (!origin.empty() && !(origin.starts_with("http://") && own(origin.substr(7)))))
        return {plain_answer("403 Forbidden")};
    if (method != "GET") return {plain_answer("405 Method Not Allowed", "Allow: GET\r\n")};

    const size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    if (path == "/") {
        const std::string page = caption_page(caption_style(query));
        return {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) +
                "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                "script-src 'unsafe-inline'; connect-src 'self'\r\nConnection: close\r\n\r\n" +
                page};
    }
    // No Content-Length: the body goes on until the connection closes. "retry" has the page's
    // EventSource connect again one second after a loss, and `true` tells read_from() to keep the
    // client for events.
    if (path == "/events")
        return {
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\nretry: 1000\n\n",
            true};
    return {plain_answer("404 Not Found")};
}

// ---------------------------------------------------------------- the server

struct CaptionServer::Client {
    qintptr socket = kNoSocket;
    std::unique_ptr<QSocketNotifier> reading, writing;
    std::string head;     // the request as far as it has come
    std::string pending;  // what is still to be sent
    bool answered = false;
    bool stream = false;       // a page listening to the events
    std::uint64_t serial = 0;  // tells it from a later client on the same socket number
};

CaptionServer::CaptionServer(int port) {
    sockets::start();
    listener_ = static_cast<qintptr>(::socket(AF_INET, SOCK_STREAM, 0));
    if (listener_ == kNoSocket) throw std::runtime_error(sockets::last_error());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifndef _WIN32
    const int reuse = 1;  // a port left in TIME_WAIT by the last run is free again at once
    setsockopt(static_cast<int>(listener_), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    socklen_t length = sizeof address;
    // Port 0 lets the system choose one; getsockname() then writes the real port into `address`,
    // from which port_ is read.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || !set_non_blocking(listener_) ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Read before close_socket(), which could replace the error. The destructor does not run
        // after a throw here, so the listener must be closed by hand.
        const std::string why = sockets::last_error();
        close_socket(listener_);
        throw std::runtime_error(why);
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    connect(accepting_.get(), &QSocketNotifier::activated, this, [this] { accept_clients(); });
    heartbeat_.setInterval(kHeartbeatMs);
    connect(&heartbeat_, &QTimer::timeout, this, [this] {
        // Only queued here and written when the event loop calls the notifier: write_to() may drop
        // a client, which would erase from clients_ while this loop walks it. A line that begins
        // with a colon is a comment to the page, which ignores it.
        for (auto& [socket, client] : clients_)
            if (client->stream) {
                client->pending += ":\n\n";
                client->writing->setEnabled(true);
            }
    });
    heartbeat_.start();
}

CaptionServer::~CaptionServer() {
    for (auto& entry : clients_) {
        // The notifiers go before their socket is closed, as they must not watch a closed or
        // reused number.
        entry.second->reading.reset();
        entry.second->writing.reset();
        close_socket(entry.first);
    }
    accepting_.reset();
    close_socket(listener_);
}

int CaptionServer::listeners() const {
    return static_cast<int>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& entry) { return entry.second->stream; }));
}

void CaptionServer::send(const std::string& name, const std::string& data) {
    // The empty line ends the event. `data` must hold no line break, which would cut its "data:"
    // field short.
    const std::string event = "event: " + name + "\ndata: " + data + "\n\n";
    for (auto& entry : clients_) {
        Client& client = *entry.second;
        if (!client.stream) continue;
        client.pending += event;
        client.writing->setEnabled(true);
    }
}

void CaptionServer::accept_clients() {
    // One signal may stand for several connections, so they are taken until accept() has no more;
    // the listener must be non-blocking for that, or the last call would stall the event loop.
    for (;;) {
        const qintptr socket = static_cast<qintptr>(::accept(listener_, nullptr, nullptr));
        if (socket == kNoSocket) return;
        if (clients_.size() >= kMaxClients || !set_non_blocking(socket)) {
            close_socket(socket);
            continue;
        }
        no_sigpipe(socket);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->serial = ++serials_;
        client->reading = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        client->writing = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
        // A socket is writable nearly all the time, so this notifier is on just while something is
        // waiting to be sent; otherwise it would fire without pause.
        client->writing->setEnabled(false);
        connect(client->reading.get(), &QSocketNotifier::activated, this, [this, socket] { read_from(socket); });
        // The Client stays at this address when its unique_ptr moves into the map, and its
        // notifier is turned off in drop() before it goes, so the plain pointer holds.
        Client* at = client.get();
        connect(client->writing.get(), &QSocketNotifier::activated, this, [this, at] { write_to(*at); });
        const std::uint64_t serial = client->serial;
        clients_[socket] = std::move(client);
        // A client that never finishes its request would hold its place for good.
        QTimer::singleShot(kRequestMs, this, [this, socket, serial] {
            // The system gives out a closed socket's number again. Were client 3 gone and client 9
            // on the same number, the serials differ and the timer leaves client 9 alone.
            const auto found = clients_.find(socket);
            if (found != clients_.end() && found->second->serial == serial && !found->second->answered) drop(socket);
        });
    }
}

void CaptionServer::read_from(qintptr socket) {
    const auto found = clients_.find(socket);
    if (found == clients_.end()) return;
    Client& client = *found->second;
    char buffer[4096];
    const auto got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && !would_block())) {
        drop(socket);
        return;
    }
    if (got < 0 || client.answered) return;  // a page's stream says nothing more that matters
    client.head.append(buffer, static_cast<size_t>(got));
    // Searched from the start of the head, so a blank line split between two reads is found too.
    const size_t end = client.head.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (client.head.size() <= kMaxHead) return;
        client.pending = plain_answer("431 Request Header Fields Too Large");
    } else {
        // `end + 2` keeps the line break of the last header and leaves out the blank line;
        // whatever came after it is not looked at.
        CaptionAnswer answer = answer_caption_request(client.head.substr(0, end + 2), port_);
        client.pending = std::move(answer.bytes);
        client.stream = answer.stream;
    }
    client.answered = true;
    client.head.clear();
    // Last, since write_to() may drop the client and leave the reference dangling.
    write_to(client);
}

// Sends what is pending until it is gone, the socket is full or it fails. A full socket waits for
// the writing notifier; anything still pending after the loop means the client is dropped, and
// `client` must not be used after that.
void CaptionServer::write_to(Client& client) {
    while (!client.pending.empty()) {
        const auto sent =
            ::send(client.socket, client.pending.data(), static_cast<int>(client.pending.size()), kSendFlags);
        if (sent < 0) {
            if (!would_block()) break;
            // Looked at only when the socket takes no more, so a long queue that still flows is
            // not a reason to drop.
            if (client.pending.size() > kMaxQueued) break;
            client.writing->setEnabled(true);
            return;
        }
        client.pending.erase(0, static_cast<size_t>(sent));
    }
    client.writing->setEnabled(false);
    if (!client.pending.empty()) {
        drop(client.socket);  // its page cannot be reached
        return;
    }
    if (client.stream) return;
    // Answered: the rest of what it sends (a refused request's body) is read until it
    // closes, as closing on unread bytes would reset the connection and lose the answer.
    ::shutdown(client.socket, kShutSend);
    const qintptr socket = client.socket;
    const std::uint64_t serial = client.serial;
    QTimer::singleShot(kLingerMs, this, [this, socket, serial] {
        const auto found = clients_.find(socket);
        if (found != clients_.end() && found->second->serial == serial) drop(socket);
    });
}

void CaptionServer::drop(qintptr socket) {
    const auto found = clients_.find(socket);
    if (found == clients_.end()) return;
    // Off before the socket is closed, so that neither can fire for a number the system may
    // already have given out again.
    found->second->reading->setEnabled(false);
    found->second->writing->setEnabled(false);
    close_socket(socket);
    // The notifiers may be the senders of the signal being handled: deleted once it returns.
    found->second->reading.release()->deleteLater();
    found->second->writing.release()->deleteLater();
    clients_.erase(found);
}

}  // namespace vox
