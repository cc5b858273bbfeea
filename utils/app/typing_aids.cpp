// Typing aids: the flag from the preferences, the abbreviations' table and its file, and
// an abbreviation's expansion as an edit.
#include "app/typing_aids.h"

#include <iostream>

#include "app/preferences.h"

namespace vox {

// An abbreviation is replaced together with the key that ends it, and the table consulted is
// loaded at its first use and from then on changed only by a save.
std::optional<TextChange> abbreviation_change(const Abbreviations& table, const std::string& before_caret,
                                              const std::string& key) {
    const std::string typed = before_caret + key;
    const std::optional<Expansion> found = table.expand_at(typed, typed.size());
    if (!found) return std::nullopt;
    // The start found in `typed` also holds in `before_caret`, its beginning: with "brb" standing
    // for "be right back", "see brb" and a space give start 4, so "brb" gives way to "be right
    // back ".
    return TextChange{before_caret.substr(found->start), found->text + key};
}

void TypingAids::read_flags() { speak_each_sentence = preference_flag(preferences_.stored(), kSpeakEachSentenceKey); }

const Abbreviations& TypingAids::abbreviations() {
    if (!abbreviations_) {
        std::string notice;
        try {
            abbreviations_ = Abbreviations::read(abbreviations_file_path(), &notice);
        } catch (const std::exception& e) {
            std::cerr << "Could not read the abbreviations: " << e.what() << std::endl;
            notice = std::string("The abbreviations could not be read (") + e.what() + "); the starter list is in use.";
            // The starter list fills the table, so the failed read is not tried again at the next
            // call.
            abbreviations_ = Abbreviations::starter();
        }
        if (!notice.empty()) note_(notice);
    }
    return *abbreviations_;
}

void TypingAids::save_abbreviations(const Abbreviations& table) {
    // The file is written first, so a throw here leaves the table in use untouched.
    table.write(abbreviations_file_path());
    abbreviations_ = table;
}

}  // namespace vox
