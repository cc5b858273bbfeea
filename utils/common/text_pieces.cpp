// Cutting long texts for speech: sentence ends, white space, and character boundaries.
#include "common/text_pieces.h"

#include <algorithm>
#include <utility>

#include "common/text_util.h"

namespace vox {

namespace {

constexpr std::size_t kNone = std::string::npos;

// How a character ends a sentence.
enum class SentenceMark {
    None,
    BeforeSpace,  // ". ! ? …": only where white space follows
    Anywhere,     // the full-width "。！？"
};

SentenceMark sentence_mark(char32_t c) {
    switch (c) {
        case U'.':
        case U'!':
        case U'?':
        case U'\u2026': return SentenceMark::BeforeSpace;
        case U'\u3002':
        case U'\uFF01':
        case U'\uFF1F': return SentenceMark::Anywhere;
        default: return SentenceMark::None;
    }
}

// Quotes and brackets that may close a sentence after its mark.
bool closes_sentence(char32_t c) {
    switch (c) {
        case U'"':
        case U'\'':
        case U')':
        case U']':
        case U'\u2019':  // ’
        case U'\u201D':  // ”
        case U'\u00BB':  // »
        case U'\u300D':  // 」
        case U'\u300F':  // 』
        case U'\uFF09':  // ）
            return true;
        default: return false;
    }
}

// Where the sentence ends whose mark may be the character at `at`: past the mark and
// the quotes and brackets that close it; kNone when no sentence ends there.
std::size_t sentence_end(const std::string& text, std::size_t at) {
    std::size_t end = at;
    const SentenceMark mark = sentence_mark(next_code_point(text, end));
    if (mark == SentenceMark::None) return kNone;
    while (end < text.size()) {
        std::size_t next = end;
        if (!closes_sentence(next_code_point(text, next))) break;
        end = next;
    }
    if (mark == SentenceMark::Anywhere || (end < text.size() && detail::white_space_length(text, end) > 0)) return end;
    return kNone;
}

}  // namespace

std::vector<std::string> split_for_speech(const std::string& text, std::size_t max_chars) {
    max_chars = std::max<std::size_t>(max_chars, 1);
    // The byte offset max_chars characters after `from`, or the text's end when it comes first.
    auto limit_after = [&](std::size_t from) {
        std::size_t at = from;
        for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) (void)next_code_point(text, at);
        return at;
    };
    if (limit_after(0) == text.size()) return {text};

    std::vector<std::string> pieces;
    auto keep = [&](const std::string& piece) {
        std::string trimmed = trim_whitespace(piece);
        if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
    };
    std::size_t pos = 0;
    auto skip_white_space = [&] {
        while (pos < text.size()) {
            const std::size_t n = detail::white_space_length(text, pos);
            if (n == 0) break;
            pos += n;
        }
    };
    skip_white_space();
    for (std::size_t limit = limit_after(pos); limit < text.size(); limit = limit_after(pos)) {
        // The last sentence end and the last white space within the limit; white
        // space just past it still makes a cut there.
        std::size_t sentence = kNone, space = kNone;
        for (std::size_t at = pos; at <= limit;) {
            if (at > pos && detail::white_space_length(text, at) > 0) space = at;
            if (at < limit) {
                const std::size_t end = sentence_end(text, at);
                if (end != kNone && end <= limit) sentence = end;
            }
            if (at == limit) break;
            (void)next_code_point(text, at);
        }
        const std::size_t cut = sentence != kNone ? sentence : space != kNone ? space : limit;
        keep(text.substr(pos, cut - pos));
        pos = cut;
        skip_white_space();
    }
    keep(text.substr(pos));
    return pieces;
}

}  // namespace vox
