// Preset phrases: the window's side of the store's operations (app/preset_store.h), and the
// preset browser below the main panel with what its tiles ask for, the Recent tab's tiles of
// the spoken history among them.
#include <QEvent>
#include <QGridLayout>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "common/dialogs.h"
#include "storage/presets.h"
#include "ui/event_hook.h"
#include "ui/main_panel.h"
#include "ui/preset_browser.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

// Where a Recent tile's heart saves a text while the save row names no category.
const char* kSavedCategory = "Saved";

// A phrase as the status line names it: on one line, cut at a word within 40 characters.
std::string note_quote(const std::string& text) {
    QString line = QString::fromStdString(text).simplified();
    if (line.size() > 40) {
        const qsizetype space = line.lastIndexOf(' ', 40);
        line = line.left(space > 0 ? space : 40) + QString::fromUtf8("\u2026");
    }
    return "\u201c" + line.toStdString() + "\u201d";
}

// The height that the preset section's frame of tabs and tiles adds to the section.
int frame_height(const QWidget& section) { return section.findChild<QWidget*>("presets_frame")->sizeHint().height(); }

}  // namespace

// --- store -----------------------------------------------------------------

void Voxtelle::load_presets() {
    const std::string error = presets_.load();
    if (!error.empty()) dialogs().error("Error", error);
}

void Voxtelle::add_preset(const std::string& category, const std::string& text, bool is_favourite) {
    presets_.add(category, text, is_favourite);
    prediction_.learn(text);
    refresh_presets_display();
}

void Voxtelle::delete_preset(std::size_t category, const std::string& text) {
    if (!presets_.remove(category, text)) return;
    refresh_presets_display();
    show_note("");
    show_note("Deleted " + note_quote(text));
    offer_undo();
}

void Voxtelle::undo_delete() {
    const std::optional<vox::PresetStore::Restored> restored = presets_.undo();
    if (!restored) return;
    if (restored->category_back) {
        for (const std::string& name : vox::category_names(presets()))
            panel_->add_category(QString::fromStdString(name));
        preset_browser_->populate_tabs();
    }
    refresh_presets_display();
    show_note("");
    show_note("Restored " + note_quote(restored->text));
    if (presets_.can_undo()) offer_undo();
}

void Voxtelle::offer_undo() {
    panel_->offer_undo([this] { guarded("undo_delete", [this] { undo_delete(); }); });
}

void Voxtelle::phrases_moved() {
    if (preset_browser_) preset_browser_->phrases_removed();
}

void Voxtelle::toggle_favourite(std::size_t category, std::size_t phrase) {
    presets_.toggle_favourite(category, phrase);
    refresh_presets_display();
}

void Voxtelle::save_current_text_as_preset() {
    std::string text = text_area_text();
    std::string category = category_var.get();
    if (text.empty() || category == "Select Category") {
        dialogs().info("Error", "Please enter text and select a category before saving.");
        return;
    }
    add_preset(category, text, false);
    dialogs().info("Save Successful", "The text has been successfully saved to the category: '" + category + "'.");
}

// --- browser ---------------------------------------------------------------

void Voxtelle::build_preset_browser(QWidget* central) {
    preset_browser_ = new vox::PresetBrowser(
        presets(), [this] { return spoken_history(); }, &Voxtelle::guarded);
    static_cast<QGridLayout*>(central->layout())->addWidget(preset_browser_, 8, 0, 1, 2);
    if (presets_.unread()) show_note(std::string("The phrases could not be read (") + vox::kPresetsDocument + ").");
    // The window grows and shrinks by the section's frame, at the width it has: the
    // panel above it keeps its size and its controls their places. The height it
    // opens from is the last it had closed, as the window may already have grown to
    // hold the frame when the section says it opened.
    auto closed_height = std::make_shared<int>(height());
    installEventFilter(new vox::EventHook(this, [this, closed_height](QObject* watched, QEvent* e) {
        if (watched == this && e->type() == QEvent::Resize && preset_browser_->collapsed()) *closed_height = height();
        return false;
    }));
    connect(preset_browser_, &vox::PresetBrowser::opened, this, [this, closed_height] {
        resize(width(), *closed_height + frame_height(*preset_browser_));
        if (running_) preset_browser_->want_tiles();
    });
    connect(preset_browser_, &vox::PresetBrowser::closed, this, [this] {
        // The window's least size no longer holds the section.
        centralWidget()->layout()->activate();
        layout()->activate();
        resize(width(), height() - frame_height(*preset_browser_));
    });
    connect(preset_browser_, &vox::PresetBrowser::insert_requested, this,
            [this](const std::string& text) { set_text_area(text); });
    connect(preset_browser_, &vox::PresetBrowser::play_requested, this,
            [this](const std::string& text) { play_preset(text); });
    connect(preset_browser_, &vox::PresetBrowser::delete_requested, this,
            [this](std::size_t category, const std::string& text) { delete_preset(category, text); });
    connect(preset_browser_, &vox::PresetBrowser::undo_requested, this, [this] { undo_delete(); });
    connect(preset_browser_, &vox::PresetBrowser::favourite_requested, this,
            [this](std::size_t category, std::size_t phrase) { toggle_favourite(category, phrase); });
    connect(preset_browser_, &vox::PresetBrowser::recent_favourite_requested, this,
            [this](const std::string& text) { save_recent_as_favourite(text); });
    connect(preset_browser_, &vox::PresetBrowser::recent_delete_requested, this,
            [this](const std::string& text) { remove_recent(text); });
    // Built shown, then hidden: the window ends at its size without the section.
    // Its tiles wait for its first opening.
    toggle_presets();
    toggle_presets();
}

void Voxtelle::toggle_presets() { preset_browser_->toggle(); }

void Voxtelle::scroll_left() { preset_browser_->scroll_left(); }

void Voxtelle::scroll_right() { preset_browser_->scroll_right(); }

void Voxtelle::on_vertical_scroll(int button, int delta) { preset_browser_->on_vertical_scroll(button, delta); }

void Voxtelle::switch_category(const std::string& category) { preset_browser_->switch_category(category); }

void Voxtelle::show_recent() { preset_browser_->show_recent(); }

bool Voxtelle::recent_shown() const { return preset_browser_->recent_shown(); }

void Voxtelle::refresh_presets_display() { preset_browser_->refresh(); }

void Voxtelle::save_recent_as_favourite(const std::string& text) {
    const std::string chosen = category_var.get();
    const std::string category = chosen == "Select Category" ? kSavedCategory : chosen;
    if (!presets_.save_favourite(category, text)) return;
    panel_->add_category(QString::fromStdString(category));
    preset_browser_->populate_tabs();
    refresh_presets_display();
}

void Voxtelle::play_preset(const std::string& text) {
    set_text_area(text);
    speak_from_window();
}
