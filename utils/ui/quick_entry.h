// The quick entry: a small frameless line above every other window, opened by a
// hotkey from whatever program has the keyboard focus. Enter speaks its text and
// closes it, Escape closes it, Up and Down step through the spoken history; once it
// closes, the keyboard focus goes back to the window that had it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/history_keys.h"

class QLineEdit;

namespace vox {

class QuickEntry : public QWidget {
public:
    // `speak` is given the line's text, trimmed, when Enter is pressed on a line that is not blank.
    QuickEntry(HistoryKeys::Entries history, std::function<void(const std::string&)> speak);

    // Shows the line empty, centred across the screen that holds the pointer a fifth
    // of the way down, and gives it the keyboard focus; notes the window that had it.
    // An open line keeps its text and takes the focus again.
    void open();
    QLineEdit* line() const { return line_; }
    // A row put under the line (the suggestions).
    void add_under_line(QWidget* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The window that has the keyboard focus now, noted to be given it back.
    void note_focus();
    void give_focus_back();

    QLineEdit* line_;
    std::function<void(const std::string&)> speak_;
    QPointer<QWidget> focus_window_;  // a window of this program that had the focus
    unsigned long focus_x11_ = 0;     // else, on X11, the X window that had it
};

}  // namespace vox
