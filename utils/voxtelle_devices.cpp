// The desktop's sound server as the window offers it: its sinks and sources in the
// device menus, the virtual microphone in the Settings menu, and the program's end
// on SIGINT and SIGTERM, which removes the virtual microphone like closing the window.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <iostream>

#if defined(Q_OS_UNIX)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "ui/drop_down.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

constexpr const char* kVirtualMicrophoneKey = "virtual_microphone";
constexpr const char* kVirtualMicrophoneTitle = "Virtual Microphone Error";

// Whether the settings ask for the virtual microphone. A missing document is not
// created here: the hotkeys' read at the end of start-up does that.
bool virtual_microphone_wanted(const std::string& default_model) {
    std::error_code ec;
    if (!std::filesystem::exists(vox::settings_file_path("settings.json"), ec)) return false;
    try {
        return vox::setting_flag(vox::load_settings(default_model), kVirtualMicrophoneKey);
    } catch (const vox::SettingsError& e) {
        std::cerr << "Could not read the settings: " << e.what() << std::endl;
        return false;
    }
}

#if defined(Q_OS_UNIX)
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
constexpr char kSignalled = 1;
constexpr char kWindowGone = 0;

// The first SIGINT or SIGTERM wakes the watcher; another one while the first is
// still being handled ends the process at once.
void on_termination_signal(int signal) {
    if (g_signalled) ::_exit(128 + signal);
    g_signalled = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &kSignalled, 1);
}
#endif

}  // namespace

void Voxtelle::prepare_sound_server() {
    auto server = vox::SoundServer::connect();
    if (!server) return;
    sound_server_found_ = true;
    watch_termination_signals();
    try {
        if (int n = vox::VirtualMicrophone::remove_leftovers(*server))
            std::cout << "Removed " << n << " sound server modules left by an earlier run." << std::endl;
    } catch (const vox::SoundServerError& e) {
        std::cerr << "Could not look for modules left by an earlier run: " << e.what() << std::endl;
    }
    if (!virtual_microphone_wanted(default_model)) return;
    try {
        virtual_microphone_.create(*server);
    } catch (const vox::SoundServerError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string("Failed to create the virtual microphone: ") + e.what());
    }
}

namespace {

// The menu name under which a server device was added, found by its server name.
std::string entry_for(const std::vector<vox::ServerDevice>& devices, const std::vector<std::string>& entries,
                      const char* server_name) {
    for (size_t i = 0; i < devices.size() && i < entries.size(); ++i)
        if (devices[i].name == server_name) return entries[i];
    return {};
}

template <class Pred>
std::vector<vox::ServerDevice> only(std::vector<vox::ServerDevice> devices, Pred keep) {
    std::erase_if(devices, [&](const vox::ServerDevice& d) { return !keep(d); });
    return devices;
}

}  // namespace

void Voxtelle::add_sound_server_devices() {
    if (!sound_server_found_) return;
    auto server = vox::SoundServer::connect();
    if (!server) return;
    try {
        const auto sinks = server->sinks();
        const auto sources = server->sources();
        virtual_cable_entry_ =
            entry_for(sinks, vox::add_server_devices(available_devices, sinks, false), vox::kVirtualCableName);
        virtual_microphone_entry_ = entry_for(sources, vox::add_server_devices(available_input_devices, sources, true),
                                              vox::kVirtualMicrophoneName);
    } catch (const vox::SoundServerError& e) {
        std::cerr << "Could not list the sound server's devices: " << e.what() << std::endl;
    }
}

void Voxtelle::add_virtual_microphone_entry() {
    if (!sound_server_found_) return;
    const QList<QAction*> menus = menubar->actions();
    if (menus.isEmpty() || !menus.first()->menu()) return;
    virtual_microphone_action = menus.first()->menu()->addAction("Virtual Microphone");
    virtual_microphone_action->setCheckable(true);
    virtual_microphone_action->setChecked(virtual_microphone_.exists());
    connect(virtual_microphone_action, &QAction::triggered, this, [this] { toggle_virtual_microphone(); });
    if (virtual_microphone_.exists() && !virtual_cable_entry_.empty() && !available_devices.find(device_index.get()))
        vox::show_menu_value(device_menu, QString::fromStdString(virtual_cable_entry_));
}

