// Talking all day: the pronunciations, Enter Speaks and Clear After Speaking in the
// text area, and the tray icon that the window can close to.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <iostream>

#include "app/settings_windows.h"
#include "common/dialogs.h"
#include "ui/event_hook.h"
#include "ui/pronunciations_window.h"
#include "ui/tray_icon.h"
#include "voxtelle.h"

void Voxtelle::start_all_day() {
    const vox::Settings settings = stored_settings();
    enter_speaks_ = vox::setting_flag(settings, kEnterSpeaksKey);
    clear_after_speaking_ = vox::setting_flag(settings, kClearAfterSpeakingKey);
    close_to_tray_ = vox::setting_flag(settings, kCloseToTrayKey);
    text_input->installEventFilter(new vox::EventHook(this, [this](QObject*, QEvent* e) {
        return e->type() == QEvent::KeyPress && enter_pressed(*static_cast<QKeyEvent*>(e));
    }));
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
            table.write(vox::pronunciations_file_path());
            pronunciations_.set(table);
        } catch (const std::exception& e) {
            vox::dialogs().error("Settings Error", std::string("Failed to save the pronunciations: ") + e.what());
        }
    });
    win->show();
    return win;
}

vox::Pronunciations Voxtelle::pronunciation_table() {
    return pronunciations_.get([] {
        try {
            return vox::Pronunciations::read(vox::pronunciations_file_path());
        } catch (const std::exception& e) {
            std::cerr << "Could not read the pronunciations: " << e.what() << std::endl;
            return vox::Pronunciations();
        }
    });
}

void Voxtelle::toggle_enter_speaks() { toggle_remembered(enter_speaks_, enter_speaks_action, kEnterSpeaksKey); }

void Voxtelle::toggle_clear_after_speaking() {
    toggle_remembered(clear_after_speaking_, clear_after_speaking_action, kClearAfterSpeakingKey);
}

void Voxtelle::toggle_close_to_tray() { toggle_remembered(close_to_tray_, close_to_tray_action, kCloseToTrayKey); }

bool Voxtelle::enter_pressed(const QKeyEvent& key) {
    if (!enter_speaks_ || (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)) return false;
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ShiftModifier) {
        text_input->insertPlainText("\n");
        return true;
    }
    if (modifiers != Qt::NoModifier) return false;
    guarded("submit_text", [this] { speak_from_window(); });
    return true;
}

void Voxtelle::clear_after_playing(const std::string& spoken) {
    if (!clear_after_speaking_) return;
    // Text typed meanwhile stays.
    on_gui([this, spoken] {
        if (text_area_text() == spoken) text_input->clear();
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
    if (close_to_tray_ && tray_ && !end_requested_) {
        event->ignore();
        hide_to_tray();
        return;
    }
    QMainWindow::closeEvent(event);
}
