// A real sound server for a test: PulseAudio, or PipeWire with its pulse server and
// WirePlumber (on a private session bus), in a private runtime directory, with null
// sinks that carry descriptions (the virtual cables and headphones of a Linux
// desktop), and recordings of their monitors as another application would hear them.
//
// The constructor points this process at the server (XDG_RUNTIME_DIR, and for
// PipeWire DBUS_SESSION_BUS_ADDRESS); the destructor ends every process it started
// and restores the environment.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.h"

namespace vox::test {

struct NullSink {
    std::string name;  // its monitor is "<name>.monitor"
    std::string description;
    int rate = 48000;
    int channels = 0;  // 0: the server's default
};

enum class ServerKind { PulseAudio, PipeWire };

class SoundServerDaemon {
public:
    explicit SoundServerDaemon(std::vector<NullSink> sinks, ServerKind kind = ServerKind::PulseAudio);
    ~SoundServerDaemon();
    SoundServerDaemon(const SoundServerDaemon&) = delete;
    SoundServerDaemon& operator=(const SoundServerDaemon&) = delete;

    // False when the server could not be started here; why() tells.
    bool started() const { return started_; }
    const std::string& why() const { return why_; }

    // Runs pactl against the server; its standard output.
    std::string pactl(const std::string& args) const;
    // Modules whose argument holds `text`, from "pactl list modules short".
    std::vector<std::string> modules_with(const std::string& text) const;
    // A null sink plugged in while the server runs, and one taken away (the module
    // that made it is unloaded), as when headphones are connected or disconnected.
    void add_sink(const NullSink& sink) const;
    void remove_sink(const std::string& name) const;

    // Records a source (such as "cable.monitor") from the moment the constructor
    // returns until stop(), in the source's own rate and channels as 16-bit WAV.
    // latency_msec: the recorder's buffering, which a null sink adopts when nothing else
    // plays on it; 0 leaves it to the server, whose large buffers an unobserved sink
    // has (sound then reaches the file up to about 2 s late).
    class Recording {
    public:
        Recording(const SoundServerDaemon& server, const std::string& source, int latency_msec = 20);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        // Lets `settle` more of the source arrive, ends the recording and returns it.
        WavData stop(std::chrono::milliseconds settle = std::chrono::milliseconds(300));

    private:
        static inline int count_ = 0;
        pid_t pid_ = -1;
        std::filesystem::path file_;
    };

private:
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log) const;
    bool wait_for_server() const;
    void keep_session_manager();
    // Ends WirePlumber, which the keeper then starts again: one that has stopped linking the new
    // streams (it lost PipeWire) and lingers is replaced too.
    void renew_session_manager() const;

    std::filesystem::path dir_;
    std::vector<pid_t> children_;             // in starting order, WirePlumber aside
    std::atomic<pid_t> session_manager_{-1};  // WirePlumber, with PipeWire
    std::atomic<bool> ending_{false};
    std::thread keeper_;  // starts WirePlumber again should it end; joined before the children end
    bool started_ = false;
    std::string why_;
    std::map<std::string, std::optional<std::string>> saved_env_;
};

// The loudest sample of 16-bit audio, in absolute value.
int peak(const WavData& wav);

// A steady 440 Hz tone at half scale as 16-bit mono samples, the sound that
// find_tone() measures: any dropout shows as a run of near-silent samples.
std::string steady_tone(double seconds, int rate);

// Where a tone stands in one channel of a 16-bit recording: its first and last loud
// sample (|sample| >= threshold) and the longest run of quiet samples between them.
struct ToneSpan {
    bool found = false;
    double start_s = 0;
    double end_s = 0;
    double longest_gap_ms = 0;
    double length_s() const { return end_s - start_s; }
};
ToneSpan find_tone(const WavData& recording, int channel = 0, int threshold = 200);

}  // namespace vox::test
