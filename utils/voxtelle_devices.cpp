// The audio devices as the window offers them: the device menus, which start from the
// choices last made and follow the devices as they come and go, the Settings entries of the virtual microphone and the
// microphone pass-through, the output levels window and the microphone self-check's
// window. What they do is the devices' (app/devices.h).
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "app/preferences.h"
#include "app/settings_windows.h"
#include "common/queued_call.h"
#include "ui/drop_down.h"
#include "ui/main_panel.h"
#include "ui/output_levels_window.h"
#include "voxtelle.h"

namespace {

QStringList menu_entries(const vox::DeviceMap& map) {
    QStringList entries;
    for (const std::string& name : map.names()) entries << QString::fromStdString(name);
    return entries;
}

}  // namespace

vox::Devices::Choices Voxtelle::device_choices() {
    return {[this] { return input_device_index.get(); }, [this] { return device_index.get(); },
            [this] { return device_index_2.get(); }};
}

vox::Devices::Host Voxtelle::devices_host() {
    return {[this](std::function<void()> call) { vox::queue_on(this, std::move(call)); },
            [this](const std::function<std::string()>& read) { return read_on_gui(read); },
            [this] { return stored_settings(); },
            [this](const vox::Settings& updates) { merge_into_settings(updates); }};
}

void Voxtelle::restore_choices() {
    const vox::Settings settings = stored_settings();
    const std::pair<vox::TextVar*, const char*> kept[] = {{&voice_var, vox::kVoiceKey},
                                                          {&device_index, vox::kPrimaryDeviceKey},
                                                          {&device_index_2, vox::kSecondaryDeviceKey},
                                                          {&input_device_index, vox::kInputDeviceKey}};
    for (const auto& [var, key] : kept)
        if (const std::string value = vox::preference_text(settings, key); !value.empty()) var->set(value);
}

void Voxtelle::show_devices(const vox::DeviceMap& outputs, const vox::DeviceMap& inputs) {
    if (!panel_) return;  // the menus, once built, start from the maps
    panel_->set_devices(menu_entries(outputs), menu_entries(inputs));
}

void Voxtelle::follow_devices() {
    connect(&devices_, &vox::Devices::listed, this, &Voxtelle::show_devices);
    connect(&devices_, &vox::Devices::primary_offered, this,
            [this](const std::string& name) { panel_->show_primary_device(QString::fromStdString(name)); });
    connect(panel_, &vox::MainPanel::device_menu_opening, this, [this] { devices_.menu_opening(); });
    // Each choice is kept for the next start; a device that is away is still the one chosen.
    connect(panel_, &vox::MainPanel::menu_chosen, this, [this](vox::MainPanel::Menu menu, const QString& entry) {
        using Menu = vox::MainPanel::Menu;
        const char* key = menu == Menu::Voice     ? vox::kVoiceKey
                          : menu == Menu::Input   ? vox::kInputDeviceKey
                          : menu == Menu::Primary ? vox::kPrimaryDeviceKey
                                                  : vox::kSecondaryDeviceKey;
        remember_choice(vox::Settings{{key, entry.toStdString()}});
    });
    // A device menu chosen from with the keyboard offers the devices from its first key on.
    connect(panel_, &vox::MainPanel::device_menu_focused, this, [this] { wait_for_devices(); });
}

void Voxtelle::follow_pass_through_devices() {
    connect(panel_, &vox::MainPanel::route_changed, this, [this] { devices_.restore_pass_through(); });
    // The Settings menu's checks follow what the devices did, whoever asked for it.
    connect(&devices_, &vox::Devices::virtual_microphone_changed, this, [this](bool on) {
        if (virtual_microphone_action) virtual_microphone_action->setChecked(on);
    });
    connect(&devices_, &vox::Devices::pass_through_changed, this, [this](bool on) {
        if (pass_through_action) pass_through_action->setChecked(on);
    });
}

namespace {

const vox::SettingsWindowRegistrar kOutputLevels{
    {"output_levels", "Output Levels\u2026", "hotkey_settings", [](Voxtelle& w) { return w.output_levels(); }}};

}  // namespace

QWidget* Voxtelle::output_levels() {
    std::optional<vox::Settings> settings;
    guarded("output_levels", [&] { settings = load_settings(); });
    if (!settings) return nullptr;
    auto* win = new vox::OutputLevelsWindow(this, *settings, [this](const vox::Settings& values) {
        guarded("save_output_levels", [&] {
            merge_into_settings(values);
            devices_.set_levels(vox::levels_of(values));
        });
        devices_.apply_pass_through_level();
    });
    win->show();
    return win;
}

QWidget* Voxtelle::test_virtual_microphone() {
    wait_for_devices();  // start-up's listing, if it is still under way
    if (devices_.has_virtual_microphone()) {
        queue_job("check_microphone",
                  [this, microphone = devices_.virtual_microphone_entry()] { check_microphone(microphone); });
        return nullptr;
    }
    if (!devices_.sound_server_found()) refresh_devices();  // the inputs there are now, as a device menu lists them
    auto* win = new QDialog(this);
    win->setObjectName("test_virtual_microphone");
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle("Test Virtual Microphone");
    auto* grid = new QGridLayout(win);
    grid->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(
        "There is no virtual microphone to test. The test sound plays on the primary device;\n"
        "record it from:");
    grid->addWidget(label, 0, 0, 1, 2);
    auto* input = new vox::ChoiceMenu;
    input->setObjectName("test_input");
    input->setAccessibleName("Input device to record from");
    for (const std::string& name : available_input_devices.names()) input->addItem(QString::fromStdString(name));
    vox::show_menu_value(input, QString::fromStdString(input_device_index.get()));
    grid->addWidget(input, 1, 0);
    auto* test = new QPushButton("Test");
    test->setObjectName("start_test");
    grid->addWidget(test, 1, 1);
    connect_command(test, &QPushButton::clicked, "test_virtual_microphone", [this, win, input] {
        const std::string name = vox::menu_value(input).toStdString();
        win->close();
        queue_job("check_microphone", [this, name] { check_microphone(name); });
    });
    win->show();
    return win;
}

void Voxtelle::check_microphone(const std::string& input) {
    devices_.check_microphone(input, jobs_.stop_signal(), [this](const std::function<void()>& test) {
        const vox::ActivityScope testing = showing(Activity::TestingMicrophone);
        test();
    });
}
