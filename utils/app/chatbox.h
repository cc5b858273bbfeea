// The chatbox of a VR world, reached over OSC (UDP): each spoken text is shown there
// as /chatbox/input (text, true: at once, false: no sound), in pages of at most 144
// characters that each stay long enough to be read and never come faster than one in
// 1.5 s, which is what the chatbox takes; /chatbox/typing says whether the user is
// typing. A thread of its own sends them, so that neither the name's lookup nor a
// send ever holds up the window; liblo is loaded there at the first send, never
// while the chatbox is off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/preferences.h"

namespace vox {

// The setting, under kChatboxKey, absent until the user saves it:
// {"chatbox": {"on": true, "host": "127.0.0.1", "port": 9000}}.
inline constexpr const char* kDefaultChatboxHost = "127.0.0.1";
inline constexpr int kDefaultChatboxPort = 9000;

struct ChatboxSetting {
    bool on = false;
    std::string host = kDefaultChatboxHost;
    int port = kDefaultChatboxPort;
    bool operator==(const ChatboxSetting&) const = default;
};
// The stored setting; a missing or mistyped member reads as its default, a port
// outside 1-65535 too.
ChatboxSetting setting_chatbox(const Settings& settings);
// The settings key's value for `setting`.
Settings chatbox_value(const ChatboxSetting& setting);

// The most characters one message shows, and the least time between two messages.
inline constexpr std::size_t kChatboxPageChars = 144;
inline constexpr std::chrono::milliseconds kChatboxLeastGap{1500};
// How fast a page is read, in characters a second.
inline constexpr int kChatboxReadingPace = 20;

// `text` in the pages the chatbox shows one after another: cut after sentences where
// one fits, else at word ends (common/text_pieces.h).
std::vector<std::string> chatbox_pages(const std::string& text);
// How long `page` stays before the next message: its reading time, at least kChatboxLeastGap.
std::chrono::milliseconds chatbox_page_time(const std::string& page);
// Whether `host` could name a machine: an IPv4 or IPv6 address, or a name of letters,
// digits, '-', '_' and '.'. Another is refused without looking it up.
bool chatbox_host_well_formed(const std::string& host);

class Chatbox {
public:
    // A line for the status line (from the sender's thread).
    using Note = std::function<void(const std::string&)>;
    explicit Chatbox(Note note);
    ~Chatbox();  // what is still queued is dropped
    Chatbox(const Chatbox&) = delete;
    Chatbox& operator=(const Chatbox&) = delete;

    // Takes up a saved setting; switched off, the queue is dropped and nothing more is sent
    // but the end of a typing shown.
    void set(const ChatboxSetting& setting);
    ChatboxSetting setting() const;
    // Queues `text`'s pages behind those waiting, the typing ended first. Nothing while off.
    void show(const std::string& text);
    // Whether the user is typing; sent when it differs from what was sent last (nothing while off).
    void typing(bool now);
    // Drops the pages not yet sent (a stop).
    void drop_queue();
    // Whether a message waits or is being sent.
    bool busy() const;

private:
    void run();  // the sender's thread

    Note note_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    ChatboxSetting setting_;
    std::deque<std::string> pages_;
    bool typing_ = false;       // as last asked for
    bool typing_sent_ = false;  // as last sent; a change back before it is sent sends nothing
    std::chrono::steady_clock::time_point next_page_{};
    bool ending_ = false;
    bool failing_ = false;  // told once until a send goes through or the setting changes
    bool sending_ = false;
    std::thread sender_;  // started when the chatbox is first switched on
};

}  // namespace vox
