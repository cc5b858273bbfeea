// The collapsible preset browser below the main panel: its toggle button, the
// tab strip of the categories (and of the Recent texts), and the tile area of the
// phrases, rebuilt 100 ms after the last change. It shows the preset document it
// is given and says by its signals what a tile asks for; the window changes the
// document and tells it to show it anew.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

class QFrame;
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
    // Takes the tiles away at once and builds them anew 100 ms after the last call;
    // until tiles are wanted there are none to build.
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
    QScrollArea* build_tile_area();
    void enable_mouse_wheel_scrolling();
    void populate_presets();
    // A tile with the text and its two commands (a click puts it in the text area, a
    // double click speaks it), to which the tile's buttons are added.
    QFrame* make_tile(const std::string& text);
    QPushButton* add_tile_button(QFrame* tile, const char* glyph, const char* name, const QString& accessible,
                                 bool favourite);
    QWidget* make_preset_tile(std::size_t category, std::size_t phrase, const std::string& text, bool favourite);
    QWidget* make_recent_tile(const std::string& text);
    void fit_tile_frame();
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
    QTimer* refresh_handle_ = nullptr;

    int tabs_view_x_ = 0;      // the tab strip's horizontal view, in pixels; not bounded
    int tile_area_width_ = 0;  // the tile area's width when last shown; 0 until it has been
    bool flat_style_set_ = false;
    bool tiles_wanted_ = false;
    enum class WheelTarget { None, Tiles, Tabs } wheel_target_ = WheelTarget::None;
    // Counts the removals of phrases: a tile built before one no longer knows its phrase's place.
    unsigned generation_ = 0;
    // The tile (by place) and the widget in it that had the keyboard focus when the tiles went.
    std::pair<int, QString> refocus_{-1, {}};
};

}  // namespace vox
