// The main window: start-up in its fixed order, the API key (asked for by app/key_prompt.h, or
// the offline voice without one), the controls and the menu bar.
#include "voxtelle.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>

#include "app/key_prompt.h"
#include "app/preferences.h"

#if defined(Q_OS_LINUX)
#include <xcb/xcb.h>
#endif

#include "common/dialogs.h"
#include "common/queued_call.h"
#include "common/text_util.h"
#include "hotkeys/hotkey_service.h"
#include "storage/env_file.h"
#include "storage/history.h"
#include "storage/presets.h"
#include "ui/button_style.h"
#include "ui/main_panel.h"
#include "ui/qt_dialogs.h"
#include "ui/quick_entry.h"
#include "ui/tray_icon.h"

namespace fs = std::filesystem;
using vox::dialogs;

namespace {

constexpr const char* kMakerHomePage = "https://velloray.com";

// The play button is green while it plays and red while it stops something (the
// speech, or a recording, as the record button then is); each shows the keyboard's focus.
const char* kButtonStyles =
    "QPushButton[buttonStyle=\"Green.TButton\"], QPushButton[buttonStyle=\"Stop.TButton\"],"
    " QPushButton[buttonStyle=\"Recording.TButton\"] {"
    " color: white; border: 1px solid rgba(0, 0, 0, 80); border-radius: 4px; padding: 5px 12px; }"
    "QPushButton[buttonStyle=\"Green.TButton\"] { background-color: #2e7d32; }"
    "QPushButton[buttonStyle=\"Green.TButton\"]:hover { background-color: #388e3c; }"
    "QPushButton[buttonStyle=\"Green.TButton\"]:pressed { background-color: #1b5e20; }"
    "QPushButton[buttonStyle=\"Stop.TButton\"], QPushButton[buttonStyle=\"Recording.TButton\"]"
    " { background-color: #c62828; }"
    "QPushButton[buttonStyle=\"Stop.TButton\"]:hover, QPushButton[buttonStyle=\"Recording.TButton\"]:hover"
    " { background-color: #d32f2f; }"
    "QPushButton[buttonStyle=\"Stop.TButton\"]:pressed, QPushButton[buttonStyle=\"Recording.TButton\"]:pressed"
    " { background-color: #8e0000; }"
    "QPushButton[buttonStyle=\"Green.TButton\"]:focus, QPushButton[buttonStyle=\"Stop.TButton\"]:focus,"
    " QPushButton[buttonStyle=\"Recording.TButton\"]:focus { border: 2px solid #0b57d0; }";

}  // namespace

struct Voxtelle::GuiWaits {
    std::mutex mutex;
    std::condition_variable done;
    bool closing = false;
};

Voxtelle::Voxtelle(std::vector<vox::Action> actions)
    : actions_(std::move(actions)),
      preferences_(std::make_unique<vox::Preferences>(default_model, vox::default_hotkeys(actions_, true))),
      gui_waits_(std::make_shared<GuiWaits>()) {
    setObjectName("voxtelle");
    // From the first moment of start-up on, whatever ends the program ends it with its clean-up.
    watch_the_end();
    vox::QtDialogs::set_main_window(this);
    // The window is on screen with its title and size from the first moment: the
    // size it keeps, the presets closed.
    setWindowTitle("Velloray Voxtelle");
    resize(590, 460);
    // In the middle of the screen, placed by the program so that the help windows can open beside it:
    // together with How to Use at its right, which the first start shows, where both fit.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        QPoint at = free.center() - rect().center();
        const int both = width() + kHelpWindowGap + kHowToUseSize.width();
        if (both <= free.width()) at.setX(free.left() + (free.width() - both) / 2);
        move(at);
    }
    // The native look under macOS's own windowing system, the plain theme elsewhere.
    if (QGuiApplication::platformName() != "cocoa") qApp->setStyle(QStyleFactory::create("Fusion"));
    qApp->setStyleSheet(kButtonStyles);
    show();

    tell_of_damaged_settings();
    load_presets();

    guarded("ensure_config_directory", [&] { vox::ensure_config_directory(); });
    vox::load_env_file("config/.env");

    std::optional<std::string> key = get_api_key();
    const bool offline_only = !key || key->empty();
    if (offline_only && !vox::offer_offline_voice()) {
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isWindow()) w->close();
        hide();
        return;
    }
    use_api_key(offline_only ? std::string() : *key);
    // The texts spoken before, beside the settings (read here, written at each speech).
    guarded("load_history", [&] { history_.open(get_audio_file_path(vox::kHistoryFile)); });

    devices_.prepare_sound_server();

    restore_choices();
    initialize_gui();
    follow_devices();
    follow_pass_through_devices();
    read_keep_spoken_phrases();
    read_models();
    if (offline_only) choose_speech_model(vox::kOfflineSpeechModel);
    start_all_day();
    start_chatbox();
    start_typing_aids();
    // Once the settings that its check entries show have been read.
    create_menu();
    create_tray();
    show_finished_window();
    // The device maps are filled, and the menus offer the devices, once they are
    // listed; the listing, which probes every audio host, waits for the finished window.
    devices_.list_in_background();
    // After the finished window: the check loads the network library.
    check_service_address();
    warn_of_retiring_models();
    try {
        setup_hotkeys();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;  // the program runs on with the hotkeys it got
    }
    running_ = true;
}

