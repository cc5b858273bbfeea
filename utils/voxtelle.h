// The application's main window. It owns the program's state and offers every
// operation: start-up and the API key, speech, transcription and rewriting,
// the recorder, the hotkeys, the settings windows, the preset phrases, the tray.
//
// The window's long work (speech, replay, transcription, rewriting) runs as jobs
// on a worker of its own, one at a time in the order asked for, so that the GUI
// thread never waits for the network or a device. The named operations run on
// the thread that calls them and return when they are done; the window's
// controls, menus and hotkeys queue them as jobs.
#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/actions.h"
#include "audio/devices.h"
#include "audio/pass_through.h"
#include "audio/sound_server.h"
#include "common/job_queue.h"
#include "common/loaded_once.h"
#include "common/platform.h"
#include "hotkeys/push_to_talk.h"
#include "openai/model_table.h"
#include "openai/openai_client.h"
#include "openai/realtime_speech.h"
#include "storage/phrase_cache.h"
#include "storage/pronunciations.h"
#include "storage/settings_store.h"
#include "ui/text_var.h"

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QTimer;
class QWidget;

namespace vox {
class DeviceLookup;
class DeviceWatch;
class SpeechJoiner;
class History;
class HotkeyService;
class QuickEntry;
class Recorder;
class TrayIcon;

// The cue sounds of the hotkeys and the recorder, played on the default output device.
namespace cue {
inline constexpr const char* kRecordStartStop = "assets/pop.wav";              // a recording starts or ends
inline constexpr const char* kStopPressed = "assets/wrong-short.wav";          // the stop hotkey was pressed
inline constexpr const char* kNoLastAudio = "assets/no-last-audio.wav";        // nothing has been spoken yet
inline constexpr const char* kSelectInput = "assets/please-select-input.wav";  // no input device chosen
}  // namespace cue
}  // namespace vox

class Voxtelle : public QMainWindow {
    Q_OBJECT

public:
    // Starts the program, with the menus, the tray and the hotkeys of `actions`.
    explicit Voxtelle(std::vector<vox::Action> actions = program_actions());
    ~Voxtelle() override;

    // The table of the program's actions, and the actions this window was made with.
    static std::vector<vox::Action> program_actions();
    vox::Actions actions() const { return actions_; }

    // False when start-up ended for want of an API key; the program then ends.
    bool is_running() const { return running_; }

    // --- the program's end ---
    // Ends the program as closing the window does, with `status` for main() to
    // return: every event loop ends, a box's too, and a box opened later returns at
    // once. A signal and the session's end ask for it. On the GUI thread.
    void end_program(int status);
    // Whether the end was asked for: main() then runs no event loop of its own.
    bool end_requested() const { return end_requested_; }
    int exit_status() const { return exit_status_; }
    // The X display is lost: says so in one line on standard error, does what the
    // window's end does and ends the process with status 1. On the GUI thread.
    [[noreturn]] void end_after_display_loss();

    // --- start-up, API key, main window ---
    void ensure_config_directory();
    std::optional<std::string> get_api_key();
    std::optional<std::string> load_api_key_mac();
    void save_api_key(const std::string& api_key);
    void save_api_key_mac(const std::string& api_key);
    void change_api_key();
    QWidget* show_instructions();
    std::string resource_path(const std::string& relative_path);
    std::string get_app_support_path_mac();
    void initialize_gui();
    void open_velloray();
    // The menu bar, and the tray where the desktop has one, from the table of actions.
    void create_menu();
    void create_tray();
    // Opens the registered settings window `id` and returns it (null when it could not open).
    QWidget* open_settings_window(const char* id);

    // --- help windows: each call opens a further window and returns it ---
    QWidget* show_version();
    QWidget* show_hotkey_instructions();
    QWidget* show_terms_of_use();

    // --- settings document ---
    std::string get_settings_file_path(const std::string& filename);
    vox::Settings load_settings();
    void save_settings_to_JSON(const vox::Settings& settings);

