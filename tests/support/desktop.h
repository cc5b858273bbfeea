// Drives the real program on an X server: starts it, finds its windows, and
// types and clicks through XTest as a person would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vox::test {

// A child process with its standard output and error in files: in one, or with
// `err_file` given, its standard error in that one.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::filesystem::path& out_file,
                 const std::map<std::string, std::string>& extra_env = {});
    // A program with arguments; argv[0] is looked up in PATH when it has no "/". Where neither this
    // process nor `extra_env` names a runtime directory (XDG_RUNTIME_DIR), the child is given one
    // beside `out_file`, shared by the children whose files lie in the same folder: a program
    // started there finds only those, not one that another test, or the user, runs.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out_file,
                 const std::map<std::string, std::string>& extra_env = {}, const std::filesystem::path& err_file = {});
    ~ChildProcess();  // kills a child still running
    pid_t pid() const { return pid_; }
    // Waits for the child to end; its exit status, or nullopt after the time-out
    // or when it was ended by a signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    // Both files' text, standard output first.
    std::string output() const;
    // What it wrote on standard error, when that has a file of its own.
    std::string errors() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
    bool reaped_ = false;
    int status_ = 0;
};

class Desktop {
public:
    Desktop();  // opens $DISPLAY; check available() before use
    ~Desktop();
    bool available() const { return display_ != nullptr; }

    // The first mapped top-level window with this title, waiting up to `timeout`.
    unsigned long find_window(const std::string& title, std::chrono::milliseconds timeout) const;
    void focus(unsigned long window) const;
    // The window that has the keyboard focus (XGetInputFocus).
    unsigned long focused_window() const;
    // Presses and releases a key given as an X keysym name ("Tab", "Return", "space", "a").
    void key(const std::string& keysym, bool shift = false) const;
    // Presses the keys in order, holds them for `hold`, then releases them in
    // reverse order: a chord such as {"Control_L", "Shift_L", "0"}.
    void chord(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold = {}) const;
    // Grabs a chord of Control_L, Shift_L and one more key for this connection,
    // as another program that holds a hotkey does; it lasts while this object lives.
    void grab_chord(const std::vector<std::string>& keysyms) const;
    // Types printable ASCII text.
    void type(const std::string& text) const;
    // Asks the window to close, as a window manager's close button does.
    void close(unsigned long window) const;
    bool screenshot(const std::filesystem::path& png) const;

private:
    void* display_ = nullptr;
};

// A window of an X client of its own that has the keyboard focus and notes the
// keys pressed in it, as the program a person types into would.
class FocusedWindow {
public:
    FocusedWindow();  // opens $DISPLAY, shows the window and gives it the focus
    ~FocusedWindow();
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    // The keys pressed in the window so far that are no modifier keys, as X
    // keysym names, "ctrl+" before those pressed while Control was held.
    std::vector<std::string> presses();
    unsigned long window() const { return window_; }

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    std::vector<std::string> presses_;
};

// An X server of a test's own (Xvfb), for a test that ends it: DISPLAY names it
// while it lives, and names the one before again afterwards.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool started() const { return !name_.empty(); }
    // Kills the server, as a crash of the display server would end it.
    void kill();

private:
    pid_t pid_ = -1;
    std::string name_;  // ":<number>"
    std::optional<std::string> before_;
};

// Polls `done` until it holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace vox::test
