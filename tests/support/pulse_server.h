// A real PulseAudio sound server for tests about timing and sound-server devices:
// a private daemon with null sinks (the virtual cables and headphones of a Linux
// desktop), ALSA PCMs of the pulse plugin through which PortAudio reaches them, and
// recordings of what a sink played, taken from its monitor as another application
// would hear it.
//
// Create the fixture before the process first initialises PortAudio (ALSA reads its
// configuration then), one per process. The daemon runs as the current user (root
// is fine) with its own XDG_RUNTIME_DIR; the environment is restored and the daemon
// ended when the fixture goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "wav.h"

namespace vox::test {

struct PulseSink {
    PulseSink(std::string name, int rate = 0, int channels = 0, std::string description = {})
        : name(std::move(name)), rate(rate), channels(channels), description(std::move(description)) {}
    std::string name;         // the sink's name; its monitor is "<name>.monitor"
    int rate = 0;             // 0: the server's default (44100)
    int channels = 0;         // 0: the server's default (2)
    std::string description;  // as desktop sound settings show it; empty: the server's own
};

// An ALSA PCM of the pulse plugin that PortAudio lists under `name`, at PortAudio's
// default rate 44100 (the server converts for a sink at another rate; ALSA's rate
// plugs in front of the pulse plugin stall PortAudio's writes, so there is no way
// to fix another rate here).
struct PulsePcm {
    PulsePcm(std::string name, std::string device) : name(std::move(name)), device(std::move(device)) {}
    std::string name;
    std::string device;  // a sink, or a source such as "cable.monitor"
};

class PulseServer {
public:
    // Starts the daemon with the sinks and writes an ALSA configuration with the PCMs.
    // Throws std::runtime_error when the server does not come up.
    explicit PulseServer(std::vector<PulseSink> sinks, std::vector<PulsePcm> pcms = {});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Runs pactl against this server and returns its standard output; throws on failure.
    std::string pactl(const std::vector<std::string>& args) const;
    // Loads a module (such as module-remap-source) and returns its index.
    int load_module(const std::string& module, const std::string& arguments) const;

    // What a source (a sink's monitor, as a rule) carries, in the source's own format
    // as 16-bit WAV.
    class Recording {
    public:
        Recording(const PulseServer& server, const std::string& source, int latency_msec);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        // Waits until the recorder's first sound has reached the file.
        void wait_started() const;
        // Lets `settle` more of the source arrive, ends the recording and returns it.
        WavData stop(std::chrono::milliseconds settle = std::chrono::milliseconds(2500));

    private:
        std::filesystem::path file_;
        std::unique_ptr<ChildProcess> recorder_;
    };
    // Records the sources from the moment it returns. latency_msec 0: the recorder's
    // default buffering, which leaves each sink with the server's large buffers, as an
    // unobserved sink has (its sound then reaches the file up to about 2 s late, which
    // stop()'s default settling time allows for); small values make them small.
    std::vector<std::unique_ptr<Recording>> record(const std::vector<std::string>& sources,
                                                   int latency_msec = 0) const;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path runtime_dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Where a tone stands in one channel of a recording: its first and last loud sample
// (|sample| >= threshold) and the longest run of quiet samples between them.
struct ToneSpan {
    bool found = false;
    double start_s = 0;
    double end_s = 0;
    double longest_gap_ms = 0;
    double length_s() const { return end_s - start_s; }
};
ToneSpan find_tone(const WavData& recording, int channel = 0, int threshold = 200);

}  // namespace vox::test
