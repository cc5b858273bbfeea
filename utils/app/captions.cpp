// Captions for streams: the setting, the server it starts, and each speech's events.
#include "app/captions.h"

#include <QTimer>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/caption_server.h"
#include "common/queued_call.h"

namespace vox {

CaptionsSetting setting_captions(const Settings& settings) {
    CaptionsSetting setting;
    const auto it = settings.find(kCaptionsKey);
    if (it == settings.end() || !it->is_object()) return setting;
    if (const auto on = it->find("on"); on != it->end() && on->is_boolean()) setting.on = on->get<bool>();
    // Read as long long before the range test, so that a number too big for int is refused, not
    // cut. "8765" as text and 8765.0 are no integers here and leave the default.
    if (const auto port = it->find("port"); port != it->end() && port->is_number_integer()) {
        const auto n = port->get<long long>();
        if (n == 0 || (n >= kMinCaptionsPort && n <= kMaxCaptionsPort)) setting.port = static_cast<int>(n);
    }
    return setting;
}

Settings captions_value(const CaptionsSetting& setting) { return {{"on", setting.on}, {"port", setting.port}}; }

std::string captions_address(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

Captions::Captions(Preferences& preferences, Note note) : note_(std::move(note)) {
    QObject::connect(&preferences, &Preferences::changed, &home_, [this, &preferences](const QString& key) {
        if (key == kCaptionsKey) set(setting_captions(preferences.stored()));
    });
    // Read once the event loop runs: the window is up first, has told of a damaged document
    // itself, and can tell of a port in use.
    QTimer::singleShot(0, &home_, [this, &preferences] {
        const CaptionsSetting stored = setting_captions(preferences.stored());
        if (stored.on) set(stored);
    });
}

Captions::~Captions() = default;

void Captions::set(const CaptionsSetting& setting) {
    {
        std::lock_guard lock(mutex_);
        // Nothing to do when off with no server, or on with one that fits; port 0 is content with
        // whichever port is served, so setting it again does not cut off the pages.
        if (!setting.on ? !server_ : server_ && (setting.port == 0 || server_->port() == setting.port)) return;
        server_.reset();  // the old port is let go before the new one is asked for
    }
    if (!setting.on) return;
    try {
        // Made without the lock, so other threads' port() and send() do not wait for it; they find
        // no server meanwhile. If it throws, server_ stays empty.
        auto fresh = std::make_unique<CaptionServer>(setting.port);
        std::cout << "Captions at " << captions_address(fresh->port()) << std::endl;
        std::lock_guard lock(mutex_);
        server_ = std::move(fresh);
    } catch (const std::exception& e) {
        const std::string why = "Captions cannot use port " + std::to_string(setting.port) + ": " + e.what();
        std::cerr << why << std::endl;
        if (note_) note_(why);
    }
}

std::optional<int> Captions::port() const {
    std::lock_guard lock(mutex_);
    if (!server_) return std::nullopt;
    return server_->port();
}

int Captions::listeners() const {
    std::lock_guard lock(mutex_);
    return server_ ? server_->listeners() : 0;
}

void Captions::send(const std::string& event, const std::string& data) {
    // Held until the call is queued, so that set() cannot delete the server between the test and
    // queue_on().
    std::lock_guard lock(mutex_);
    if (!server_) return;
    CaptionServer* server = server_.get();
    queue_on(server, [server, event, data] { server->send(event, data); });
}

// ---------------------------------------------------------------- one speech

namespace {

std::string json_line(const nlohmann::json& value) {
    // No indent, and line breaks inside strings are escaped, so the result fits the one "data:"
    // line. Bytes that are not UTF-8 are replaced where dump() would otherwise throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// `on_` is fixed for the speech: with no server at this moment hooks() adds nothing, even if one
// starts later. Ids count from 1.
Captions::Line::Line(Captions& captions, std::string text)
    : captions_(captions), text_(std::move(text)), on_(captions.port().has_value()), id_([&captions] {
          std::lock_guard lock(captions.mutex_);
          return ++captions.lines_;
      }()) {}

Captions::Line::~Line() {
    std::lock_guard lock(mutex_);
    if (sounded_) captions_.send("end", json_line({{"id", id_}}));
}

PlaybackHooks Captions::Line::hooks(PlaybackHooks hooks) {
    if (!on_) return hooks;
    // The new hooks hold `this`, so the Line must outlive the playback. The caption's part runs
    // first, then the hook handed in.
    hooks.first_chunks_written = [this, before = std::move(hooks.first_chunks_written)] {
        sounded();
        if (before) before();
    };
    hooks.length_known = [this, before = std::move(hooks.length_known)](double seconds) {
        length(seconds);
        if (before) before(seconds);
    };
    return hooks;
}

// Length and first sound may come in either order: a length known by now goes in the caption
// itself, one that comes later goes as "timing". The lock is held over the send, so "timing"
// cannot get ahead of "caption".
void Captions::Line::sounded() {
    std::lock_guard lock(mutex_);
    if (sounded_) return;
    sounded_ = true;
    nlohmann::json caption{{"id", id_}, {"text", text_}};
    if (seconds_) caption["seconds"] = *seconds_;
    captions_.send("caption", json_line(caption));
}

void Captions::Line::length(double seconds) {
    std::lock_guard lock(mutex_);
    seconds_ = seconds;
    if (sounded_) captions_.send("timing", json_line({{"id", id_}, {"seconds", seconds}}));
}

}  // namespace vox
