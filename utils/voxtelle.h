// The program's root: the main window, which owns the capabilities (app/), starts them in
// order and ends them in the reverse order, keeps the window's job queue and the hand-off
// to the GUI thread, and offers every operation of the program, most as a short forwarder
// to the capability that documents it. docs/architecture.md maps the layers.
//
// The window's long work (speech, replay, transcription, rewriting) runs as jobs on a
// worker of its own, one at a time in the order asked for, so that the GUI thread never
// waits for the network or a device. The named operations run on the thread that calls
// them and return when they are done; the window's controls, menus and hotkeys queue them.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/all_day.h"
#include "app/captions.h"
#include "app/chatbox.h"
#include "app/command_line.h"
#include "app/cues.h"
#include "app/devices.h"
#include "app/models.h"
#include "app/preset_store.h"
#include "app/push_to_talk.h"
#include "app/recorder.h"
#include "app/speech.h"
#include "app/spoken_history.h"
#include "app/transcription.h"
#include "app/typing_aids.h"
#include "app/word_prediction.h"
#include "common/job_queue.h"
#include "common/termination_watch.h"
#include "ui/status_line.h"
#include "ui/text_var.h"

class QAction;
class QMenu;
class QMenuBar;
namespace vox {
class HotkeyService;
class MainPanel;
class Preferences;
class PresetBrowser;
class QuickEntry;
class SentenceWatch;
class SuggestionRow;
class TrayIcon;
}  // namespace vox

class Voxtelle : public QMainWindow {
    Q_OBJECT

public:
    // Starts the program, with the menus, the tray and the hotkeys of `actions`.
    explicit Voxtelle(std::vector<vox::Action> actions = program_actions());
    ~Voxtelle() override;
    static std::vector<vox::Action> program_actions();  // utils/voxtelle_actions.cpp
    vox::Actions actions() const { return actions_; }
    bool is_running() const { return running_; }  // false when start-up ended for want of a key

    // --- the end (voxtelle_end.cpp): as closing the window does, from the GUI thread ---
    void end_program(int status);
    bool end_requested() const { return end_requested_; }
    int exit_status() const { return exit_status_; }
    [[noreturn]] void end_after_display_loss();

    // --- start-up, the API key, the window, the menus and the help (voxtelle.cpp, voxtelle_help.cpp) ---
    std::optional<std::string> get_api_key();
    void change_api_key();
    void initialize_gui();
    void create_menu();  // the menu bar and the tray, from the table of actions
    void create_tray();
    QWidget* open_settings_window(const char* id);  // a registered one (app/settings_windows.h)
    QWidget* show_instructions();
    static constexpr QSize kHowToUseSize{600, 680};
    static constexpr int kHelpWindowGap = 8;  // between the main window and a help window beside it
    QWidget* show_version();
    QWidget* show_hotkey_instructions();
    QWidget* show_terms_of_use();

    // --- the settings document (app/preferences.h) ---
    vox::Preferences& preferences() { return *preferences_; }
    std::string get_settings_file_path(const std::string& filename);
    vox::Settings load_settings();
    void save_settings_to_JSON(const vox::Settings& settings);
    QWidget* chat_gpt_settings();
    void save_chat_gpt_settings(const vox::Settings& settings);
    // Asks first, then puts the default document back, the old file kept aside, and
    // takes up its values.
    void reset_settings();

    // --- speech, transcription, rewriting, models (app/speech.h, app/transcription.h, app/models.h) ---
    void submit_text(std::optional<std::string> play_text = std::nullopt);
    vox::Captions& captions() { return captions_; }  // each speech's caption for a stream
    // `clears`: the text area's text that Clear After Speaking empties once the speech plays
    // (the spoken text unless given).
    void submit_text_helper(std::optional<std::string> play_text = std::nullopt,
                            std::optional<std::string> clears = std::nullopt);
    std::string get_audio_file_path(const std::string& filename);
    void play_last_audio();
    std::optional<std::string> last_audio() const { return speech_.last_audio(); }
    void transcribe_audio(const std::string& file_path, bool auto_play = false);
    void transcribe_recording(const std::string& wav, bool auto_play = false);  // a recording's WAV bytes
    std::string apply_ai(std::optional<std::string> input_text = std::nullopt);
    // Silences the devices, ends the request under way and drops the waiting jobs. From any thread.
    void stop_speaking();
    std::shared_ptr<const vox::OpenAIClient> api_client() const { return speech_.client(); }
    void read_keep_spoken_phrases();
    void toggle_keep_spoken_phrases();
    void clear_spoken_phrases();  // asks first, then says what it freed
    bool keeps_spoken_phrases() const { return speech_.keeps_phrases(); }
    void read_models();
    void fill_speech_model_menu(QMenu* menu);
    void fill_transcription_model_menu(QMenu* menu);
    void choose_speech_model(const std::string& model);
    void choose_other_speech_model();  // "Other…": a server that answers the speech request's shape
    void choose_transcription_model(const std::string& model);
    void toggle_offline_voice_fallback();
    std::string speech_model() const { return models_.speech_model(); }
    std::string transcription_model() const { return models_.transcription_model(); }
    void warn_of_retiring_models();

