// The settings document: read afresh, written whole, each writer changing only its own keys.
#include "storage/settings_store.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/platform.h"
#include "storage/json_text.h"

namespace fs = std::filesystem;

namespace vox {

// Keeps the settings as one JSON object on disk and holds no copy in memory, so each load reads
// the file and each save replaces it whole. load_settings() writes the defaults when the file is
// missing and otherwise hands the text to parse_settings_text(). merge_settings() loads, overlays
// the given keys and saves, which lets the other keys survive. The readers at the end work on a
// document already loaded and fall back to a default instead of throwing.
std::string settings_file_path(const std::string& filename) {
    if (is_macos()) return (app_support_path_mac() / filename).string();
    return filename;
}

// Also the base that setting_hotkeys() extends, so a change here alters both new documents and the
// fallback for missing entries.
static nlohmann::ordered_json default_hotkeys() {
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    h["record_start_stop"] = {"ctrl", "shift", "0"};
    h["stop_recording"] = {"ctrl", "shift", "9"};
    h["play_last_audio"] = {"ctrl", "shift", "8"};
    return h;
}

// "max_tokens" is left out here; setting_max_tokens() reads its absence as 750.
Settings default_settings(const std::string& default_model) {
    Settings s = Settings::object();
    s["chat_gpt_completion"] = false;
    s["model"] = default_model;
    s["prompt"] = "";
    s["auto_apply_ai_to_recording"] = false;
    s["hotkeys"] = default_hotkeys();
    return s;
}

Settings load_settings(const std::string& default_model) {
    std::string path;
    try {
        path = settings_file_path("settings.json");
    } catch (const std::exception& e) {
        throw SettingsError(std::string("Cannot create the settings folder: ") + e.what());
    }
    std::error_code ec;
    // exists() also returns false when the check itself fails. Only a file known to be missing
    // gets the defaults; after an error the open below is tried instead, so settings that may
    // exist are not overwritten.
    if (!fs::exists(path, ec) && !ec) {
        Settings s = default_settings(default_model);
        save_settings(s);
        return s;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SettingsError("Cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw SettingsError("Cannot read " + path);
    return parse_settings_text(buf.str(), path);
}

Settings parse_settings_text(const std::string& text, const std::string& path) {
    Settings s;
    try {
        s = parse_json_text(text);
    } catch (const JsonTextError& e) {
        throw SettingsError("The settings file " + path + " is not valid JSON: " + e.what());
    }
    // Valid JSON such as [] or 5 stops here, because merge_settings() sets members by key and that
    // needs an object.
    if (!s.is_object()) throw SettingsError("The settings file " + path + " does not hold a JSON object.");
    return s;
}

void save_settings(const Settings& settings) {
    try {
        std::string path = settings_file_path("settings.json");
        write_file_atomically(path, dump_one_line(settings));
    } catch (const SettingsError&) {
        throw;
    } catch (const std::exception& e) {
        throw SettingsError(std::string("Cannot write the settings file: ") + e.what());
    }
}

Settings merge_settings(const Settings& updates, const std::string& default_model) {
    Settings s = load_settings(default_model);
    // Values are replaced whole, not merged deeper: an update holding "hotkeys" with one entry
    // drops the other stored hotkeys.
    for (auto it = updates.begin(); it != updates.end(); ++it) s[it.key()] = it.value();
    save_settings(s);
    return s;
}

bool setting_flag(const Settings& s, const std::string& key) {
    auto it = s.find(key);
    return it != s.end() && it->is_boolean() && it->get<bool>();
}

std::string setting_text(const Settings& s, const std::string& key, const std::string& fallback) {
    auto it = s.find(key);
    return it != s.end() && it->is_string() ? it->get<std::string>() : fallback;
}

long long setting_max_tokens(const Settings& s) {
    auto it = s.find("max_tokens");
    if (it != s.end() && it->is_number_integer()) {
        // Must come before the signed read: 9223372036854775808 would not fit a long long, so it
        // gives 750. Negative values pass through unchanged.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return kDefaultMaxTokens;
        long long v = it->get<long long>();
        if (v != 0) return v;
    }
    return kDefaultMaxTokens;
}

HotkeySettings setting_hotkeys(const Settings& s) {
    auto defaults = default_hotkeys();
    defaults["stop_speaking"] = {"ctrl", "shift", "7"};
    defaults["speak_clipboard"] = {"ctrl", "shift", "6"};
    defaults["quick_entry"] = {"ctrl", "shift", "5"};
    nlohmann::ordered_json stored = nlohmann::ordered_json::object();
    if (auto it = s.find("hotkeys"); it != s.end() && it->is_object()) stored = *it;
    auto combo = [&](const char* name) {
        auto it = stored.find(name);
        const auto& src = (it != stored.end() && it->is_array()) ? *it : defaults[name];
        KeyCombo c;
        // A key that is not a string becomes an empty one, keeping the positions: ["ctrl", 5, "0"]
        // gives "ctrl", "", "0". An empty stored list stays empty and does not fall back to the
        // default.
        for (const auto& k : src) c.push_back(k.is_string() ? k.get<std::string>() : std::string());
        return c;
    };
    // The order must match the fields of HotkeySettings, which are filled by position.
    return {combo("record_start_stop"), combo("stop_recording"),  combo("play_last_audio"),
            combo("stop_speaking"),     combo("speak_clipboard"), combo("quick_entry")};
}

}  // namespace vox
