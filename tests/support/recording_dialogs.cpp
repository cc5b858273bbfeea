#include "recording_dialogs.h"

namespace vox::test {

void RecordingDialogs::info(const std::string& title, const std::string& message) {
    std::lock_guard lock(mutex_);
    events_.push_back({"info", title, message});
}

void RecordingDialogs::error(const std::string& title, const std::string& message) {
    std::lock_guard lock(mutex_);
    events_.push_back({"error", title, message});
}

std::optional<std::string> RecordingDialogs::ask_masked(const std::string& title, const std::string& prompt) {
    std::lock_guard lock(mutex_);
    events_.push_back({"ask", title, prompt});
    if (answers_.empty()) return std::nullopt;
    auto a = answers_.front();
    answers_.pop_front();
    return a;
}

void RecordingDialogs::answer(std::optional<std::string> a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
}

std::vector<DialogEvent> RecordingDialogs::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void RecordingDialogs::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::shared_ptr<RecordingDialogs> install_recording_dialogs() {
    auto d = std::make_shared<RecordingDialogs>();
    set_dialogs(d);
    return d;
}

}  // namespace vox::test
