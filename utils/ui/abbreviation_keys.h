// The abbreviations in a text field: a space or a punctuation mark typed after an
// abbreviation puts its expansion in its place (storage/abbreviations.h), and a
// Backspace right after that gives back the abbreviation and the key typed.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "storage/abbreviations.h"

class QWidget;

namespace vox {

class AbbreviationKeys : public QObject {
public:
    using Table = std::function<const Abbreviations&()>;
    // Watches `field`, a QPlainTextEdit or a QLineEdit, as its child; `table` gives the
    // abbreviations at each key that may end one; `edited`, when given, is called once an
    // expansion or its undoing has changed the field (the key then goes no further).
    AbbreviationKeys(QWidget* field, Table table, std::function<void()> edited = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Expands the abbreviation before the caret that `key` ends; false when there is none.
    bool expand(const QString& key);
    // Gives back what the last expansion replaced, while the field is as it left it.
    bool undo();
    QString text() const;
    int caret() const;  // -1 while text is selected
    // Replaces the characters [from, to) with `with`, as one step, the caret after it.
    void replace(int from, int to, const QString& with);

    QWidget* field_;
    Table table_;
    std::function<void()> edited_;
    struct Expanded {
        QString text;   // the field's text just after the expansion
        int caret;      // and its caret, at the end of the expansion and the key
        int from;       // where the expansion begins
        QString typed;  // the abbreviation and the key, as typed
    };
    std::optional<Expanded> last_;
};

}  // namespace vox
