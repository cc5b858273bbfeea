// The Settings menu's Output Levels: the window that sets them, the levels each
// playback of the window gets, by device role, and the pass-through's level.
#include "ui/output_levels_window.h"
#include "voxtelle.h"

QWidget* Voxtelle::output_levels() {
    std::optional<vox::Settings> settings;
    guarded("output_levels", [&] { settings = load_settings(); });
    if (!settings) return nullptr;
    auto* win = new vox::OutputLevelsWindow(this, *settings, [this](const vox::Settings& values) {
        guarded("save_output_levels", [&] {
            merge_into_settings(values);
            take_levels(values);
        });
        apply_pass_through_level();
    });
    win->show();
    return win;
}

void Voxtelle::take_levels(const vox::Settings& settings) {
    primary_level_ = vox::setting_level(settings, "primary");
    secondary_level_ = vox::setting_level(settings, "secondary");
    microphone_level_ = vox::setting_level(settings, "microphone");
}

void Voxtelle::read_levels_once() {
    std::call_once(levels_read_, [this] { take_levels(stored_settings()); });
}

std::vector<double> Voxtelle::playback_levels() {
    read_levels_once();
    return {primary_level_, secondary_level_};
}

double Voxtelle::microphone_level() {
    read_levels_once();
    return microphone_level_;
}
