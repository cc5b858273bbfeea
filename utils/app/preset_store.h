// The preset phrases as the program keeps them: the document "config/presets.json"
// (storage/presets.h) in memory, each change saved at once, the last deletions that can be
// undone, and a document that could not be read kept aside before it is first written over.
// The browser reads the document through document(). Used from the GUI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/deleted_phrases.h"

namespace vox {

class PresetStore {
public:
    // `places_changed` is called when phrases leave the document or come back, before the
    // save: a phrase found by its place before then may be at another place now.
    explicit PresetStore(std::function<void()> places_changed) : places_changed_(std::move(places_changed)) {}

    // Reads the document, the first run's copy of the example made first. The error text
    // for the user ("Error loading presets: ...", ...), or empty.
    std::string load();
    const nlohmann::ordered_json& document() const { return presets_; }
    bool unread() const { return unread_; }  // the document is there but could not be read

    // The changes: each is saved at once, a failure to save thrown as std::runtime_error
    // with the change kept in memory.
    void add(const std::string& category, const std::string& text, bool is_favourite);
    // Deletes every phrase of exactly `text` from the category at `category`; false when none went.
    bool remove(std::size_t category, const std::string& text);
    struct Restored {
        std::string text;
        bool category_back = false;  // its category had gone and is back
    };
    // The newest deletion undone, or nothing when none is kept.
    std::optional<Restored> undo();
    bool can_undo() const { return !deleted_.empty(); }
    void toggle_favourite(std::size_t category, std::size_t phrase);
    // A text of the Recent tab kept as a favourite in `category`; false when it is one already.
    bool save_favourite(const std::string& category, const std::string& text);

    // The phrase as it is written, else one that says the same words.
    std::optional<std::string> find(const std::string& text) const;

private:
    void save();  // a document that could not be read kept aside first
    std::function<void()> places_changed_;
    nlohmann::ordered_json presets_ = nlohmann::ordered_json::array();
    bool unread_ = false;
    DeletedPhrases deleted_;
};

}  // namespace vox
