// The chatbox: its setting, its pages and their pace, and the thread that sends them
// through liblo, loaded at the first send.
#include "app/chatbox.h"

#include <lo/lo.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "common/text_pieces.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vox {

namespace {

// The functions of liblo the sender calls.
struct Liblo {
    // The types come from lo.h by decltype alone, which does not call or link the functions, so
    // the program starts without the library.
    decltype(&lo_address_new) address_new;
    decltype(&lo_address_free) address_free;
    decltype(&lo_address_errno) address_errno;
    decltype(&lo_address_errstr) address_errstr;
    decltype(&lo_message_new) message_new;
    decltype(&lo_message_free) message_free;
    decltype(&lo_message_add_string) message_add_string;
    decltype(&lo_message_add_true) message_add_true;
    decltype(&lo_message_add_false) message_add_false;
    decltype(&lo_send_message) send_message;
};

struct LoadedLiblo {
    std::optional<Liblo> functions;
    std::string failure;  // why it could not be loaded
};

#if defined(_WIN32)
constexpr const char* kLibloFile = "liblo-7.dll";
void* open_library() { return reinterpret_cast<void*>(::LoadLibraryA(kLibloFile)); }
void* find(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string load_failure() { return "cannot load " + std::string(kLibloFile); }
#else
#if defined(__APPLE__)
constexpr const char* kLibloFile = "liblo.7.dylib";
#else
constexpr const char* kLibloFile = "liblo.so.7";
#endif
// RTLD_NOW finds missing symbols here and not in the middle of a send; RTLD_LOCAL keeps liblo's
// names from other libraries.
void* open_library() { return ::dlopen(kLibloFile, RTLD_NOW | RTLD_LOCAL); }
void* find(void* library, const char* name) { return ::dlsym(library, name); }
std::string load_failure() {
    // dlerror() forgets its text once read, so it is called once and kept; it gives null when
    // there is nothing to tell.
    const char* why = ::dlerror();
    return why ? why : "cannot load " + std::string(kLibloFile);
}
#endif

// liblo, loaded on the first call (on the sender's thread) and kept.
const LoadedLiblo& liblo() {
    // The static is made once, and a failure is kept as well: a library installed later is not
    // found until the program starts again.
    static const LoadedLiblo loaded = [] {
        LoadedLiblo l;
        void* library = open_library();
        if (!library) {
            l.failure = load_failure();
            return l;
        }
        bool complete = true;
        // Casts each address to the type of its own field; one that is missing clears `complete`,
        // and the whole set is then refused.
        const auto take = [&](auto& f, const char* name) {
            void* found = find(library, name);
            complete = complete && found;
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(found);
        };
        Liblo f{};
        take(f.address_new, "lo_address_new");
        take(f.address_free, "lo_address_free");
        take(f.address_errno, "lo_address_errno");
        take(f.address_errstr, "lo_address_errstr");
        take(f.message_new, "lo_message_new");
        take(f.message_free, "lo_message_free");
        take(f.message_add_string, "lo_message_add_string");
        take(f.message_add_true, "lo_message_add_true");
        take(f.message_add_false, "lo_message_add_false");
        take(f.send_message, "lo_send_message");
        if (complete)
            l.functions = f;
        else
            l.failure = std::string(kLibloFile) + " lacks a function the chatbox needs";
        return l;
    }();
    return loaded;
}

bool is_ip_address_character(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

}  // namespace

ChatboxSetting setting_chatbox(const Settings& settings) {
    ChatboxSetting setting;
    // contains() comes first, as [] on a const object must not be asked for a missing key. Each
    // field is judged by itself, so a bad port leaves host and switch as stored.
    if (!settings.contains(kChatboxKey) || !settings[kChatboxKey].is_object()) return setting;
    const Settings& value = settings[kChatboxKey];
    if (value.contains("on") && value["on"].is_boolean()) setting.on = value["on"].get<bool>();
    if (value.contains("host") && value["host"].is_string() && !value["host"].get<std::string>().empty())
        setting.host = value["host"].get<std::string>();
    if (value.contains("port") && value["port"].is_number_integer()) {
        const long long port = value["port"].get<long long>();
        if (port >= 1 && port <= 65535) setting.port = static_cast<int>(port);
    }
    return setting;
}

Settings chatbox_value(const ChatboxSetting& setting) {
    return Settings{{"on", setting.on}, {"host", setting.host}, {"port", setting.port}};
}

std::vector<std::string> chatbox_pages(const std::string& text) { return split_for_speech(text, kChatboxPageChars); }

std::chrono::milliseconds chatbox_page_time(const std::string& page) {
    std::size_t characters = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
    // left out, so "né" is three bytes but two characters.
    for (unsigned char c : page) characters += (c & 0xC0) != 0x80;
    // Multiplied before the division, so that parts of a second are not lost; a short or empty
    // page still gets the least gap.
    return std::max(kChatboxLeastGap, std::chrono::milliseconds(characters * 1000 / kChatboxReadingPace));
}

// Judges the characters and the length alone, not whether the name exists: "my_pc.local" passes,
// "a b" and "fe80::1%eth0" do not.
bool chatbox_host_well_formed(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.find(':') != std::string::npos)  // IPv6
        return std::all_of(host.begin(), host.end(), is_ip_address_character);
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

Chatbox::Chatbox(Note note) : note_(std::move(note)) {}

Chatbox::~Chatbox() {
    {
        // Set under the lock, so the sender cannot test its condition, miss the change and then
        // sleep through the wake. A send under way is waited for; pages still queued are not sent.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (sender_.joinable()) sender_.join();
}

void Chatbox::set(const ChatboxSetting& setting) {
    {
        std::lock_guard lock(mutex_);
        if (!(setting == setting_)) failing_ = false;
        setting_ = setting;
        if (!setting.on) {
            pages_.clear();
            typing_ = false;  // a typing shown is ended, to the address it was sent to
        }
        // Started at the first switch-on and kept until the destructor; while off it sleeps. run()
        // cannot get past the mutex before this block ends.
        if (setting.on && !sender_.joinable()) sender_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

ChatboxSetting Chatbox::setting() const {
    std::lock_guard lock(mutex_);
    return setting_;
}

void Chatbox::show(const std::string& text) {
    const std::vector<std::string> pages = chatbox_pages(text);
    {
        std::lock_guard lock(mutex_);
        if (!setting_.on) return;
        typing_ = false;
        pages_.insert(pages_.end(), pages.begin(), pages.end());
    }
    wake_.notify_all();
}

void Chatbox::typing(bool now) {
    {
        std::lock_guard lock(mutex_);
        if (!setting_.on || typing_ == now) return;
        typing_ = now;
    }
    wake_.notify_all();
}

void Chatbox::drop_queue() {
    std::lock_guard lock(mutex_);
    // Without a wake: a sender waiting for the next page's time finds the queue empty when it
    // comes.
    pages_.clear();
}

bool Chatbox::busy() const {
    std::lock_guard lock(mutex_);
    // `sending_` covers a page that has left the queue but is still on its way.
    return sending_ || typing_ != typing_sent_ || !pages_.empty();
}

void Chatbox::run() {
    // `address` belongs to this thread alone and is kept from send to send; the lambda makes it
    // anew when the setting differs.
    lo_address address = nullptr;
    ChatboxSetting address_of;
    // Sends one message; the failure's reason, or nothing when it went.
    const auto send = [&](const ChatboxSetting& to, const char* path,
                          const std::function<void(const Liblo&, lo_message)>& fill) -> std::optional<std::string> {
        if (!chatbox_host_well_formed(to.host)) return "the address cannot be resolved";
        const LoadedLiblo& lo = liblo();
        if (!lo.functions) return "liblo cannot be loaded (" + lo.failure + ")";
        const Liblo& f = *lo.functions;
        if (address && !(address_of == to)) {
            f.address_free(address);
            address = nullptr;
        }
        if (!address) {
            address = f.address_new(to.host.c_str(), std::to_string(to.port).c_str());
            address_of = to;
            if (!address) return "the address cannot be used";
        }
        lo_message message = f.message_new();
        fill(f, message);
        // Zero or more means the bytes went out, not that the other side took them. The message is
        // freed either way.
        const int sent = f.send_message(address, path, message);
        f.message_free(message);
        if (sent >= 0) return std::nullopt;
        const char* why = f.address_errstr(address);
        return why && *why ? std::string(why) : "error " + std::to_string(f.address_errno(address));
    };

    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return ending_ || typing_ != typing_sent_ || !pages_.empty(); });
        if (ending_) break;
        const ChatboxSetting to = setting_;
        std::optional<std::string> failure;
        std::optional<std::string> page;  // the page sent, when one was
        if (typing_ != typing_sent_) {
            // Noted as sent before the send and not retried when it fails. A typing switched on
            // and off again before the thread wakes leaves the two equal, so nothing is sent.
            const bool now = typing_sent_ = typing_;
            sending_ = true;
            lock.unlock();
            failure = send(to, "/chatbox/typing", [now](const Liblo& f, lo_message m) {
                now ? f.message_add_true(m) : f.message_add_false(m);
            });
        } else {
            if (std::chrono::steady_clock::now() < next_page_) {
                // Woken early by a typing change, the end or an emptied queue; `continue` then
                // looks at everything afresh, so typing does not wait for the page's time.
                wake_.wait_until(lock, next_page_,
                                 [&] { return ending_ || typing_ != typing_sent_ || pages_.empty(); });
                continue;
            }
            page = pages_.front();
            // Out of the queue before the lock goes, as set() and drop_queue() may clear it during
            // the send.
            pages_.pop_front();
            sending_ = true;
            lock.unlock();
            failure = send(to, "/chatbox/input", [&page](const Liblo& f, lo_message m) {
                f.message_add_string(m, page->c_str());
                f.message_add_true(m);   // shown at once, not left in the keyboard
                f.message_add_false(m);  // without the notification sound
            });
        }
        lock.lock();
        // Counted from the send's end, so that no two pages come closer however long a send takes.
        if (page) next_page_ = std::chrono::steady_clock::now() + chatbox_page_time(*page);
        // Told once for a run of failures, until a send succeeds or the setting changes. A failure
        // under a setting replaced meanwhile is not told and leaves failing_ alone.
        const bool tell = failure && !failing_ && to == setting_;
        if (to == setting_) failing_ = failure.has_value();
        if (tell) {
            // The note is called without the lock, so it may ask for setting() or busy() without a
            // deadlock.
            lock.unlock();
            note_("The chatbox at " + to.host + ":" + std::to_string(to.port) + " cannot be reached: " + *failure);
            lock.lock();
        }
        sending_ = false;
    }
    lock.unlock();
    // An address exists only if liblo's functions were found, so `functions` holds here.
    if (address) liblo().functions->address_free(address);
}

}  // namespace vox
