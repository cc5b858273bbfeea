// Talking all day, without the window: the pronunciations every text sent to a voice
// goes through, and the flags Enter Speaks, Clear After Speaking and Close to Tray,
// read from the preferences at start and kept as the menu turns them over.
#pragma once

#include <atomic>

#include "common/loaded_once.h"
#include "storage/pronunciations.h"

namespace vox {

class Preferences;

class AllDay {
public:
    explicit AllDay(Preferences& preferences) : preferences_(preferences) {}

    // Reads the three flags; a missing one is off. On the GUI thread, before the menus show them.
    void read_flags();
    // From any thread.
    std::atomic<bool> enter_speaks{false};
    std::atomic<bool> clear_after_speaking{false};
    std::atomic<bool> close_to_tray{false};

    // The table: read from its file at the first use (a file that cannot be read, said
    // on standard error, gives none), then kept as saved. From any thread.
    Pronunciations pronunciations();
    // Writes the table to its file, then every later speech uses it. Throws when the
    // file cannot be written; the table in use stays then.
    void save_pronunciations(const Pronunciations& table);

private:
    Preferences& preferences_;
    LoadedOnce<Pronunciations> pronunciations_;
};

}  // namespace vox
