// The chips, the field's keys and the field's edits.
#include "ui/suggestion_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/word_predictor.h"
#include "ui/event_hook.h"
#include "ui/modifier_keys.h"

namespace vox {

namespace {

// How much of the text before the caret suggestions read: a paste of any length costs no more.
constexpr int kReadBack = 1000;

}  // namespace

SuggestionRow::SuggestionRow(QWidget* field, const QString& name, QWidget* parent) : QWidget(parent), field_(field) {
    setObjectName(name);
    setAccessibleName("Suggestions");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (int i = 0; i < kMostChips; ++i) {
        auto* chip = new QToolButton;
        chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        chip->setObjectName(name + "_" + QString::number(i + 1));
        chip->setFocusPolicy(Qt::NoFocus);  // the keyboard stays in the field
        chip->setEnabled(false);
        connect(chip, &QToolButton::clicked, this, [this, i] { choose(i); });
        row->addWidget(chip);
        chips_.push_back(chip);
    }
    row->addStretch(1);
    show_words({});

    field_->installEventFilter(new EventHook(this, [this](QObject*, QEvent* e) {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* k = static_cast<QKeyEvent*>(e);
        // A modifier pressed on its own, before the key it modifies (the Ctrl of a chip's key,
        // the Shift of a "?"), changes neither the text nor the chips.
        if (is_modifier_key(k->key())) return false;
        if (key(k->key(), k->modifiers() & ~Qt::KeypadModifier, k->text())) return true;
        // The key goes on to the field; what it did is read once it is done.
        if (!in_key_)
            QTimer::singleShot(0, this, [this] {
                in_key_ = false;
                emit text_changed(before_caret());
            });
        in_key_ = true;
        return false;
    }));
    // The text set or the caret moved by other means (a click, the history, the window
    // clearing it): the chips no longer fit it.
    const auto elsewhere = [this] {
        if (editing_ || in_key_) return;
        typing_.forget();
        show_words({});
    };
    if (auto* edit = qobject_cast<QPlainTextEdit*>(field_)) {
        connect(edit, &QPlainTextEdit::textChanged, this, elsewhere);
        connect(edit, &QPlainTextEdit::cursorPositionChanged, this, elsewhere);
    } else if (auto* line = qobject_cast<QLineEdit*>(field_)) {
        connect(line, &QLineEdit::textChanged, this, elsewhere);
        connect(line, &QLineEdit::cursorPositionChanged, this, elsewhere);
    }
}

void SuggestionRow::show_words(const QStringList& words) {
    words_ = words.mid(0, kMostChips);
    for (int i = 0; i < kMostChips; ++i) {
        QToolButton* chip = chips_[static_cast<size_t>(i)];
        const bool shown = i < words_.size();
        const QString word = shown ? words_[i] : QString();
        chip->setAccessibleName(shown ? "Suggestion " + QString::number(i + 1) + ": " + word : QString());
        chip->setToolTip(word);
        chip->setEnabled(shown);
        chip->setVisible(shown || i == 0);  // the first keeps the row's height
        chip->setAutoRaise(!shown);
    }
    fit_chips();
}

void SuggestionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_chips();
}

void SuggestionRow::fit_chips() {
    // Chips that together are wider than the row (sentences from initials) are cut short
    // with an ellipsis, the longest first, to one width that lets them all fit; each is
    // whole in its tooltip and its accessible name, and the row never widens the window.
    if (words_.isEmpty()) {
        chips_.front()->setText({});
        return;
    }
    const QFontMetrics metrics = chips_.front()->fontMetrics();
    const auto key = [](int i) { return " Ctrl+" + QString::number(i + 1); };
    std::vector<int> natural, padding;
    for (int i = 0; i < words_.size(); ++i) {
        QToolButton* chip = chips_[static_cast<size_t>(i)];
        chip->setText(words_[i] + key(i));
        natural.push_back(chip->sizeHint().width());
        padding.push_back(natural.back() - metrics.horizontalAdvance(chip->text()));
    }
    const int room = width() - layout()->spacing() * static_cast<int>(words_.size() - 1);
    // The widest width for which the chips, each at most that wide, fit the room.
    std::vector<int> sorted = natural;
    std::sort(sorted.begin(), sorted.end());
    int cap = sorted.back();
    int used = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const int rest = static_cast<int>(sorted.size() - i);
        if (used + sorted[i] * rest > room) {
            cap = std::max(0, (room - used) / rest);
            break;
        }
        used += sorted[i];
    }
    for (int i = 0; i < words_.size(); ++i) {
        const auto at = static_cast<size_t>(i);
        if (natural[at] <= cap) continue;
        const int text_room = cap - padding[at] - metrics.horizontalAdvance(key(i));
        chips_[at]->setText(metrics.elidedText(words_[i], Qt::ElideRight, std::max(text_room, 0)) + key(i));
    }
}

void SuggestionRow::choose(int index) {
    if (index < 0 || index >= words_.size()) return;
    const QString word = words_[index];
    replace_before_caret(typing_.accept(before_caret().toStdString(), word.toStdString()));
    emit text_changed(before_caret());
}

QString SuggestionRow::before_caret() const {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(field_)) {
        const QTextCursor caret = edit->textCursor();
        const int end = caret.position();
        const int start = std::max(0, end - kReadBack);
        QTextCursor part(edit->document());
        part.setPosition(start);
        part.setPosition(end, QTextCursor::KeepAnchor);
        return part.selectedText().replace(QChar::ParagraphSeparator, '\n');
    }
    auto* line = static_cast<QLineEdit*>(field_);
    const int end = line->cursorPosition();
    return line->text().mid(std::max(0, end - kReadBack), std::min(end, kReadBack));
}

bool SuggestionRow::key(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (modifiers == Qt::ControlModifier && key >= Qt::Key_1 && key < Qt::Key_1 + kMostChips) {
        choose(key - Qt::Key_1);
        return true;
    }
    if (modifiers == Qt::ControlModifier && key == Qt::Key_Space) {
        const QString before = before_caret();
        emit initials_asked(QString::fromStdString(std::string(word_prefix(before.toStdString()))));
        return true;
    }
    if (text.size() == 1 && text[0].unicode() < 0x80 && text[0].isPrint()) {
        if (auto change = typing_.typed(before_caret().toStdString(), text[0].toLatin1())) {
            replace_before_caret(*change);
            emit text_changed(before_caret());
            return true;
        }
        return false;
    }
    typing_.forget();
    return false;
}

void SuggestionRow::replace_before_caret(const TextChange& change) {
    editing_ = true;
    const int remove = static_cast<int>(QString::fromStdString(change.remove).size());
    const QString insert = QString::fromStdString(change.insert);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(field_)) {
        QTextCursor caret = edit->textCursor();
        caret.beginEditBlock();
        caret.clearSelection();
        caret.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, remove);
        caret.insertText(insert);
        caret.endEditBlock();
        edit->setTextCursor(caret);
    } else if (auto* line = qobject_cast<QLineEdit*>(field_)) {
        const int at = line->cursorPosition();
        line->setSelection(at - remove, remove);
        line->insert(insert);
    }
    editing_ = false;
}

}  // namespace vox
