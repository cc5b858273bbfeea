// The abbreviations: the user's own short forms ("brb") and what they stand for ("be
// right back"), put in place of the short form as it is typed, once a space or a
// punctuation mark follows it. Kept in "abbreviations.json" beside the settings
// document; without that file a small starter list is in use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vox {

inline constexpr const char* kAbbreviationsFile = "abbreviations.json";

struct Abbreviation {
    std::string abbreviation;  // one word, matched whole and without regard to case
    std::string expansion;     // what is put in its place
    bool operator==(const Abbreviation&) const = default;
};

// An abbreviation found before the cursor: the bytes [start, end) of the text are
// to be replaced with `text`.
struct Expansion {
    size_t start = 0;
    size_t end = 0;
    std::string text;
    bool operator==(const Expansion&) const = default;
};

class Abbreviations {
public:
    Abbreviations() = default;
    // The entries in order. An entry whose abbreviation (trimmed) is empty or not one
    // word, whose expansion (trimmed) is empty, or that is not UTF-8, is left out, as
    // is a later entry of an abbreviation already there.
    explicit Abbreviations(const std::vector<Abbreviation>& entries);
    // The list a new user starts with.
    static Abbreviations starter();

    const std::vector<Abbreviation>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // Whether the character is one whose typing after an abbreviation expands it: a
    // space, or one of . , ! ? ; : ) ] } " and the ellipsis.
    static bool ends_abbreviation(char32_t c);

    // The expansion due once the character just before the byte `cursor` of the UTF-8
    // text has been typed: when that character ends abbreviations and the whole word
    // before it is an abbreviation, the word's place and the expansion, else nothing.
    // The case follows the word: as written in the table when the word is in lower
    // case or exactly as the table writes it; the first letter capitalised when the
    // word's is ("Brb" → "Be right back"); all capitals when the word is in capitals
    // ("BRB" → "BE RIGHT BACK"). An apostrophe between letters joins them into one
    // word ("don't"), so the part after it is never an abbreviation of its own.
    std::optional<Expansion> expand_at(const std::string& text, size_t cursor) const;

    // The entries of a JSON list of {"abbreviation": ..., "expansion": ...} objects;
    // whatever else the list holds is left out.
    static Abbreviations from_json(const nlohmann::ordered_json& list);
    nlohmann::ordered_json to_json() const;

    // The file's entries: the starter list when there is no file. A file that is not
    // UTF-8 JSON holding a list is kept aside as "<name>.damaged" and replaced with
    // the starter list, and `notice` (when given) says so. Throws std::runtime_error
    // when it cannot be read, kept or replaced.
    static Abbreviations read(const std::filesystem::path& file, std::string* notice = nullptr);
    // Makes the file hold the entries, in one step, the old file kept as "<name>.bak".
    // Throws std::runtime_error.
    void write(const std::filesystem::path& file) const;

private:
    std::vector<Abbreviation> entries_;
    std::map<std::u32string, size_t> by_folded_;  // the abbreviations case folded, to their entry
    size_t longest_ = 0;                          // code points of the longest abbreviation
};

// Where the abbreviations file lies: beside the settings document.
std::filesystem::path abbreviations_file_path();

}  // namespace vox