    // --- the VR chatbox over OSC (app/chatbox.h, voxtelle_chatbox.cpp) and Speak In (voxtelle_speech.cpp) ---
    void start_chatbox();  // takes up its setting and follows the speech, the typing and the setting's saves
    vox::ChatboxSetting chatbox_setting() const { return chatbox_.setting(); }

    // --- talking all day (app/all_day.h, voxtelle_all_day.cpp) and the spoken history (voxtelle_entry.cpp) ---
    void start_all_day();
    QWidget* pronunciations();
    vox::Pronunciations pronunciation_table() { return all_day_.pronunciations(); }
    void toggle_enter_speaks();
    void toggle_clear_after_speaking();
    void toggle_close_to_tray();
    void toggle_window();   // shows and raises the window, or hides it to the tray
    void bring_to_front();  // shows the window, raised and active
    vox::TrayIcon* tray() const { return tray_.get(); }
    std::vector<std::string> spoken_history() const { return history_.entries(); }  // oldest first
    void show_recent();
    bool recent_shown() const;
    void save_recent_as_favourite(const std::string& text);
    void remove_recent(const std::string& text);
    void clear_history();  // asks first
    void speak_clipboard();
    QWidget* open_quick_entry();

    // --- typing aids: the abbreviations, speaking each sentence (app/typing_aids.h, voxtelle_typing_aids.cpp) ---
    QWidget* abbreviations();
    const vox::Abbreviations& abbreviation_table() { return typing_aids_.abbreviations(); }
    void toggle_speak_each_sentence();

    // --- the recorder (app/recorder.h) and the hotkeys (voxtelle_hotkeys.cpp) ---
    void toggle_recording() { recorder_.toggle(); }
    void start_recording(bool play_confirm_sound = false) { recorder_.start(play_confirm_sound); }
    void stop_recording(bool cancel_save = false, bool auto_play = false) { recorder_.stop(cancel_save, auto_play); }
    void setup_hotkeys();  // throws when a combination is refused; the others are active all the same
    static std::string parse_hotkey(const vox::KeyCombo& keys) { return vox::combination_text(keys); }
    void hotkey_record_trigger();
    void hotkey_stop_trigger();
    void hotkey_play_last_audio_trigger();
    void hotkey_stop_speaking_trigger();
    void hotkey_speak_clipboard_trigger();
    void hotkey_quick_entry_trigger();
    QWidget* hotkey_settings();
    void save_hotkey_settings(const vox::Settings& hotkeys);  // a shared combination is refused
    QWidget* push_to_talk_settings();
    void save_push_to_talk(const vox::Settings& values);

    // --- word prediction and sentences from initials (app/word_prediction.h, voxtelle_prediction.cpp) ---
    void toggle_word_prediction();
    void set_suggestion_count(int count);
    void set_prediction_language(const std::string& code);
    // Asks the rewriting model for sentences from the initials typed in `row`'s field; shown as its chips.
    void sentences_from_initials(vox::SuggestionRow* row, const std::string& initials);
    vox::SuggestionRow* text_area_suggestions() const { return suggestions_; }
    vox::SuggestionRow* quick_entry_suggestions() const { return entry_suggestions_; }

    // --- the preset store and browser (app/preset_store.h, voxtelle_presets.cpp, ui/preset_browser.h) ---
    void load_presets();  // an unreadable document in an "Error" box
    const nlohmann::ordered_json& presets() const { return presets_.document(); }
    void add_preset(const std::string& category, const std::string& text, bool is_favourite = false);
    // The bin: the phrases go at once, and Undo in the status line or Ctrl+Z in the browser puts them back.
    void delete_preset(std::size_t category, const std::string& text);
    void undo_delete();
    void toggle_favourite(std::size_t category, std::size_t phrase);
    void save_current_text_as_preset();
    void toggle_presets();
    void scroll_left();
    void scroll_right();
    void on_vertical_scroll(int button, int delta);  // X11's button 4 or 5, else the delta
    void switch_category(const std::string& category);
    void refresh_presets_display();
    void play_preset(const std::string& text);

