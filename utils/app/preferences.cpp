// The preferences: the key list with its fallbacks, the readers, and the merge that says what changed.
#include "app/preferences.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "app/devices.h"
#include "openai/model_table.h"

namespace vox {

// Holds the table of known settings with their fallbacks, and reads, merges and resets the stored
// document against it. The readers take a stored value only if its JSON type matches the
// fallback's, so a damaged entry acts like a missing one. Preferences passes the same default
// model and first hotkeys to each storage call, and emits changed with the key's name, so
// listeners learn which setting to look at again.
const std::vector<SettingKey>& setting_keys() {
    // Built at the first call and kept for the whole run, which is why setting_fallback() can hand
    // out references into it.
    static const std::vector<SettingKey> keys = {
        {kChatGptCompletionKey, false},
        {kChatModelKey, kDefaultModel},
        {kPromptKey, ""},
        {kAutoApplyAiKey, false},
        {kMaxTokensKey, kDefaultMaxTokens},
        {kHotkeysKey, Settings::object()},
        {kSpeechModelKey, kDefaultSpeechModel},
        {kTranscriptionModelKey, kDefaultTranscriptionModel},
        {kOfflineFallbackKey, true},
        {kKeepPhrasesKey, true},
        {kEnterSpeaksKey, false},
        {kClearAfterSpeakingKey, false},
        {kCloseToTrayKey, false},
        {kVirtualMicrophoneKey, false},
        {kPassThroughKey, false},
        {kOutputLevelsKey, Settings::object()},
        {kVoiceKey, "fable"},
        {kPrimaryDeviceKey, Devices::kNoPrimaryDevice},
        {kSecondaryDeviceKey, Devices::kNoDevice},
        {kInputDeviceKey, Devices::kNoDevice},
        {kPushToTalkKey, Settings::object()},
        {kCaptionsKey, Settings::object()},
        {kChatboxKey, Settings::object()},
        {kSpeakInKey, kSpeakAsTyped},
        {kSpeakEachSentenceKey, false},
        {kWordPredictionKey, true},
        {kSuggestionCountKey, 5},
        {kPredictionLanguageKey, "en"},
    };
    return keys;
}

const Settings& setting_fallback(std::string_view key) {
    static const Settings none;
    for (const SettingKey& k : setting_keys())
        if (key == k.name) return k.fallback;
    // An unknown key yields null, which stored_or_fallback() takes as leave to accept a value of
    // any type.
    return none;
}

namespace {

// The stored value when it has the fallback's type (null: any type), else the fallback.
const Settings& stored_or_fallback(const Settings& settings, std::string_view key) {
    const Settings& fallback = setting_fallback(key);
    const auto it = settings.find(std::string(key));
    // With the fallback false, a stored "yes" is a string and not a boolean, so false is used.
    if (it == settings.end() || (!fallback.is_null() && it->type() != fallback.type())) return fallback;
    return *it;
}

}  // namespace

bool preference_flag(const Settings& settings, std::string_view key) {
    const Settings& value = stored_or_fallback(settings, key);
    // The type is asked again because an unknown key can bring null or any other type here;
    // get<bool>() would throw on those.
    return value.is_boolean() && value.get<bool>();
}

std::string preference_text(const Settings& settings, std::string_view key) {
    const Settings& value = stored_or_fallback(settings, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

Preferences::Preferences(std::string default_model, HotkeySettings first_hotkeys, QObject* parent)
    : QObject(parent), default_model_(std::move(default_model)), first_hotkeys_(std::move(first_hotkeys)) {}

Settings Preferences::load() const { return load_settings(default_model_, first_hotkeys_); }

Settings Preferences::stored() const {
    // The hotkeys' read at the end of start-up writes the first document.
    std::error_code ec;
    // With the error_code overload a failed look-up does not throw; it counts as no file.
    if (!std::filesystem::exists(settings_file_path("settings.json"), ec)) return Settings::object();
    try {
        // Only a SettingsError is turned into an empty document, on which the readers then give
        // their fallbacks; other exceptions reach the caller.
        return load();
    } catch (const SettingsError& e) {
        std::cerr << "Could not read the settings: " << e.what() << std::endl;
        return Settings::object();
    }
}

std::string Preferences::damage() const {
    std::error_code ec;
    // Without a document there is nothing that could be damaged, so the notice is empty and the
    // file is not read.
    if (!std::filesystem::exists(settings_file_path("settings.json"), ec)) return {};
    return read_settings(default_model_, first_hotkeys_).notice;
}

std::string Preferences::reset() {
    std::string kept = reset_settings(default_model_, first_hotkeys_);
    // Every listed key is announced, whether or not its value differed, and only after the reset
    // has returned, so a listener that loads again sees the new document.
    for (const SettingKey& k : setting_keys()) emit changed(QString::fromUtf8(k.name));
    return kept;
}

void Preferences::merge(const Settings& updates) {
    // Has to be read before the merge, as it is what the new values are compared with.
    const Settings before = load();
    const Settings after = merge_settings(updates, default_model_, first_hotkeys_);
    for (auto it = updates.begin(); it != updates.end(); ++it) {
        const auto was = before.find(it.key());
        // Compares with the merged document rather than with updates, so a value changed during
        // merging is judged as it ended up. Storing "fable" over "fable" emits nothing; a key that
        // was absent before is announced whatever its value.
        if (was == before.end() || *was != after.at(it.key())) emit changed(QString::fromStdString(it.key()));
    }
}

}  // namespace vox
