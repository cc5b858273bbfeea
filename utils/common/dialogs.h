// The one way the program talks to the user in boxes: message boxes and the
// masked key dialog. The window installs Qt dialogs; tests install a recorder.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vox {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(const std::string& title, const std::string& message) = 0;
    virtual void error(const std::string& title, const std::string& message) = 0;
    // A modal one-line input whose typed characters are masked. OK gives the text
    // exactly as typed; Cancel gives nothing.
    virtual std::optional<std::string> ask_masked(const std::string& title, const std::string& prompt) = 0;
};

// The dialogs in force. Until set_dialogs() is called, boxes are written to standard error.
Dialogs& dialogs();
void set_dialogs(std::shared_ptr<Dialogs> d);

}  // namespace vox