    // --- the audio devices and the sound server (app/devices.h, voxtelle_devices.cpp) ---
    void refresh_devices() { devices_.refresh(); }
    bool wait_for_devices() { return devices_.wait_for_devices(); }
    void follow_devices();
    void follow_pass_through_devices();
    void toggle_virtual_microphone() { devices_.toggle_virtual_microphone(); }
    void remove_virtual_microphone_at_exit() { devices_.remove_virtual_microphone_at_exit(); }
    bool has_virtual_microphone() const { return devices_.has_virtual_microphone(); }
    void toggle_pass_through() { devices_.toggle_pass_through(); }
    bool has_pass_through() const { return devices_.has_pass_through(); }
    QWidget* output_levels();
    QWidget* test_virtual_microphone();
    void check_microphone(const std::string& input);

    // --- the command line (voxtelle_commands.cpp, app/command_line.h): a command's answer, on the GUI thread ---
    vox::CommandAnswer answer_command(const vox::Command& command);
    std::string status_text() const;  // what --status prints: "idle", "speaking", "recording", ...

    // --- the window's values and its threads ---
    std::string text_area_text() const;  // trimmed
    void set_text_area(const std::string& text);
    // Puts `text`, trimmed, in at the caret, the draft around it kept (MainPanel::insert_text()).
    void insert_in_text_area(const std::string& text);
    // Runs `job` on the window's worker after the jobs asked for before it. From any thread.
    void queue_job(const char* what, std::function<void()> job);
    bool jobs_busy() const { return jobs_.busy(); }
    // Runs f on the GUI thread: at once there; from another thread Queue posts it, Wait also
    // waits for it (rethrowing, or vox::Stopped once the window closes). Never Wait holding a lock.
    enum class GuiCall { Queue, Wait };
    void on_gui(std::function<void()> f, GuiCall how = GuiCall::Queue);
    // Runs a window command; an unhandled failure goes to standard error, a stop is none.
    static void guarded(const char* what, const std::function<void()>& f);

    // --- fields (the check entries are filled from the table of actions) ---
    std::vector<std::string> available_models = vox::chat_models();
    std::string default_model = "gpt-4o-mini";
    std::string api_key;
    QMenuBar* menubar = nullptr;
    QMenu *speech_model_menu = nullptr, *transcription_model_menu = nullptr;
    QAction *keep_phrases_action = nullptr, *offline_voice_action = nullptr, *enter_speaks_action = nullptr;
    QAction *clear_after_speaking_action = nullptr, *close_to_tray_action = nullptr;
    QAction *virtual_microphone_action = nullptr, *pass_through_action = nullptr;
    QAction* speak_each_sentence_action = nullptr;
    QAction* word_prediction_action = nullptr;
    static constexpr const char* kNoPrimaryDevice = vox::Devices::kNoPrimaryDevice;  // a device menu's "none"
    static constexpr const char* kNoDevice = vox::Devices::kNoDevice;
    vox::TextVar input_device_index{kNoDevice}, device_index{kNoPrimaryDevice}, device_index_2{kNoDevice};
    vox::TextVar voice_var{"fable"}, category_var{"Select Category"};

protected:
    void closeEvent(QCloseEvent* event) override;  // hides to the tray with Close to Tray on
    // The window taken up again (the keyboard's focus back after it was elsewhere) gets the speech ready.
    void changeEvent(QEvent* event) override;

private:
    // The window side of the operations, in the companion files that define them.
    template <class Sender, class Signal>
    void connect_command(Sender* sender, Signal signal, const char* what, std::function<void()> command) {
        connect(sender, signal, this, [what, command = std::move(command)] { guarded(what, command); });
    }
    static void add_settings_windows(std::vector<vox::Action>& table);
    void show_finished_window();
    void build_main_panel(QWidget* central);
    void build_preset_browser(QWidget* central);
    vox::Settings stored_settings();  // empty while there is none or it cannot be read
    void tell_of_damaged_settings();  // at start, before anything reads the document
    void merge_into_settings(const vox::Settings& updates);
    void remember_choice(const vox::Settings& updates);  // a failure in a "Settings Error" box
    void toggle_remembered(std::atomic<bool>& flag, QAction* entry, const char* settings_key);
    using Activity = vox::Activity;
    // Shows `activity` while the scope lives, then what was shown before.
    vox::ActivityScope showing(Activity activity);
    void show_activity(Activity activity);    // from any thread
    void show_note(const std::string& note);  // from any thread; "" clears the notes
    void offer_undo();                        // the status line's Undo, of the last deletion
    void phrases_moved();                     // the browser's tiles no longer know their phrases' places
    void speak_from_window();
    bool stop_recording_to_speak() { return recorder_.stop_to_speak(); }
    void use_api_key(const std::string& key);
    void check_service_address();
    void remember_spoken(const std::string& text);
    void show_models();
    void model_chosen(const char* settings_key, const std::string& model);
    void clear_after_playing(const std::string& spoken);
    void hide_to_tray();
    void start_typing_aids();  // on the window's text fields, once they are made
    void read_typing_flags();
    // The row then asks for the next suggestions after each expansion.
    void expand_abbreviations_in(QWidget* field, vox::SuggestionRow* row);
    void speak_finished_sentences(const std::string& sentences);
    // With Speak Each Sentence on and text in the area, queues what the sentences spoken
    // left and returns true (when they left nothing, Clear After Speaking empties the area
    // at once); else returns false.
    bool speak_rest_of_text();
    void transcribe_with(const std::function<std::string()>& ask, bool auto_play);
    // `typed` in the language chosen under Speak In; nothing when its translation failed, which is told.
    std::optional<std::string> in_speak_in_language(const std::string& typed);
    static constexpr const char* kRecordingFile = vox::RecorderControl::kRecordingFile;
    void set_recording_buttons(bool recording_now);
    std::string read_on_gui(const std::function<std::string()>& read);
    vox::Devices::Choices device_choices();
    void restore_choices();  // the voice and the devices last chosen, before the menus show them
    vox::Devices::Host devices_host();
    vox::RecorderControl::Hooks recorder_hooks();
    void show_devices(const vox::DeviceMap& outputs, const vox::DeviceMap& inputs);
    vox::CommandAnswer carry_out(const vox::Command& command);
    void watch_the_end();
    void shut_down();
    void start_word_prediction();  // once the text area is made
    void follow_suggestions(vox::SuggestionRow* row, int field);
    void fill_suggestion_count_menu(QMenu* menu);
    void fill_prediction_language_menu(QMenu* menu);
    void apply_word_prediction();  // the settings to the prediction and the rows

