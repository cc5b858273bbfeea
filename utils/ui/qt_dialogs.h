// Qt message boxes, the masked key dialog and the button choice behind the program's dialog seam.
#pragma once

#include <QWidget>

#include "common/dialogs.h"

namespace vox {

class QtDialogs : public Dialogs {
public:
    // Boxes are parented to the modal window in front, else to the main window.
    static void set_main_window(QWidget* w);

    // On the GUI thread a box is modal and returns when closed. From any other
    // thread it is queued to the GUI thread and the caller goes on at once, so
    // no thread ever waits for the GUI thread.
    void info(const std::string& title, const std::string& message) override;
    void error(const std::string& title, const std::string& message) override;
    std::optional<std::string> ask_masked(const std::string& title, const std::string& prompt) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) override;
    bool ask_yes_no(const std::string& title, const std::string& question) override;
    // Only on the GUI thread: from any other, nothing is chosen.
    std::optional<std::size_t> choose(const std::string& title, const std::string& message,
                                      const std::vector<std::string>& buttons) override;

private:
    static QWidget* parent();
};

}  // namespace vox
