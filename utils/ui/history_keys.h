// Up and Down in a text field step through the spoken history (storage/history.h):
// in a multi-line text area Up on its first line goes back and Down on its last line
// forward, elsewhere they move the caret as ever; in a one-line field they always step.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "storage/history.h"

class QWidget;

namespace vox {

class HistoryKeys : public QObject {
public:
    using Entries = std::function<std::vector<std::string>()>;
    // Watches `field`, a QPlainTextEdit or a QLineEdit, as its child; `entries` gives
    // the history at each step, oldest first.
    HistoryKeys(QWidget* field, Entries entries);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the caret is on the field's first line (`up`) or its last.
    bool at_edge(bool up) const;
    std::string text() const;
    // Shows a step's text; in a text area with the caret at its start after a step back
    // and at its end after one forward, so that the next press of the same key steps on.
    void show(const std::string& text, bool back);

    QWidget* field_;
    Entries entries_;
    HistoryWalk walk_;
};

}  // namespace vox
