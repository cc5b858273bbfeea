// The abbreviations' keys in the main window's text area and the quick entry's line.
#include "ui/abbreviation_keys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "app/typing_aids.h"
#include "ui/modifier_keys.h"

namespace vox {

AbbreviationKeys::AbbreviationKeys(QWidget* field, Table table, std::function<void()> edited)
    : QObject(field), field_(field), table_(std::move(table)), edited_(std::move(edited)) {
    field->installEventFilter(this);
}

bool AbbreviationKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (is_modifier_key(key->key())) return false;  // a modifier alone leaves the last expansion to undo
    switch (key->key()) {
        case Qt::Key_Backspace:
            if (modifiers == Qt::NoModifier && undo()) return true;
            break;
        default:
            if (modifiers == Qt::NoModifier && key->text().size() == 1 && expand(key->text())) return true;
            break;
    }
    last_.reset();
    return false;
}

bool AbbreviationKeys::expand(const QString& key) {
    const int at = caret();
    if (at < 0 || !Abbreviations::ends_abbreviation(key.front().unicode())) return false;
    const QString shown = text();
    const std::optional<TextChange> change =
        abbreviation_change(table_(), shown.left(at).toStdString(), key.toStdString());
    if (!change) return false;
    const int from = at - static_cast<int>(QString::fromStdString(change->remove).size());
    const QString typed = shown.mid(from, at - from) + key;
    replace(from, at, QString::fromStdString(change->insert));
    last_ = Expanded{text(), caret(), from, typed};
    if (edited_) edited_();
    return true;
}

bool AbbreviationKeys::undo() {
    if (!last_ || caret() != last_->caret || text() != last_->text) return false;
    replace(last_->from, last_->caret, last_->typed);
    last_.reset();
    if (edited_) edited_();
    return true;
}

QString AbbreviationKeys::text() const {
    if (auto* area = qobject_cast<QPlainTextEdit*>(field_)) return area->toPlainText();
    return static_cast<QLineEdit*>(field_)->text();
}

int AbbreviationKeys::caret() const {
    if (auto* area = qobject_cast<QPlainTextEdit*>(field_)) {
        const QTextCursor cursor = area->textCursor();
        return cursor.hasSelection() ? -1 : cursor.position();
    }
    const auto* line = static_cast<QLineEdit*>(field_);
    return line->hasSelectedText() ? -1 : line->cursorPosition();
}

void AbbreviationKeys::replace(int from, int to, const QString& with) {
    if (auto* area = qobject_cast<QPlainTextEdit*>(field_)) {
        QTextCursor cursor = area->textCursor();
        cursor.beginEditBlock();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.insertText(with);
        cursor.endEditBlock();
        area->setTextCursor(cursor);
        return;
    }
    auto* line = static_cast<QLineEdit*>(field_);
    line->setSelection(from, to - from);
    line->insert(with);
}

}  // namespace vox
