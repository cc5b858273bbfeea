// The API key as the program keeps it: "OPENAI_API_KEY=" and the key in config/.env, or on
// macOS in the .env file of the application support folder; each file is the owner's alone.
// A key entered is checked with one small request to the service before it is taken.
#pragma once

#include <optional>
#include <string>

namespace vox {

// The folder of config/.env and the presets, in the working directory.
void ensure_config_directory();
// The key of the macOS .env file, or nothing while there is none.
std::optional<std::string> load_api_key_mac();
// Writes config/.env and loads it into the environment; a failure is told in an "Error" box.
void save_api_key(const std::string& key);
// Writes the macOS .env file. Throws.
void save_api_key_mac(const std::string& key);

// What the service said of a key.
struct KeyCheck {
    enum class Verdict {
        Accepted,   // the service answered the key
        Refused,    // the service refused the key
        Unchecked,  // the service could not be had: no network, a fault of its own
    };
    Verdict verdict;
    std::string reason;  // for Unchecked: why, meant for the user (never the key)
};
// Asks the service at openai_base_url() for one model with the key (GET {base}/models/{id}),
// once, within some seconds.
KeyCheck check_api_key(const std::string& key);

}  // namespace vox
