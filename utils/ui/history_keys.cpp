// Up and Down through the spoken history in the main window's text area and the quick entry's line.
#include "ui/history_keys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace vox {

HistoryKeys::HistoryKeys(QWidget* field, Entries entries)
    : QObject(field), field_(field), entries_(std::move(entries)) {
    field->installEventFilter(this);
}

bool HistoryKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool up = key->key() == Qt::Key_Up;
    if ((!up && key->key() != Qt::Key_Down) || (key->modifiers() & ~Qt::KeypadModifier) || !at_edge(up)) return false;
    const std::vector<std::string> entries = entries_();
    const std::optional<std::string> step = up ? walk_.back(entries, text()) : walk_.forward(entries, text());
    if (!step) return false;  // nothing further: the key does what it always does
    show(*step, up);
    return true;
}

bool HistoryKeys::at_edge(bool up) const {
    auto* area = qobject_cast<QPlainTextEdit*>(field_);
    if (!area) return true;
    // The caret cannot move a line further that way: it is on the first or the last line, as laid out.
    QTextCursor caret = area->textCursor();
    return !caret.movePosition(up ? QTextCursor::Up : QTextCursor::Down);
}

std::string HistoryKeys::text() const {
    if (auto* area = qobject_cast<QPlainTextEdit*>(field_)) return area->toPlainText().toStdString();
    return static_cast<QLineEdit*>(field_)->text().toStdString();
}

void HistoryKeys::show(const std::string& text, bool back) {
    const QString shown = QString::fromStdString(text);
    if (auto* area = qobject_cast<QPlainTextEdit*>(field_)) {
        area->setPlainText(shown);
        area->moveCursor(back ? QTextCursor::Start : QTextCursor::End);
        return;
    }
    static_cast<QLineEdit*>(field_)->setText(shown);  // one line: the caret at its end
}

}  // namespace vox
