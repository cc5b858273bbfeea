// The output levels as the settings document keeps them: a whole percentage for each
// device role, read as the factor each playback and the pass-through get.
#pragma once

#include "app/preferences.h"
#include "storage/settings_store.h"

namespace vox {

inline constexpr int kMaxLevelPercent = 200;

// The percentage of a device role ("primary", "secondary", "microphone") in `settings`;
// 100 where none is stored or the stored one is no whole percentage from 0 to kMaxLevelPercent.
int stored_level_percent(const Settings& settings, const char* role);

// The primary and the secondary device's output levels, and the pass-through microphone's, as factors.
struct Levels {
    double primary = 1, secondary = 1, microphone = 1;
};
Levels levels_of(const Settings& settings);

}  // namespace vox
