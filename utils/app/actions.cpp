// What the table of actions gives without the window: the hotkeys' defaults, their
// combination texts, the Hotkey Instructions and the search for a combination given twice.
#include "app/actions.h"

#include <algorithm>

namespace vox {

// Derives hotkey data from the action table and a settings map keyed by action id. An id missing
// from the map is read in two ways: the instructions fall back to the action's default keys, while
// the conflict search takes it as having no keys. Conflicts are compared on sorted names, but the
// texts keep the stored order of the keys.
HotkeySettings default_hotkeys(Actions actions, bool first_document_only) {
    HotkeySettings keys;
    for (const Action& a : actions)
        if (a.hotkey && (a.in_first_document || !first_document_only)) keys[a.id] = a.keys;
    return keys;
}

std::string combination_text(const KeyCombo& keys) {
    std::string text;
    for (const auto& k : keys) {
        if (k.empty()) continue;
        if (!text.empty()) text += '+';
        text += k;
    }
    return text;
}

std::string hotkey_instructions(Actions actions, const HotkeySettings& keys) {
    std::string text = "How to use Hotkeys\n";
    for (const Action& a : actions) {
        if (!a.hotkey) continue;
        const auto it = keys.find(a.id);
        // An entry that is present but holds no names gives an empty text, so that action is left
        // out instead of being shown with its defaults.
        const std::string combination = combination_text(it == keys.end() ? a.keys : it->second);
        if (!combination.empty()) text += combination + "\n" + a.help + "\n\n";
    }
    return text + "        ";
}

namespace {

// The names of a combination in one order, so that "shift+ctrl+7" is "ctrl+shift+7".
KeyCombo same_keys(const KeyCombo& keys) {
    KeyCombo names;
    for (const auto& k : keys)
        if (!k.empty()) names.push_back(k);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<HotkeyConflict> find_hotkey_conflict(Actions actions, const HotkeySettings& keys,
                                                   const HotkeySettings& before) {
    auto keys_of = [](const HotkeySettings& from, const Action& a) {
        const auto it = from.find(a.id);
        return it == from.end() ? KeyCombo{} : it->second;
    };
    for (auto a = actions.begin(); a != actions.end(); ++a) {
        if (!a->hotkey) continue;
        const KeyCombo first = same_keys(keys_of(keys, *a));
        if (first.empty()) continue;
        // Starting after a compares each pair once; the first match in table order is returned and
        // later ones are not reported.
        for (auto b = a + 1; b != actions.end(); ++b) {
            if (!b->hotkey || same_keys(keys_of(keys, *b)) != first) continue;
            const bool a_changed = same_keys(keys_of(before, *a)) != first;
            const bool b_changed = same_keys(keys_of(before, *b)) != first;
            // If a moved to ctrl+7 while b already had it, a is the one set. When both changed, or
            // neither did, b is. Reordering the same names counts as no change.
            const bool a_was_set = a_changed && !b_changed;
            const Action& set = a_was_set ? *a : *b;
            // Both pointers lead into the caller's table, which must outlive the result.
            return HotkeyConflict{&set, a_was_set ? &*b : &*a, combination_text(keys_of(keys, set))};
        }
    }
    return std::nullopt;
}

const Action* find_action(Actions actions, const std::string& id) {
    for (const Action& a : actions)
        if (a.id == id) return &a;
    return nullptr;
}

}  // namespace vox
