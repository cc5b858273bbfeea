// What the platforms' hotkey services share: combination texts and the thread
// that runs the actions.
#include "hotkeys/hotkey_service.h"

#include <iostream>

namespace vox {

std::string resolve_combination(const std::string& combination, const std::function<int(const std::string&)>& code_of,
                                const std::function<unsigned(const std::string&, int)>& modifier_of, KeyChord& chord) {
    if (combination.empty()) return "the combination is empty";
    std::vector<std::string> names;
    for (size_t from = 0;;) {
        size_t plus = combination.find('+', from);
        names.push_back(combination.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        int code = code_of(names[i]);
        if (code < 0) return "unknown key name \"" + names[i] + "\"";
        if (i + 1 == names.size())
            chord.key = code;
        else if (unsigned bits = modifier_of(names[i], code))
            chord.modifiers |= bits;
        else
            chord.held.push_back(code);
    }
    return {};
}

HotkeyActionThread::HotkeyActionThread() : thread_([this] { run(); }) {}

HotkeyActionThread::~HotkeyActionThread() { stop(); }

void HotkeyActionThread::post(Action action) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(action));
    }
    wake_.notify_one();
}

void HotkeyActionThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void HotkeyActionThread::run() {
    for (;;) {
        Action action;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            action = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            (*action)();
        } catch (const std::exception& e) {
            std::cerr << "Hotkey action failed: " << e.what() << std::endl;
        }
    }
}

}  // namespace vox
