// The system-wide hotkeys: their registration from the table of actions, the
// actions with their cue sounds, the hotkey settings window and its refusal of a
// combination given twice, and the push-to-talk key that the program holds while
// it speaks, with its window.
#include <stdexcept>

#include "app/settings_windows.h"
#include "audio/playback.h"
#include "common/dialogs.h"
#include "hotkeys/hotkey_service.h"
#include "ui/hotkey_settings_window.h"
#include "ui/push_to_talk_window.h"
#include "voxtelle.h"

namespace {

const vox::SettingsWindowRegistrar kHotkeySettings{
    {"hotkey_settings", "Hotkey Settings\u2026", "chat_gpt_settings", [](Voxtelle& w) -> QWidget* {
         auto* win = new vox::HotkeySettingsWindow(
             &w, w.actions(), vox::setting_hotkeys(w.load_settings(), vox::default_hotkeys(w.actions())),
             [&w](const vox::Settings& hotkeys) {
                 Voxtelle::guarded("save_hotkey_settings", [&] { w.save_hotkey_settings(hotkeys); });
             });
         win->show();
         return win;
     }}};

const vox::SettingsWindowRegistrar kPushToTalkSettings{
    {"push_to_talk_settings", "Push-to-Talk Key\u2026", "toggle_offline_voice_fallback",
     [](Voxtelle& w) -> QWidget* {
         std::optional<vox::Settings> settings;
         Voxtelle::guarded("push_to_talk_settings", [&] { settings = w.load_settings(); });
         if (!settings) return nullptr;
         auto* win =
             new vox::PushToTalkWindow(&w, vox::setting_push_to_talk(*settings), [&w](const vox::Settings& values) {
                 Voxtelle::guarded("save_push_to_talk", [&] { w.save_push_to_talk(values); });
             });
         win->show();
         return win;
     },
     /*separator=*/true}};

}  // namespace

void Voxtelle::setup_hotkeys() {
    // Read first: on a first start this creates the settings document, hotkeys or not.
    const vox::Settings settings = load_settings();
    const vox::HotkeySettings keys = vox::setting_hotkeys(settings, vox::default_hotkeys(actions_));
    push_to_talk_.set(vox::setting_push_to_talk(settings));
    if (!hotkey_service_) hotkey_service_ = vox::make_hotkey_service();
    hotkey_service_->ignore_held_key(push_to_talk_.setting().key);
    if (std::string why = hotkey_service_->unavailable_reason(); !why.empty())
        throw std::runtime_error("Hotkeys are unavailable: " + why + "; the program runs without them.");
    std::vector<vox::HotkeyBinding> bindings;
    for (const vox::Action& a : actions_)
        if (a.hotkey)
            bindings.push_back(
                {a.id, parse_hotkey(keys.at(a.id)), [this, &a] { a.hotkey(*this); }, a.description, a.at_once});
    std::vector<std::string> refused = hotkey_service_->replace_all(bindings);
    std::string failures;
    for (size_t i = 0; i < bindings.size(); ++i) {
        if (refused[i].empty()) continue;
        if (!failures.empty()) failures += "; ";
        failures += "\"" + bindings[i].combination + "\" (" + bindings[i].id + "): " + refused[i];
    }
    if (!failures.empty()) throw std::runtime_error("Hotkeys not registered: " + failures);
}

// The actions run on the hotkey service's thread. They answer with cues, never
// with boxes; a cue that cannot be played ends the action there. What they speak
// or replay joins the window's jobs. The stop runs at the press, also while
// another action (a cue, a recorder that opens) is still under way.
void Voxtelle::hotkey_record_trigger() {
    if (recording.load()) {
        vox::play_sound(vox::cue::kRecordStartStop);
        // Stops the recording to speak it, as submit_text() does. One that the window
        // stopped while the cue played is not spoken twice, and the text area is not spoken.
        stop_recording_to_speak();
    } else {
        start_recording(true);
    }
}

void Voxtelle::hotkey_stop_trigger() {
    vox::play_sound(vox::cue::kStopPressed);
    if (recording.load()) stop_recording(false, false);
}

void Voxtelle::hotkey_play_last_audio_trigger() {
    if (last_audio())
        queue_job("play_last_audio", [this] { play_last_audio(); });
    else
        vox::play_sound(vox::cue::kNoLastAudio);
}

// No cue: the silence is the answer.
void Voxtelle::hotkey_stop_speaking_trigger() { stop_speaking(); }

// Its cue, for a clipboard without text, plays in the job's turn.
void Voxtelle::hotkey_speak_clipboard_trigger() {
    queue_job("speak_clipboard", [this] { speak_clipboard(); });
}

// Acts at the press: the line opens on the GUI thread, also while another action runs.
void Voxtelle::hotkey_quick_entry_trigger() {
    on_gui([this] { guarded("open_quick_entry", [this] { open_quick_entry(); }); });
}

QWidget* Voxtelle::hotkey_settings() { return open_settings_window("hotkey_settings"); }

void Voxtelle::save_hotkey_settings(const vox::Settings& hotkeys) {
    const vox::HotkeySettings before = vox::setting_hotkeys(load_settings(), vox::default_hotkeys(actions_));
    const vox::HotkeySettings after = vox::setting_hotkeys(vox::Settings{{"hotkeys", hotkeys}}, before);
    if (const auto conflict = vox::find_hotkey_conflict(actions_, after, before)) {
        vox::dialogs().error("Hotkey Conflict", std::string(conflict->combination) + " is already the hotkey of " +
                                                    conflict->other->label + ", so it cannot be " +
                                                    conflict->set->label + "'s as well. Nothing was saved.");
        return;
    }
    merge_into_settings(vox::Settings{{"hotkeys", hotkeys}});
    setup_hotkeys();
    vox::dialogs().info("Settings Updated", "Your hotkey settings have been saved successfully.");
}

QWidget* Voxtelle::push_to_talk_settings() { return open_settings_window("push_to_talk_settings"); }

void Voxtelle::save_push_to_talk(const vox::Settings& values) {
    merge_into_settings(values);
    push_to_talk_.set(vox::setting_push_to_talk(values));
    setup_hotkeys();  // they ignore the new key
}
