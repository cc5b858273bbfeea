// Typing aids without the window: the abbreviations the text fields expand, read from
// their file at the first use, and the flag Speak Each Sentence as I Finish It, read
// from the preferences at start and kept as the menu turns it over; and the edit an
// abbreviation's ending key makes, which the text fields and the keystroke benchmark
// both type through.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "app/suggestion_typing.h"
#include "storage/abbreviations.h"

namespace vox {

// The edit that `key`, typed after the text before the caret, makes when it ends an
// abbreviation there: the abbreviation gives way to its expansion and the key (the
// case as Abbreviations::expand_at gives it); none when it ends none.
std::optional<TextChange> abbreviation_change(const Abbreviations& table, const std::string& before_caret,
                                              const std::string& key);

class Preferences;

class TypingAids {
public:
    // `note` is given what the status line is to say (a damaged file kept aside).
    TypingAids(Preferences& preferences, std::function<void(const std::string&)> note)
        : preferences_(preferences), note_(std::move(note)) {}

    // Reads the flag; a missing one is off. On the GUI thread, before the menu shows it.
    void read_flags();
    std::atomic<bool> speak_each_sentence{false};

    // The table: read from its file at the first use (a damaged file is kept aside and
    // replaced with the starter list; a file that cannot be read, also told on standard
    // error, gives the starter list; either is said in a note), then kept as saved. On
    // the GUI thread.
    const Abbreviations& abbreviations();
    // Writes the table to its file, then the text fields expand it. Throws when the file
    // cannot be written; the table in use stays then.
    void save_abbreviations(const Abbreviations& table);

private:
    Preferences& preferences_;
    std::function<void(const std::string&)> note_;
    std::optional<Abbreviations> abbreviations_;
};

}  // namespace vox