void Voxtelle::show_finished_window() {
#if defined(Q_OS_LINUX)
    // Qt sends what it asks of the X server when the event loop next runs; the
    // finished window goes now, and the rest of start-up follows it.
    if (QGuiApplication::platformName() != "xcb") return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) xcb_flush(connection);
#endif
}

void Voxtelle::guarded(const char* what, const std::function<void()>& f) {
    try {
        f();
    } catch (const vox::Stopped&) {
    } catch (const std::exception& e) {
        std::cerr << "Exception in " << what << ": " << e.what() << std::endl;
    }
}

std::optional<std::string> Voxtelle::get_api_key() {
    if (std::optional<std::string> found = vox::found_api_key()) return found;
    show_instructions();
    return vox::ask_for_first_api_key();
}

void Voxtelle::change_api_key() {
    const std::optional<vox::EnteredKey> entered = vox::ask_for_api_key("Enter new OpenAI API Key:");
    if (!entered) return;
    vox::save_api_key(entered->key);
    use_api_key(entered->key);
    check_service_address();
    dialogs().info("API Key Updated", entered->taken_text());
}

void Voxtelle::use_api_key(const std::string& key) {
    api_key = key;
    speech_.use_api_key(key, &jobs_.stop_signal());  // a stop ends the window's request under way
}

void Voxtelle::check_service_address() {
    try {
        api_client()->check_address();
    } catch (const vox::OpenAIError& e) {
        // Said once here: every request would be refused with the same words.
        dialogs().error("Service Address Error", e.what());
    }
}

void Voxtelle::create_menu() {
    menubar = menuBar();
    std::map<std::string, QMenu*> menus;  // by their paths: "Settings", "Settings/Typing"
    for (const vox::Action& a : actions_) {
        if (!a.menu || (a.shown && !a.shown(*this))) continue;
        QMenu*& menu = menus[a.menu];
        if (!menu) menu = menubar->addMenu(a.menu);
        if (a.menu_separator) menu->addSeparator();
        if (a.kind == vox::Action::Kind::Submenu) {
            QMenu* submenu = menu->addMenu(a.label);
            menus[std::string(a.menu) + "/" + a.label] = submenu;
            if (a.build) a.build(*this, submenu);
            continue;
        }
        QAction* entry = menu->addAction(a.label);
        if (a.shortcut) entry->setShortcut(a.shortcut);
        if (a.kind == vox::Action::Kind::Check) {
            entry->setCheckable(true);
            entry->setChecked(a.checked(*this));
            a.entry(*this) = entry;
        }
        std::function<void()> run = [this, &a] { a.open ? (void)a.open(*this) : a.run(*this); };
        if (a.long_job) run = [this, &a, run] { queue_job(a.id, run); };
        connect_command(entry, &QAction::triggered, a.id, run);
    }
}

void Voxtelle::create_tray() {
    std::vector<const vox::Action*> entries;
    for (const vox::Action& a : actions_)
        if (a.tray) entries.push_back(&a);
    std::sort(entries.begin(), entries.end(),
              [](const vox::Action* a, const vox::Action* b) { return a->tray < b->tray; });
    tray_ = vox::TrayIcon::create([this] { guarded("toggle_window", [this] { toggle_window(); }); });
    if (!tray_) return;
    for (const vox::Action* a : entries) {
        if (a->tray_separator) tray_->add_separator();
        tray_->add_entry(a->label, [this, a] { guarded(a->id, [this, a] { a->run(*this); }); });
    }
}

