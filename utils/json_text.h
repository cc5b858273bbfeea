// The two text forms in which the program writes its JSON documents. Both are
// pure ASCII: every character outside the printable range is written as \uXXXX.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vox {

// The whole document on one line: ", " between members and elements, ": " after
// keys, no line break anywhere.
std::string dump_one_line(const nlohmann::ordered_json& value);

// Indented by `indent` spaces a level, each member and element on its own line,
// lines joined by `newline`; "[]" and "{}" for empty containers; no final line break.
std::string dump_indented(const nlohmann::ordered_json& value, int indent = 2, const std::string& newline = "\n");

// A JSON string literal of UTF-8 text, with the escapes described above.
std::string quote_ascii(const std::string& utf8);

}  // namespace vox
