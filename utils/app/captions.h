// Captions for streams: while the setting is on, the caption server serves on
// 127.0.0.1 at the chosen port, and each speech's text is sent to its pages the moment
// its first chunk has been written to the devices, with its length once the whole audio
// is in (so that the page shows it word by word) and its end once it has played or was
// stopped. Nothing listens, and nothing of it is made, while the setting is off.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/preferences.h"
#include "audio/output_stream.h"

namespace vox {

class CaptionServer;

// The setting, under kCaptionsKey: {"captions": {"on": true, "port": 8765}}; off while absent.
inline constexpr int kDefaultCaptionsPort = 8765;
inline constexpr int kMinCaptionsPort = 1024;
inline constexpr int kMaxCaptionsPort = 65535;
struct CaptionsSetting {
    bool on = false;
    int port = kDefaultCaptionsPort;  // 0 serves on any free port
};
// The stored setting; a port that is no whole number from kMinCaptionsPort to
// kMaxCaptionsPort (or 0) reads as the default.
CaptionsSetting setting_captions(const Settings& settings);
Settings captions_value(const CaptionsSetting& setting);
// The page's address for a stream's browser source: "http://127.0.0.1:8765/".
std::string captions_address(int port);

class Captions {
public:
    // For a line to the status line when the server cannot serve. From any thread.
    using Note = std::function<void(const std::string&)>;
    // Follows the setting in `preferences`, from this thread's event loop on, which the server runs on.
    Captions(Preferences& preferences, Note note);
    ~Captions();
    Captions(const Captions&) = delete;
    Captions& operator=(const Captions&) = delete;

    // Serves as `setting` says from now on (on this object's thread). A port that
    // cannot be had is told through the note and on standard error, and nothing serves.
    void set(const CaptionsSetting& setting);
    // The port served on, while the server runs.
    std::optional<int> port() const;
    // The pages listening now (on this object's thread).
    int listeners() const;

    // One speech's caption, from the job that says it: its hooks send the text at the
    // first chunk and its length once known, and its end goes when it is destroyed.
    class Line {
    public:
        Line(Captions& captions, std::string text);
        ~Line();
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;
        // `hooks` with the caption's: the first chunk and the length known.
        PlaybackHooks hooks(PlaybackHooks hooks = {});
        // The speech's first chunk has gone to the devices (from any thread).
        void sounded();
        // The whole speech plays `seconds` (from any thread).
        void length(double seconds);

    private:
        Captions& captions_;
        const std::string text_;
        const bool on_;
        const std::uint64_t id_;
        std::mutex mutex_;
        bool sounded_ = false;
        std::optional<double> seconds_;
    };

private:
    void send(const std::string& event, const std::string& data);

    Note note_;
    QObject home_;              // on the server's thread: where the setting's changes are followed
    mutable std::mutex mutex_;  // guards the server's pointer against its replacement
    std::unique_ptr<CaptionServer> server_;
    std::uint64_t lines_ = 0;
};

}  // namespace vox
