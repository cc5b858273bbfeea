// Typing aids in the window: the abbreviations expanded in the text area and the quick
// entry's line, their window, and each sentence spoken as it is finished.
#include <QAction>
#include <QPlainTextEdit>

#include "app/preferences.h"
#include "app/settings_windows.h"
#include "common/dialogs.h"
#include "ui/abbreviation_keys.h"
#include "ui/abbreviations_window.h"
#include "ui/main_panel.h"
#include "ui/sentence_watch.h"
#include "ui/suggestion_row.h"
#include "voxtelle.h"

void Voxtelle::start_typing_aids() {
    expand_abbreviations_in(panel_->text_field(), suggestions_);
    sentence_watch_ = new vox::SentenceWatch(
        panel_->text_field(), [this](const std::string& sentences) { speak_finished_sentences(sentences); });
    read_typing_flags();
}

void Voxtelle::read_typing_flags() {
    typing_aids_.read_flags();
    sentence_watch_->set_on(typing_aids_.speak_each_sentence);
}

void Voxtelle::expand_abbreviations_in(QWidget* field, vox::SuggestionRow* row) {
    new vox::AbbreviationKeys(
        field, [this]() -> const vox::Abbreviations& { return abbreviation_table(); }, [row] { row->ask_again(); });
}

namespace {

const vox::SettingsWindowRegistrar kAbbreviations{
    {"abbreviations", "Abbreviations\u2026", "pronunciations", [](Voxtelle& w) { return w.abbreviations(); }}};

}  // namespace

QWidget* Voxtelle::abbreviations() {
    auto* win = new vox::AbbreviationsWindow(this, abbreviation_table(), [this](const vox::Settings& values) {
        const vox::Abbreviations table =
            vox::Abbreviations::from_json(values.value(vox::AbbreviationsWindow::kKey, vox::Settings()));
        try {
            typing_aids_.save_abbreviations(table);
        } catch (const std::exception& e) {
            vox::dialogs().error("Settings Error", std::string("Failed to save the abbreviations: ") + e.what());
        }
    });
    win->show();
    return win;
}

void Voxtelle::toggle_speak_each_sentence() {
    toggle_remembered(typing_aids_.speak_each_sentence, speak_each_sentence_action, vox::kSpeakEachSentenceKey);
    sentence_watch_->set_on(typing_aids_.speak_each_sentence);
}

void Voxtelle::speak_finished_sentences(const std::string& sentences) {
    // Behind any speech asked for before; the text area stays as typed.
    queue_job("speak_sentence", [this, sentences] { submit_text_helper(sentences, std::string()); });
}

bool Voxtelle::speak_rest_of_text() {
    // An empty text area is said to be so, as ever.
    if (!sentence_watch_->on() || text_area_text().empty()) return false;
    const std::string rest = sentence_watch_->take_rest();
    if (!rest.empty())
        queue_job("submit_text", [this, rest, whole = text_area_text()] { submit_text_helper(rest, whole); });
    else if (all_day_.clear_after_speaking)
        set_text_area("");  // all of it spoken: the area is cleared for the next
    return true;
}
