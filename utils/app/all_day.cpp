// Talking all day: the three flags from the preferences, and the pronunciations table and its file.
#include "app/all_day.h"

#include <iostream>

#include "app/preferences.h"

namespace vox {

void AllDay::read_flags() {
    const Settings settings = preferences_.stored();
    enter_speaks = preference_flag(settings, kEnterSpeaksKey);
    clear_after_speaking = preference_flag(settings, kClearAfterSpeakingKey);
    close_to_tray = preference_flag(settings, kCloseToTrayKey);
}

Pronunciations AllDay::pronunciations() {
    return pronunciations_.get([] {
        try {
            return Pronunciations::read(pronunciations_file_path());
        } catch (const std::exception& e) {
            std::cerr << "Could not read the pronunciations: " << e.what() << std::endl;
            return Pronunciations();
        }
    });
}

void AllDay::save_pronunciations(const Pronunciations& table) {
    table.write(pronunciations_file_path());
    pronunciations_.set(table);
}

}  // namespace vox
