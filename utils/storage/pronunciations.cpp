// The pronunciations' table, its matching of whole words and its file.
#include "storage/pronunciations.h"

#include <algorithm>
#include <system_error>

#include "common/platform.h"
#include "common/text_util.h"
#include "common/word_chars.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"

namespace vox {

namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A character that joins the two around it into one word: an apostrophe between
// letters ("don't"), a point or a comma between digits ("3.5", "1,000").
bool joins(char32_t before, char32_t c, char32_t after) {
    if (c == '\'') return is_word_char(before) && is_word_char(after);
    if (c == '.' || c == ',') return is_digit(before) && is_digit(after);
    return false;
}

// The text's code points, case folded, each with the place in bytes where it begins.
struct FoldedText {
    // Matching works on points and copying on bytes, and `starts` leads from one to the other: "é
    // a", with a two-byte "é", has 3 points and the starts 0, 2, 3, 4.
    std::u32string points;
    std::vector<size_t> starts;  // one more than there are points: the end
};

FoldedText fold_text(const std::string& text) {
    FoldedText folded;
    for (size_t i = 0; i < text.size();) {
        // The start is noted first because next_code_point() moves `i` on. Each character gives
        // exactly one folded point, which keeps both lists in step.
        folded.starts.push_back(i);
        folded.points.push_back(fold_case(next_code_point(text, i)));
    }
    folded.starts.push_back(text.size());
    return folded;
}

}  // namespace

Pronunciations::Pronunciations(const std::vector<Pronunciation>& entries) {
    for (const Pronunciation& given : entries) {
        Pronunciation entry{trim_whitespace(given.word), given.say_as};
        // The test for an empty word must come before front() below, which needs at least one
        // point.
        if (entry.word.empty() || !is_valid_utf8(entry.word) || !is_valid_utf8(entry.say_as)) continue;
        std::u32string folded = fold_text(entry.word).points;
        std::vector<Folded>& same_start = by_first_[folded.front()];
        // Of several entries whose words fold alike, the first one given stands.
        if (std::any_of(same_start.begin(), same_start.end(), [&](const Folded& f) { return f.word == folded; }))
            continue;
        // The index is taken before the entry is appended, so it is the place the entry is about
        // to get. An index also stays right when `entries_` grows or the table is copied.
        same_start.push_back({std::move(folded), entries_.size()});
        entries_.push_back(std::move(entry));
    }
    // Longer words come first because apply() takes the first that fits: "New York City" must be
    // tried before "New York".
    for (auto& [first, words] : by_first_)
        std::stable_sort(words.begin(), words.end(),
                         [](const Folded& a, const Folded& b) { return a.word.size() > b.word.size(); });
}

// Goes through the text once, from left to right, and never searches what it has put in. With "a"
// said as "b" and "b" as "c", the text "a b" becomes "b c".
std::string Pronunciations::apply(const std::string& text) const {
    if (entries_.empty()) return text;
    const FoldedText t = fold_text(text);
    const std::u32string& p = t.points;
    const size_t n = p.size();
    auto at = [&](size_t i) { return i < n ? p[i] : U'\0'; };
    // Whether a word may begin or end between the code points i - 1 and i.
    auto boundary = [&](size_t i) {
        // In "don't" there is no boundary on either side of the apostrophe, so an entry "don" or
        // "t" leaves it alone; likewise "3" does not match within "3.5". A point that ends a
        // sentence joins nothing, so the word before it can match.
        if (i == 0 || i >= n) return true;
        if (is_word_char(p[i - 1]) && is_word_char(p[i])) return false;
        if (joins(i >= 2 ? p[i - 2] : U'\0', p[i - 1], p[i])) return false;  // just after a joining character
        return !joins(p[i - 1], p[i], at(i + 1));                            // just before one
    };
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // the byte up to which the text has gone into `out`
    for (size_t i = 0; i < n;) {
        const auto candidates = by_first_.find(p[i]);
        const Folded* match = nullptr;
        if (candidates != by_first_.end() && boundary(i)) {
            for (const Folded& f : candidates->second)
                if (f.word.size() <= n - i && p.compare(i, f.word.size(), f.word) == 0 && boundary(i + f.word.size())) {
                    match = &f;
                    break;
                }
        }
        if (!match) {
            ++i;
            continue;
        }
        // The unmatched stretch is copied from the original text, not the folded one, so its case
        // and bytes stay as they were.
        out.append(text, copied, t.starts[i] - copied);
        out += entries_[match->entry].say_as;
        // A table word has at least one point, so the loop always moves on, and the search resumes
        // right after the match.
        i += match->word.size();
        copied = t.starts[i];
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// Items that are no objects or lack either string are passed over, and the constructor then drops
// unusable or repeated words.
Pronunciations Pronunciations::from_json(const nlohmann::ordered_json& list) {
    std::vector<Pronunciation> entries;
    if (!list.is_array()) return Pronunciations();
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        const std::string* word = string_member(item, "word");
        const std::string* say_as = string_member(item, "say_as");
        if (word && say_as) entries.push_back({*word, *say_as});
    }
    return Pronunciations(entries);
}

nlohmann::ordered_json Pronunciations::to_json() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Each inner pair of braces starts with a string, so the JSON library builds an object from
    // them, with "word" before "say_as".
    for (const Pronunciation& e : entries_) list.push_back({{"word", e.word}, {"say_as", e.say_as}});
    return list;
}

// Each line is a JSON text of its own, so one broken line costs only itself. `damaged` may be null
// and is only ever set to true, so the caller must start it at false. A line that is valid JSON
// but no entry does not set it.
Pronunciations Pronunciations::parse(const std::string& text, bool* damaged) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        // A last line without a line break runs to the end of the text; `begin` then lands past
        // the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = trim_whitespace(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty()) continue;
        try {
            list.push_back(parse_json_text(line));
        } catch (const JsonTextError&) {
            if (damaged) *damaged = true;  // the others stand
        }
    }
    return from_json(list);
}

std::string Pronunciations::text() const {
    std::string out;
    // parse() splits at line breaks, so an entry must stay on one line.
    for (const auto& entry : to_json()) out += dump_one_line(entry) + text_line_ending();
    return out;
}

Pronunciations Pronunciations::read(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Pronunciations();
    bool damaged = false;
    Pronunciations table = parse(read_whole_file(file), &damaged);
    // The table holds only the lines that could be read, and a later write() would store just
    // those, so the file is kept aside first.
    if (damaged) keep_damaged(file);
    return table;
}

void Pronunciations::write(const std::filesystem::path& file) const { write_document(file, text()); }

std::filesystem::path pronunciations_file_path() { return settings_file_path(kPronunciationsFile); }

}  // namespace vox
