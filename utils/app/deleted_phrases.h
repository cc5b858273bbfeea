// The deletions of preset phrases that can be undone: the last kDeletionsKept of them,
// each with the phrases it took out of the presets document and their places, so that
// undoing it puts them back as they were (favourite flag and every other member).
#pragma once

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vox {

inline constexpr std::size_t kDeletionsKept = 20;

// Used from the GUI thread, as the document is.
class DeletedPhrases {
public:
    // Removes every phrase of exactly `text` from the category at `category` of the
    // document and keeps the deletion, the oldest kept one going past kDeletionsKept.
    // Whether a phrase went.
    bool remove(nlohmann::ordered_json& presets, std::size_t category, const std::string& text);
    // Puts the phrases of the newest deletion back into their category, each at its place;
    // a category gone meanwhile comes back at its place. The text of the phrases put back,
    // or nothing when no deletion is kept.
    std::optional<std::string> undo(nlohmann::ordered_json& presets);
    bool empty() const { return deletions_.empty(); }

private:
    struct Deletion {
        std::string category;
        std::size_t category_place;
        std::string text;
        std::vector<std::pair<std::size_t, nlohmann::ordered_json>> phrases;  // by place, in order
    };
    std::deque<Deletion> deletions_;  // the newest last
};

}  // namespace vox
