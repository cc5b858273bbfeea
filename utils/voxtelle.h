// The application's main window. It owns the program's state and offers every
// operation: start-up and the API key, speech, transcription and rewriting,
// the recorder, the settings windows.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio.h"
#include "openai_client.h"
#include "settings_store.h"
#include "text_var.h"

class QComboBox;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vox {
class Recorder;
}

class Voxtelle : public QMainWindow {
    Q_OBJECT

public:
    Voxtelle();
    ~Voxtelle() override;

    // False when start-up ended for want of an API key; the program then ends.
    bool is_running() const { return running_; }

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
    void create_menu();
    void create_presets_section();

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
    std::string apply_ai(std::optional<std::string> input_text = std::nullopt);
    QWidget* chat_gpt_settings();
    void save_chat_gpt_settings(const vox::Settings& settings);

    // --- recorder ---
    void toggle_recording();
    void start_recording(bool play_confirm_sound = false);
    void stop_recording(bool cancel_save = false, bool auto_play = false);
    void save_recording(bool auto_play = false);

    // The text area's whole content with white space removed from both ends.
    std::string text_area_text() const;
    // Replaces the text area's content.
    void set_text_area(const std::string& text);
    std::optional<std::string> last_audio() const;

    // Runs f on the GUI thread: at once when called there, otherwise queued
    // without waiting, so no other thread ever blocks on the GUI thread.
    void on_gui(std::function<void()> f);

    // --- fields ---
    std::string default_geometry = "590x750";
    std::vector<std::string> available_models{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo"};
    std::string default_model = "gpt-4o-mini";
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    std::string current_category = "All";
    bool presets_collapsed = true;
    std::string api_key;
    std::shared_ptr<const vox::OpenAIClient> client;
    vox::DeviceMap available_devices;
    vox::DeviceMap available_input_devices;
    QMenuBar* menubar = nullptr;
    vox::TextVar input_device_index{"None"};
    vox::TextVar device_index{"Select Device"};
    vox::TextVar device_index_2{"None"};
    vox::TextVar voice_var{"fable"};
    vox::TextVar category_var{"Select Category"};
    QPlainTextEdit* text_input = nullptr;
    std::atomic<bool> recording{false};
    QPushButton* record_button = nullptr;
    QPushButton* submit_button = nullptr;
    QWidget* presets_frame = nullptr;
    QPushButton* presets_button = nullptr;

    // Widgets of the main frame, by name, for the tests and the accessibility tree.
    QComboBox* voice_menu = nullptr;
    QComboBox* input_device_menu = nullptr;
    QComboBox* device_menu = nullptr;
    QComboBox* device_menu_2 = nullptr;
    QComboBox* category_menu = nullptr;
    QLabel* footer_label = nullptr;

    // Gives a button one of the named styles: "TButton", "Green.TButton", "Recording.TButton".
    static void set_button_style(QPushButton* button, const char* style);
    static std::string button_style(const QPushButton* button);

private:
    void set_last_audio(const std::string& path);
    std::optional<int> primary_index() const;
    std::optional<int> secondary_index() const;
    void set_recording_buttons(bool recording_now);
    void stop_recording_locked(bool cancel_save, bool auto_play);

    bool running_ = false;
    mutable std::mutex last_audio_mutex_;
    std::optional<std::string> last_audio_file_;
    std::unique_ptr<vox::Recorder> recorder_;
    std::mutex recorder_mutex_;  // start and stop take turns on it
};
