// The termination signals SIGINT, SIGTERM and SIGHUP, watched by a thread of their own,
// so that what must happen before the program ends (a key let go, the sound server's
// modules unloaded) does not wait for a busy GUI thread. Nothing is watched on Windows.
#pragma once

#include <functional>
#include <thread>

namespace vox {

class TerminationWatch {
public:
    TerminationWatch() = default;
    ~TerminationWatch() { stop(); }
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // From now on the first of the signals runs `on_signal` on the watch's thread;
    // another one while it runs ends the process at once, with status 128 + the
    // signal. One watch at a time in the process; a second start does nothing.
    void start(std::function<void()> on_signal);
    // The signals take their default action again and the thread ends, once
    // `on_signal` has returned when it runs.
    void stop();

private:
    std::thread thread_;
};

}  // namespace vox
