// The settings document and the manipulation settings window.
#include <QApplication>
#include <QStyleFactory>
#include <iostream>

#include "app/preferences.h"
#include "app/settings_windows.h"
#include "common/dialogs.h"
#include "ui/chat_gpt_settings_window.h"
#include "voxtelle.h"

std::string Voxtelle::get_settings_file_path(const std::string& filename) { return vox::settings_file_path(filename); }

namespace {

// chat_gpt_settings() opens the window by the first string here, so the two names must stay the
// same.
const vox::SettingsWindowRegistrar kChatGptSettings{
    {"chat_gpt_settings", "ChatGPT Manipulation\u2026", "change_api_key", [](Voxtelle& w) -> QWidget* {
         // Stays empty when load_settings throws, and then no window opens: its fields would
         // otherwise show values that were never read.
         std::optional<vox::Settings> settings;
         Voxtelle::guarded("chat_gpt_settings", [&] { settings = w.load_settings(); });
         if (!settings) return nullptr;
         // The plain theme from here on, also for the main window.
         qApp->setStyle(QStyleFactory::create("Fusion"));
         auto* win = new vox::ChatGptSettingsWindow(
             &w, w.available_models, *settings, w.default_model, [&w](const vox::Settings& values) {
                 Voxtelle::guarded("save_chat_gpt_settings", [&] { w.save_chat_gpt_settings(values); });
             });
         win->show();
         return win;
     }}};

}  // namespace

// Can throw vox::SettingsError, so callers either catch it or run inside guarded.
vox::Settings Voxtelle::load_settings() { return preferences_->load(); }

// Writes to get_settings_file_path("settings.json").
void Voxtelle::save_settings_to_JSON(const vox::Settings& settings) { vox::save_settings(settings); }

vox::Settings Voxtelle::stored_settings() { return preferences_->stored(); }

void Voxtelle::tell_of_damaged_settings() {
    guarded("read_settings", [this] {
        if (const std::string notice = preferences_->damage(); !notice.empty())
            vox::dialogs().info("Settings Not Read", notice);
    });
}

// A refusal or a failed reset returns before anything is read again, so the running state stays as
// it was.
void Voxtelle::reset_settings() {
    if (!vox::dialogs().ask_yes_no("Reset Settings",
                                   "Put every setting back to its default? The present settings file is kept beside "
                                   "it as settings.json.bak."))
        return;
    std::string kept;
    try {
        kept = preferences_->reset();
    } catch (const vox::SettingsError& e) {
        vox::dialogs().error("Settings Error", std::string("Failed to reset the settings: ") + e.what());
        return;
    }
    // These members hold copies of settings read earlier. Without reading them again the program
    // would run on with the old values after the reset.
    read_keep_spoken_phrases();
    read_models();
    start_all_day();
    read_typing_flags();
    try {
        setup_hotkeys();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;  // as at start: the program runs on without them
    }
    // The ticks come after the readings above, as checked() reports the state they set. An entry
    // may be null where it is not offered. setChecked does not emit triggered, so commands
    // connected to that signal don't run here.
    for (const vox::Action& a : actions_)
        if (a.kind == vox::Action::Kind::Check && a.entry && a.entry(*this))
            a.entry(*this)->setChecked(a.checked(*this));
    show_models();
    show_note("The defaults are in use; the old settings are kept as " + kept + ".");
}

void Voxtelle::merge_into_settings(const vox::Settings& updates) { preferences_->merge(updates); }

// A failed save is shown and not passed on, so callers carry on as after a successful one.
void Voxtelle::remember_choice(const vox::Settings& updates) {
    try {
        merge_into_settings(updates);
    } catch (const vox::SettingsError& e) {
        vox::dialogs().error("Settings Error", std::string("Failed to remember the choice: ") + e.what());
    }
}

// The flag changes before the save, so the choice holds for this run even when it cannot be
// stored. Reading and writing the flag are two steps: other threads may read it, but toggles
// should come from one thread.
void Voxtelle::toggle_remembered(std::atomic<bool>& flag, QAction* entry, const char* settings_key) {
    flag = !flag;
    if (entry) entry->setChecked(flag);  // an entry not offered here (Close to Tray without a tray) has none
    remember_choice(vox::Settings{{settings_key, flag.load()}});
}

QWidget* Voxtelle::chat_gpt_settings() { return open_settings_window("chat_gpt_settings"); }

void Voxtelle::save_chat_gpt_settings(const vox::Settings& settings) {
    // Only the rewriting keys belong to this window; every other key stays as it is on disk.
    vox::Settings owned = vox::Settings::object();
    // A key absent from the given settings is left out, not written as null, so its stored value
    // survives the merge.
    for (const char* key :
         {vox::kChatGptCompletionKey, vox::kChatModelKey, vox::kPromptKey, vox::kAutoApplyAiKey, vox::kMaxTokensKey})
        if (settings.contains(key)) owned[key] = settings[key];
    // A failed merge throws past the message below, so success is announced only after the save.
    merge_into_settings(owned);
    vox::dialogs().info("Settings Updated", "Your settings have been saved successfully.");
}
