// The key and call watches of a second program on the desktop.
#include "call_watch.h"

#include <pulse/simple.h>

#include <cstdint>
#include <cstdlib>

// Last: its macros (None, Bool) would clash with names of the headers above.
#include <X11/Xlib.h>

namespace vox::test {

// Without a display no thread starts and both lists stay empty. Once the thread runs, it alone
// uses the display connection. A key pressed and released between two polls goes unseen.
KeyWatch::KeyWatch(unsigned long keysym, std::chrono::microseconds every) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    thread_ = std::thread([this, code, every] {
        // A key already held when the watch starts is therefore noted as a press at the first
        // poll.
        bool down = false;
        while (!done_) {
            char keys[32];
            XQueryKeymap(display_, keys);
            // The map has one bit for each of 256 key codes, lowest bit first: code 38 is byte 4,
            // bit 6.
            const bool now = (keys[code / 8] >> (code % 8)) & 1;
            if (now != down) {
                std::lock_guard lock(mutex_);
                (now ? presses_ : releases_).push_back(Clock::now());
                down = now;
            }
            std::this_thread::sleep_for(every);
        }
    });
}

// The thread must have ended before the display it polls is closed.
KeyWatch::~KeyWatch() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
}

std::vector<KeyWatch::Clock::time_point> KeyWatch::presses() {
    std::lock_guard lock(mutex_);
    return presses_;
}

std::vector<KeyWatch::Clock::time_point> KeyWatch::releases() {
    std::lock_guard lock(mutex_);
    return releases_;
}

// The thread's own view of the key stays: one held across a clear gives only its release
// afterwards.
void KeyWatch::clear() {
    std::lock_guard lock(mutex_);
    presses_.clear();
    releases_.clear();
}

MonitorWatch::MonitorWatch(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // One block in bytes, at two bytes a sample, so that sound is handed over block by block and
    // the times stay close to when it was heard.
    attr.fragsize = kBlock * 2;
    int error = 0;
    pa_ = pa_simple_new(nullptr, "call watch", PA_STREAM_RECORD, source.c_str(), "call", &spec, nullptr, &attr, &error);
    if (!pa_) return;
    thread_ = std::thread([this] {
        int16_t block[kBlock];
        int error = 0;
        while (!done_ && pa_simple_read(pa_, block, sizeof block, &error) == 0) {
            const Clock::time_point at = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                // Anything below about 3% of full scale (1000 of 32768) counts as silence.
                if (std::abs(block[i]) < 1000) continue;
                // The clock was read after the block was full, so it stands for the block's end:
                // sample 0 lies a whole block before it, the last sample 1 / kRate seconds.
                const Clock::time_point heard =
                    at - std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(kBlock - i) / kRate));
                std::lock_guard lock(mutex_);
                if (!first_) first_ = heard;
                last_ = heard;
            }
        }
    });
}

// The thread reads from the stream, so it is joined before the stream is freed.
MonitorWatch::~MonitorWatch() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (pa_) pa_simple_free(pa_);
}

// Nothing until a loud enough sample has been heard since the start or the last clear().
std::optional<MonitorWatch::Clock::time_point> MonitorWatch::first() {
    std::lock_guard lock(mutex_);
    return first_;
}

std::optional<MonitorWatch::Clock::time_point> MonitorWatch::last() {
    std::lock_guard lock(mutex_);
    return last_;
}

void MonitorWatch::clear() {
    std::lock_guard lock(mutex_);
    first_.reset();
    last_.reset();
}

}  // namespace vox::test
