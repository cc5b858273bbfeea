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

Settings default_settings(const std::string& default_model, const HotkeySettings& first_hotkeys) {
    Settings s = Settings::object();
    s["chat_gpt_completion"] = false;
    s["model"] = default_model;
    s["prompt"] = "";
    s["auto_apply_ai_to_recording"] = false;
    s["hotkeys"] = Settings::object();
    for (const auto& [id, keys] : first_hotkeys) s["hotkeys"][id] = keys;
    return s;
}

namespace {

std::string document_path() {
    try {
        return settings_file_path("settings.json");
    } catch (const std::exception& e) {
        throw SettingsError(std::string("Cannot create the settings folder: ") + e.what());
    }
}

// The reader's words without the JSON library's "[json.exception.parse_error.101] ".
std::string plain_reason(const std::string& what) {
    if (what.rfind("[json.exception.", 0) == 0) {
        const size_t end = what.find("] ");
        if (end != std::string::npos) return what.substr(end + 2);
    }
    return what;
}

// Keeps the file aside and says so; throws SettingsError when it cannot be kept.
std::string keep_aside(const std::string& path, const std::string& reason) {
    fs::path copy;
    try {
        copy = keep_damaged(path);
    } catch (const std::exception& e) {
        throw SettingsError(reason + " It could not be kept aside: " + e.what());
    }
    return reason + "\n\nThe defaults are in use. The damaged file is kept as " + copy.filename().string() + ".";
}

}  // namespace

SettingsRead read_settings(const std::string& default_model, const HotkeySettings& first_hotkeys) {
    const std::string path = document_path();
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) {
        Settings s = default_settings(default_model, first_hotkeys);
        save_settings(s);
        return {s, {}};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SettingsError("Cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw SettingsError("Cannot read " + path);
    std::string reason;
    try {
        return {parse_settings_text(buf.str(), path), {}};
    } catch (const SettingsError& e) {
        reason = e.what();
    }
    std::string notice = keep_aside(path, reason);
    Settings s = default_settings(default_model, first_hotkeys);
    save_settings(s);
    return {std::move(s), std::move(notice)};
}

Settings load_settings(const std::string& default_model, const HotkeySettings& first_hotkeys) {
    return read_settings(default_model, first_hotkeys).settings;
}

std::string reset_settings(const std::string& default_model, const HotkeySettings& first_hotkeys) {
    const std::string name = fs::path(document_path()).filename().string();
    // A damaged file is kept aside, and the defaults written, by the read.
    if (!read_settings(default_model, first_hotkeys).notice.empty()) return name + ".damaged";
    save_settings(default_settings(default_model, first_hotkeys));
    return name + ".bak";
}

Settings parse_settings_text(const std::string& text, const std::string& path) {
    Settings s;
    try {
        s = parse_json_text(text);
    } catch (const JsonTextError& e) {
        throw SettingsError("The settings file " + path + " is not valid JSON: " + plain_reason(e.what()) + ".");
    }
    if (!s.is_object()) throw SettingsError("The settings file " + path + " does not hold a JSON object.");
    return s;
}

void save_settings(const Settings& settings) {
    try {
        write_document(settings_file_path("settings.json"), dump_one_line(settings));
    } catch (const SettingsError&) {
        throw;
    } catch (const std::exception& e) {
        throw SettingsError(std::string("Cannot write the settings file: ") + e.what());
    }
}

Settings merge_settings(const Settings& updates, const std::string& default_model,
                        const HotkeySettings& first_hotkeys) {
    Settings s = load_settings(default_model, first_hotkeys);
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
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return kDefaultMaxTokens;
        long long v = it->get<long long>();
        if (v > 0) return v;
    }
    return kDefaultMaxTokens;
}

HotkeySettings setting_hotkeys(const Settings& s, const HotkeySettings& defaults) {
    const auto stored = s.find("hotkeys");
    const bool any = stored != s.end() && stored->is_object();
    HotkeySettings keys;
    for (const auto& [id, fallback] : defaults) {
        const auto it = any ? stored->find(id) : stored;
        if (!any || it == stored->end() || !it->is_array()) {
            keys[id] = fallback;
            continue;
        }
        KeyCombo& combo = keys[id];
        for (const auto& k : *it) combo.push_back(k.is_string() ? k.get<std::string>() : std::string());
    }
    return keys;
}

}  // namespace vox
