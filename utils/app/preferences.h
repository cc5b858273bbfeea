// The user's preferences: every key the program keeps in "settings.json", with the
// value a missing key (or one of the wrong type) reads as, typed readers, and the
// writers' merge rule, with a signal for each key whose value a write changed. The
// document itself, its file and its form, is storage/settings_store.h.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "storage/settings_store.h"

namespace vox {

// The keys of the document.
inline constexpr const char* kChatGptCompletionKey = "chat_gpt_completion";  // rewriting is on
inline constexpr const char* kChatModelKey = "model";                        // the rewriting model
inline constexpr const char* kPromptKey = "prompt";                          // the rewriting instructions
inline constexpr const char* kAutoApplyAiKey = "auto_apply_ai_to_recording";
inline constexpr const char* kMaxTokensKey = "max_tokens";  // read by setting_max_tokens()
inline constexpr const char* kHotkeysKey = "hotkeys";       // read by setting_hotkeys()
inline constexpr const char* kSpeechModelKey = "speech_model";
inline constexpr const char* kTranscriptionModelKey = "transcription_model";
inline constexpr const char* kOfflineFallbackKey = "offline_voice_fallback";
inline constexpr const char* kKeepPhrasesKey = "keep_spoken_phrases";
inline constexpr const char* kEnterSpeaksKey = "enter_speaks";
inline constexpr const char* kClearAfterSpeakingKey = "clear_after_speaking";
inline constexpr const char* kCloseToTrayKey = "close_to_tray";
inline constexpr const char* kVirtualMicrophoneKey = "virtual_microphone";
inline constexpr const char* kPassThroughKey = "microphone_pass_through";
inline constexpr const char* kOutputLevelsKey = "output_levels";  // {"primary", "secondary", "microphone"} in percent
// The menus' last choices, as they show them: the voice and the devices ("None" and "Select Device" for none).
inline constexpr const char* kVoiceKey = "voice";
inline constexpr const char* kPrimaryDeviceKey = "primary_device";
inline constexpr const char* kSecondaryDeviceKey = "secondary_device";
inline constexpr const char* kInputDeviceKey = "input_device";
// {"key", "press_before_ms", "hold_after_ms"}, read by setting_push_to_talk(); absent until the user sets it.
inline constexpr const char* kPushToTalkKey = "push_to_talk";
// {"on", "port"}, read by setting_captions(); absent until the user sets the captions.
inline constexpr const char* kCaptionsKey = "captions";
// The VR chatbox over OSC, read by setting_chatbox() (app/chatbox.h); absent until the user saves it.
inline constexpr const char* kChatboxKey = "chatbox";
// The language the text is spoken in, translated by the rewriting model; kSpeakAsTyped: as it is written.
inline constexpr const char* kSpeakInKey = "speak_in";
inline constexpr const char* kSpeakAsTyped = "As typed";
// Speak Each Sentence as I Finish It (Settings → Typing).
inline constexpr const char* kSpeakEachSentenceKey = "speak_each_sentence";
// Word prediction: on or off, the number of suggestions (1 to 5) and the language's code ("en", "es", "it").
inline constexpr const char* kWordPredictionKey = "word_prediction";
inline constexpr const char* kSuggestionCountKey = "suggestion_count";
inline constexpr const char* kPredictionLanguageKey = "prediction_language";

// A key and what it reads as while it is missing or of the wrong type.
struct SettingKey {
    const char* name;
    Settings fallback;
};
// Every key above, in the order above.
const std::vector<SettingKey>& setting_keys();
// The key's fallback; null for a key not in the list.
const Settings& setting_fallback(std::string_view key);

// Readers of one document: the stored value when it has the fallback's type, else the fallback.
bool preference_flag(const Settings& settings, std::string_view key);
std::string preference_text(const Settings& settings, std::string_view key);

class Preferences : public QObject {
    Q_OBJECT

public:
    // `default_model` is the rewriting model of a document made afresh.
    // `first_hotkeys` are the hotkeys of a document made afresh.
    explicit Preferences(std::string default_model = kDefaultModel, HotkeySettings first_hotkeys = {},
                         QObject* parent = nullptr);

    // The document as load_settings() reads it (a missing file is created with the
    // defaults, a damaged one kept aside and replaced with them). Throws SettingsError.
    Settings load() const;
    // The document, or an empty one while there is none (not created here) or it
    // cannot be read, which is told on standard error. A damaged one is kept aside
    // and gives the defaults, as load() does.
    Settings stored() const;
    // Reads the document now, when there is one (none is created here): a damaged one
    // is kept aside and the defaults take its place, and the notice saying so is
    // returned; empty when it reads as it stands. Throws SettingsError.
    std::string damage() const;
    bool flag(std::string_view key) const { return preference_flag(stored(), key); }
    std::string text(std::string_view key) const { return preference_text(stored(), key); }

    // The merge rule of every writer: reads the document afresh, sets the given keys
    // (a present key keeps its place, a new one goes to the end) and writes it whole.
    // Then changed() is sent once for each of the keys whose value differs from
    // before, on the calling thread. Throws SettingsError; nothing is sent then.
    void merge(const Settings& updates);
    // Puts the default document back as reset_settings() does and returns the name of
    // the old file's copy; then changed() is sent for every key of the list. Throws SettingsError.
    std::string reset();

signals:
    void changed(const QString& key);

private:
    const std::string default_model_;
    const HotkeySettings first_hotkeys_;
};

}  // namespace vox
