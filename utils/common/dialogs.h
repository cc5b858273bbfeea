// The one way the program talks to the user in boxes: message boxes and the
// one-line input (masked for the key), and a choice among buttons. The window installs Qt dialogs; tests install a
// recorder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vox {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(const std::string& title, const std::string& message) = 0;
    virtual void error(const std::string& title, const std::string& message) = 0;
    // A modal one-line input whose typed characters are masked. OK gives the text
    // exactly as typed; Cancel gives nothing.
    virtual std::optional<std::string> ask_masked(const std::string& title, const std::string& prompt) = 0;
    // The same with the typed characters shown.
    virtual std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) = 0;
    // A modal question with Yes and No (the default); true for Yes, closing it is No.
    virtual bool ask_yes_no(const std::string& title, const std::string& question) = 0;
    // A modal box with one button for each of `buttons`, in order: the index of the
    // one pressed, or nothing when none could be asked. The first is the default
    // button; Escape, or closing the box, presses the last.
    virtual std::optional<std::size_t> choose(const std::string& title, const std::string& message,
                                              const std::vector<std::string>& buttons) = 0;
};

// Boxes asked for while something is held open (an output stream, a request),
// kept in order until show() passes them on, once it has been let go. A question
// cannot wait: it is passed on at once.
class HeldDialogs : public Dialogs {
public:
    explicit HeldDialogs(Dialogs& boxes) : boxes_(boxes) {}
    void info(const std::string& title, const std::string& message) override;
    void error(const std::string& title, const std::string& message) override;
    std::optional<std::string> ask_masked(const std::string& title, const std::string& prompt) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) override;
    bool ask_yes_no(const std::string& title, const std::string& question) override;
    std::optional<std::size_t> choose(const std::string& title, const std::string& message,
                                      const std::vector<std::string>& buttons) override;
    // Passes the kept boxes on, in the order they were asked for, and forgets them.
    void show();

private:
    struct Box {
        bool error;
        std::string title, message;
    };
    Dialogs& boxes_;
    std::vector<Box> kept_;
};

// The dialogs in force. Until set_dialogs() is called, boxes are written to standard error.
Dialogs& dialogs();
void set_dialogs(std::shared_ptr<Dialogs> d);

}  // namespace vox
