// Speak Each Sentence as I Finish It, in the text area: a sentence ended by ".", "!"
// or "?" (closing quotes or brackets may follow) is handed on once a space or a new
// line is typed after it, while the text before it that was handed on already is
// kept apart; the rest, what follows the last sentence handed on, is taken when the
// whole text is to be spoken. The text stays in the area as it was typed.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QPlainTextEdit;

namespace vox {

class SentenceWatch : public QObject {
public:
    // Watches `area` as its child; `finished` is given the sentences ended by a key,
    // trimmed, with the text before them not yet handed on, when they hold a letter or a digit.
    SentenceWatch(QPlainTextEdit* area, std::function<void(const std::string&)> finished);

    // Off, nothing is handed on. Turned on, what the area holds counts as handed on.
    void set_on(bool on);
    bool on() const { return on_; }
    // The text after what was handed on, trimmed; then all of it counts as handed on.
    std::string take_rest();
    // Whether the text before the position `end` ends a sentence: "." (not of a title
    // such as "Mr." or "e.g."), "!", "?" or "…", then closing quotes or brackets.
    static bool ends_sentence(const QString& text, int end);

private:
    void changed(int position, int removed, int added);

    QPlainTextEdit* area_;
    std::function<void(const std::string&)> finished_;
    bool on_ = false;
    int handed_on_ = 0;  // the area's text before this position has been handed on
};

}  // namespace vox
