// The window's own typing around suggestions, without widgets: a chosen word takes
// the place of the word being typed and leaves a space after it; a "." "," "!" "?"
// ";" or ":" typed right after that space takes the space's place and puts it after
// itself, and a space typed next is not doubled. The text areas and the keystroke
// benchmark both type through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vox {

// An edit just before the caret: `remove` (the text's end there) gives way to `insert`.
struct TextChange {
    std::string remove;
    std::string insert;
};

class SuggestionTyping {
public:
    // The user chose `word` while the text before the caret is `before_caret`.
    TextChange accept(std::string_view before_caret, std::string_view word);
    // A character typed: the change to make in its place, or none when it goes in as
    // typed. Anything else the user does to the text calls forget().
    std::optional<TextChange> typed(std::string_view before_caret, char typed);
    void forget() { state_ = State::Plain; }

private:
    enum class State { Plain, AcceptedSpace, MovedSpace };
    State state_ = State::Plain;
};

}  // namespace vox
