// The stop signal: its flag, its wake-ups and the wait that it cuts short.
#include "common/stop_signal.h"

#include <utility>

namespace vox {

// The flag changes under the mutex so that a thread in wait_for() cannot test it, miss the change
// and then sleep through the notification.
void StopSignal::raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    for (const auto& wake : wakes_) wake();
    changed_.notify_all();
}

void StopSignal::clear() { raised_ = false; }

bool StopSignal::wait_for(std::chrono::duration<double> time) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return raised(); });
}

StopSignal::Watch StopSignal::watch(std::function<void()> wake) const {
    std::lock_guard lock(mutex_);
    // Shares the lock with raise(), so a wake-up registered during a raise runs either here or in
    // the loop there. It must run before the move empties it.
    if (raised()) wake();
    wakes_.push_front(std::move(wake));
    return Watch(this, wakes_.begin());
}

StopSignal::Watch::Watch(Watch&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), at_(std::move(other.at_)) {}

StopSignal::Watch& StopSignal::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        release();
        signal_ = std::exchange(other.signal_, nullptr);
        at_ = std::move(other.at_);
    }
    return *this;
}

StopSignal::Watch::~Watch() { release(); }

// Blocks while raise() is running the wake-ups, so the entry is never erased under its loop. A
// default-made or moved-from watch has no signal and does nothing.
void StopSignal::Watch::release() {
    if (!signal_) return;
    std::lock_guard lock(signal_->mutex_);
    signal_->wakes_.erase(at_);
    signal_ = nullptr;
}

}  // namespace vox
