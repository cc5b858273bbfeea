// The preset phrases in memory and their saving, with the undoing of deletions.
#include "app/preset_store.h"

#include <utility>

#include "common/platform.h"
#include "common/text_util.h"
#include "storage/presets.h"

using nlohmann::ordered_json;

namespace vox {

std::string PresetStore::load() {
    PresetsLoad loaded = load_presets_document(kPresetsDocument, resource_path(kExamplePresets));
    presets_ = std::move(loaded.presets);
    // Makes the first save() after a failed read keep a copy of the document before replacing it.
    unread_ = loaded.unread;
    return loaded.error;
}

void PresetStore::save() {
    // The document that could not be read is never written over before a copy of it is kept.
    if (unread_) keep_damaged(kPresetsDocument);
    // Cleared only after the copy, so that a keep_damaged() that throws leaves it set and the next
    // save tries again.
    unread_ = false;
    write_presets_document(kPresetsDocument, presets_);
}

void PresetStore::add(const std::string& category, const std::string& text, bool is_favourite) {
    add_phrase(presets_, category, text, is_favourite);
    save();
}

bool PresetStore::remove(std::size_t category, const std::string& text) {
    if (!deleted_.remove(presets_, category, text)) return false;
    // Comes before save(), which can throw with the change kept in memory: the callback must hear
    // of the moved places even then.
    places_changed_();
    save();
    return true;
}

std::optional<PresetStore::Restored> PresetStore::undo() {
    const std::size_t categories = presets_.size();
    std::optional<std::string> text = deleted_.undo(presets_);
    if (!text) return std::nullopt;
    places_changed_();
    save();
    // The number of categories tells whether one came back: 3 before and 4 after gives
    // category_back true, 3 and 3 false.
    return Restored{std::move(*text), presets_.size() != categories};
}

void PresetStore::toggle_favourite(std::size_t category, std::size_t phrase) {
    // at() throws for a place out of range, before anything is changed or saved.
    flip_favourite(presets_.at(category).at("phrases").at(phrase));
    save();
}

bool PresetStore::save_favourite(const std::string& category, const std::string& text) {
    if (is_favourite_text(presets_, text)) return false;
    // The vox:: is needed, since the member of the same name hides the free function.
    vox::save_favourite(presets_, category, text);
    save();
    return true;
}

std::optional<std::string> PresetStore::find(const std::string& text) const { return find_phrase(presets_, text); }

}  // namespace vox