    // --- speech, transcription, rewriting ---
    void submit_text(std::optional<std::string> play_text = std::nullopt);
    void submit_text_helper(std::optional<std::string> play_text = std::nullopt);
    std::string get_audio_file_path(const std::string& filename);
    void play_last_audio();
    void transcribe_audio(const std::string& file_path, bool auto_play = false);
    // The same for a recording's WAV bytes, sent under the recording's file name.
    void transcribe_recording(const std::string& wav, bool auto_play = false);
    std::string apply_ai(std::optional<std::string> input_text = std::nullopt);
    // Stops the window's speech at once: silences its devices, ends the request under
    // way and drops the jobs still waiting, with the line "Playback stopped". An
    // answer cut off so is not kept. From any thread.
    void stop_speaking();
    QWidget* chat_gpt_settings();
    void save_chat_gpt_settings(const vox::Settings& settings);

    // --- kept phrases: answers spoken whole are kept, and said again without a request ---
    // Whether to keep them: on unless the settings turned it off.
    void read_keep_spoken_phrases();
    // Turns keeping on or off, and remembers it in the settings.
    void toggle_keep_spoken_phrases();
    void clear_spoken_phrases();
    bool keeps_spoken_phrases() const { return keep_phrases_; }
    QAction* keep_phrases_action = nullptr;

    // --- models: which ones speak, transcribe and rewrite, and the successors of retired ones ---
    // The models and the offline fallback that the settings choose.
    void read_models();
    // The Settings submenus "Speech Model" and "Transcription Model": check entries, the
    // current model checked; once both are filled the voice menu offers the speech model's voices.
    void fill_speech_model_menu(QMenu* menu);
    void fill_transcription_model_menu(QMenu* menu);
    // Each stores its choice in the settings (`speech_model`, `transcription_model`,
    // `offline_voice_fallback`).
    void choose_speech_model(const std::string& model);
    // "Other…": a model name for a server that answers the speech request's shape.
    void choose_other_speech_model();
    void choose_transcription_model(const std::string& model);
    void toggle_offline_voice_fallback();
    std::string speech_model() const;
    std::string transcription_model() const;
    // Once a day, off the GUI thread, asks the service when the models in use retire;
    // a date within 30 days is said in the status line and on standard output.
    void warn_of_retiring_models();
    static constexpr const char* kSpeechModelKey = "speech_model";
    static constexpr const char* kTranscriptionModelKey = "transcription_model";
    static constexpr const char* kOfflineFallbackKey = "offline_voice_fallback";
    QMenu* speech_model_menu = nullptr;
    QMenu* transcription_model_menu = nullptr;
    QAction* offline_voice_action = nullptr;

    // --- talking all day: pronunciations, typing, the tray ---
    // The settings of "Enter Speaks" (Enter in the text area speaks it, Shift+Enter makes
    // a new line), "Clear After Speaking" (the text area is emptied once its text plays) and
    // "Close to Tray", each off until turned on, and the text area's Enter.
    void start_all_day();
    // The pronunciations window; its "Save" writes the table to its file, and every
    // speech from then on says the words so.
    QWidget* pronunciations();
    // The table every text sent to a voice goes through: read from its file at the
    // first use (a file that cannot be read, said on standard error, gives none), then
    // kept as saved.
    vox::Pronunciations pronunciation_table();
    void toggle_enter_speaks();
    void toggle_clear_after_speaking();
    void toggle_close_to_tray();
    // Shows the window and brings it forward, or hides it when it is shown (not
    // minimized) and a tray exists to bring it back.
    void toggle_window();
    // The tray icon, or null where the desktop has no tray.
    vox::TrayIcon* tray() const { return tray_.get(); }
    static constexpr const char* kEnterSpeaksKey = "enter_speaks";
    static constexpr const char* kClearAfterSpeakingKey = "clear_after_speaking";
    static constexpr const char* kCloseToTrayKey = "close_to_tray";
    QAction* enter_speaks_action = nullptr;
    QAction* clear_after_speaking_action = nullptr;
    QAction* close_to_tray_action = nullptr;

