// A stop asked for from outside the work it ends: the user's Stop reaching a
// request on the network and the threads that feed the output devices. The work
// looks at raised() at every step; where it waits (for audio still to come, for
// the network, for time to pass) it registers a wake-up, which raise() runs at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>

namespace vox {

// Thrown by work that a raised StopSignal ended where it cannot simply return.
// It is no failure: nothing reports it.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Raises the signal and runs every wake-up registered now, on this thread.
    void raise();
    // Lowers it again, for the next piece of work.
    void clear();
    bool raised() const { return raised_.load(); }

    // Waits `time`, or less when the signal is raised meanwhile; true when it was raised.
    bool wait_for(std::chrono::duration<double> time) const;

    // A wake-up, registered while the watch lives. Wake-ups run under the signal's
    // lock: they must be short, and must not touch this signal.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch();  // once it returns, the wake-up no longer runs

    private:
        friend class StopSignal;
        Watch(const StopSignal* signal, std::list<std::function<void()>>::iterator at) : signal_(signal), at_(at) {}
        void release();
        const StopSignal* signal_ = nullptr;
        std::list<std::function<void()>>::iterator at_;
    };
    // Runs `wake` at every raise() while the watch lives, and at once when the signal is up already.
    [[nodiscard]] Watch watch(std::function<void()> wake) const;

private:
    std::atomic<bool> raised_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::list<std::function<void()>> wakes_;
};

}  // namespace vox
