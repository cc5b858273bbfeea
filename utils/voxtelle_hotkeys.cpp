// The system-wide hotkeys: their registration, the three actions with their
// cue sounds, and the hotkey settings window.
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <iostream>
#include <stdexcept>

#include "audio/playback.h"
#include "common/dialogs.h"
#include "hotkeys/hotkey_service.h"
#include "ui/window_layout.h"
#include "ui/drop_down.h"
#include "voxtelle.h"

namespace {

// The names the settings window offers: the modifier positions, then the main key.
std::vector<std::string> modifier_names() { return {"", "ctrl", "shift", "alt", "tab", "altgr"}; }

std::vector<std::string> main_key_names() {
    std::vector<std::string> names;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz1234567890[];'#,./`")) names.emplace_back(1, c);
    for (int f = 1; f <= 12; ++f) names.push_back("f" + std::to_string(f));
    return names;
}

// The three hotkeys: settings key, label of their row in the settings window.
constexpr std::array<std::pair<const char*, const char*>, 3> kHotkeyRows{{
    {"record_start_stop", "Record Start/Stop:"},
    {"stop_recording", "Stop Recording:"},
    {"play_last_audio", "Play Last Audio:"},
}};

}  // namespace

std::string Voxtelle::parse_hotkey(const vox::KeyCombo& keys) {
    std::string text;
    for (const auto& k : keys) {
        if (k.empty()) continue;
        if (!text.empty()) text += '+';
        text += k;
    }
    return text;
}

void Voxtelle::setup_hotkeys() {
    if (!hotkey_service_) hotkey_service_ = vox::make_hotkey_service();
    if (std::string why = hotkey_service_->unavailable_reason(); !why.empty())
        throw std::runtime_error("Hotkeys are unavailable: " + why + "; the program runs without them.");
    vox::HotkeySettings keys = vox::setting_hotkeys(load_settings());
    std::vector<vox::HotkeyBinding> bindings{
        {"record_start_stop", parse_hotkey(keys.record_start_stop), [this] { hotkey_record_trigger(); },
         "Start or stop a recording"},
        {"stop_recording", parse_hotkey(keys.stop_recording), [this] { hotkey_stop_trigger(); },
         "Stop the recording without speaking"},
        {"play_last_audio", parse_hotkey(keys.play_last_audio), [this] { hotkey_play_last_audio_trigger(); },
         "Play the last speech again"},
    };
    std::vector<std::string> refused = hotkey_service_->replace_all(bindings);
    std::string failures;
    for (size_t i = 0; i < bindings.size(); ++i) {
        if (refused[i].empty()) continue;
        if (!failures.empty()) failures += "; ";
        failures += "\"" + bindings[i].combination + "\" (" + bindings[i].id + "): " + refused[i];
    }
    if (!failures.empty()) throw std::runtime_error("Hotkeys not registered: " + failures);
}

// The actions run on the hotkey service's thread. They answer with cues, never
// with boxes; a cue that cannot be played ends the action there.
void Voxtelle::hotkey_record_trigger() {
    if (recording.load()) {
        vox::play_sound(vox::cue::kRecordStartStop);
        submit_text();  // finds the recording running: stops it, transcribes and speaks
    } else {
        start_recording(true);
    }
}

void Voxtelle::hotkey_stop_trigger() {
    vox::play_sound(vox::cue::kStopPressed);
    if (recording.load()) stop_recording(false, false);
}

void Voxtelle::hotkey_play_last_audio_trigger() {
    if (last_audio())
        play_last_audio();
    else
        vox::play_sound(vox::cue::kNoLastAudio);
}

QWidget* Voxtelle::hotkey_settings() {
    vox::HotkeySettings stored = vox::setting_hotkeys(load_settings());

    QGridLayout* grid = nullptr;
    QDialog* win = vox::make_settings_window(this, "hotkey_settings", "Hotkey Settings", grid);

    const Qt::Alignment west = Qt::AlignLeft | Qt::AlignVCenter;
    int row = 0;
    // One row: its label and three menus, each showing the stored name at its
    // position (blank past the end of the list), even a name the menu does not offer.
    auto create_hotkey_row = [&](const char* key, const char* label, const vox::KeyCombo& keys) {
        vox::put_in_grid(grid, new QLabel(label), row, 0, west, 2);
        std::array<QComboBox*, 3> menus{};
        for (int pos = 0; pos < 3; ++pos) {
            auto* menu = new vox::ChoiceMenu;
            menu->setObjectName(QString("%1_%2").arg(key).arg(pos + 1));
            menu->setAccessibleName(QString("%1 %2").arg(label).arg(pos + 1));
            for (const auto& name : pos < 2 ? modifier_names() : main_key_names())
                menu->addItem(QString::fromStdString(name));
            vox::show_menu_value(menu, QString::fromStdString(pos < static_cast<int>(keys.size()) ? keys[pos] : ""));
            vox::put_in_grid(grid, menu, row, pos + 1, west, 2);
            menus[pos] = menu;
        }
        ++row;
        return menus;
    };
    std::array<std::array<QComboBox*, 3>, 3> rows{
        create_hotkey_row(kHotkeyRows[0].first, kHotkeyRows[0].second, stored.record_start_stop),
        create_hotkey_row(kHotkeyRows[1].first, kHotkeyRows[1].second, stored.stop_recording),
        create_hotkey_row(kHotkeyRows[2].first, kHotkeyRows[2].second, stored.play_last_audio),
    };

    auto* save = new QPushButton("Save");
    save->setObjectName("save");
    vox::put_in_grid(grid, save, row, 1, {}, 10);
    connect(save, &QPushButton::clicked, win, [this, rows] {
        try {
            vox::Settings hotkeys = vox::Settings::object();
            for (size_t r = 0; r < rows.size(); ++r) {
                vox::Settings names = vox::Settings::array();
                for (QComboBox* menu : rows[r]) names.push_back(vox::menu_value(menu).toStdString());
                hotkeys[kHotkeyRows[r].first] = names;
            }
            save_hotkey_settings(hotkeys);
        } catch (const std::exception& e) {
            std::cerr << "Exception in save_hotkey_settings: " << e.what() << std::endl;
        }
    });

    win->show();
    return win;
}

void Voxtelle::save_hotkey_settings(const vox::Settings& hotkeys) {
    vox::Settings update = vox::Settings::object();
    update["hotkeys"] = hotkeys;
    vox::merge_settings(update, default_model);
    setup_hotkeys();
    vox::dialogs().info("Settings Updated", "Your hotkey settings have been saved successfully.");
}
