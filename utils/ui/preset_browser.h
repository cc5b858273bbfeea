// The collapsible preset browser below the main panel: its toggle button, the
// tab strip of the categories (and of the Recent texts), the search field over all
// phrases, and the tile area of the phrases, laid out anew 100 ms after the last
// change of the document and at once for a tab chosen. Only the tiles in view (and a row either side, for the keyboard)
// are widgets; the others are made as they scroll into view. It shows the preset document it is given and says by its
// signals what a tile asks for; the window changes the document and tells it to show it anew.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "storage/presets.h"

class QFrame;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QTimer;

namespace vox {

class PresetBrowser : public QWidget {
    Q_OBJECT

public:
    // Runs a command of the browser under the name `what`, a failure told on standard error.
    using Guard = void (*)(const char* what, const std::function<void()>& command);
    // The spoken texts, oldest first, for the Recent tab.
    using History = std::function<std::vector<std::string>()>;

    // Built collapsed, without tiles: they are built from want_tiles() on.
    PresetBrowser(const nlohmann::ordered_json& presets, History history, Guard guard, QWidget* parent = nullptr);

    // Opens or collapses the section; `opened` or `closed` follows.
    void toggle();
    bool collapsed() const { return collapsed_; }
    // From now on the tiles are built (the first opening of a started window asks for them).
    void want_tiles();

    void scroll_left();
    void scroll_right();
    // A wheel turn: X11's button 4 (back) or 5 (forward), otherwise the delta in eighths of a degree.
    void on_vertical_scroll(int button, int delta);
    void on_horizontal_scroll(int button, int delta);

    void switch_category(const std::string& category);
    // The Recent tab: its tiles in place of a category's. Not a category: a category
    // of the presets named "Recent" keeps a tab of its own.
    void show_recent();
    bool recent_shown() const { return recent_shown_; }
    // The tabs of the document's categories as it is now.
    void populate_tabs();
    // Takes the tiles away at once and builds them anew 100 ms after the last call
    // (a tab chosen, or the first opening, at the next turn of the event loop); until
    // tiles are wanted there are none to build.
    void refresh();
    // Phrases left the document or came back: a tile built before no longer knows its phrase's place.
    void phrases_removed() { ++generation_; }

signals:
    void opened();
    void closed();
    // A tile's label: a click puts its text in the text area, a double click speaks it.
    void insert_requested(const std::string& text);
    void play_requested(const std::string& text);
    // A preset tile's bin and heart, by the phrase's place in the document.
    void delete_requested(std::size_t category, const std::string& text);
    void favourite_requested(std::size_t category, std::size_t phrase);
    // A Recent tile's heart and bin.
    void recent_favourite_requested(const std::string& text);
    void recent_delete_requested(const std::string& text);
    // Ctrl+Z while the browser has the keyboard focus: the last deletion is to be undone.
    void undo_requested();

private:
    QWidget* build_tab_strip();
    QPushButton* make_tab_arrow(const char* glyph, const char* name, const char* accessible,
                                void (PresetBrowser::*command)());
    QLineEdit* build_search_field();
    QScrollArea* build_tile_area();
    void enable_mouse_wheel_scrolling();
    // The phrases of the chosen tab, or those of every category that hold the search text.
    std::vector<PhrasePlace> searched_phrases() const;
    void populate_presets();
    // Takes the tiles away and builds them after `wait`, a pending build cancelled.
    void rebuild_after(std::chrono::milliseconds wait);
    // Makes the tiles of the rows in view and a row either side, and lets the others go
    // (all but the one with the keyboard focus).
    void show_tiles_in_view();
    QWidget* make_view_tile(std::size_t index);
    // Gives the keyboard focus to the label of the view's tile `index`, scrolled into view.
    void focus_tile(std::size_t index);
    // Puts the tile of the view's `index` in its place and fits its text to its width.
    void place_tile(std::size_t index, QWidget* tile);
    // Takes every tile away; returns the view's index of the one with the keyboard focus
    // and the name of the widget in it that had it, or -1.
    std::pair<int, QString> take_tiles();
    // A tile with the text and its two commands (a click puts it in the text area, a
    // double click speaks it), to which the tile's buttons are added.
    QFrame* make_tile(const std::string& text);
    QPushButton* add_tile_button(QFrame* tile, const char* glyph, const char* name, const QString& accessible,
                                 bool favourite);
    QWidget* make_preset_tile(std::size_t category, std::size_t phrase, const std::string& text, bool favourite);
    QWidget* make_recent_tile(const std::string& text);
    void fit_tile_frame();
    // The width of a tile in a row of four, in pixels.
    int tile_width() const;
    void scroll_tabs(int units);
    void scroll_tiles(int units);
    // Runs `command` through the guard, under the name `what`, whenever `sender` sends `signal`.
    template <class Sender, class Signal>
    void connect_command(Sender* sender, Signal signal, const char* what, std::function<void()> command) {
        connect(sender, signal, this, [this, what, command = std::move(command)] { guard_(what, command); });
    }

    const nlohmann::ordered_json& presets_;
    History history_;
    Guard guard_;
    std::string current_category_ = "All";
    bool collapsed_ = true;
    bool recent_shown_ = false;  // the Recent tab is chosen

    QPushButton* presets_button_ = nullptr;
    QWidget* presets_frame_ = nullptr;
    QWidget* tabs_canvas_ = nullptr;
    QWidget* tabs_frame_inner_ = nullptr;
    QScrollArea* presets_canvas_ = nullptr;
    QScrollBar* presets_scrollbar_ = nullptr;
    QWidget* presets_scrollable_frame_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTimer* refresh_handle_ = nullptr;
    QObject* arrow_keys_ = nullptr;  // the tiles' labels' arrow keys, to the tile beside or above or below

    // What the tile area shows: the Recent texts, newest first, or the places of the phrases.
    std::vector<std::string> recent_view_;
    std::vector<PhrasePlace> phrase_view_;
    bool recent_tiles_ = false;  // the view is of Recent texts (the Recent tab, no search)
    std::size_t view_size() const { return recent_tiles_ ? recent_view_.size() : phrase_view_.size(); }
    std::map<std::size_t, QWidget*> tiles_;  // the tiles made, by their place in the view
    int row_pitch_ = 0;                      // a row's height with the space below it; 0 until measured
    int least_tile_width_ = 0;               // the width a tile's buttons need
    bool to_top_ = false;                    // a tab was chosen: its view opens at its first row

    int tabs_view_x_ = 0;      // the tab strip's horizontal view, in pixels; not bounded
    int tile_area_width_ = 0;  // the tile area's width when last shown; 0 until it has been
    bool flat_style_set_ = false;
    bool tiles_wanted_ = false;
    enum class WheelTarget { None, Tiles, Tabs } wheel_target_ = WheelTarget::None;
    // Counts the removals of phrases: a tile built before one no longer knows its phrase's place.
    unsigned generation_ = 0;
    // The tile (by place in the view) and the widget in it that had the keyboard focus when the tiles went.
    std::pair<int, QString> refocus_{-1, {}};
};

}  // namespace vox
