// The abbreviations' table, the expansion before the cursor and its file.
#include "storage/abbreviations.h"

#include <algorithm>
#include <system_error>

#include "common/platform.h"
#include "common/text_util.h"
#include "common/word_chars.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"

namespace vox {

namespace {

// The code point that ends just before the byte `end` of the text; `end` moves to
// its first byte.
char32_t previous_code_point(const std::string& text, size_t& end) {
    // Needs `end` above 0, as `end - 1` would wrap round. The loop steps back over at most three
    // continuation bytes, the most a UTF-8 sequence has.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    const char32_t c = next_code_point(text, i);
    // Decoding forward from `start` must land exactly on `end`. For "a" followed by a stray 0x80
    // it stops one byte short, so the stray byte is reported alone and "a" is left for the next
    // call.
    if (i != end) {  // not one well-formed sequence: the last byte alone
        end -= 1;
        return kInvalidUtf8;
    }
    end = start;
    return c;
}

// Gives one folded point for each code point, so the size of the result is a length in code
// points, the unit `longest_` is kept in.
std::u32string folded_points(const std::string& text) {
    std::u32string points;
    for (size_t i = 0; i < text.size();) points.push_back(fold_case(next_code_point(text, i)));
    return points;
}

// U+2019 is the typographic apostrophe that many editors put in for the plain one.
bool is_apostrophe(char32_t c) { return c == '\'' || c == 0x2019; }

// The text with each code point given by `change`.
template <class Change>
std::string recased(const std::string& text, Change change) {
    std::string out;
    size_t at = 0;
    // `at` moves on only in the loop's step, so `change` gets the byte offset where its code point
    // begins, and 0 means the first one.
    for (size_t i = 0; i < text.size(); at = i) append_utf8(out, change(next_code_point(text, i), at));
    return out;
}

}  // namespace

Abbreviations::Abbreviations(const std::vector<Abbreviation>& entries) {
    for (const Abbreviation& given : entries) {
        Abbreviation entry{trim_whitespace(given.abbreviation), trim_whitespace(given.expansion)};
        // Bad entries are skipped one by one, so one of them does not cost the user the rest of
        // the list.
        if (entry.abbreviation.empty() || entry.expansion.empty() || !is_valid_utf8(entry.abbreviation) ||
            !is_valid_utf8(entry.expansion))
            continue;
        std::u32string folded = folded_points(entry.abbreviation);
        // expand_at() gathers word characters only, so an entry with anything else inside, such as
        // a space, is dropped here.
        if (!std::all_of(folded.begin(), folded.end(), is_word_char)) continue;
        // Taken now because the emplace below moves `folded` away.
        const size_t length = folded.size();
        // The stored index is the place the push_back below gives the entry, so the two must stay
        // paired. With "brb" in the table, a later "BRB" folds to the same key and is dropped,
        // leaving the first one in force.
        if (!by_folded_.emplace(std::move(folded), entries_.size()).second) continue;
        longest_ = std::max(longest_, length);
        entries_.push_back(std::move(entry));
    }
}

Abbreviations Abbreviations::starter() {
    return Abbreviations({{"brb", "be right back"},
                          {"btw", "by the way"},
                          {"idk", "I don't know"},
                          {"omw", "on my way"},
                          {"ty", "thank you"},
                          {"pls", "please"},
                          {"np", "no problem"},
                          {"asap", "as soon as possible"},
                          {"tbh", "to be honest"},
                          {"ttyl", "talk to you later"}});
}

// A tab or a line break is not in the list, so typing one expands nothing.
bool Abbreviations::ends_abbreviation(char32_t c) {
    static constexpr char32_t kEnds[] = {' ', '.', ',', '!', '?', ';', ':', ')', ']', '}', '"', 0x2026};
    return std::find(std::begin(kEnds), std::end(kEnds), c) != std::end(kEnds);
}

std::optional<Expansion> Abbreviations::expand_at(const std::string& text, size_t cursor) const {
    // The checks on `cursor` also guarantee previous_code_point() a byte to read.
    if (entries_.empty() || cursor == 0 || cursor > text.size()) return std::nullopt;
    size_t end = cursor;
    // This moves `end` to the first byte of the ending character, which therefore stays in the
    // text: for "brb " with the cursor at 4, the range to replace is [0, 3).
    if (!ends_abbreviation(previous_code_point(text, end))) return std::nullopt;
    // The word before it, looked for no further back than the longest abbreviation reaches.
    std::u32string word;  // backwards
    size_t start = end;
    char32_t before = 0;  // the code point before the word; 0 at the start of the text
    while (start > 0) {
        size_t at = start;
        const char32_t c = previous_code_point(text, at);
        if (!is_word_char(c)) {
            before = c;
            break;
        }
        // Another word character lies before a word already at the limit. With the starter list
        // the limit is 4, so the fifth letter ends the search, and a long unbroken text costs no
        // more than a short one.
        if (word.size() == longest_) return std::nullopt;  // longer than every abbreviation
        word.push_back(c);
        start = at;
    }
    // No word touches the ending character, as when a second space is typed after the first.
    if (word.empty()) return std::nullopt;
    // Steps over the apostrophe, then looks at the character before it. `start > 1` rules out a
    // one-byte apostrophe that opens the text; `at > 0` does the same for U+2019, which takes
    // three bytes. A quotation mark opening the text thus leaves the word after it free to expand.
    if (is_apostrophe(before) && start > 1) {
        size_t at = start;
        previous_code_point(text, at);
        if (at > 0 && is_word_char(previous_code_point(text, at))) return std::nullopt;  // "don't"
    }
    std::reverse(word.begin(), word.end());
    std::u32string folded;
    for (char32_t c : word) folded.push_back(fold_case(c));
    const auto found = by_folded_.find(folded);
    if (found == by_folded_.end()) return std::nullopt;
    const Abbreviation& entry = entries_[found->second];
    const std::string typed = text.substr(start, end - start);
    std::string expansion = entry.expansion;
    // A capital is a character that folding changes, so digits and letters without case do not
    // count as capitals.
    const auto is_capital = [](char32_t c) { return fold_case(c) != c; };
    const size_t capitals = std::count_if(word.begin(), word.end(), is_capital);
    // A word typed just as the table writes it keeps the table's expansion, even if the entry
    // itself has capitals.
    if (typed != entry.abbreviation && capitals > 0) {
        // A single capital letter counts as a capitalised word, not as one in all capitals. "BRb"
        // has two capitals of three and gets only its first letter raised; "bRB" matches neither
        // branch and keeps the table's case.
        if (capitals == word.size() && word.size() > 1)
            expansion = recased(expansion, [](char32_t c, size_t) { return upper_case(c); });
        else if (is_capital(word.front()))
            expansion = recased(expansion, [](char32_t c, size_t at) { return at == 0 ? upper_case(c) : c; });
    }
    return Expansion{start, end, std::move(expansion)};
}

Abbreviations Abbreviations::from_json(const nlohmann::ordered_json& list) {
    std::vector<Abbreviation> entries;
    // Anything but a list gives an empty table here; read() tests for that first, so that it can
    // treat the file as damaged.
    if (!list.is_array()) return Abbreviations();
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        const std::string* abbreviation = string_member(item, "abbreviation");
        const std::string* expansion = string_member(item, "expansion");
        if (abbreviation && expansion) entries.push_back({*abbreviation, *expansion});
    }
    return Abbreviations(entries);
}

