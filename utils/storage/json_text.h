// The program's JSON documents as text: the reader, which keeps every number
// exactly as it was written, and the two text forms in which the program writes
// them. Both forms are pure ASCII: every character outside the printable range is
// written as \uXXXX.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace vox {

// The text is not JSON, or not JSON this program accepts. The text says where and why.
class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Documents nested deeper than this are refused: nothing the program stores comes
// near it, and it keeps every later walk over the document shallow.
inline constexpr int kMaxJsonDepth = 256;

// Reads one JSON text (RFC 8259, UTF-8). A number that the writers below would
// write otherwise than it stands (an integer beyond 64 bits, 1e3, 0.50, -0.0) is
// kept as its own text, which kept_number_text() gives back and the writers write
// unchanged; every other number is an ordinary number. Throws JsonTextError.
nlohmann::ordered_json parse_json_text(const std::string& text);

// The text of a number kept as written, or nothing for any other value.
std::optional<std::string> kept_number_text(const nlohmann::ordered_json& value);

// The whole document on one line: ", " between members and elements, ": " after
// keys, no line break anywhere.
std::string dump_one_line(const nlohmann::ordered_json& value);

// Indented by `indent` spaces a level, each member and element on its own line,
// lines joined by `newline`; "[]" and "{}" for empty containers; no final line break.
std::string dump_indented(const nlohmann::ordered_json& value, int indent = 2, const std::string& newline = "\n");

// A JSON string literal of UTF-8 text, with the escapes described above.
std::string quote_ascii(const std::string& utf8);

// The member `key` of `object` when it is a string, else null.
const std::string* string_member(const nlohmann::ordered_json& object, const char* key);

}  // namespace vox
