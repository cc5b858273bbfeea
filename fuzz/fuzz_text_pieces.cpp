// Fuzz target: long texts cut into pieces for speech, on any bytes a typed or pasted
// text may hold. The first byte chooses the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text_pieces.h"
#include "common/text_util.h"

namespace {

std::size_t characters(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) (void)vox::next_code_point(s, i);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t max_chars = 1 + data[0] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto pieces = vox::split_for_speech(text, max_chars);
    if (characters(text) <= max_chars) {
        if (pieces.size() != 1 || pieces[0] != text) std::abort();  // within the limit: unchanged
        return 0;
    }
    // Each piece fits, is trimmed, and follows the one before after white space
    // alone; nothing else of the text is left out; a well-formed text gives
    // well-formed pieces.
    const bool well_formed = vox::is_valid_utf8(text);
    std::size_t at = 0;
    auto skip_white_space = [&] {
        while (at < text.size()) {
            const std::size_t n = vox::detail::white_space_length(text, at);
            if (n == 0) break;
            at += n;
        }
    };
    for (const std::string& piece : pieces) {
        if (piece.empty() || characters(piece) > max_chars || vox::trim_whitespace(piece) != piece) std::abort();
        if (well_formed && !vox::is_valid_utf8(piece)) std::abort();
        skip_white_space();
        if (text.compare(at, piece.size(), piece) != 0) std::abort();
        at += piece.size();
    }
    skip_white_space();
    if (at != text.size()) std::abort();
    return 0;
}
