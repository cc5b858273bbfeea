// The settings document "settings.json": rewriting settings and the hotkeys.
// Read afresh by every reader, written whole; writers change only their own keys.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace vox {

using Settings = nlohmann::ordered_json;

// Reading or writing the document failed (other than a missing file on read).
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A hotkey's key names, each at its position (the modifiers, then the main key).
using KeyCombo = std::vector<std::string>;
// Each hotkey's key names by the id of its action, in the order of the actions.
using HotkeySettings = nlohmann::ordered_map<std::string, KeyCombo>;

inline constexpr const char* kDefaultModel = "gpt-4o-mini";
inline constexpr int kDefaultMaxTokens = 750;

// On macOS the file lies in the application support directory (created on every
// call); elsewhere it is the bare name, in the working directory.
std::string settings_file_path(const std::string& filename);

// The first document; its "hotkeys" hold `first_hotkeys`.
Settings default_settings(const std::string& default_model = kDefaultModel, const HotkeySettings& first_hotkeys = {});

// The document as read, and what was wrong with the file: empty when it was read
// as it stands, else the plain notice that names the file and the place and says
// that the defaults are in use.
struct SettingsRead {
    Settings settings;
    std::string notice;
};

// Reads the document from disk. A missing file is created with the default
// document (with `first_hotkeys`), which is returned. A file that is not JSON or
// not a JSON object is kept aside as "settings.json.damaged" and the default
// document takes its place. Throws SettingsError when the file cannot be read, or
// the damaged one cannot be kept aside (it is then left as it is).
SettingsRead read_settings(const std::string& default_model = kDefaultModel, const HotkeySettings& first_hotkeys = {});
// The document that read_settings() gives.
Settings load_settings(const std::string& default_model = kDefaultModel, const HotkeySettings& first_hotkeys = {});

// Keeps the present file aside (as "settings.json.damaged" when it cannot be read,
// otherwise as "settings.json.bak") and writes the default document. Returns the
// name of the copy. Throws SettingsError.
std::string reset_settings(const std::string& default_model = kDefaultModel, const HotkeySettings& first_hotkeys = {});

// The document in a settings file's text; `path` names the file in the error text.
// Numbers are kept as they were written. Throws SettingsError.
Settings parse_settings_text(const std::string& text, const std::string& path);

// Makes `settings` the file's whole content, in the one-line ASCII form. The old
// file is replaced only once the new one is completely written, and is kept as
// "settings.json.bak". Throws SettingsError.
void save_settings(const Settings& settings);

// Reads the document afresh, sets the given keys (a present key keeps its place,
// a new one goes to the end in the given order) and writes it back.
Settings merge_settings(const Settings& updates, const std::string& default_model = kDefaultModel,
                        const HotkeySettings& first_hotkeys = {});

// Readers: a missing key, or one of the wrong type, reads as its default.
bool setting_flag(const Settings& s, const std::string& key);
std::string setting_text(const Settings& s, const std::string& key, const std::string& fallback);
// The token limit of a rewrite: the stored max_tokens when it is an integer above
// 0, otherwise (missing, 0 or below, not an integer, beyond 64 bits) 750. What is sent,
// what is printed and what the settings window shows all come from here.
long long setting_max_tokens(const Settings& s);

// The hotkey entries of the document: for each id of `defaults`, the stored list of
// key names, or its default when the entry is missing or not a list.
HotkeySettings setting_hotkeys(const Settings& s, const HotkeySettings& defaults);

}  // namespace vox