    // --- recorder ---
    void toggle_recording();
    void start_recording(bool play_confirm_sound = false);
    void stop_recording(bool cancel_save = false, bool auto_play = false);
    void save_recording(bool auto_play = false);

    // --- hotkeys ---
    // Registers the hotkeys of the actions with the settings document's combinations anew,
    // in place of the old ones. Throws when any is refused; the others are active all the same.
    void setup_hotkeys();
    // The combination text of a key list: its names that are not empty, joined by "+".
    static std::string parse_hotkey(const vox::KeyCombo& keys) { return vox::combination_text(keys); }
    void hotkey_record_trigger();
    void hotkey_stop_trigger();
    void hotkey_play_last_audio_trigger();
    void hotkey_stop_speaking_trigger();
    void hotkey_speak_clipboard_trigger();
    void hotkey_quick_entry_trigger();
    QWidget* hotkey_settings();
    // The output levels window; its "Save" stores the levels every later playback gets,
    // and the microphone's level, which the pass-through takes at once.
    QWidget* output_levels();
    // `hotkeys` maps the hotkeys' ids to their new key lists. A combination that two
    // actions would share is refused in a box naming them, and nothing is saved.
    void save_hotkey_settings(const vox::Settings& hotkeys);
    // The push-to-talk window; its "Save" stores the key and its times, which every
    // later playback holds, and has the hotkeys ignore the key.
    QWidget* push_to_talk_settings();
    void save_push_to_talk(const vox::Settings& values);

    // --- preset store ---
    nlohmann::ordered_json load_presets();
    void save_presets();
    void add_preset(const std::string& category, const std::string& text, bool is_favourite = false);
    void delete_preset(nlohmann::ordered_json& category, const std::string& text);
    void toggle_favourite(nlohmann::ordered_json& phrase);
    void save_current_text_as_preset();

    // --- preset browser ---
    void create_presets_section();
    void toggle_presets();
    void scroll_left();
    void scroll_right();
    void enable_mouse_wheel_scrolling();
    // A wheel turn: X11's button 4 (back) or 5 (forward), otherwise the delta in eighths of a degree.
    void on_vertical_scroll(int button, int delta);
    void on_horizontal_scroll(int button, int delta);
    void populate_tabs();
    void switch_category(const std::string& category);
    // Takes the tiles away at once and builds them anew 100 ms after the last call;
    // until the section first opens there are none to build.
    void refresh_presets_display();
    void _populate_presets();
    static std::string wrap_text(const std::string& text, int max_lines = 3, int max_chars_per_line = 20);
    void insert_text(const std::string& text);
    // A tile's double click: the phrase goes into the text area and is spoken as the play button speaks it.
    void play_preset(const std::string& text);

    // --- the spoken history, the Recent tab, the quick entry and the clipboard ---
    // Every text given to speech is kept, the last 200, in "history.jsonl" beside the
    // settings. Up and Down in the text area step through them (Up on its first line,
    // Down on its last); the preset browser's "Recent" tab, after "Favourites", shows
    // them as tiles, newest first. Oldest first; from any thread.
    std::vector<std::string> spoken_history() const;
    // The Recent tab: its tiles in place of a category's. Not a category: a category
    // of the presets named "Recent" keeps a tab of its own.
    void show_recent();
    bool recent_shown() const { return recent_shown_; }
    // A Recent tile's heart: the text becomes a favourite preset of the category chosen
    // in the save row, or of "Saved" while none is chosen.
    void save_recent_as_favourite(const std::string& text);
    // Speaks the clipboard's text with the window's voice and devices, as
    // submit_text_helper() does; a clipboard without text gives the cue kStopPressed
    // and no request. On the calling thread, as the other operations; its hotkey queues it.
    void speak_clipboard();
    // Opens the quick entry at the pointer's screen, or gives the open one the focus.
    // What its Enter speaks joins the window's jobs. On the GUI thread.
    QWidget* open_quick_entry();

