// A value read from storage at its first use, unless it was set before: what a
// thread set always wins over an older read that finishes after it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace vox {

template <class T>
class LoadedOnce {
public:
    // The value; the first call without one runs `load` to get it, under the lock,
    // so that a set() meanwhile waits and then replaces what was loaded.
    T get(const std::function<T()>& load) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = load();
        return *value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

}  // namespace vox
