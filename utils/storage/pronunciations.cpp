// The pronunciations' table, its matching of whole words and its file.
#include "storage/pronunciations.h"

#include <algorithm>
#include <system_error>

#include "common/platform.h"
#include "common/text_util.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"

namespace vox {

namespace {

// Whether the code point belongs to a word: ASCII letters, digits and "_", and every
// other character but the blocks of spaces, punctuation and symbols.
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (c == kInvalidUtf8) return false;
    if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;  // ª µ º among Latin-1's signs
    if (c == 0xD7 || c == 0xF7) return false;                   // × ÷
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kNotWords[] = {
        {0x037E, 0x037E}, {0x0387, 0x0387}, {0x055A, 0x055F}, {0x0589, 0x058A}, {0x05BE, 0x05BE}, {0x05C0, 0x05C0},
        {0x05C3, 0x05C3}, {0x05F3, 0x05F4}, {0x060C, 0x060D}, {0x061B, 0x061F}, {0x066A, 0x066D}, {0x06D4, 0x06D4},
        {0x0964, 0x0965}, {0x0E4F, 0x0E4F}, {0x0E5A, 0x0E5B}, {0x1680, 0x1680}, {0x2000, 0x206F}, {0x20A0, 0x2BFF},
        {0x2E00, 0x2E7F}, {0x3000, 0x303F}, {0xE000, 0xF8FF}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFEFF, 0xFEFF},
        {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF}};
    for (const Range& r : kNotWords)
        if (c >= r.first && c <= r.last) return false;
    return true;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A character that joins the two around it into one word: an apostrophe between
// letters ("don't"), a point or a comma between digits ("3.5", "1,000").
bool joins(char32_t before, char32_t c, char32_t after) {
    if (c == '\'') return is_word_char(before) && is_word_char(after);
    if (c == '.' || c == ',') return is_digit(before) && is_digit(after);
    return false;
}

// The lower-case form of the letters of the Latin, Greek, Cyrillic and Armenian
// scripts and of the full-width Latin letters, and the typed apostrophe for the
// typographic one; every other code point as it is. Folded text is what joins() sees.
char32_t fold(char32_t c) {
    auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    auto even_to_odd = [c] { return c % 2 == 0 ? c + 1 : c; };
    auto odd_to_even = [c] { return c % 2 == 1 ? c + 1 : c; };
    if (in('A', 'Z') || (in(0xC0, 0xDE) && c != 0xD7)) return c + 0x20;
    if (c == 0x2019) return '\'';  // the typographic apostrophe is the typed one
    if (c < 0x100) return c;
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    if (in(0x100, 0x137) || in(0x14A, 0x177)) return even_to_odd();
    if (in(0x139, 0x148) || in(0x179, 0x17E)) return odd_to_even();
    if (c == 0x386) return 0x3AC;
    if (in(0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (in(0x38E, 0x38F)) return c + 63;
    if (in(0x391, 0x3AB) && c != 0x3A2) return c + 0x20;
    if (c == 0x3C2) return 0x3C3;  // the final sigma
    if (in(0x400, 0x40F)) return c + 0x50;
    if (in(0x410, 0x42F)) return c + 0x20;
    if (in(0x460, 0x481) || in(0x48A, 0x4BF) || in(0x4D0, 0x52F)) return even_to_odd();
    if (c == 0x4C0) return 0x4CF;
    if (in(0x4C1, 0x4CE)) return odd_to_even();
    if (in(0x531, 0x556)) return c + 0x30;
    if (c == 0x1E9E) return 0xDF;
    if (in(0x1E00, 0x1E95) || in(0x1EA0, 0x1EFF)) return even_to_odd();
    if (in(0xFF21, 0xFF3A)) return c + 0x20;
    return c;
}

// The text's code points, case folded, each with the place in bytes where it begins.
struct FoldedText {
    std::u32string points;
    std::vector<size_t> starts;  // one more than there are points: the end
};

FoldedText fold_text(const std::string& text) {
    FoldedText folded;
    for (size_t i = 0; i < text.size();) {
        folded.starts.push_back(i);
        folded.points.push_back(fold(next_code_point(text, i)));
    }
    folded.starts.push_back(text.size());
    return folded;
}

const std::string* string_member(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

Pronunciations::Pronunciations(const std::vector<Pronunciation>& entries) {
    for (const Pronunciation& given : entries) {
        Pronunciation entry{trim_whitespace(given.word), given.say_as};
        if (entry.word.empty() || !is_valid_utf8(entry.word) || !is_valid_utf8(entry.say_as)) continue;
        std::u32string folded = fold_text(entry.word).points;
        std::vector<Folded>& same_start = by_first_[folded.front()];
        if (std::any_of(same_start.begin(), same_start.end(), [&](const Folded& f) { return f.word == folded; }))
            continue;
        same_start.push_back({std::move(folded), entries_.size()});
        entries_.push_back(std::move(entry));
    }
    for (auto& [first, words] : by_first_)
        std::stable_sort(words.begin(), words.end(),
                         [](const Folded& a, const Folded& b) { return a.word.size() > b.word.size(); });
}

std::string Pronunciations::apply(const std::string& text) const {
    if (entries_.empty()) return text;
    const FoldedText t = fold_text(text);
    const std::u32string& p = t.points;
    const size_t n = p.size();
    auto at = [&](size_t i) { return i < n ? p[i] : U'\0'; };
    // Whether a word may begin or end between the code points i - 1 and i.
    auto boundary = [&](size_t i) {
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
        out.append(text, copied, t.starts[i] - copied);
        out += entries_[match->entry].say_as;
        i += match->word.size();
        copied = t.starts[i];
    }
    out.append(text, copied, std::string::npos);
    return out;
}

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
    for (const Pronunciation& e : entries_) list.push_back({{"word", e.word}, {"say_as", e.say_as}});
    return list;
}

Pronunciations Pronunciations::parse(const std::string& text, bool* damaged) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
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
    for (const auto& entry : to_json()) out += dump_one_line(entry) + text_line_ending();
    return out;
}

Pronunciations Pronunciations::read(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Pronunciations();
    bool damaged = false;
    Pronunciations table = parse(read_whole_file(file), &damaged);
    if (damaged) keep_damaged(file);
    return table;
}

void Pronunciations::write(const std::filesystem::path& file) const { write_document(file, text()); }

std::filesystem::path pronunciations_file_path() { return settings_file_path(kPronunciationsFile); }

}  // namespace vox
