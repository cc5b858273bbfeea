// Microphone pass-through: the user's input device carried on to where the speech
// goes, so that whoever listens hears the user as well as the speech played on top.
// Two kinds behind one interface: the sound server's loopback module into the virtual
// cable (the virtual microphone), and, where no server can do that, a stream of the
// program's own that copies the input device to an output device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/sound_server.h"

namespace vox {

// How far the carried sound may lag behind its source, in milliseconds.
inline constexpr int kPassThroughLatencyMs = 20;

// One pass-through at a time. Safe to use from several threads.
class PassThrough {
public:
    virtual ~PassThrough() = default;
    virtual bool active() const = 0;
    // Carries the input device `input` (an index as the device maps hold them) to the
    // output device `output`, in place of whatever it carried before; nothing changes
    // when it carries these already. A kind with an end of its own ignores `output`.
    // Throws AudioError or SoundServerError; then it is off.
    virtual void start(int input, std::optional<int> output) = 0;
    // Stops carrying. Throws AudioError or SoundServerError.
    virtual void stop() = 0;
    // The level the carried sound gets (as apply_level takes it), now and at every start.
    virtual void set_level(double level) = 0;
};

// The loopback module, carrying the same owner mark as the virtual microphone's
// modules, so that a later run removes what a killed run left. Its level is the
// volume of the loopback's stream into the cable.
class ServerPassThrough : public PassThrough {
public:
    bool active() const override;
    // The source it carries; empty when off.
    std::string source() const;
    // The input's source when it is one of the server's, else the server's default input.
    void start(int input, std::optional<int> output) override;
    void stop() override;
    void set_level(double level) override;

    // Carries `source` (a source's name on the server) into the virtual cable. Throws
    // SoundServerError, also for the virtual microphone itself, which would only hear
    // itself again; then it is off.
    void start(SoundServer& server, const std::string& source);
    void stop(SoundServer& server);

private:
    void unload(SoundServer& server);        // with the lock held
    void apply_volume(SoundServer& server);  // with the lock held
    mutable std::mutex mutex_;
    std::optional<uint32_t> module_;
    std::string source_;
    double level_ = 1.0;
};

// The program's own copy: an input stream and an output stream at the output device's
// rate, 16-bit mono, read and written a few milliseconds at a time by a thread of its
// own. The server, or the device, mixes it with the speech played on the same device.
class LocalPassThrough : public PassThrough {
public:
    LocalPassThrough();
    ~LocalPassThrough() override;  // stop()s
    bool active() const override;
    void start(int input, std::optional<int> output) override;
    void stop() override;
    void set_level(double level) override { level_ = level; }

private:
    struct Streams;
    mutable std::mutex mutex_;
    std::unique_ptr<Streams> streams_;
    std::atomic<double> level_{1.0};
};

}  // namespace vox
