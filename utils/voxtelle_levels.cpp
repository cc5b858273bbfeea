// The Settings menu's Output Levels: the window that sets them, the levels each
// playback of the window gets, by device role, and the pass-through's level.
#include "app/settings_windows.h"
#include "ui/output_levels_window.h"
#include "voxtelle.h"

namespace {

const vox::SettingsWindowRegistrar kOutputLevels{
    {"output_levels", "Output Levels", "hotkey_settings", [](Voxtelle& w) { return w.output_levels(); }}};

}  // namespace

QWidget* Voxtelle::output_levels() {
    std::optional<vox::Settings> settings;
    guarded("output_levels", [&] { settings = load_settings(); });
    if (!settings) return nullptr;
    auto* win = new vox::OutputLevelsWindow(this, *settings, [this](const vox::Settings& values) {
        guarded("save_output_levels", [&] {
            merge_into_settings(values);
            levels_.set(levels_of(values));
        });
        apply_pass_through_level();
    });
    win->show();
    return win;
}

Voxtelle::Levels Voxtelle::levels_of(const vox::Settings& settings) {
    return {vox::setting_level(settings, "primary"), vox::setting_level(settings, "secondary"),
            vox::setting_level(settings, "microphone")};
}

Voxtelle::Levels Voxtelle::levels() {
    return levels_.get([this] { return levels_of(stored_settings()); });
}

std::vector<double> Voxtelle::playback_levels() {
    const Levels now = levels();
    return {now.primary, now.secondary};
}

double Voxtelle::microphone_level() { return levels().microphone; }
