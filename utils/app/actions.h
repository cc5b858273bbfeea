// The program's actions, each declared once in one table (the root's program_actions()):
// its id and label, where it appears (the menu bar, the tray, the hotkey window and the
// Hotkey Instructions), its default keys and what it runs. The menus, the tray, the
// hotkeys and their window are all built from the table; adding an action is adding a
// row to it beside the action's own code.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/settings_store.h"

class QAction;
class QMenu;
class QWidget;
class Voxtelle;

namespace vox {

struct Action {
    enum class Kind {
        Command,  // an entry that runs `run`
        Check,    // a check entry whose state `checked` gives; `run` turns it over
        Submenu,  // a submenu that `build` fills at start
    };
    // Names the action in the settings' hotkeys, in the hotkey window's controls and in
    // the line a failure writes.
    const char* id;
    // The text of its menu and tray entries; its hotkey row says it followed by ":".
    const char* label;
    // The menu it is an entry of ("Settings", or "Settings/Typing" for an entry of
    // the Settings menu's submenu "Typing", which a Submenu row before it makes); null:
    // none. Within a menu the entries stand in the order of the table, and the menus in
    // the order of their first entries.
    const char* menu = nullptr;
    // A separator above its menu entry: the first entry of a group.
    bool menu_separator = false;
    Kind kind = Kind::Command;
    void (*run)(Voxtelle&) = nullptr;
    QWidget* (*open)(Voxtelle&) = nullptr;  // in place of `run`: opens a window, a registered settings window's
    // The entry's command runs as a job of the window's worker.
    bool long_job = false;
    int shortcut = 0;  // the entry's key in the main window, or 0
    // Whether it has a menu entry in this run; null: always.
    bool (*shown)(const Voxtelle&) = nullptr;
    // A check entry's state when it is made, and where the window keeps the entry.
    bool (*checked)(const Voxtelle&) = nullptr;
    QAction*& (*entry)(Voxtelle&) = nullptr;
    void (*build)(Voxtelle&, QMenu*) = nullptr;
    // Its place in the tray menu, from 1 at the top; 0: not there. `tray_separator`
    // puts a separator above it.
    int tray = 0;
    bool tray_separator = false;

    // --- a hotkey: present when `hotkey` is set; it runs on the hotkey service's thread ---
    void (*hotkey)(Voxtelle&) = nullptr;
    KeyCombo keys = {};                 // the default key names
    bool in_first_document = false;     // written into the first settings document
    bool at_once = false;               // runs at the press, also while another action runs
    const char* description = nullptr;  // for a desktop that lists the hotkeys
    const char* help = nullptr;         // its paragraph of the Hotkey Instructions
};

using Actions = std::span<const Action>;

// The default keys of every hotkey, or of those the first document holds.
HotkeySettings default_hotkeys(Actions actions, bool first_document_only = false);
// The combination text of a key list: its names that are not empty, joined by "+".
std::string combination_text(const KeyCombo& keys);

// The Hotkey Instructions: every hotkey that has keys, with its keys and what it does.
std::string hotkey_instructions(Actions actions, const HotkeySettings& keys);

// Two actions given one combination: `set` is the one whose keys were changed from
// `before` (the later in the table when both or neither were), `other` the one that has
// them; `combination` is the text of `set`'s keys.
struct HotkeyConflict {
    const Action* set;
    const Action* other;
    std::string combination;
};
std::optional<HotkeyConflict> find_hotkey_conflict(Actions actions, const HotkeySettings& keys,
                                                   const HotkeySettings& before);

// The action of this id, or null.
const Action* find_action(Actions actions, const std::string& id);

}  // namespace vox