    // --- the audio devices, and the desktop's sound server (Linux) ---
    // Lists the devices there are now (PortAudio's, then the sound server's sinks and
    // sources by description) into the device maps and, once they are built, the device
    // menus; a menu's shown value stays, offered again once its device is back.
    void refresh_devices();
    // Start-up lists the devices on a thread of its own, so that the window does not
    // wait for them (PortAudio probes every host), and the menus offer them once they
    // are listed. This takes that listing into the maps and the menus, waiting for it
    // while it is under way, and from then on follows the sound server's reports of
    // its devices. True when it took the listing now, false when it was taken before.
    // On the GUI thread; a device menu that opens or takes the keyboard focus, and
    // every search for a chosen device, call it first.
    bool wait_for_devices();
    // After the menus: a device menu that opens or takes the keyboard focus shows the
    // devices listed at start, and without a sound server lists them anew at each opening.
    void follow_devices();
    // Before the device maps: clears what a killed run left and, when the settings
    // ask for it, creates the virtual microphone again.
    void prepare_sound_server();
    void toggle_virtual_microphone();
    // Unloads the virtual microphone; quiet, for the program's end.
    void remove_virtual_microphone_at_exit();
    bool has_virtual_microphone() const { return virtual_microphone_.exists(); }
    QAction* virtual_microphone_action = nullptr;
    // The Settings entry "Microphone Pass-Through" carries the input device on to where
    // the speech goes (into the virtual microphone while it exists, else to the primary
    // device), on again at start when the settings say so and whenever the device menus change.
    void follow_pass_through_devices();
    void toggle_pass_through();
    bool has_pass_through() const { return server_pass_through_.active() || local_pass_through_.active(); }
    QAction* pass_through_action = nullptr;

    // --- the self-check of what a call hears ---
    // The Settings entry "Test Virtual Microphone". With the virtual microphone, queues
    // check_microphone() on it and returns null; without, opens a small window that
    // picks the input to record from (the Input Device at first), whose "Test" button
    // queues it, and returns that window.
    QWidget* test_virtual_microphone();
    // Plays the test sound on the primary device while recording the input listed as
    // `input`, then says in a box whether it arrived, at what level and how late, or
    // what to check when it did not. Stopped like speech, without a box.
    void check_microphone(const std::string& input);

    // The text area's whole content with white space removed from both ends.
    std::string text_area_text() const;
    // Replaces the text area's content.
    void set_text_area(const std::string& text);
    std::optional<std::string> last_audio() const;

    // Runs `job` on the window's worker after the jobs asked for before it; `what`
    // names it in the line a failure writes. From any thread.
    void queue_job(const char* what, std::function<void()> job);
    // Whether a job of the window runs or waits.
    bool jobs_busy() const { return jobs_.busy(); }

    enum class GuiCall { Queue, Wait };
    // Runs f on the GUI thread, at once when called there. From another thread,
    // Queue posts it and goes on at once; Wait posts it and returns once it has
    // run, passing on what it threw, or throws vox::Stopped when the window closes first.
    // Never Wait while holding a lock that the GUI thread may wait for.
    void on_gui(std::function<void()> f, GuiCall how = GuiCall::Queue);

