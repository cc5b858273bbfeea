// What a second program on the desktop sees of the push-to-talk key and of the call: an X
// client of its own that polls the key map and notes each change of one key with its moment,
// and a sound server source heard as a call hears it, with the moments of its first and last
// audible sample. All on the steady clock, so that the two can be set against each other.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;
struct pa_simple;

namespace vox::test {

class KeyWatch {
public:
    using Clock = std::chrono::steady_clock;
    // `keysym` as <X11/keysym.h> names it; the key map is read every `every`. Without an
    // X server in DISPLAY it sees nothing: open() says so.
    explicit KeyWatch(unsigned long keysym, std::chrono::microseconds every = std::chrono::milliseconds(1));
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    bool open() const { return display_ != nullptr; }
    std::vector<Clock::time_point> presses();
    std::vector<Clock::time_point> releases();
    void clear();

private:
    _XDisplay* display_ = nullptr;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> presses_, releases_;
    std::thread thread_;
};

// Records `source` (a sink's monitor) in blocks of 5 ms at 48 kHz; each loud sample's moment is
// its block's arrival less the samples after it in the block.
class MonitorWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit MonitorWatch(const std::string& source);
    ~MonitorWatch();
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

    bool started() const { return pa_ != nullptr; }
    std::optional<Clock::time_point> first();
    std::optional<Clock::time_point> last();
    void clear();

private:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 240;
    pa_simple* pa_ = nullptr;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::optional<Clock::time_point> first_, last_;
    std::thread thread_;
};

}  // namespace vox::test
