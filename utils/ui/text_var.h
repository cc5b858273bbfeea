// An observable text value bound to a drop-down menu: the menu shows it and
// choosing an entry sets it. Readable from any thread.
#pragma once

#include <mutex>
#include <string>

namespace vox {

class TextVar {
public:
    explicit TextVar(std::string initial = {}) : value_(std::move(initial)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }

private:
    mutable std::mutex mutex_;
    std::string value_;
};

}  // namespace vox
