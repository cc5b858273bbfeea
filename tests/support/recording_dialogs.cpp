// A stand-in for the program's dialogs that records every box and answers the key dialog and the questions from a
// script.
#include "recording_dialogs.h"

#include <algorithm>

namespace vox::test {

void RecordingDialogs::info(const std::string& title, const std::string& message) { shown({"info", title, message}); }

void RecordingDialogs::error(const std::string& title, const std::string& message) { shown({"error", title, message}); }

// Both info() and error() end up here. The event is stored before the callback runs, so the
// callback already finds its own box in events().
void RecordingDialogs::shown(DialogEvent event) {
    std::function<void()> act;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // callback that called events(), answer() or opened another box would otherwise deadlock.
        act = while_open_;
    }
    if (act) act();
}

void RecordingDialogs::while_open(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    while_open_ = std::move(f);
}

std::optional<std::string> RecordingDialogs::ask_masked(const std::string& title, const std::string& prompt) {
    std::lock_guard lock(mutex_);
    events_.push_back({"ask", title, prompt});
    // The prompt is recorded even when no answer is left. An exhausted queue and a queued empty
    // optional look the same to the caller.
    if (answers_.empty()) return std::nullopt;
    auto a = answers_.front();
    answers_.pop_front();
    return a;
}

// Shares both the answer queue and the "ask" kind with the masked dialog, so a script must queue
// answers in the order the two kinds of dialog appear.
std::optional<std::string> RecordingDialogs::ask_text(const std::string& title, const std::string& prompt) {
    return ask_masked(title, prompt);
}

bool RecordingDialogs::ask_yes_no(const std::string& title, const std::string& question) {
    std::lock_guard lock(mutex_);
    events_.push_back({"question", title, question});
    // A queued Yes or No first; else the next text answer (any text is Yes), else No.
    if (!yes_no_answers_.empty()) {
        const bool yes = yes_no_answers_.front();
        yes_no_answers_.pop_front();
        return yes;
    }
    if (answers_.empty()) return false;
    // Only the presence of a text counts, so a queued empty string is also Yes. The answer is used
    // up and no later input dialog gets it.
    const bool yes = answers_.front().has_value();
    answers_.pop_front();
    return yes;
}

void RecordingDialogs::answer_yes_no(bool yes) {
    std::lock_guard lock(mutex_);
    yes_no_answers_.push_back(yes);
}

std::optional<std::size_t> RecordingDialogs::choose(const std::string& title, const std::string& message,
                                                    const std::vector<std::string>& buttons) {
    std::lock_guard lock(mutex_);
    events_.push_back({"choose", title, message});
    if (choices_.empty()) return std::nullopt;
    const std::string pressed = choices_.front();
    choices_.pop_front();
    // The choice is already consumed, whether or not it matches. With buttons "Save" and
    // "Discard", a queued "Discard" returns 1; of two equal texts the first wins.
    const auto it = std::find(buttons.begin(), buttons.end(), pressed);
    if (it == buttons.end()) return std::nullopt;
    return static_cast<std::size_t>(it - buttons.begin());
}

void RecordingDialogs::choose_button(std::string text) {
    std::lock_guard lock(mutex_);
    choices_.push_back(std::move(text));
}

void RecordingDialogs::answer(std::optional<std::string> a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
}

std::vector<DialogEvent> RecordingDialogs::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Drops only the recorded events; queued answers, choices and the while_open() callback stay in
// force.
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