// Holds only what the constructor kept, trimmed, so writing a table back drops the entries that
// were left out when it was read.
nlohmann::ordered_json Abbreviations::to_json() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Abbreviation& e : entries_)
        list.push_back({{"abbreviation", e.abbreviation}, {"expansion", e.expansion}});
    return list;
}

Abbreviations Abbreviations::read(const std::filesystem::path& file, std::string* notice) {
    std::error_code ec;
    // A missing file is not created here; the starter list is simply used.
    if (!std::filesystem::exists(file, ec)) return starter();
    const std::string text = read_whole_file(file);
    std::string reason;
    try {
        // Thrown to the handler below so that bad UTF-8, bad JSON and a wrong top-level type share
        // one recovery. Other exceptions, such as a failed read, pass to the caller with the file
        // untouched.
        if (!is_valid_utf8(text)) throw JsonTextError("it is not UTF-8 text");
        const nlohmann::ordered_json list = parse_json_text(text);
        if (!list.is_array()) throw JsonTextError("it does not hold a list");
        return from_json(list);
    } catch (const JsonTextError& e) {
        reason = e.what();
    }
    // The damaged file must be set aside before the starter list is written, or the user's own
    // entries would be overwritten. If this throws, nothing is written.
    const std::filesystem::path kept = keep_damaged(file);
    const Abbreviations fresh = starter();
    fresh.write(file);
    if (notice)
        *notice = "The abbreviations could not be read (" + reason + "); the file is kept as " +
                  kept.filename().string() + " and the starter list is in use.";
    return fresh;
}

void Abbreviations::write(const std::filesystem::path& file) const {
    write_document(file, dump_indented(to_json(), 2, text_line_ending()) + text_line_ending());
}

std::filesystem::path abbreviations_file_path() { return settings_file_path(kAbbreviationsFile); }

}  // namespace vox