    // --- fields ---
    std::string default_geometry = "590x750";
    std::vector<std::string> available_models = vox::chat_models();
    std::string default_model = "gpt-4o-mini";
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    std::string current_category = "All";
    bool presets_collapsed = true;
    std::string api_key;
    std::shared_ptr<const vox::OpenAIClient> client;
    vox::DeviceMap available_devices;
    vox::DeviceMap available_input_devices;
    QMenuBar* menubar = nullptr;
    // What the device menus hold while no device is chosen.
    static constexpr const char* kNoPrimaryDevice = "Select Device";
    static constexpr const char* kNoDevice = "None";
    vox::TextVar input_device_index{kNoDevice};
    vox::TextVar device_index{kNoPrimaryDevice};
    vox::TextVar device_index_2{kNoDevice};
    vox::TextVar voice_var{"fable"};
    vox::TextVar category_var{"Select Category"};
    QPlainTextEdit* text_input = nullptr;
    std::atomic<bool> recording{false};
    QPushButton* record_button = nullptr;
    QPushButton* submit_button = nullptr;
    QWidget* presets_frame = nullptr;
    QPushButton* presets_button = nullptr;
    QWidget* tab_frame = nullptr;
    QPushButton* left_arrow = nullptr;
    QWidget* tabs_canvas = nullptr;
    QWidget* tabs_frame_inner = nullptr;
    QPushButton* right_arrow = nullptr;
    QScrollArea* presets_canvas = nullptr;
    QScrollBar* presets_scrollbar = nullptr;
    QWidget* presets_scrollable_frame = nullptr;
    QTimer* refresh_handle = nullptr;

    // Widgets of the main frame, by name, for the tests and the accessibility tree.
    QComboBox* voice_menu = nullptr;
    QComboBox* input_device_menu = nullptr;
    QComboBox* device_menu = nullptr;
    QComboBox* device_menu_2 = nullptr;
    QComboBox* category_menu = nullptr;
    QLabel* status_label = nullptr;  // under the buttons: what the window's job is doing
    QLabel* footer_label = nullptr;

    // Gives a button one of the named styles: "TButton", "Green.TButton", "Recording.TButton".
    static void set_button_style(QPushButton* button, const char* style);
    static std::string button_style(const QPushButton* button);

    // Runs a window command; a failure that nothing handled goes to standard
    // error and the event loop goes on. A command ended by a stop is no failure.
    static void guarded(const char* what, const std::function<void()>& f);

protected:
    // With Close to Tray on and a tray, closing the window hides it; the program runs on.
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs `command` through guarded(), under the name `what`, whenever `sender` sends `signal`.
    template <class Sender, class Signal>
    void connect_command(Sender* sender, Signal signal, const char* what, std::function<void()> command) {
        connect(sender, signal, this, [what, command = std::move(command)] { guarded(what, command); });
    }

    // Puts the registered settings windows into `table`, each after the entry it names.
    static void add_settings_windows(std::vector<vox::Action>& table);

    // Hands what the window has become so far to the windowing system at once.
    void show_finished_window();

    // The parts of initialize_gui(), top to bottom. The main frame's builders fill its grid.
    QGridLayout* build_main_frame();
    void build_menu_rows(QGridLayout* grid);
    void build_text_rows(QGridLayout* grid);
    QWidget* build_save_row();
    void build_action_buttons(QGridLayout* grid);
    void build_status_line(QGridLayout* grid);
    void build_footer(QGridLayout* grid);

    // The parts of create_presets_section().
    QWidget* build_tab_strip();
    QPushButton* make_tab_arrow(const char* glyph, const char* name, const char* accessible,
                                void (Voxtelle::*command)());
    QScrollArea* build_tile_area();

    // The merge rule of every writer of the settings document: reads it afresh, sets
    // the given keys (a present key keeps its place, a new one goes to the end) and
    // writes it whole with save_settings_to_JSON().
    void merge_into_settings(const vox::Settings& updates);
    // merge_into_settings(), a failure told in a "Settings Error" box.
    void remember_choice(const vox::Settings& updates);
    // A check entry's flag turned over, shown, and remembered under the key.
    void toggle_remembered(std::atomic<bool>& flag, QAction* entry, const char* settings_key);

