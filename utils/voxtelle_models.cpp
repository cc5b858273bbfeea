// The models the window speaks, transcribes and rewrites with: the Settings entries
// that choose them and the voices of the speech model, over the models capability.
#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "app/preferences.h"
#include "common/dialogs.h"
#include "common/text_util.h"
#include "ui/main_panel.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

// A submenu of check entries, one a model; choosing one runs `choose` with its id.
QActionGroup* add_model_menu(QMenu* menu, const std::vector<std::pair<std::string, std::string>>& models,
                             const std::function<void(const std::string&)>& choose) {
    // The menu is the group's parent and so deletes it. A QActionGroup is exclusive by default:
    // checking one entry takes the check from the one before.
    auto* group = new QActionGroup(menu);
    for (const auto& [id, text] : models) {
        QAction* action = menu->addAction(QString::fromStdString(text));
        action->setCheckable(true);
        // check_model() finds the entry again by this id, not by its text.
        action->setData(QString::fromStdString(id));
        group->addAction(action);
        // Qt emits triggered when the user picks an entry, not on setChecked(), so check_model()
        // can move the check without choosing a model again. The id is copied into the handler
        // because the handler outlives the loop and the list.
        QObject::connect(action, &QAction::triggered, menu,
                         [choose, id = id] { Voxtelle::guarded("choose_model", [&] { choose(id); }); });
    }
    return group;
}

// Checks the entry of `model`, or the entry without an id ("Other…") when none has it.
void check_model(QMenu* menu, const std::string& model) {
    // With entries "a", "b" and one without an id, the model "b" checks "b" and leaves the last
    // unchecked; the model "x", or an empty one, matches nothing, so the entry without an id gets
    // the check.
    QAction* other = nullptr;
    bool found = false;
    for (QAction* action : menu->actions()) {
        const std::string id = action->data().toString().toStdString();
        if (id.empty()) other = action;
        action->setChecked(!id.empty() && id == model);
        found = found || (!id.empty() && id == model);
    }
    if (other) other->setChecked(!found);
}

}  // namespace

void Voxtelle::read_models() { models_.load(stored_settings()); }

void Voxtelle::fill_speech_model_menu(QMenu* menu) {
    speech_model_menu = menu;
    std::vector<std::pair<std::string, std::string>> speech;
    for (const vox::SpeechModelInfo& m : vox::speech_models()) speech.emplace_back(m.id, m.menu_text);
    add_model_menu(speech_model_menu, speech, [this](const std::string& id) { choose_speech_model(id); });
    QAction* other = speech_model_menu->addAction("Other\u2026");
    other->setCheckable(true);
    // "Other…" joins the model entries' group so that they share one check. The group is reached
    // through the menu's first action, which therefore has to be a model entry: the menu comes in
    // empty and the list of speech models is not.
    speech_model_menu->actions().first()->actionGroup()->addAction(other);
    connect_command(other, &QAction::triggered, "choose_other_speech_model", [this] { choose_other_speech_model(); });
    show_models();
}

void Voxtelle::fill_transcription_model_menu(QMenu* menu) {
    transcription_model_menu = menu;
    std::vector<std::pair<std::string, std::string>> transcription;
    for (const std::string& m : vox::transcription_models()) transcription.emplace_back(m, m);
    add_model_menu(transcription_model_menu, transcription,
                   [this](const std::string& id) { choose_transcription_model(id); });
    show_models();
}

void Voxtelle::choose_speech_model(const std::string& model) { models_.choose(vox::kSpeechModelKey, model); }

void Voxtelle::choose_other_speech_model() {
    const std::optional<std::string> answer =
        dialogs().ask_text("Speech Model", "The model's name, as the service at the OpenAI address knows it:");
    // A cancelled box and an answer of blanks alone both end up as the empty string. By then the
    // click has already moved the group's check to "Other…", so the check has to be set anew from
    // the model in force.
    const std::string model = answer ? vox::trim_whitespace(*answer) : std::string();
    if (model.empty()) {
        show_models();  // the check stays where it was
        return;
    }
    models_.choose(vox::kSpeechModelKey, model);
}

void Voxtelle::choose_transcription_model(const std::string& model) {
    models_.choose(vox::kTranscriptionModelKey, model);
}

void Voxtelle::toggle_offline_voice_fallback() {
    toggle_remembered(models_.offline_fallback(), offline_voice_action, vox::kOfflineFallbackKey);
}

// The menus and the panel are widgets, which belong to the GUI thread, hence on_gui() for the
// display; the choice is stored as a settings object with this one key.
void Voxtelle::model_chosen(const char* settings_key, const std::string& model) {
    on_gui([this] { show_models(); });
    remember_choice(vox::Settings{{settings_key, model}});
}

void Voxtelle::show_models() {
    // Each fill function ends by calling this one, and the first of them finds the other menu
    // still null. Once both are filled the panel is used unchecked, so it must exist by then.
    if (!speech_model_menu || !transcription_model_menu) return;
    const std::string speech = speech_model();
    check_model(speech_model_menu, speech);
    check_model(transcription_model_menu, transcription_model());
    const std::vector<std::string> voices = vox::voices_for(speech);
    QStringList entries;
    for (const std::string& v : voices) entries << QString::fromStdString(v);
    panel_->set_voices(entries);
    // A voice the model does not offer gives way to the model's stand-in for it, else to
    // the first voice's default, else to the model's first voice.
    const auto offered = [&](const std::string& v) {
        return std::find(voices.begin(), voices.end(), v) != voices.end();
    };
    // A voice that is offered stays as it is, and so does any voice when the list is empty, which
    // also keeps front() from being called on an empty list. The list was given to the panel
    // above, so the voice shown here is among its entries.
    if (!offered(voice_var.get()) && !voices.empty()) {
        std::string voice = vox::voice_for_model(speech, voice_var.get());
        if (!offered(voice)) voice = offered("fable") ? "fable" : voices.front();
        voice_var.set(voice);
        panel_->show_voice(QString::fromStdString(voice));
    }
}

void Voxtelle::show_note(const std::string& note) {
    // The note is captured by value, so the call does not depend on the caller's string still
    // existing when it runs. Without a panel the note is dropped.
    on_gui([this, note] {
        if (panel_) panel_->add_note(note);
    });
}

void Voxtelle::warn_of_retiring_models() {
    if (api_key.empty()) return;  // the offline voice alone asks the service nothing
    // The list is put together when the callback runs, so it holds the models in force at that
    // moment, each with the settings key it is stored under. With the offline engine speaking and
    // chat_gpt_completion off, it holds the transcription model alone.
    models_.check_retirements(api_key, [this] {
        const vox::Settings settings = stored_settings();
        vox::Models::InUse in_use;
        if (vox::speech_model_info(speech_model()).engine != vox::kOfflineEngine)
            in_use.emplace_back(speech_model(), vox::kSpeechModelKey);
        in_use.emplace_back(transcription_model(), vox::kTranscriptionModelKey);
        if (vox::setting_flag(settings, "chat_gpt_completion"))
            in_use.emplace_back(vox::setting_text(settings, vox::kChatModelKey, default_model), vox::kChatModelKey);
        return in_use;
    });
}
