// Reading the terms of use and licence ("LICENSE.md") for the window that shows
// them: the text, or the sentence that tells the user why it cannot be shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vox {

// The whole file as UTF-8 text; when it cannot be read, the failure text that
// takes its place: not found, permission denied, an encoding problem, or any
// other failure with the system's reason.
std::string read_licence_text(const std::filesystem::path& path);

// Where and why `bytes` is not valid UTF-8; nothing when it is.
std::optional<std::string> utf8_problem(const std::string& bytes);

}  // namespace vox