    // A tile with the text and its two commands (a click puts it in the text area, a
    // double click speaks it), to which the tile's buttons are added.
    QFrame* make_tile(const std::string& text);
    QPushButton* add_tile_button(QFrame* tile, const char* glyph, const char* name, const QString& accessible,
                                 bool favourite);
    QWidget* make_preset_tile(size_t category, size_t phrase, const std::string& text, bool favourite);
    QWidget* make_recent_tile(const std::string& text);
    void fit_tile_frame();
    void scroll_tabs(int units);
    void scroll_tiles(int units);

    // What the window's job is doing, shown under the buttons. While speech is
    // fetched or played the play button reads "Stop".
    enum class Activity { None, GeneratingSpeech, Speaking, Transcribing, Rewriting, TestingMicrophone };
    // Shows an activity while it lives, and what was shown before once it ends.
    class ActivityScope {
    public:
        ActivityScope(Voxtelle& window, Activity activity);
        ~ActivityScope();
        ActivityScope(const ActivityScope&) = delete;
        ActivityScope& operator=(const ActivityScope&) = delete;

    private:
        Voxtelle& window_;
        Activity before_;
    };
    // From any thread.
    void show_activity(Activity activity);
    // On the GUI thread: the play button's text and style for the recording and the speech shown.
    void show_play_button();
    // The play button, on the GUI thread: stops the speech while it reads "Stop", else as submit_text().
    void play_pressed();
    // The speech a window control asks for (the play button, a preset's double click),
    // on the GUI thread: as submit_text(), with the text area's text spoken by a job.
    void speak_from_window();
    // The first step of submit_text(): prints whether a recording runs and, when one
    // does, stops it to be transcribed and spoken. True when it stopped one. Looked
    // at and stopped in one turn on the recorder, so that a recording stopped from
    // elsewhere meanwhile is never taken for no recording at all.
    bool stop_recording_to_speak();

    // The client in use; Change API Key replaces it while a job may be using the old one.
    std::shared_ptr<const vox::OpenAIClient> api_client() const;
    // The Realtime session of the key in use, replaced with the client.
    std::shared_ptr<vox::RealtimeSpeech> realtime_session();
    void use_api_key(const std::string& key);
    // An address of the service that the client refuses, in a box.
    void check_service_address();

