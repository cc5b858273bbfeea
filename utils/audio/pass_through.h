// Microphone pass-through on the sound server: a loopback module that carries an
// input device into the virtual cable, so that whoever listens on the virtual
// microphone hears the user as well as the speech played on top.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "audio/sound_server.h"

namespace vox {

// How far the loopback may lag behind its source, in milliseconds.
inline constexpr int kPassThroughLatencyMs = 20;

// One loopback at a time, carrying the same owner mark as the virtual microphone's
// modules, so that a later run removes what a killed run left. Safe to use from
// several threads.
class ServerPassThrough {
public:
    bool active() const;
    // The source it carries; empty when off.
    std::string source() const;
    // Carries `source` (a source's name on the server) into the virtual cable, in
    // place of whatever it carried before. Throws SoundServerError, also for the
    // virtual microphone itself, which would only hear itself again; then it is off.
    void start(SoundServer& server, const std::string& source);
    // Unloads the loopback. Throws SoundServerError.
    void stop(SoundServer& server);

private:
    void unload(SoundServer& server);  // with the lock held
    mutable std::mutex mutex_;
    std::optional<uint32_t> module_;
    std::string source_;
};

}  // namespace vox
