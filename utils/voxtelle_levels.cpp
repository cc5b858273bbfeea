// The Settings menu's Output Levels: the window that sets them, the levels each
// playback of the window gets, by device role, and the pass-through's level.
#include "ui/output_levels_window.h"
#include "voxtelle.h"

QWidget* Voxtelle::output_levels() {
    std::optional<vox::Settings> settings;
    guarded("output_levels", [&] { settings = load_settings(); });
    if (!settings) return nullptr;
    auto* win = new vox::OutputLevelsWindow(this, *settings, [this](const vox::Settings& values) {
        guarded("save_output_levels", [&] { merge_into_settings(values); });
        apply_pass_through_level();
    });
    win->show();
    return win;
}

std::vector<double> Voxtelle::playback_levels() {
    const vox::Settings settings = stored_settings();
    return {vox::setting_level(settings, "primary"), vox::setting_level(settings, "secondary")};
}
