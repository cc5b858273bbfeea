// The row of suggestion chips under a text field (the main text area or the quick
// entry's line), and the field's keys for them: Ctrl+1 to Ctrl+5 choose a chip, as a
// click does, and Ctrl+Space asks for sentences from the initials typed. Each chip
// shows its key and is named for a screen reader ("Suggestion 1: tomorrow"). The
// field's typing around a chosen word (its space, the marks that meet it) is
// app/suggestion_typing.h's.
#pragma once

#include <QStringList>
#include <QWidget>
#include <vector>

#include "app/suggestion_typing.h"

class QToolButton;

namespace vox {

class SuggestionRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMostChips = 5;
    // `field` is a QPlainTextEdit or a QLineEdit; `name` starts the object names of the
    // row ("<name>") and its chips ("<name>_1" ...).
    SuggestionRow(QWidget* field, const QString& name, QWidget* parent = nullptr);

    // The chips, best first; no words leave the row empty.
    void show_words(const QStringList& words);
    QStringList words() const { return words_; }
    // Puts the chip's word (or sentence) in place of the word being typed, with a space after it.
    void choose(int index);
    // The field's text before its caret.
    QString before_caret() const;
    // Another of the field's keys changed its text and went no further (an abbreviation
    // expanded): new suggestions are wanted for it.
    void ask_again() { emit text_changed(before_caret()); }

signals:
    // A key typed in the field or a chip chosen: new suggestions are wanted.
    void text_changed(const QString& before_caret);
    void initials_asked(const QString& initials);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit_chips();
    bool key(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    void replace_before_caret(const TextChange& change);

    QWidget* field_;
    std::vector<QToolButton*> chips_;
    QStringList words_;
    SuggestionTyping typing_;
    bool editing_ = false;  // the row's own edit of the field
    bool in_key_ = false;   // keys typed in the field, until their suggestions are asked for
};

}  // namespace vox
