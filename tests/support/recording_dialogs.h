// A stand-in for the program's dialogs that records every box and answers the
// key dialog and the questions from a script.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/dialogs.h"

namespace vox::test {

struct DialogEvent {
    std::string kind;  // "info", "error", "ask", "question" or "choose"
    std::string title;
    std::string message;
    bool operator==(const DialogEvent&) const = default;
};

inline void PrintTo(const DialogEvent& e, std::ostream* os) {
    *os << e.kind << " \"" << e.title << "\" / \"" << e.message << "\"";
}

class RecordingDialogs : public Dialogs {
public:
    void info(const std::string& title, const std::string& message) override;
    void error(const std::string& title, const std::string& message) override;
    std::optional<std::string> ask_masked(const std::string& title, const std::string& prompt) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) override;
    // Takes a queued Yes or No (answer_yes_no()), else the next answer: any text is Yes, an
    // empty optional (or none left) No.
    bool ask_yes_no(const std::string& title, const std::string& question) override;
    // Recorded as "choose"; the button's text is taken from the choices given by choose_button().
    std::optional<std::size_t> choose(const std::string& title, const std::string& message,
                                      const std::vector<std::string>& buttons) override;

    // The buttons pressed in the next choices, in order, by their text; with none left
    // (or a text the box lacks), the box is closed without one.
    void choose_button(std::string text);

    // Answers for the next input dialogs (masked or not), in order; an empty optional is Cancel.
    // With no answer left, the dialog is cancelled.
    void answer(std::optional<std::string> a);
    // Answers for the next yes-or-no questions, in order; with no answer left, the answer is No.
    void answer_yes_no(bool yes);

    // Runs `f` inside every box from now on, as a user acting while a box is open.
    void while_open(std::function<void()> f);

    std::vector<DialogEvent> events() const;
    void clear();

private:
    void shown(DialogEvent event);

    mutable std::mutex mutex_;
    std::vector<DialogEvent> events_;
    std::deque<std::optional<std::string>> answers_;
    std::deque<bool> yes_no_answers_;
    std::deque<std::string> choices_;
    std::function<void()> while_open_;
};

// Installs a fresh recorder as the program's dialogs and returns it.
std::shared_ptr<RecordingDialogs> install_recording_dialogs();

}  // namespace vox::test
