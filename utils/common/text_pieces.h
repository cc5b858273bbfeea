// Long texts cut into the pieces that one speech request each takes: after the ends
// of sentences where one fits, else between words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vox {

// The UTF-8 text in pieces of at most max_chars characters each (code points; a
// byte that starts no well-formed sequence counts as one), in order. A text within
// the limit is one piece, unchanged. A longer one is cut after the last sentence end
// that fits: ". ! ? …" followed by white space, or "。！？", which end a sentence
// wherever they stand (Chinese and Japanese put no space after them), each with the
// closing quotes and brackets that follow it. Without one it is cut at the last white
// space that fits, else after max_chars characters; never inside a character. The
// white space at the cuts is dropped and the pieces are trimmed of white space (one
// of white space alone is left out); nothing else of the text is lost. A max_chars of
// 0 is taken as 1.
std::vector<std::string> split_for_speech(const std::string& text, std::size_t max_chars);

}  // namespace vox
