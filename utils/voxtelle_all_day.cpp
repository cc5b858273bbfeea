// Talking all day: the pronunciations, Enter Speaks and Clear After Speaking in the
// text area, and the tray icon that the window can close to.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>

#include "app/preferences.h"
#include "app/settings_windows.h"
#include "common/dialogs.h"
#include "ui/main_panel.h"
#include "ui/pronunciations_window.h"
#include "ui/tray_icon.h"
#include "voxtelle.h"

void Voxtelle::start_all_day() {
    all_day_.read_flags();
    panel_->set_enter_speaks(all_day_.enter_speaks);
}

namespace {

const vox::SettingsWindowRegistrar kPronunciations{{"pronunciations", "Pronunciations\u2026", "push_to_talk_settings",
                                                    [](Voxtelle& w) { return w.pronunciations(); }}};

}  // namespace

QWidget* Voxtelle::pronunciations() {
    auto* win = new vox::PronunciationsWindow(this, pronunciation_table(), [this](const vox::Settings& values) {
        const vox::Pronunciations table =
            vox::Pronunciations::from_json(values.value(vox::PronunciationsWindow::kKey, vox::Settings()));
        try {
            all_day_.save_pronunciations(table);
        } catch (const std::exception& e) {
            vox::dialogs().error("Settings Error", std::string("Failed to save the pronunciations: ") + e.what());
        }
    });
    win->show();
    return win;
}

void Voxtelle::toggle_enter_speaks() {
    toggle_remembered(all_day_.enter_speaks, enter_speaks_action, vox::kEnterSpeaksKey);
    panel_->set_enter_speaks(all_day_.enter_speaks);
}

void Voxtelle::toggle_clear_after_speaking() {
    toggle_remembered(all_day_.clear_after_speaking, clear_after_speaking_action, vox::kClearAfterSpeakingKey);
}

void Voxtelle::toggle_close_to_tray() {
    toggle_remembered(all_day_.close_to_tray, close_to_tray_action, vox::kCloseToTrayKey);
}

void Voxtelle::clear_after_playing(const std::string& spoken) {
    if (!all_day_.clear_after_speaking) return;
    // Text typed meanwhile stays.
    on_gui([this, spoken] {
        if (text_area_text() == spoken) panel_->clear_text();
    });
}

void Voxtelle::toggle_window() {
    if (isVisible() && !isMinimized() && tray_) {
        hide_to_tray();
        return;
    }
    bring_to_front();
}

void Voxtelle::hide_to_tray() {
    // Hidden, the window is no longer the last one: a box closed meanwhile must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    hide();
}

void Voxtelle::closeEvent(QCloseEvent* event) {
    if (all_day_.close_to_tray && tray_ && !end_requested_) {
        event->ignore();
        hide_to_tray();
        return;
    }
    QMainWindow::closeEvent(event);
}
