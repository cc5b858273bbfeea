// The settings windows, each registered from its own file: its id, the title of its
// Settings menu entry, the entry it follows there, how to open one and whether a group
// of the menu starts with it. The menu bar
// takes them in among the table of actions.
#pragma once

#include <span>
#include <vector>

class QWidget;
class Voxtelle;

namespace vox {

struct SettingsWindowEntry {
    const char* id;     // also the window's object name
    const char* title;  // of its menu entry
    const char* after;  // the id of the Settings menu entry it follows
    QWidget* (*open)(Voxtelle&);
    bool separator = false;  // a separator above its entry: the first of a group
};

// A static object of a window's file that registers the window before main() runs.
// The file is one the program links for its other code (the window's opener and its
// "Save"), so the object is linked with it.
class SettingsWindowRegistrar {
public:
    explicit SettingsWindowRegistrar(const SettingsWindowEntry& entry) { registry().push_back(entry); }
    static std::span<const SettingsWindowEntry> all() { return registry(); }

private:
    static std::vector<SettingsWindowEntry>& registry() {
        static std::vector<SettingsWindowEntry> entries;
        return entries;
    }
};

}  // namespace vox
