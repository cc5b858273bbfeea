// A chosen word's space, and the marks that meet it.
#include "app/suggestion_typing.h"

#include <cstring>

#include "app/word_predictor.h"

namespace vox {

// An edit leaves a state behind, and the next character is judged by it: "say Hel" with "Hello"
// chosen turns "Hel" into "Hello ", a "." typed then turns the last " " into ". ", and a space
// after that changes nothing.
TextChange SuggestionTyping::accept(std::string_view before_caret, std::string_view word) {
    state_ = State::AcceptedSpace;
    return {std::string(word_prefix(before_caret)), std::string(word) + " "};
}

std::optional<TextChange> SuggestionTyping::typed(std::string_view before_caret, char typed) {
    const State state = state_;
    state_ = State::Plain;
    const bool after_space = !before_caret.empty() && before_caret.back() == ' ';
    // strchr() also finds the terminating zero of its list, so a '\0' is ruled out first.
    if (state == State::AcceptedSpace && after_space && typed != '\0' && std::strchr(".,!?;:", typed)) {
        state_ = State::MovedSpace;
        return TextChange{" ", std::string(1, typed) + " "};
    }
    // An empty change swallows the space, where nullopt would let it in.
    if (state == State::MovedSpace && after_space && typed == ' ') return TextChange{};
    return std::nullopt;
}

}  // namespace vox
