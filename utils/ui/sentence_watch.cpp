// The sentences of the text area handed on as they are finished.
#include "ui/sentence_watch.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <algorithm>

#include "common/text_util.h"

namespace vox {

SentenceWatch::SentenceWatch(QPlainTextEdit* area, std::function<void(const std::string&)> finished)
    : QObject(area), area_(area), finished_(std::move(finished)) {
    connect(area->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) { changed(position, removed, added); });
}

void SentenceWatch::set_on(bool on) {
    on_ = on;
    handed_on_ = static_cast<int>(area_->toPlainText().size());
}

std::string SentenceWatch::take_rest() {
    const QString text = area_->toPlainText();
    const int from = std::min(handed_on_, static_cast<int>(text.size()));
    handed_on_ = static_cast<int>(text.size());
    return trim_whitespace(text.mid(from).toStdString());
}

bool SentenceWatch::ends_sentence(const QString& text, int end) {
    static const QString kClosers = QStringLiteral("\"')]}\u2019\u201D\u00BB");
    while (end > 0 && kClosers.contains(text[end - 1])) --end;
    if (end == 0) return false;
    const QChar mark = text[end - 1];
    if (mark == '!' || mark == '?' || mark == QChar(0x2026)) return true;
    if (mark != '.') return false;
    // The word before the point, with the points inside it ("e.g").
    int start = end - 1;
    while (start > 0 && (text[start - 1].isLetter() || text[start - 1] == '.')) --start;
    static const QStringList kTitles = {"mr", "mrs", "ms", "dr", "st", "prof", "jr", "sr", "vs", "e.g", "i.e"};
    return !kTitles.contains(text.mid(start, end - 1 - start).toLower());
}

void SentenceWatch::changed(int position, int removed, int added) {
    if (!on_) return;
    // What was handed on moves with an edit before its end; an edit that reaches its end
    // (the whole text replaced, a history entry shown) leaves what it put in to be handed
    // on, as is all text put in after it.
    if (position < handed_on_)
        handed_on_ = removed == 0 || position + removed < handed_on_ ? handed_on_ + added - removed : position;
    // A space or a new line typed (or, with a point that went before it, put in) after a sentence.
    const int space = position + added - 1;
    if (added < 1 || added > 2 || space < handed_on_ || !area_->document()->characterAt(space).isSpace()) return;
    const QString text = area_->toPlainText();
    if (space >= text.size() || !ends_sentence(text, space)) return;
    const QString sentences = text.mid(handed_on_, space - handed_on_);
    handed_on_ = space + 1;
    // A point typed alone after the rest was spoken says nothing.
    if (std::any_of(sentences.begin(), sentences.end(), [](QChar c) { return c.isLetterOrNumber(); }))
        finished_(trim_whitespace(sentences.toStdString()));
}

}  // namespace vox