    // The capabilities, in the order they start; the end takes them down in the reverse order.
    const std::vector<vox::Action> actions_;
    std::unique_ptr<vox::Preferences> preferences_;
    bool running_ = false, shut_down_ = false, end_requested_ = false;
    int exit_status_ = 0;
    vox::Devices devices_{device_choices(), devices_host()};
    vox::RecorderControl recorder_{devices_, recorder_hooks()};

public:
    const vox::DeviceMap& available_devices = devices_.outputs();  // as last listed
    const vox::DeviceMap& available_input_devices = devices_.inputs();
    const std::atomic<bool>& recording = recorder_.recording();

private:
    vox::Models models_{{[this](const char* key, const std::string& model) { model_chosen(key, model); },
                         [this](const std::string& note) { show_note(note); }}};
    vox::Speech speech_{models_, [this](const std::string& note) { show_note(note); }};
    vox::Transcription transcription_{models_, [this] { return speech_.client(); }};
    vox::Chatbox chatbox_{[this](const std::string& note) { show_note(note); }};
    vox::AllDay all_day_{*preferences_};
    vox::TypingAids typing_aids_{*preferences_, [this](const std::string& note) { show_note(note); }};
    std::unique_ptr<vox::TrayIcon> tray_;
    std::unique_ptr<vox::HotkeyService> hotkey_service_;
    vox::SpokenHistory history_;
    vox::PresetStore presets_{[this] { phrases_moved(); }};
    std::unique_ptr<vox::QuickEntry> quick_entry_;
    // Each speech's caption for a stream, served while the setting is on.
    vox::Captions captions_{*preferences_, [this](const std::string& note) { show_note(note); }};
    vox::PushToTalk push_to_talk_;                     // held around every speech and replay
    vox::TerminationWatch termination_watch_;          // SIGINT, SIGTERM and SIGHUP end the program cleanly
    vox::JobQueue jobs_{"Exception in a window job"};  // its stop ends the window's requests
    std::atomic<Activity> activity_{Activity::None};
    // Waits in on_gui() give up once the window is closing (end_gui_waits()). Each waiter holds
    // them too, so that they outlast a window that goes while it wakes.
    struct GuiWaits;
    const std::shared_ptr<GuiWaits> gui_waits_;
    void end_gui_waits();
    vox::WordPrediction prediction_;
    vox::SuggestionRow* suggestions_ = nullptr;        // under the text area
    vox::SuggestionRow* entry_suggestions_ = nullptr;  // under the quick entry's line, once it is made
    vox::MainPanel* panel_ = nullptr;                  // the window's parts, from initialize_gui() on
    vox::PresetBrowser* preset_browser_ = nullptr;
    vox::SentenceWatch* sentence_watch_ = nullptr;  // on the text area, from start_typing_aids() on
    bool was_active_ = false;                       // the window has had the keyboard's focus since it started
};
