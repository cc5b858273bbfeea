// What a word is made of, and the case of its letters: the code points that belong to
// words, and their lower- and upper-case forms, shared by the matching of whole words
// (the pronunciations, the abbreviations).
#pragma once

namespace vox {

// Whether the code point belongs to a word: ASCII letters, digits and "_", and every
// other character but the blocks of spaces, punctuation and symbols.
bool is_word_char(char32_t c);

// The lower-case form of the letters of the Latin, Greek, Cyrillic and Armenian
// scripts and of the full-width Latin letters, and the typed apostrophe for the
// typographic one; every other code point as it is.
char32_t fold_case(char32_t c);

// The upper-case form of the letters of ASCII, Latin-1, Latin Extended-A, and the
// basic Greek and Cyrillic alphabets; every other code point as it is.
char32_t upper_case(char32_t c);

}  // namespace vox
