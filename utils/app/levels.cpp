// The output levels read from the settings document.
#include "app/levels.h"

namespace vox {

// Reads the stored percentage of a device role and turns it into a factor, so 150 becomes 1.5.
int stored_level_percent(const Settings& settings, const char* role) {
    if (!settings.contains(kOutputLevelsKey) || !settings[kOutputLevelsKey].is_object()) return 100;
    const Settings& levels = settings[kOutputLevelsKey];
    if (!levels.contains(role) || !levels[role].is_number_integer()) return 100;
    const auto percent = levels[role].get<long long>();
    // An outlying value falls back to 100 rather than to the nearest limit: 250 gives 100, not
    // 200.
    return percent < 0 || percent > kMaxLevelPercent ? 100 : static_cast<int>(percent);
}

Levels levels_of(const Settings& settings) {
    const auto factor = [&](const char* role) { return stored_level_percent(settings, role) / 100.0; };
    return {factor("primary"), factor("secondary"), factor("microphone")};
}

}  // namespace vox
