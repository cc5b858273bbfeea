// The main panel of the window, top to bottom: the voice and device menus, the
// text area with the save row above it, the record and play buttons, the status
// line and the footer. It says what the user asks for by its signals; the window
// tells it what to show (the devices, the voices, the recording and the speech).
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/status_line.h"
#include "ui/text_var.h"

class QComboBox;
class QGridLayout;
class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vox {

class ChoiceMenu;

class MainPanel : public QFrame {
    Q_OBJECT

public:
    // The values the menus show and set; they outlive the panel.
    struct Choices {
        TextVar& voice;
        TextVar& input_device;
        TextVar& device;
        TextVar& device_2;
        TextVar& category;
    };
    // The menus' first entries; `history` gives the spoken texts, oldest first, for Up and Down.
    // The device menus show `no_primary` and `no_device` while no device is chosen; the input and
    // the secondary device's menus offer `no_device` first, to turn them off.
    struct Entries {
        std::string no_primary, no_device;
        std::vector<std::string> voices;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        std::vector<std::string> categories;
        std::function<std::vector<std::string>()> history;
    };
    MainPanel(Choices choices, const Entries& entries, QWidget* parent = nullptr);
    // The menus whose choices are kept (menu_chosen()).
    enum class Menu { Voice, Input, Primary, Secondary };

    // The text area's whole content, and its replacement (the caret then at the start).
    std::string text() const;
    void set_text(const std::string& text);
    void clear_text();
    // Puts `text` in at the caret, in place of a selection, with a space between it and
    // the text beside it where there is none, as one step that one undo takes back.
    void insert_text(const std::string& text);
    // The text area itself, and a row put under it (the suggestions).
    QPlainTextEdit* text_area() const { return text_input_; }
    void add_under_text(QWidget* row);
    // With it on, Enter in the text area asks for speech and Shift+Enter makes a new line.
    void set_enter_speaks(bool on);
    // The text area, for the typing aids that watch it (ui/abbreviation_keys.h, ui/sentence_watch.h).
    QPlainTextEdit* text_field() const { return text_input_; }

    // The device menus offer these entries; a shown value stays (set_menu_entries()). From the
    // first listing on, a chosen device that is not listed is shown as missing.
    void set_devices(const QStringList& outputs, const QStringList& inputs);
    // The primary device's menu shows `name`, an entry or not.
    void show_primary_device(const QString& name);
    // The voice menu offers `voices`; it shows `shown` when given.
    void set_voices(const QStringList& voices);
    void show_voice(const QString& voice);
    // The save row's menu offers `category` too, when it does not already.
    void add_category(const QString& category);

    // While a recording runs the status line shows its time and the peak level (0 to 1)
    // that `input_level` gives since it was last asked, a few times a second; it must not wait.
    void follow_input_level(std::function<float()> input_level);
    // The buttons for a recording that runs or has ended, and for speech fetched or played.
    void show_recording(bool recording);
    void show_speech(bool speech);
    // The play button's text and look for the recording and the speech shown.
    void show_play_button();
    bool shows_stop() const { return speech_shown_ && !recording_shown_; }
    void show_activity(Activity activity);
    void add_note(const std::string& note);
    void offer_undo(std::function<void()> undo) { status_line_->offer_undo(std::move(undo)); }  // StatusLine's

signals:
    // The play button, while it does not read "Stop", and reading "Stop". A press within
    // the desktop's double-click interval of the one before is part of that one: none.
    void play_pressed();
    void stop_pressed();
    void record_pressed();
    void save_pressed();
    void enter_pressed();  // Enter in the text area, with Enter Speaks on
    // The text area's text changed: whether it holds more than white space now.
    void text_edited(bool has_text);
    void typing();  // a key pressed in the text area
    void footer_pressed();
    // A device menu opens (before its list shows), or takes the keyboard focus.
    void device_menu_opening();
    void device_menu_focused();
    // The input or the primary device's menu chose another entry.
    void route_changed();
    // An entry was chosen in one of the menus: by the user, or by the window (the virtual
    // cable offered, a voice the speech model lacks given up).
    void menu_chosen(vox::MainPanel::Menu menu, const QString& entry);

private:
    void build_menu_rows(QGridLayout* grid, Choices& choices, const Entries& entries);
    void build_text_rows(QGridLayout* grid, Choices& choices, const Entries& entries);
    QWidget* build_save_row(TextVar& category, const std::vector<std::string>& categories);
    void build_action_buttons(QGridLayout* grid);
    void build_footer(QGridLayout* grid);
    void follow_device_menus();
    bool text_key(QKeyEvent& key);
    void show_recording_time();

    QComboBox* voice_menu_ = nullptr;
    QComboBox* input_device_menu_ = nullptr;
    QComboBox* device_menu_ = nullptr;
    QComboBox* device_menu_2_ = nullptr;
    QComboBox* category_menu_ = nullptr;
    QPlainTextEdit* text_input_ = nullptr;
    QPushButton* record_button_ = nullptr;
    QPushButton* submit_button_ = nullptr;
    StatusLine* status_line_ = nullptr;
    QTimer* recording_clock_ = nullptr;
    QElapsedTimer recording_started_;
    std::function<float()> input_level_;
    QElapsedTimer last_play_press_;
    QString no_primary_, no_device_;
    bool enter_speaks_ = false;
    bool recording_shown_ = false;
    bool speech_shown_ = false;
    const char* idle_play_text_ = "Play Audio";  // "Play" once a recording has ended
};

}  // namespace vox
