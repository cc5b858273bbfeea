// The window's side of the VR chatbox: its settings window, and what it is told of the
// speech, the typing in the text area, and the setting's saves.
#include "app/preferences.h"
#include "app/settings_windows.h"
#include "common/dialogs.h"
#include "ui/chatbox_window.h"
#include "ui/main_panel.h"
#include "voxtelle.h"

namespace {

const vox::SettingsWindowRegistrar kChatboxSettings{
    {"chatbox_settings", "Chatbox (OSC)\u2026", "speak_in", [](Voxtelle& w) -> QWidget* {
         std::optional<vox::Settings> settings;
         Voxtelle::guarded("chatbox_settings", [&] { settings = w.load_settings(); });
         if (!settings) return nullptr;
         auto* win = new vox::ChatboxWindow(&w, vox::setting_chatbox(*settings), [&w](const vox::Settings& values) {
             Voxtelle::guarded("save_chatbox", [&] {
                 w.preferences().merge(values);
                 vox::dialogs().info("Settings Updated", "Your settings have been saved successfully.");
             });
         });
         win->show();
         return win;
     }}};

}  // namespace

void Voxtelle::start_chatbox() {
    chatbox_.set(vox::setting_chatbox(stored_settings()));
    connect(preferences_.get(), &vox::Preferences::changed, this, [this](const QString& key) {
        if (key == vox::kChatboxKey) chatbox_.set(vox::setting_chatbox(stored_settings()));
    });
    // Told on the playback's thread; the chatbox queues it for its own.
    connect(
        &speech_, &vox::Speech::spoken_text, this, [this](const QString& text) { chatbox_.show(text.toStdString()); },
        Qt::DirectConnection);
    connect(panel_, &vox::MainPanel::text_edited, this, [this](bool has_text) { chatbox_.typing(has_text); });
}
