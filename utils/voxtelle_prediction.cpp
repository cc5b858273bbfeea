// Typing less: the suggestion rows under the text area and the quick entry's line,
// fed by the word prediction and its settings (Settings → Typing), and the sentences
// that the rewriting model makes of the initials typed.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPlainTextEdit>
#include <algorithm>

#include "app/initials.h"
#include "app/preferences.h"
#include "app/word_predictor.h"
#include "common/stop_signal.h"
#include "ui/main_panel.h"
#include "ui/suggestion_row.h"
#include "voxtelle.h"

namespace {

// The phrases spoken last that a request for sentences from initials gives as context.
constexpr size_t kContextPhrases = 3;

// A missing or non-integer value counts as 5, and the result is held between 1 and kMostChips: a
// stored 0 gives 1. The prediction and the menu's tick both read the count through here, so they
// agree whatever the settings hold.
int suggestion_count(const vox::Settings& settings) {
    const auto it = settings.find(vox::kSuggestionCountKey);
    const int count = it != settings.end() && it->is_number_integer() ? it->get<int>() : 5;
    return std::clamp(count, 1, vox::SuggestionRow::kMostChips);
}

// The stored code is accepted only when vox::prediction_languages() lists it; anything else gives
// "en", so an unknown code never reaches the prediction.
std::string prediction_language(const vox::Settings& settings) {
    const std::string code = vox::preference_text(settings, vox::kPredictionLanguageKey);
    for (const auto& l : vox::prediction_languages())
        if (code == l.code) return code;
    return "en";
}

}  // namespace

// suggestions_ has to be set before follow_suggestions, which ends in apply_word_prediction and
// reaches the row through that member to show or hide it. Field 0 stands for the text area's row.
void Voxtelle::start_word_prediction() {
    suggestions_ = new vox::SuggestionRow(panel_->text_area(), "suggestions");
    panel_->add_under_text(suggestions_);
    follow_suggestions(suggestions_, 0);
    connect(&prediction_, &vox::WordPrediction::notice, this,
            [this](const QString& line) { show_note(line.toStdString()); });
    // The field number given to predict comes back with the words and picks their row: 0 is the
    // text area's, any other the quick entry's, which may still be null. Words that arrive after
    // prediction was switched off are dropped, or they would fill a row just emptied.
    connect(&prediction_, &vox::WordPrediction::suggested, this, [this](int field, const QStringList& words) {
        vox::SuggestionRow* row = field == 0 ? suggestions_ : entry_suggestions_;
        if (row && prediction_.on()) row->show_words(words);
    });
}

// The member that holds the row must already point to it, since the settings applied at the end go
// to suggestions_ and entry_suggestions_, not to the row passed in.
void Voxtelle::follow_suggestions(vox::SuggestionRow* row, int field) {
    connect(row, &vox::SuggestionRow::text_changed, this,
            [this, field](const QString& before_caret) { prediction_.predict(field, before_caret.toStdString()); });
    connect(row, &vox::SuggestionRow::initials_asked, this,
            [this, row](const QString& initials) { sentences_from_initials(row, initials.toStdString()); });
    apply_word_prediction();
}

// Flag, count and language come from one reading of the settings, so they belong together. The
// rows are emptied even when prediction stays on, because their words were made for the earlier
// count or language.
void Voxtelle::apply_word_prediction() {
    const vox::Settings settings = stored_settings();
    const bool on = vox::preference_flag(settings, vox::kWordPredictionKey);
    prediction_.set_up(on, suggestion_count(settings), prediction_language(settings));
    for (vox::SuggestionRow* row : {suggestions_, entry_suggestions_}) {
        if (!row) continue;
        row->show_words({});
        row->setVisible(on);  // the suggestions come at the next keystroke
    }
    if (word_prediction_action) word_prediction_action->setChecked(on);
}

// The new value is the opposite of the stored one, not of the menu's tick. Applying then reads the
// settings again, so rows and tick follow what is stored, even when saving failed.
void Voxtelle::toggle_word_prediction() {
    remember_choice(
        vox::Settings{{vox::kWordPredictionKey, !vox::preference_flag(stored_settings(), vox::kWordPredictionKey)}});
    apply_word_prediction();
}

void Voxtelle::set_suggestion_count(int count) {
    remember_choice(vox::Settings{{vox::kSuggestionCountKey, std::clamp(count, 1, vox::SuggestionRow::kMostChips)}});
    apply_word_prediction();
}

// The code is stored as given; prediction_language checks it at each reading.
void Voxtelle::set_prediction_language(const std::string& code) {
    remember_choice(vox::Settings{{vox::kPredictionLanguageKey, code}});
    apply_word_prediction();
}

void Voxtelle::fill_suggestion_count_menu(QMenu* menu) {
    auto* group = new QActionGroup(menu);
    const int count = suggestion_count(stored_settings());
    // The clamped count lies within this loop's range, so one entry is ticked even when the stored
    // number is out of range. The group unticks the old entry when another is chosen.
    for (int n = 1; n <= vox::SuggestionRow::kMostChips; ++n) {
        QAction* entry = menu->addAction(QString::number(n));
        entry->setCheckable(true);
        entry->setChecked(n == count);
        group->addAction(entry);
        connect_command(entry, &QAction::triggered, "set_suggestion_count", [this, n] { set_suggestion_count(n); });
    }
}

void Voxtelle::fill_prediction_language_menu(QMenu* menu) {
    auto* group = new QActionGroup(menu);
    const std::string code = prediction_language(stored_settings());
    for (const auto& l : vox::prediction_languages()) {
        QAction* entry = menu->addAction(l.name);
        entry->setCheckable(true);
        entry->setChecked(code == l.code);
        group->addAction(entry);
        connect_command(entry, &QAction::triggered, "set_prediction_language",
                        [this, c = std::string(l.code)] { set_prediction_language(c); });
    }
}

// Model and context are read before the job is queued and copied into it, so later changes to the
// settings or the history don't affect a waiting request. The row must live until the job has
// shown its words.
void Voxtelle::sentences_from_initials(vox::SuggestionRow* row, const std::string& initials) {
    if (initials.empty()) {
        show_note("Type the first letter of each word, then Ctrl+Space for sentences");
        return;
    }
    const std::string model = vox::preference_text(stored_settings(), vox::kChatModelKey);
    std::vector<std::string> recent = history_.entries();
    // The newest phrases are at the end: of 5 entries the first 2 are erased and the last 3 stay.
    if (recent.size() > kContextPhrases) recent.erase(recent.begin(), recent.end() - long(kContextPhrases));
    queue_job("sentences_from_initials", [this, row, initials, model, recent] {
        std::vector<std::string> sentences;
        {
            // The scope closes with this block, so the rewriting activity is over before the
            // sentences are shown, and also when the request throws.
            const vox::ActivityScope rewriting = showing(Activity::Rewriting);
            try {
                sentences = vox::sentences_from_initials(transcription_, model, initials, recent);
            } catch (const vox::Stopped&) {
                // Passed on so that a stop by the user is not noted as a failure.
                throw;
            } catch (const std::exception& e) {
                show_note("No sentences from \"" + initials + "\": " + e.what());
                return;
            }
        }
        if (sentences.empty()) {
            show_note("No sentences from \"" + initials + "\": the model gave none");
            return;
        }
        QStringList words;
        for (const auto& s : sentences) words << QString::fromStdString(s);
        // The row is a widget, so it is filled on the GUI thread, with the words copied into the
        // call.
        on_gui([row, words] { row->show_words(words); });
    });
}