void Voxtelle::toggle_virtual_microphone() {
    const bool create = !virtual_microphone_.exists();
    try {
        auto server = vox::SoundServer::connect();
        if (!server) throw vox::SoundServerError("the sound server does not answer");
        if (create) {
            virtual_microphone_.create(*server);
            offer_virtual_microphone_devices(*server);
        } else {
            virtual_microphone_.remove(*server);
            withdraw_virtual_microphone_devices();
        }
        remember_virtual_microphone(create);
    } catch (const vox::SoundServerError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string(create ? "Failed to create the virtual microphone: "
                                                                    : "Failed to remove the virtual microphone: ") +
                                                     e.what());
    }
    virtual_microphone_action->setChecked(virtual_microphone_.exists());
}

// The new cable joins both output menus (and becomes the primary device when none
// is chosen), the new microphone the input menu.
void Voxtelle::offer_virtual_microphone_devices(vox::SoundServer& server) {
    const auto cable = only(server.sinks(), [](const auto& d) { return d.name == vox::kVirtualCableName; });
    const auto mic = only(server.sources(), [](const auto& d) { return d.name == vox::kVirtualMicrophoneName; });
    for (const std::string& name : vox::add_server_devices(available_devices, cable, false)) {
        virtual_cable_entry_ = name;
        vox::add_menu_entry(device_menu, QString::fromStdString(name));
        vox::add_menu_entry(device_menu_2, QString::fromStdString(name));
        if (!primary_index()) vox::show_menu_value(device_menu, QString::fromStdString(name));
    }
    for (const std::string& name : vox::add_server_devices(available_input_devices, mic, true)) {
        virtual_microphone_entry_ = name;
        vox::add_menu_entry(input_device_menu, QString::fromStdString(name));
    }
}

// A menu that showed a withdrawn device goes on showing it; playing or recording
// then reports the device as unavailable.
void Voxtelle::withdraw_virtual_microphone_devices() {
    if (!virtual_cable_entry_.empty()) {
        available_devices.remove(virtual_cable_entry_);
        vox::remove_menu_entry(device_menu, QString::fromStdString(virtual_cable_entry_));
        vox::remove_menu_entry(device_menu_2, QString::fromStdString(virtual_cable_entry_));
    }
    if (!virtual_microphone_entry_.empty()) {
        available_input_devices.remove(virtual_microphone_entry_);
        vox::remove_menu_entry(input_device_menu, QString::fromStdString(virtual_microphone_entry_));
    }
    virtual_cable_entry_.clear();
    virtual_microphone_entry_.clear();
}

void Voxtelle::remember_virtual_microphone(bool on) {
    try {
        merge_into_settings(vox::Settings{{kVirtualMicrophoneKey, on}});
    } catch (const vox::SettingsError& e) {
        dialogs().error(kVirtualMicrophoneTitle, std::string("Failed to remember the virtual microphone: ") + e.what());
    }
}

void Voxtelle::remove_virtual_microphone_at_exit() {
    if (!virtual_microphone_.exists()) return;
    try {
        auto server = vox::SoundServer::connect();
        if (!server) throw vox::SoundServerError("the sound server does not answer");
        virtual_microphone_.remove(*server);
    } catch (const vox::SoundServerError& e) {
        std::cerr << "Could not remove the virtual microphone: " << e.what() << std::endl;
    }
}

void Voxtelle::watch_termination_signals() {
#if defined(Q_OS_UNIX)
    if (signal_watcher_.joinable() || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    g_signalled = 0;
    // A thread of its own, so that a busy window cannot hold up the removal of the
    // virtual microphone: it goes first, then the window is asked to close.
    signal_watcher_ = std::thread([this] {
        char byte = kWindowGone;
        while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (byte != kSignalled) return;
        remove_virtual_microphone_at_exit();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
#endif
}

void Voxtelle::stop_watching_termination_signals() {
#if defined(Q_OS_UNIX)
    if (!signal_watcher_.joinable()) return;
    // A window that is gone leaves the signals to their default action again.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &kWindowGone, 1);
    signal_watcher_.join();
    for (int& fd : g_signal_pipe) fd = (::close(fd), -1);
#endif
}
