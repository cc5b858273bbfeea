// The deletions of preset phrases that can be undone, and their undoing.
#include "app/deleted_phrases.h"

#include <algorithm>

#include "storage/presets.h"

using nlohmann::ordered_json;

namespace vox {

namespace {

// The category a deletion came from: the one at its place when the name still matches,
// else the first of that name, else a new one at its place.
ordered_json& category_for(ordered_json& presets, const std::string& name, std::size_t place) {
    const auto named = [&](const ordered_json& c) {
        return c.is_object() && c.contains("category") && c["category"] == name;
    };
    if (place < presets.size() && named(presets[place])) return presets[place];
    for (ordered_json& c : presets)
        if (named(c)) return c;
    const std::size_t at = std::min(place, presets.size());
    presets.insert(presets.begin() + static_cast<std::ptrdiff_t>(at),
                   ordered_json{{"category", name}, {"phrases", ordered_json::array()}});
    return presets[at];
}

}  // namespace

bool DeletedPhrases::remove(ordered_json& presets, std::size_t category, const std::string& text) {
    ordered_json& from = presets.at(category);
    if (!from.is_object() || !from.contains("phrases") || !from["phrases"].is_array()) return false;
    Deletion deletion{from.value("category", ""), category, text, {}};
    const ordered_json& phrases = from["phrases"];
    for (std::size_t i = 0; i < phrases.size(); ++i)
        if (const std::string* t = phrase_text(phrases[i]); t && *t == text)
            deletion.phrases.emplace_back(i, phrases[i]);
    if (deletion.phrases.empty()) return false;
    remove_phrases(from, text);
    deletions_.push_back(std::move(deletion));
    if (deletions_.size() > kDeletionsKept) deletions_.pop_front();
    return true;
}

std::optional<std::string> DeletedPhrases::undo(ordered_json& presets) {
    if (deletions_.empty()) return std::nullopt;
    Deletion last = std::move(deletions_.back());
    deletions_.pop_back();
    ordered_json& into = category_for(presets, last.category, last.category_place);
    if (!into.contains("phrases") || !into["phrases"].is_array()) into["phrases"] = ordered_json::array();
    ordered_json& phrases = into["phrases"];
    for (auto& [place, phrase] : last.phrases)
        phrases.insert(phrases.begin() + static_cast<std::ptrdiff_t>(std::min(place, phrases.size())),
                       std::move(phrase));
    return last.text;
}

}  // namespace vox
