// The dialog seam: the boxes in force, the fallback that writes them to standard
// error, and the boxes held back while something is open.
#include "common/dialogs.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace vox {

namespace {

class ConsoleDialogs : public Dialogs {
public:
    void info(const std::string& title, const std::string& message) override {
        std::cerr << title << ": " << message << std::endl;
    }
    void error(const std::string& title, const std::string& message) override {
        std::cerr << title << ": " << message << std::endl;
    }
    // With nobody to ask, each question is answered as if it had been cancelled, or with No, so a
    // caller without a window goes on instead of waiting.
    std::optional<std::string> ask_masked(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> ask_text(const std::string&, const std::string&) override { return std::nullopt; }
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    std::optional<std::size_t> choose(const std::string&, const std::string&,
                                      const std::vector<std::string>&) override {
        return std::nullopt;
    }
};

// Guards the pointer below, not the boxes themselves: dialogs() lets go of it before the caller
// shows anything, so a box that stays open does not block other threads here.
std::mutex g_mutex;
std::shared_ptr<Dialogs> g_dialogs;

}  // namespace

void HeldDialogs::info(const std::string& title, const std::string& message) {
    kept_.push_back({false, title, message});
}

void HeldDialogs::error(const std::string& title, const std::string& message) {
    kept_.push_back({true, title, message});
}

// Goes straight to the boxes behind, so a question can appear before messages that were kept
// earlier.
std::optional<std::string> HeldDialogs::ask_masked(const std::string& title, const std::string& prompt) {
    return boxes_.ask_masked(title, prompt);
}

std::optional<std::string> HeldDialogs::ask_text(const std::string& title, const std::string& prompt) {
    return boxes_.ask_text(title, prompt);
}

bool HeldDialogs::ask_yes_no(const std::string& title, const std::string& question) {
    return boxes_.ask_yes_no(title, question);
}

std::optional<std::size_t> HeldDialogs::choose(const std::string& title, const std::string& message,
                                               const std::vector<std::string>& buttons) {
    return boxes_.choose(title, message, buttons);
}

void HeldDialogs::show() {
    // The list is emptied before the first box is shown. A message kept while one of these is open
    // therefore goes into a fresh list for the next show(), and cannot disturb the list this loop
    // walks.
    for (const Box& box : std::exchange(kept_, {})) {
        if (box.error)
            boxes_.error(box.title, box.message);
        else
            boxes_.info(box.title, box.message);
    }
}

Dialogs& dialogs() {
    std::lock_guard lock(g_mutex);
    // Made at first use, so set_dialogs() may come before or after; a null pointer set there
    // brings the console fallback back here.
    if (!g_dialogs) g_dialogs = std::make_shared<ConsoleDialogs>();
    return *g_dialogs;
}

// Lets go of the boxes in force until now. A reference taken from dialogs() does not keep them
// alive, so either another owner holds them or such references must be out of use by this call.
void set_dialogs(std::shared_ptr<Dialogs> d) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(d);
}

}  // namespace vox
