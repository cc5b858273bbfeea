// The presets document "config/presets.json": categories of preset phrases with
// favourite flags. Reading with the first-run copy of the example set, the
// written form, the changes, the views the preset browser shows, and the
// wrapping of a phrase into a tile's label.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vox {

// A presets document that cannot be read as one, with the reason in words a user can follow.
class PresetsError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kPresetsDocument = "config/presets.json";
inline constexpr const char* kExamplePresets = "assets/presets.example.json";

struct PresetsLoad {
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    std::string error;    // the error box's message; empty when all went well
    bool unread = false;  // the document is there but could not be read
};

// On first run (no document) copies the example's text to the document, with
// the platform's line endings and otherwise unchanged, then reads the document.
// A failure gives an empty list and the message "Failed to copy example presets: ..."
// or "Error loading presets: ...". A copy that fails leaves no document behind.
// A document that cannot be read is kept aside as "presets.json.damaged" (the
// message says so) and left as it is.
PresetsLoad load_presets_document(const std::filesystem::path& document, const std::filesystem::path& example);

// The list of categories in a presets document's text; `name` names the file in
// the error text. A document without "presets" gives an empty list. Throws
// PresetsError when the text is not UTF-8 or its top level is not an object, or
// "presets" is not a list, and JsonTextError when it is not JSON.
nlohmann::ordered_json parse_presets_text(const std::string& text, const std::string& name);

// The document's whole text: {"presets": ...} indented by two spaces, pure
// ASCII, platform line endings, no line break at the end.
std::string presets_document_text(const nlohmann::ordered_json& presets);

// Replaces the document with presets_document_text() through a new file beside
// it, so a failure leaves the old document whole; the old one is kept as
// "presets.json.bak". Throws std::runtime_error.
void write_presets_document(const std::filesystem::path& document, const nlohmann::ordered_json& presets);

// Appends a phrase to the first category of that exact name, or a new category
// holding it to the end of the list.
void add_phrase(nlohmann::ordered_json& presets, const std::string& category, const std::string& text,
                bool is_favourite);
// Removes every phrase of the category whose text is exactly `text`.
void remove_phrases(nlohmann::ordered_json& category, const std::string& text);
void flip_favourite(nlohmann::ordered_json& phrase);
// Makes `text` a favourite of `category`: the category's first phrase of that exact
// text is marked, or else the text is added to it as add_phrase() adds.
void save_favourite(nlohmann::ordered_json& presets, const std::string& category, const std::string& text);
// Whether a phrase of exactly that text is a favourite in any category.
bool is_favourite_text(const nlohmann::ordered_json& presets, const std::string& text);
// The phrase of exactly that text, else the first one that says the same words (same_words()).
std::optional<std::string> find_phrase(const nlohmann::ordered_json& presets, const std::string& text);

// Readers that tolerate entries with missing or mistyped members.
bool is_favourite(const nlohmann::ordered_json& phrase);
// The phrase's text, or nothing for an entry that holds no text.
const std::string* phrase_text(const nlohmann::ordered_json& phrase);
// Category names of the document in order (the save row's menu entries).
std::vector<std::string> category_names(const nlohmann::ordered_json& presets);
// "All", "Favourites", then every category's name except those two.
std::vector<std::string> tab_names(const nlohmann::ordered_json& presets);

// Where a phrase of a view lies in the list.
struct PhrasePlace {
    size_t category;
    size_t phrase;
    bool operator==(const PhrasePlace&) const = default;
};
// The phrases of a view: "All", "Favourites", or the first category of that name.
std::vector<PhrasePlace> view_phrases(const nlohmann::ordered_json& presets, const std::string& view);

// A phrase as a tile's label: words joined into lines of at most
// `max_chars_per_line` characters; once a further line would begin past
// `max_lines` - 1 lines, the label ends with a line "...". Words are never broken.
std::string wrap_text(const std::string& text, int max_lines = 3, int max_chars_per_line = 20);

}  // namespace vox
