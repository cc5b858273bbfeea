// Speaking from anywhere: the spoken history that the text area, the Recent tab and
// the quick entry step through, and its clearing; the quick entry itself (its typing
// told to the chatbox) and the clipboard's speech.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "audio/playback.h"
#include "common/dialogs.h"
#include "common/text_util.h"
#include "ui/quick_entry.h"
#include "ui/suggestion_row.h"
#include "voxtelle.h"

void Voxtelle::remember_spoken(const std::string& text) {
    history_.add(text);
    prediction_.learn(text);
    on_gui([this] {
        if (recent_shown()) refresh_presets_display();
    });
}

void Voxtelle::remove_recent(const std::string& text) {
    history_.remove(text);
    refresh_presets_display();
}

void Voxtelle::clear_history() {
    if (!vox::dialogs().ask_yes_no("Clear History",
                                   "Remove every spoken text from the history? The Recent tab will be empty, "
                                   "and this cannot be undone."))
        return;
    try {
        history_.clear();
    } catch (const std::exception& e) {
        vox::dialogs().error("Settings Error", std::string("Failed to clear the history: ") + e.what());
    }
    refresh_presets_display();
}

void Voxtelle::speak_clipboard() {
    // The clipboard is read on the GUI thread, where Qt requires it. Text of nothing but
    // whitespace trims to empty and gets the sound cue instead of speech.
    const std::string text =
        vox::trim_whitespace(read_on_gui([] { return QGuiApplication::clipboard()->text().toStdString(); }));
    if (text.empty()) {
        vox::play_sound(vox::cue::kStopPressed);
        return;
    }
    submit_text_helper(text);
}

QWidget* Voxtelle::open_quick_entry() {
    if (!quick_entry_) {
        quick_entry_ = std::make_unique<vox::QuickEntry>([this] { return spoken_history(); },
                                                         [this](const std::string& text) {
                                                             queue_job("speak_quick_entry",
                                                                       [this, text] { submit_text_helper(text); });
                                                         });
        // What the user types there is typing for the chatbox too.
        connect(quick_entry_->line(), &QLineEdit::textEdited, this,
                [this](const QString& typed) { chatbox_.typing(!typed.trimmed().isEmpty()); });
        entry_suggestions_ = new vox::SuggestionRow(quick_entry_->line(), "quick_entry_suggestions");
        quick_entry_->add_under_line(entry_suggestions_);
        follow_suggestions(entry_suggestions_, 1);
        // After the suggestions, as in the text area: an abbreviation is expanded before the
        // suggestions see the key that ended it.
        expand_abbreviations_in(quick_entry_->line(), entry_suggestions_);
    }
    quick_entry_->open();
    return quick_entry_.get();
}
