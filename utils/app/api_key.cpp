// The API key's files (app/api_key.h).
#include "app/api_key.h"

#include <filesystem>
#include <fstream>

#include "common/dialogs.h"
#include "common/platform.h"
#include "common/text_util.h"
#include "openai/model_table.h"
#include "openai/openai_client.h"
#include "storage/env_file.h"

namespace fs = std::filesystem;

namespace vox {

// Stores the API key as one line of an .env file and tries a key against the service. Storing and
// checking are separate: neither save function calls check_api_key, so the caller decides their
// order. save_api_key shows a failure in a dialog and returns normally, while save_api_key_mac
// lets the exception reach its caller.
void ensure_config_directory() { fs::create_directories("config"); }

std::optional<std::string> load_api_key_mac() {
    fs::path file = fs::path(app_support_path_mac()) / ".env";
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("OPENAI_API_KEY", 0) != 0) continue;
        // The file is read in binary, so a CRLF ending leaves a '\r' on the line, which would
        // otherwise become part of the key.
        line = trim_whitespace(line);
        size_t first = line.find('=');
        if (first == std::string::npos) return std::nullopt;  // no value on the key line
        size_t second = line.find('=', first + 1);
        return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    return std::nullopt;
}

namespace {

std::string key_file_text(const std::string& key) { return "OPENAI_API_KEY=" + key + text_line_ending(); }

}  // namespace

void save_api_key(const std::string& key) {
    try {
        // The folder must exist before the file is written, and the file before it is loaded; an
        // exception at one step skips the rest.
        fs::create_directories("config");
        write_private_file("config/.env", key_file_text(key));
        load_env_file("config/.env");
    } catch (const std::exception& e) {
        dialogs().error("Error", std::string("Failed to save API key: ") + e.what());
    }
}

void save_api_key_mac(const std::string& key) {
    write_private_file(fs::path(app_support_path_mac()) / ".env", key_file_text(key));
}

KeyCheck check_api_key(const std::string& key) {
    OpenAIOptions options;
    options.connect_timeout_ms = 5000;
    options.request_timeout_ms = 10000;
    options.max_retries = 0;
    try {
        // The returned date is dropped: only whether the call throws, and with which kind, decides
        // the verdict. Exceptions other than OpenAIError pass to the caller.
        OpenAIClient(key, options).model_shutdown_date(kDefaultTranscriptionModel);
    } catch (const OpenAIError& e) {
        switch (e.kind()) {
            case ServiceError::Kind::RefusedKey: return {KeyCheck::Verdict::Refused, {}};
            case ServiceError::Kind::NoNetwork:
            case ServiceError::Kind::Server: return {KeyCheck::Verdict::Unchecked, e.what()};
            default: break;  // any other answer came with the key taken
        }
    }
    return {KeyCheck::Verdict::Accepted, {}};
}

}  // namespace vox