QWidget* Voxtelle::open_settings_window(const char* id) {
    for (const vox::Action& a : actions_)
        if (a.open && std::string_view(a.id) == id) return a.open(*this);
    return nullptr;
}

void Voxtelle::initialize_gui() {
    auto* central = new QWidget;
    central->setObjectName("root");
    auto* root = new QGridLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    setCentralWidget(central);
    build_main_panel(central);
    build_preset_browser(central);
    start_word_prediction();
}

void Voxtelle::build_main_panel(QWidget* central) {
    panel_ = new vox::MainPanel(
        {voice_var, input_device_index, device_index, device_index_2, category_var},
        {kNoPrimaryDevice, kNoDevice, vox::standard_voices(), available_input_devices.names(),
         available_devices.names(), vox::category_names(presets()), [this] { return spoken_history(); }});
    panel_->follow_input_level([this] { return recorder_.take_input_peak(); });
    auto* root = static_cast<QGridLayout*>(central->layout());
    root->addWidget(panel_, 0, 0, 1, 2);
    root->setRowStretch(0, 1);
    root->setColumnStretch(0, 1);
    connect_command(panel_, &vox::MainPanel::save_pressed, "save_current_text_as_preset",
                    [this] { save_current_text_as_preset(); });
    connect_command(panel_, &vox::MainPanel::record_pressed, "toggle_recording", [this] { toggle_recording(); });
    connect_command(panel_, &vox::MainPanel::play_pressed, "submit_text", [this] { speak_from_window(); });
    connect_command(panel_, &vox::MainPanel::stop_pressed, "submit_text", [this] { stop_speaking(); });
    connect_command(panel_, &vox::MainPanel::enter_pressed, "submit_text", [this] { speak_from_window(); });
    connect_command(panel_, &vox::MainPanel::typing, "open_ahead", [this] { speech_.open_ahead(); });
    connect_command(panel_, &vox::MainPanel::footer_pressed, "open_velloray",
                    [] { QDesktopServices::openUrl(QUrl(kMakerHomePage)); });
}

std::string Voxtelle::text_area_text() const { return vox::trim_whitespace(panel_->text()); }

void Voxtelle::set_text_area(const std::string& text) {
    on_gui([this, &text] { panel_->set_text(text); }, GuiCall::Wait);
}

void Voxtelle::insert_in_text_area(const std::string& text) {
    on_gui([this, &text] { panel_->insert_text(vox::trim_whitespace(text)); }, GuiCall::Wait);
}

void Voxtelle::queue_job(const char* what, std::function<void()> job) {
    jobs_.post([what, job = std::move(job)] { guarded(what, job); });
}

vox::ActivityScope Voxtelle::showing(Activity activity) {
    return {[this](Activity shown) { show_activity(shown); }, activity_.load(), activity};
}

void Voxtelle::show_activity(Activity activity) {
    activity_ = activity;
    on_gui([this, activity] {
        if (panel_) panel_->show_activity(activity);
    });
}

void Voxtelle::end_gui_waits() {
    {
        std::lock_guard lock(gui_waits_->mutex);
        gui_waits_->closing = true;
    }
    gui_waits_->done.notify_all();
}

void Voxtelle::on_gui(std::function<void()> f, GuiCall how) {
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    if (how == GuiCall::Queue) {
        vox::queue_on(this, std::move(f));
        return;
    }
    struct Call {
        bool done = false;
        std::exception_ptr failure;
    };
    auto call = std::make_shared<Call>();
    const std::shared_ptr<GuiWaits> waits = gui_waits_;
    {
        std::lock_guard lock(waits->mutex);
        if (waits->closing) throw vox::Stopped();
    }
    // A call still queued when the window goes is dropped with the window's events.
    vox::queue_on(this, [f = std::move(f), call, waits] {
        std::exception_ptr failure;
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(waits->mutex);
            call->done = true;
            call->failure = failure;
        }
        waits->done.notify_all();
    });
    std::unique_lock lock(waits->mutex);
    waits->done.wait(lock, [&] { return call->done || waits->closing; });
    if (!call->done) throw vox::Stopped();
    if (call->failure) std::rethrow_exception(call->failure);
}

std::string Voxtelle::read_on_gui(const std::function<std::string()>& read) {
    std::string value;
    on_gui([&] { value = read(); }, GuiCall::Wait);
    return value;
}
