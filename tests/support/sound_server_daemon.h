// A real sound server for a test: PulseAudio, or PipeWire with its pulse server and
// WirePlumber (on a private session bus), in a private runtime directory, with null
// sinks that carry descriptions, and recordings of their monitors.
//
// The constructor points this process at the server (XDG_RUNTIME_DIR, and for
// PipeWire DBUS_SESSION_BUS_ADDRESS); the destructor ends every process it started
// and restores the environment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wav.h"

namespace vox::test {

struct NullSink {
    std::string name;
    std::string description;
    int rate = 48000;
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

    // Records a source (such as "cable.monitor") until stop(), as 16-bit WAV.
    class Recording {
    public:
        Recording(const SoundServerDaemon& server, const std::string& source);
        ~Recording();
        WavData stop();

    private:
        pid_t pid_ = -1;
        std::filesystem::path file_;
    };

private:
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log) const;
    bool wait_for_server() const;

    std::filesystem::path dir_;
    std::vector<pid_t> children_;  // in starting order
    bool started_ = false;
    std::string why_;
    std::map<std::string, std::optional<std::string>> saved_env_;
};

// The loudest sample of 16-bit audio, in absolute value.
int peak(const WavData& wav);

}  // namespace vox::test