    void set_last_audio(const std::string& path);
    // Keeps a text given to speech in the history; a file that cannot take it is
    // reported on standard error. The Recent tab, when shown, follows.
    void remember_spoken(const std::string& text);
    // Speaks `text` with `model` into `joiner`, piece by piece within the model's limit,
    // by the model's route. Returns the model that spoke: a retired model's successor
    // when the service no longer served it. `unspoken` follows what is left of the text
    // once each piece has been spoken.
    std::string speak_text(const std::string& model, const std::string& voice, const std::string& text,
                           vox::SpeechJoiner& joiner, std::string& unspoken);
    void speak_piece(const vox::SpeechModelInfo& model, const std::string& voice, const std::string& piece,
                     vox::SpeechJoiner& joiner);
    // Runs ask(model); when the service no longer serves the model and the model table
    // names a successor, says so and runs ask(successor) at once, and once that has
    // answered stores it under `settings_key`. A successor that fails too: the first
    // failure is thrown. Returns the model that answered.
    std::string ask_with_successor(const char* settings_key, const std::string& model,
                                   const std::function<void(const std::string&)>& ask);
    // The settings key's model, kept and stored; the menus show it.
    void remember_model(const char* settings_key, const std::string& model);
    // On the GUI thread: the models' check marks, and the voices of the speech model.
    void show_models();
    // The key pressed in the text area, while Enter Speaks is on: Enter speaks, Shift+Enter
    // makes a new line. True when it took the key.
    bool enter_pressed(const QKeyEvent& key);
    // Once `spoken` plays, with Clear After Speaking on: empties the text area while it
    // still holds that text. From any thread.
    void clear_after_playing(const std::string& spoken);
    void hide_to_tray();
    // Adds a note beside the status line's activity, from any thread; "" clears the
    // notes, as a new speech does.
    void show_note(const std::string& note);
    // Keeps a whole answer, unless keeping was turned off meanwhile or the kept phrases
    // were cleared since `cleared` (phrases_.clears() when the answer was asked for); a
    // folder that cannot take it is reported on standard error.
    void keep_phrase(const vox::PhraseKey& key, const std::string& wav, std::uint64_t cleared);
    // transcribe_audio() and transcribe_recording(): `ask` sends the audio to a model.
    void transcribe_with(const std::function<std::string(const std::string& model)>& ask, bool auto_play);
    // Where a stopped recording is saved; each is transcribed from its own bytes.
    static constexpr const char* kRecordingFile = "output.wav";
    // The device a menu has chosen (`choice`, which holds `unchosen` while none is),
    // found among the devices there are now: its index, or nothing when none is
    // chosen, and nothing with its name added to `gone` when it is not there.
    std::optional<int> find_chosen(const vox::DeviceLookup& now, const vox::TextVar& choice, const char* unchosen,
                                   bool input, std::vector<std::string>& gone);
    // "Device Unavailable", a box for each device, naming it.
    void report_unavailable(const std::vector<std::string>& gone);
    // The primary and the secondary device as find_chosen() finds them; false, after
    // report_unavailable(), when a chosen one is gone.
    bool find_chosen_outputs(const vox::DeviceLookup& now, std::optional<int>& primary, std::optional<int>& secondary);
    void set_recording_buttons(bool recording_now);
    // Stops with the recorder's mutex held; returns why saving failed, or nothing.
    std::string stop_recording_locked(bool cancel_save, bool auto_play);
    // Stops with the recorder's mutex held by `lock`, lets it go and shows a failed save.
    void stop_recording_and_unlock(std::unique_lock<std::mutex>& lock, bool cancel_save, bool auto_play);
    // A value of the window (a menu's choice, the text area), read on the GUI thread.
    std::string read_on_gui(const std::function<std::string()>& read);

    // The devices at one moment: the sound server's, and the maps with PortAudio's and the server's.
    struct DeviceListing {
        vox::ServerDevices server;
        vox::DeviceMap outputs;
        vox::DeviceMap inputs;
    };
    static DeviceListing list_all_devices(bool with_sound_server);
    // Starts the listing that wait_for_devices() takes.
    void list_devices_in_background();
    void show_listing(const DeviceListing& now);
    void show_devices(const vox::DeviceMap& outputs, const vox::DeviceMap& inputs);
    // The name under which the sound server's device `server_name` stands in the
    // input or the output menu now, or "".
    std::string server_menu_name(const char* server_name, bool input) const;
    // Makes the virtual cable the primary device when none is chosen.
    void choose_virtual_cable();
    void remember_virtual_microphone(bool on);
    // The kind of pass-through there is now: the loopback while the virtual microphone exists.
    vox::PassThrough& pass_through();
    // Carries the input menu's device to the primary device, or into the virtual
    // microphone, at the stored level. False after the boxes when a chosen device is
    // gone; throws when the pass-through cannot start. Either way it is off then.
    bool carry_input();
    void stop_pass_through();  // either kind; throws
    // carry_input(), with a box on failure.
    void resume_pass_through();
    void restore_pass_through();      // resume_pass_through() when the settings ask for it
    void apply_pass_through_level();  // the microphone's level, to the pass-through that runs
    // The settings document, or an empty one while there is none (not created here)
    // or it cannot be read.
    vox::Settings stored_settings();
    bool stored_flag(const char* key) { return vox::setting_flag(stored_settings(), key); }
    // The primary and the secondary device's output levels, in that order, and the
    // pass-through microphone's: read from the settings once, then kept as saved.
    std::vector<double> playback_levels();
    double microphone_level();
    struct Levels {
        double primary = 1, secondary = 1, microphone = 1;
    };
    Levels levels();  // read from the settings at the first use, then kept as saved
    static Levels levels_of(const vox::Settings& settings);
    vox::LoadedOnce<Levels> levels_;
    // At the start of start-up: the termination signals, the session's end, the display's loss.
    void watch_the_end();
    void watch_termination_signals();
    void stop_watching_termination_signals();
    // What the window's end does, once: the jobs and threads end, the modules are unloaded.
    void shut_down();

