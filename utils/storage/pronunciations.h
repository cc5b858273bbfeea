// The pronunciations: words the voice is to say otherwise ("SQL" said as "sequel"),
// applied to the text sent to the voice, never to the text the user typed. Kept in
// "pronunciations.jsonl" beside the settings document, one entry a line, so that a
// damaged line costs that entry only.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vox {

inline constexpr const char* kPronunciationsFile = "pronunciations.jsonl";

struct Pronunciation {
    std::string word;    // a word or a few, matched whole and without regard to case
    std::string say_as;  // what the voice is given in its place; may be empty
    bool operator==(const Pronunciation&) const = default;
};

class Pronunciations {
public:
    Pronunciations() = default;
    // The entries in order. An entry whose word is empty (after trimming), or whose word
    // or text is not UTF-8, is left out, as is a later entry of a word already there.
    explicit Pronunciations(const std::vector<Pronunciation>& entries);

    const std::vector<Pronunciation>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // The text with every entry's word said as the entry says: whole words only (a
    // word's letters, digits and marks, and an apostrophe inside it, are never split),
    // case ignored for the letters of the Latin, Greek, Cyrillic and Armenian scripts.
    // Where entries overlap, the longest match at a place wins, the first entry among
    // equals; what was put in is never looked at again. Bytes that are not UTF-8 stay.
    std::string apply(const std::string& text) const;

    // The entries of a JSON list of {"word": ..., "say_as": ...} objects; whatever
    // else the list holds is left out. Anything but a list gives no entries.
    static Pronunciations from_json(const nlohmann::ordered_json& list);
    // The list from_json() reads.
    nlohmann::ordered_json to_json() const;

    // The entries of the file's text: each line one JSON object as above; a line that
    // is not one is skipped, and the rest is kept. `damaged`, when given, tells
    // whether a line was not JSON.
    static Pronunciations parse(const std::string& text, bool* damaged = nullptr);
    // The file's text: a line per entry, pure ASCII, platform line endings.
    std::string text() const;

    // The file's entries; none when there is no file. A file with a line that is not
    // JSON is kept as "<name>.damaged". Throws std::runtime_error when it cannot be
    // read or kept.
    static Pronunciations read(const std::filesystem::path& file);
    // Makes the file hold the entries, in one step, the old file kept as "<name>.bak".
    // Throws std::runtime_error.
    void write(const std::filesystem::path& file) const;

private:
    struct Folded {
        std::u32string word;  // the entry's word, case folded
        size_t entry;
    };
    std::vector<Pronunciation> entries_;
    // By their first code point, longest first, then in table order.
    std::map<char32_t, std::vector<Folded>> by_first_;
};

// Where the pronunciations file lies: beside the settings document.
std::filesystem::path pronunciations_file_path();

}  // namespace vox
