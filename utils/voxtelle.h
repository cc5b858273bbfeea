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
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/actions.h"
#include "app/all_day.h"
#include "app/cues.h"
#include "app/devices.h"
#include "app/models.h"
#include "app/push_to_talk.h"
#include "app/recorder.h"
#include "app/speech.h"
#include "app/spoken_history.h"
#include "app/transcription.h"
#include "audio/devices.h"
#include "common/job_queue.h"
#include "common/loaded_once.h"
#include "common/platform.h"
#include "common/termination_watch.h"
#include "openai/model_table.h"
#include "storage/pronunciations.h"
#include "storage/settings_store.h"
#include "ui/status_line.h"
#include "ui/text_var.h"

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QPushButton;
class QWidget;

namespace vox {
class DeviceLookup;
class HotkeyService;
class Preferences;
class MainPanel;
class PresetBrowser;
class QuickEntry;
class TrayIcon;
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
    // The preferences: the keys, their readers and the merge rule, with a signal for each change.
    vox::Preferences& preferences() { return *preferences_; }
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
    bool keeps_spoken_phrases() const { return speech_.keeps_phrases(); }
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
    QAction* enter_speaks_action = nullptr;
    QAction* clear_after_speaking_action = nullptr;
    QAction* close_to_tray_action = nullptr;

    // --- recorder ---
    void toggle_recording() { recorder_.toggle(); }
    void start_recording(bool play_confirm_sound = false) { recorder_.start(play_confirm_sound); }
    void stop_recording(bool cancel_save = false, bool auto_play = false) { recorder_.stop(cancel_save, auto_play); }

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

    // --- preset browser (ui/preset_browser.h) ---
    void toggle_presets();
    void scroll_left();
    void scroll_right();
    // A wheel turn: X11's button 4 (back) or 5 (forward), otherwise the delta in eighths of a degree.
    void on_vertical_scroll(int button, int delta);
    void switch_category(const std::string& category);
    // Takes the tiles away at once and builds them anew 100 ms after the last call;
    // until the section first opens there are none to build.
    void refresh_presets_display();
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
    bool recent_shown() const;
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
    void refresh_devices() { devices_.refresh(); }
    // Start-up lists the devices on a thread of its own, so that the window does not
    // wait for them (PortAudio probes every host), and the menus offer them once they
    // are listed. This takes that listing into the maps and the menus, waiting for it
    // while it is under way, and from then on follows the sound server's reports of
    // its devices. True when it took the listing now, false when it was taken before.
    // On the GUI thread; a device menu that opens or takes the keyboard focus, and
    // every search for a chosen device, call it first.
    bool wait_for_devices() { return devices_.wait_for_devices(); }
    // After the menus: the device menus offer the devices as they are listed; one that
    // opens or takes the keyboard focus shows the devices listed at start, and without
    // a sound server lists them anew at each opening.
    void follow_devices();
    void toggle_virtual_microphone() { devices_.toggle_virtual_microphone(); }
    // Unloads the virtual microphone; quiet, for the program's end.
    void remove_virtual_microphone_at_exit() { devices_.remove_virtual_microphone_at_exit(); }
    bool has_virtual_microphone() const { return devices_.has_virtual_microphone(); }
    QAction* virtual_microphone_action = nullptr;
    // The Settings entry "Microphone Pass-Through" carries the input device on to where
    // the speech goes (into the virtual microphone while it exists, else to the primary
    // device), on again at start when the settings say so and whenever the device menus change.
    void follow_pass_through_devices();
    void toggle_pass_through() { devices_.toggle_pass_through(); }
    bool has_pass_through() const { return devices_.has_pass_through(); }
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
    std::optional<std::string> last_audio() const { return speech_.last_audio(); }
    // The client of the key in use; Change API Key replaces it while a job may be using the old one.
    std::shared_ptr<const vox::OpenAIClient> api_client() const { return speech_.client(); }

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
    std::string api_key;
    QMenuBar* menubar = nullptr;
    // What the device menus hold while no device is chosen.
    static constexpr const char* kNoPrimaryDevice = vox::Devices::kNoPrimaryDevice;
    static constexpr const char* kNoDevice = vox::Devices::kNoDevice;
    vox::TextVar input_device_index{kNoDevice};
    vox::TextVar device_index{kNoPrimaryDevice};
    vox::TextVar device_index_2{kNoDevice};
    vox::TextVar voice_var{"fable"};
    vox::TextVar category_var{"Select Category"};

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

    // The parts of initialize_gui(): the main panel and the preset browser below it,
    // and what their signals run.
    void build_main_panel(QWidget* central);
    void build_preset_browser(QWidget* central);

    // The merge rule of every writer of the settings document: reads it afresh, sets
    // the given keys (a present key keeps its place, a new one goes to the end) and
    // writes it whole with save_settings_to_JSON().
    void merge_into_settings(const vox::Settings& updates);
    // merge_into_settings(), a failure told in a "Settings Error" box.
    void remember_choice(const vox::Settings& updates);
    // A check entry's flag turned over, shown, and remembered under the key.
    void toggle_remembered(std::atomic<bool>& flag, QAction* entry, const char* settings_key);

