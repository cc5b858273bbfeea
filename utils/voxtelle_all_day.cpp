// Talking all day: the pronunciations, Enter Speaks and Clear After Speaking in the
// text area, and the tray icon that the window can close to.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include "app/preferences.h"
#include "common/dialogs.h"
#include "ui/main_panel.h"
#include "ui/pronunciations_window.h"
#include "ui/tray_icon.h"
#include "voxtelle.h"

namespace {

// The tray menu, top to bottom; a null text is a separator. `what` names the command
// in the line a failure writes.
struct TrayEntry {
    const char* text;
    const char* what;
    void (*run)(Voxtelle&);
};
const TrayEntry kTrayEntries[] = {
    {"Show or Hide Window", "toggle_window", [](Voxtelle& w) { w.toggle_window(); }},
    {"Speak Clipboard", "speak_clipboard", [](Voxtelle& w) { w.hotkey_speak_clipboard_trigger(); }},
    {"Quick Entry", "open_quick_entry", [](Voxtelle& w) { w.open_quick_entry(); }},
    {"Stop Speaking", "stop_speaking", [](Voxtelle& w) { w.stop_speaking(); }},
    {nullptr, nullptr, nullptr},
    {"Quit", "quit", [](Voxtelle& w) { w.end_program(0); }},
};

}  // namespace

void Voxtelle::add_all_day_entries() {
    all_day_.read_flags();
    panel_->set_enter_speaks(all_day_.enter_speaks);

    const QList<QAction*> menus = menubar->actions();
    if (!menus.isEmpty() && menus.first()->menu()) {
        QMenu* settings_menu = menus.first()->menu();
        auto add_check = [this](QMenu* menu, const char* text, const char* what, bool on, void (Voxtelle::*toggle)()) {
            QAction* entry = menu->addAction(text);
            entry->setCheckable(true);
            entry->setChecked(on);
            connect_command(entry, &QAction::triggered, what, [this, toggle] { (this->*toggle)(); });
            return entry;
        };
        connect_command(settings_menu->addAction("Push-to-Talk Key\u2026"), &QAction::triggered,
                        "push_to_talk_settings", [this] { push_to_talk_settings(); });
        connect_command(settings_menu->addAction("Pronunciations\u2026"), &QAction::triggered, "pronunciations",
                        [this] { pronunciations(); });
        QMenu* typing = settings_menu->addMenu("Typing");
        enter_speaks_action = add_check(typing, "Enter Speaks", "toggle_enter_speaks", all_day_.enter_speaks,
                                        &Voxtelle::toggle_enter_speaks);
        clear_after_speaking_action = add_check(typing, "Clear After Speaking", "toggle_clear_after_speaking",
                                                all_day_.clear_after_speaking, &Voxtelle::toggle_clear_after_speaking);
        close_to_tray_action = add_check(settings_menu, "Close to Tray", "toggle_close_to_tray", all_day_.close_to_tray,
                                         &Voxtelle::toggle_close_to_tray);
    }

    tray_ = vox::TrayIcon::create([this] { guarded("toggle_window", [this] { toggle_window(); }); });
    if (!tray_) return;
    for (const TrayEntry& e : kTrayEntries) {
        if (!e.text) {
            tray_->add_separator();
            continue;
        }
        tray_->add_entry(e.text, [this, &e] { guarded(e.what, [this, &e] { e.run(*this); }); });
    }
}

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

vox::Pronunciations Voxtelle::pronunciation_table() { return all_day_.pronunciations(); }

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
    QApplication::setQuitOnLastWindowClosed(true);
    showNormal();
    raise();
    activateWindow();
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