    const std::vector<vox::Action> actions_;
    bool running_ = false;
    bool shut_down_ = false;
    bool end_requested_ = false;
    int exit_status_ = 0;
    bool sound_server_found_ = false;
    vox::VirtualMicrophone virtual_microphone_;
    vox::ServerDevices listed_server_devices_;   // by the last listing on the GUI thread
    std::future<DeviceListing> device_listing_;  // start-up's, until wait_for_devices() takes it
    std::unique_ptr<vox::DeviceWatch> device_watch_;
    vox::ServerPassThrough server_pass_through_;
    vox::LocalPassThrough local_pass_through_;
    vox::PhraseCache phrases_{vox::cache_dir()};
    std::atomic<bool> keep_phrases_{true};
    mutable std::mutex models_mutex_;  // guards the two models below
    std::string speech_model_;
    std::string transcription_model_;
    std::atomic<bool> offline_fallback_{false};
    vox::LoadedOnce<vox::Pronunciations> pronunciations_;
    std::atomic<bool> enter_speaks_{false};
    std::atomic<bool> clear_after_speaking_{false};
    std::atomic<bool> close_to_tray_{false};
    std::unique_ptr<vox::TrayIcon> tray_;

    std::string note_;  // on the GUI thread
    // Its connection is kept open between phrases; replaced with the client when the key changes.
    std::shared_ptr<vox::RealtimeSpeech> realtime_;
    std::thread retirement_check_;
    vox::StopSignal retirement_stop_;
    mutable std::mutex last_audio_mutex_;
    std::optional<std::string> last_audio_file_;
    std::unique_ptr<vox::Recorder> recorder_;
    std::mutex recorder_mutex_;  // start and stop take turns on it
    std::unique_ptr<vox::HotkeyService> hotkey_service_;
    std::unique_ptr<vox::History> history_;  // null when its folder could not be made
    std::unique_ptr<vox::QuickEntry> quick_entry_;
    bool recent_shown_ = false;  // the Recent tab is chosen
    // Held around every speech and replay; read from the settings at start-up.
    vox::PushToTalk push_to_talk_;
    std::thread signal_watcher_;       // removes the virtual microphone on SIGINT, SIGTERM and SIGHUP
    mutable std::mutex client_mutex_;  // guards `client` against its replacement
    // The window's worker; its stop signal ends the requests of the window's client.
    vox::JobQueue jobs_{"Exception in a window job"};
    std::atomic<Activity> activity_{Activity::None};
    // On the GUI thread: what the play button shows.
    bool recording_shown_ = false;
    bool speech_shown_ = false;
    const char* idle_play_text_ = "Play Audio";  // "Play" once a recording has ended
    // Other threads waiting in on_gui give up once the window is closing.
    std::mutex gui_wait_mutex_;
    std::condition_variable gui_wait_done_;
    bool closing_ = false;

    int tabs_view_x_ = 0;      // the tab strip's horizontal view, in pixels; not bounded
    int tile_area_width_ = 0;  // the tile area's width when last shown; 0 until it has been
    bool flat_style_set_ = false;
    bool tiles_wanted_ = false;  // from the preset section's first opening on, the tiles are built
    enum class WheelTarget { None, Tiles, Tabs } wheel_target_ = WheelTarget::None;
    // Counts the removals of phrases: a tile built before one no longer knows its phrase's place.
    unsigned presets_generation_ = 0;
    // The tile (by place) and the widget in it that had the keyboard focus when the tiles went.
    std::pair<int, QString> refocus_{-1, {}};
};