    // What the window's job is doing, shown under the buttons.
    using Activity = vox::Activity;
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
    // The speech a window control asks for (the play button, a preset's double click),
    // on the GUI thread: as submit_text(), with the text area's text spoken by a job.
    void speak_from_window();
    // The first step of submit_text(): prints whether a recording runs and, when one
    // does, stops it to be transcribed and spoken. True when it stopped one. Looked
    // at and stopped in one turn on the recorder, so that a recording stopped from
    // elsewhere meanwhile is never taken for no recording at all.
    bool stop_recording_to_speak() { return recorder_.stop_to_speak(); }

    // The key's client and speech engines, in place of the old ones.
    void use_api_key(const std::string& key);
    // An address of the service that the client refuses, in a box.
    void check_service_address();

    // Keeps a text given to speech in the history; a file that cannot take it is
    // reported on standard error. The Recent tab, when shown, follows.
    void remember_spoken(const std::string& text);
    // On the GUI thread: the models' check marks, and the voices of the speech model.
    void show_models();
    // A model chosen or a successor taken: the menus show it, the settings keep it.
    void model_chosen(const char* settings_key, const std::string& model);
    // Once `spoken` plays, with Clear After Speaking on: empties the text area while it
    // still holds that text. From any thread.
    void clear_after_playing(const std::string& spoken);
    void hide_to_tray();
    // Adds a note beside the status line's activity, from any thread; "" clears the
    // notes, as a new speech does.
    void show_note(const std::string& note);
    // transcribe_audio() and transcribe_recording(): `ask` gives the transcript.
    void transcribe_with(const std::function<std::string()>& ask, bool auto_play);
    // Where a stopped recording is saved; each is transcribed from its own bytes.
    static constexpr const char* kRecordingFile = vox::RecorderControl::kRecordingFile;
    // The primary and the secondary device chosen, found among the devices there are
    // now; false, after a box for each, when a chosen one is gone.
    bool find_chosen_outputs(const vox::DeviceLookup& now, std::optional<int>& primary, std::optional<int>& secondary) {
        return devices_.find_outputs(now, primary, secondary);
    }
    // Queued on every thread, the GUI thread too: the buttons change in the order in
    // which the recorder did, also when a change from another thread is still waiting.
    void set_recording_buttons(bool recording_now);
    // A value of the window (a menu's choice, the text area), read on the GUI thread.
    std::string read_on_gui(const std::function<std::string()>& read);

    // What the devices and the recorder are given of the window: the menus' choices, the
    // GUI thread and the settings, the buttons and the hand-over to transcription.
    vox::Devices::Choices device_choices();
    vox::Devices::Host devices_host();
    vox::RecorderControl::Hooks recorder_hooks();
    // The device menus' entries, as the devices are listed.
    void show_devices(const vox::DeviceMap& outputs, const vox::DeviceMap& inputs);
    // The settings document, or an empty one while there is none (not created here)
    // or it cannot be read.
    vox::Settings stored_settings();
    bool stored_flag(const char* key);
    // The primary and the secondary device's output levels, in that order: read from
    // the settings once, then kept as saved.
    std::vector<double> playback_levels() { return devices_.playback_levels(); }
    // At the start of start-up: the termination signals, the session's end, the display's loss.
    void watch_the_end();
    // What the window's end does, once: the jobs and threads end, the modules are unloaded.
    void shut_down();

    const std::vector<vox::Action> actions_;
    std::unique_ptr<vox::Preferences> preferences_;
    bool running_ = false;
    bool shut_down_ = false;
    bool end_requested_ = false;
    int exit_status_ = 0;
    vox::Devices devices_{device_choices(), devices_host()};
    vox::RecorderControl recorder_{devices_, recorder_hooks()};

public:
    // The devices as last listed, and whether a recording runs, for the menus and the tests.
    const vox::DeviceMap& available_devices = devices_.outputs();
    const vox::DeviceMap& available_input_devices = devices_.inputs();
    const std::atomic<bool>& recording = recorder_.recording();

private:
    // Their choices go to the menus and the settings, their notes to the status line.
    vox::Models models_{{[this](const char* key, const std::string& model) { model_chosen(key, model); },
                         [this](const std::string& note) { show_note(note); }}};
    vox::Speech speech_{models_, [this](const std::string& note) { show_note(note); }};
    vox::Transcription transcription_{models_, [this] { return speech_.client(); }};
    vox::AllDay all_day_{*preferences_};
    std::unique_ptr<vox::TrayIcon> tray_;
    std::unique_ptr<vox::HotkeyService> hotkey_service_;
    vox::SpokenHistory history_;
    std::unique_ptr<vox::QuickEntry> quick_entry_;
    // Held around every speech and replay; read from the settings at start-up.
    vox::PushToTalk push_to_talk_;
    // Removes the virtual microphone on SIGINT, SIGTERM and SIGHUP.
    vox::TerminationWatch termination_watch_;
    // The window's worker; its stop signal ends the requests of the window's client.
    vox::JobQueue jobs_{"Exception in a window job"};
    std::atomic<Activity> activity_{Activity::None};
    // Other threads waiting in on_gui give up once the window is closing.
    std::mutex gui_wait_mutex_;
    std::condition_variable gui_wait_done_;
    bool closing_ = false;

    // The window's parts, children of the window; null until initialize_gui().
    vox::MainPanel* panel_ = nullptr;
    vox::PresetBrowser* preset_browser_ = nullptr;
};
