// The presets document: first-run copy, reading, writing and the changes the browser makes.
#include "storage/presets.h"

#include <stdexcept>
#include <system_error>

#include "common/platform.h"
#include "common/text_util.h"
#include "storage/json_text.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace vox {

namespace {

// Line breaks read in any of the three forms (CR LF, CR, LF) written in the platform's form.
std::string with_platform_line_endings(const std::string& text) {
    const std::string eol = text_line_ending();
    std::string out;
    // The extra sixteenth leaves room for line breaks that grow from one byte to two: at sixteen
    // bytes a line or more, the text fits without the string growing again.
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // The LF of a CR LF pair is skipped so that the pair counts as one break; a lone CR
            // takes the same path without the skip.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += eol;
        } else if (text[i] == '\n') {
            out += eol;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The example is read and checked in full before anything is written, so an example that is not
// UTF-8 throws while there is still no document.
void copy_example(const fs::path& example, const fs::path& document) {
    // A bare file name has an empty parent path, which names no folder to create.
    if (!document.parent_path().empty()) fs::create_directories(document.parent_path());
    std::string text = read_whole_file(example);
    if (!is_valid_utf8(text)) throw PresetsError("'" + example.string() + "' is not UTF-8 text");
    write_file_atomically(document, with_platform_line_endings(text));
}

// The pointer leads into `category` itself and holds only as long as that value is neither changed
// nor moved. Null stands for an entry that is no object as well as for a missing or mistyped list.
const ordered_json* category_phrases(const ordered_json& category) {
    if (!category.is_object()) return nullptr;
    auto it = category.find("phrases");
    return it != category.end() && it->is_array() ? &*it : nullptr;
}

const std::string* category_name(const ordered_json& category) {
    if (!category.is_object()) return nullptr;
    auto it = category.find("category");
    return it != category.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The comparison is exact, so a category called "all" is an ordinary one.
bool is_view_name(const std::string& name) { return name == "All" || name == "Favourites"; }

// The white space that separates words: ASCII and Unicode spaces and line breaks.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Counts code points by passing over UTF-8 continuation bytes (binary 10xxxxxx): "é" in its
// two-byte form counts as 1.
size_t char_count(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t c = next_code_point(text, i);
        // A byte that is not valid UTF-8 is no separator; it goes into the word unchanged.
        if (c != kInvalidUtf8 && is_space(c)) {
            // White space in a row, or at the start, finds `word` empty and adds nothing, so no
            // empty words come out. The clear() after the move is needed because a moved-from
            // string has no guaranteed content.
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text, start, i - start);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

// Both stages turn exceptions into a message for the user. A freshly copied document then goes
// through the same reading and checks as one that was there before.
PresetsLoad load_presets_document(const fs::path& document, const fs::path& example) {
    std::error_code ec;
    if (!fs::exists(document, ec)) {
        try {
            copy_example(example, document);
        } catch (const std::exception& e) {
            // `unread` keeps its default of false here, which tells this failure from that of a
            // document that exists but cannot be read.
            return {ordered_json::array(), std::string("Failed to copy example presets: ") + e.what()};
        }
    }
    try {
        return {parse_presets_text(read_whole_file(document), document.string()), {}};
    } catch (const std::exception& e) {
        // The reading error comes first in the message, and the outcome of keeping the file aside
        // is added to it, so a failure of the second step does not hide the first.
        std::string error = std::string("Error loading presets: ") + e.what();
        try {
            error += "\n\nThe file is kept as " + keep_damaged(document).filename().string() + ".";
        } catch (const std::exception& kept) {
            error += std::string("\n\nIt could not be kept aside: ") + kept.what();
        }
        return {ordered_json::array(), std::move(error), true};
    }
}

ordered_json parse_presets_text(const std::string& text, const std::string& name) {
    // The JSON reader would skip a byte-order mark silently; the document must not have one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        throw PresetsError("Unexpected UTF-8 byte-order mark: line 1 column 1 (char 0)");
    if (!is_valid_utf8(text)) throw PresetsError("'" + name + "' is not UTF-8 text");
    // Numbers are kept as written, and the depth is bounded: every level costs the
    // written form two more spaces on each of its lines.
    ordered_json doc = parse_json_text(text);
    // find() on a value that is no object simply finds nothing, so without this check a top-level
    // array would pass for a document without presets.
    if (!doc.is_object()) throw PresetsError("the document's top level is not a JSON object");
    auto it = doc.find("presets");
    if (it == doc.end()) return ordered_json::array();
    if (!it->is_array()) throw PresetsError("\"presets\" is not a list of categories");
    // `doc` ends with this function, so the list is moved out rather than copied with all its
    // phrases.
    return std::move(*it);
}

std::string presets_document_text(const ordered_json& presets) {
    ordered_json doc = ordered_json::object();
    doc["presets"] = presets;
    return dump_indented(doc, 2, text_line_ending());
}

void write_presets_document(const fs::path& document, const ordered_json& presets) {
    // The whole text is built before write_document() is called, so an exception while forming it
    // leaves the file untouched.
    write_document(document, presets_document_text(presets));
}

// There is no check for duplicates: adding the same text twice gives two phrases, which
// remove_phrases() later removes together.
void add_phrase(ordered_json& presets, const std::string& category, const std::string& text, bool is_favourite) {
    ordered_json phrase = ordered_json::object();
    phrase["text"] = text;
    phrase["isFavourite"] = is_favourite;
    for (auto& c : presets) {
        const std::string* name = category_name(c);
        if (!name || *name != category) continue;
        // A named category may lack its list. The brackets then create a null member, and the next
        // line turns that, or a value of another type, into an empty list that can be appended to.
        ordered_json& phrases = c["phrases"];
        if (!phrases.is_array()) phrases = ordered_json::array();
        phrases.push_back(std::move(phrase));
        return;
    }
    ordered_json created = ordered_json::object();
    created["category"] = category;
    // The explicit array() makes a list of one phrase, leaving the JSON library no choice in how
    // to read the braces.
    created["phrases"] = ordered_json::array({std::move(phrase)});
    presets.push_back(std::move(created));
}

void remove_phrases(ordered_json& category, const std::string& text) {
    // Without this check the brackets below would add a "phrases" member to a category that has
    // none, and throw on an entry that is no object.
    if (!category_phrases(category)) return;
    ordered_json kept = ordered_json::array();
    for (auto& p : category["phrases"]) {
        // `t` points into `p`, so the comparison has to come before `p` is moved. Entries without
        // a text are kept, and the order stays the same.
        const std::string* t = phrase_text(p);
        if (!t || *t != text) kept.push_back(std::move(p));
    }
    category["phrases"] = std::move(kept);
}

void flip_favourite(ordered_json& phrase) {
    // A missing or mistyped flag reads as false, so the first flip sets it to true.
    if (phrase.is_object()) phrase["isFavourite"] = !is_favourite(phrase);
}

void save_favourite(ordered_json& presets, const std::string& category, const std::string& text) {
    for (auto& c : presets) {
        const std::string* name = category_name(c);
        if (!name || *name != category || !category_phrases(c)) continue;
        for (auto& p : c["phrases"]) {
            const std::string* t = phrase_text(p);
            if (!t || *t != text) continue;
            // `p` is known to be an object because phrase_text() found a text in it; the
            // assignment also adds a flag that was missing.
            p["isFavourite"] = true;
            return;
        }
        break;
    }
    add_phrase(presets, category, text, true);
}

bool is_favourite_text(const ordered_json& presets, const std::string& text) {
    if (!presets.is_array()) return false;
    for (const auto& c : presets)
        if (const ordered_json* phrases = category_phrases(c))
            for (const auto& p : *phrases)
                if (is_favourite(p) && phrase_text(p) && *phrase_text(p) == text) return true;
    return false;
}

// An exact match anywhere in the list wins over a looser one met earlier. So the first loose match
// is only remembered, and the walk goes on to the end unless the exact text turns up.
std::optional<std::string> find_phrase(const ordered_json& presets, const std::string& text) {
    if (!presets.is_array()) return std::nullopt;
    std::optional<std::string> alike;
    for (const auto& c : presets)
        if (const ordered_json* phrases = category_phrases(c))
            for (const auto& p : *phrases)
                if (const std::string* said = phrase_text(p)) {
                    if (*said == text) return *said;
                    // An empty text can match only exactly.
                    if (!alike && !text.empty() && same_words(*said, text)) alike = *said;
                }
    return alike;
}

bool is_favourite(const ordered_json& phrase) {
    if (!phrase.is_object()) return false;
    auto it = phrase.find("isFavourite");
    return it != phrase.end() && it->is_boolean() && it->get<bool>();
}

const std::string* phrase_text(const ordered_json& phrase) {
    if (!phrase.is_object()) return nullptr;
    auto it = phrase.find("text");
    return it != phrase.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::vector<std::string> category_names(const ordered_json& presets) {
    std::vector<std::string> names;
    if (!presets.is_array()) return names;
    for (const auto& c : presets)
        if (const std::string* name = category_name(c)) names.push_back(*name);
    return names;
}

std::vector<std::string> tab_names(const ordered_json& presets) {
    std::vector<std::string> names{"All", "Favourites"};
    // The names come from a temporary vector that lives until the loop ends, so they can be moved
    // out of it.
    for (auto& n : category_names(presets))
        if (!is_view_name(n)) names.push_back(std::move(n));
    return names;
}

std::vector<PhrasePlace> view_phrases(const ordered_json& presets, const std::string& view) {
    std::vector<PhrasePlace> places;
    if (!presets.is_array()) return places;
    auto take = [&](size_t ci, bool favourites_only) {
        const ordered_json* phrases = category_phrases(presets[ci]);
        if (!phrases) return;
        for (size_t pi = 0; pi < phrases->size(); ++pi) {
            const ordered_json& p = (*phrases)[pi];
            // Entries without a text are left out but still counted, so a place always indexes the
            // stored list: in a category holding a broken entry and then "Hi", "Hi" has phrase
            // index 1.
            if (phrase_text(p) && (!favourites_only || is_favourite(p))) places.push_back({ci, pi});
        }
    };
    // The two view names are tested first, so a category called "All" or "Favourites" is never
    // shown alone; its phrases appear through the views.
    if (is_view_name(view)) {
        for (size_t ci = 0; ci < presets.size(); ++ci) take(ci, view == "Favourites");
        return places;
    }
    for (size_t ci = 0; ci < presets.size(); ++ci) {
        const std::string* name = category_name(presets[ci]);
        if (name && *name == view) {
            take(ci, false);
            break;
        }
    }
    return places;
}

std::string wrap_text(const std::string& text, int max_lines, int max_chars_per_line) {
    std::string result, line;
    int line_count = 0;
    for (const std::string& word : split_words(text)) {
        // `line` ends with a space after each word, so the sum is the length of the joined line.
        // With a limit of 20, "Please could you " counts 17, and "open" would make 21 and starts a
        // new line.
        if (char_count(line) + char_count(word) <= static_cast<size_t>(max_chars_per_line)) {
            line += word + " ";
            continue;
        }
        result += trim_whitespace(line) + "\n";
        line = word + " ";
        // With three lines allowed, the loop stops at the second break, when `line` holds just the
        // word that would open the third line. Later words are not needed, since "..." takes that
        // line's place.
        if (++line_count == max_lines - 1) break;
    }
    result += trim_whitespace(line);
    if (line_count >= max_lines - 1) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = result.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(result.substr(start, nl - start));
        lines.push_back(result.substr(start));
        // "Please could you open the window for me now" breaks before "open" and before "me". That
        // makes three pieces, of which "Please could you" and "open the window for" stay and "me"
        // gives way to "...". A phrase that fits on two lines is returned as it is.
        if (lines.size() >= static_cast<size_t>(max_lines)) {
            result.clear();
            for (int k = 0; k < max_lines - 1; ++k) result += lines[k] + "\n";
            result += "...";
        }
    }
    return result;
}

}  // namespace vox
