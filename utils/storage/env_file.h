// A reader for .env files: KEY=VALUE lines added to the process environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vox {

// The assignments of a .env text, in order. Understands what people write in
// such files: blank lines, "#" comments (whole-line, and after an unquoted value
// when preceded by white space), an "export " prefix, spaces around "=", and
// single- or double-quoted values (double quotes take \n, \t, \" and \\ escapes).
// Lines that are not assignments are skipped.
std::vector<std::pair<std::string, std::string>> parse_env_text(const std::string& text);

// Adds the assignments of the file to the environment without overriding a
// variable that is already set (even to the empty text). A missing or unreadable
// file adds nothing.
void load_env_file(const std::string& path = "config/.env");

// Sets an environment variable unless it is already set.
void set_env_if_unset(const std::string& key, const std::string& value);

}  // namespace vox
