// The main window: start-up in its fixed order, the API key, the controls and the menu bar.
#include "voxtelle.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string_view>

#if defined(Q_OS_LINUX)
#include <xcb/xcb.h>
#endif

#include "audio/recorder.h"
#include "common/dialogs.h"
#include "common/platform.h"
#include "common/text_util.h"
#include "hotkeys/hotkey_service.h"
#include "storage/env_file.h"
#include "storage/history.h"
#include "storage/presets.h"
#include "ui/clickable_label.h"
#include "ui/drop_down.h"
#include "ui/history_keys.h"
#include "ui/qt_dialogs.h"
#include "ui/queued_call.h"
#include "ui/quick_entry.h"
#include "ui/status_label.h"
#include "ui/tray_icon.h"

namespace fs = std::filesystem;
using vox::dialogs;

namespace {

constexpr const char* kMakerHomePage = "https://velloray.com";
constexpr const char* kApiKeyNeededTitle = "API Key Needed";

const char* kButtonStyles =
    "QPushButton[buttonStyle=\"Recording.TButton\"] { background-color: red; color: white; }"
    "QPushButton[buttonStyle=\"Green.TButton\"] { background-color: green; color: white; }";

// Places `w` in `grid` inside a box whose margins give the outer spacing
// (left, top, right, bottom); `sticky` names the sides it clings to ("nsew").
// The box is a layout, not a widget, so that a label and its control stay
// siblings, as the accessibility tree needs for their labelled-by relation.
void place(QGridLayout* grid, QWidget* w, int row, int col, int colspan, QMargins pad, const char* sticky) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(pad);
    box->setSpacing(0);
    std::string s = sticky ? sticky : "";
    bool n = s.find('n') != std::string::npos, S = s.find('s') != std::string::npos;
    bool e = s.find('e') != std::string::npos, W = s.find('w') != std::string::npos;
    Qt::Alignment a;
    if (!(W && e)) a |= W ? Qt::AlignLeft : e ? Qt::AlignRight : Qt::AlignHCenter;
    if (!(n && S)) a |= n ? Qt::AlignTop : S ? Qt::AlignBottom : Qt::AlignVCenter;
    box->addWidget(w, 0, a);
    Qt::Alignment cell;
    if (!(W && e)) cell |= W ? Qt::AlignLeft : e ? Qt::AlignRight : Qt::AlignHCenter;
    grid->addLayout(box, row, col, 1, colspan, cell);
}

// A drop-down menu on a text variable; a value that is not an entry is shown
// without being offered. `label`, when given, names the menu.
QComboBox* make_menu(vox::TextVar& var, const std::vector<std::string>& entries, QLabel* label) {
    auto* combo = new vox::ChoiceMenu;
    for (const auto& e : entries) combo->addItem(QString::fromStdString(e));
    vox::show_menu_value(combo, QString::fromStdString(var.get()));
    if (label) label->setBuddy(combo);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, [&var, combo](const QString& t) {
        if (combo->currentIndex() >= 0) var.set(t.toStdString());
    });
    return combo;
}

// A label in column 0 of the main frame; it names the control it is given as buddy.
QLabel* add_label(QGridLayout* grid, int row, const char* text, QMargins pad) {
    auto* label = new QLabel(text);
    place(grid, label, row, 0, 1, pad, "w");
    return label;
}

// A row of the main frame: a label, and in column 1 a drop-down menu on `var`,
// named `name`, which the label names.
QComboBox* add_menu_row(QGridLayout* grid, int row, const char* label, QMargins label_pad, const char* name,
                        vox::TextVar& var, const std::vector<std::string>& entries) {
    QComboBox* menu = make_menu(var, entries, add_label(grid, row, label, label_pad));
    menu->setObjectName(name);
    place(grid, menu, row, 1, 1, {0, 0, 0, 0}, "w");
    return menu;
}

}  // namespace

Voxtelle::Voxtelle(std::vector<vox::Action> actions) : actions_(std::move(actions)) {
    setObjectName("voxtelle");
    // From the first moment of start-up on, whatever ends the program ends it with its clean-up.
    watch_the_end();
    vox::QtDialogs::set_main_window(this);
    // The window is on screen with its title and size from the first moment.
    setWindowTitle("Velloray Voxtelle");
    resize(590, 750);
    // The native look under macOS's own windowing system, the plain theme elsewhere.
    if (QGuiApplication::platformName() != "cocoa") qApp->setStyle(QStyleFactory::create("Fusion"));
    qApp->setStyleSheet(kButtonStyles);
    show();

    presets = load_presets();

    guarded("ensure_config_directory", [&] { ensure_config_directory(); });
    vox::load_env_file("config/.env");

    std::optional<std::string> key = get_api_key();
    if (!key || key->empty()) {
        dialogs().info(kApiKeyNeededTitle, "Please provide your OpenAI API Key.");
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isWindow()) w->close();
        hide();
        return;
    }
    use_api_key(*key);
    // The texts spoken before, beside the settings (read here, written at each speech).
    guarded("load_history", [&] { history_ = std::make_unique<vox::History>(get_audio_file_path(vox::kHistoryFile)); });

    prepare_sound_server();
    recorder_ = std::make_unique<vox::Recorder>(recording);

    initialize_gui();
    follow_devices();
    follow_pass_through_devices();
    read_keep_spoken_phrases();
    read_models();
    start_all_day();
    // Once the settings that its check entries show have been read.
    create_menu();
    create_tray();
    show_finished_window();
    // The device maps are filled, and the menus offer the devices, once they are
    // listed; the listing, which probes every audio host, waits for the finished window.
    list_devices_in_background();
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

void Voxtelle::ensure_config_directory() { fs::create_directories("config"); }

std::optional<std::string> Voxtelle::get_api_key() {
    const char* env = std::getenv("OPENAI_API_KEY");
    if (env && *env) return std::string(env);
    if (vox::is_macos()) {
        try {
            auto k = load_api_key_mac();
            if (k && !k->empty()) return k;
        } catch (const std::exception& e) {
            std::cerr << "Could not read the stored API key: " << e.what() << std::endl;
        }
    }
    show_instructions();
    std::optional<std::string> answer = dialogs().ask_masked("API Key", "Enter your OpenAI API Key:");
    if (answer && !answer->empty()) {
        if (vox::is_macos()) {
            try {
                save_api_key_mac(*answer);
                dialogs().info("API Key Set", "The OpenAI API Key has been updated successfully.");
            } catch (const std::exception& e) {
                dialogs().error("Error", std::string("Failed to save API key: ") + e.what());
            }
        } else {
            save_api_key(*answer);
            dialogs().info("API Key Set", "The OpenAI API Key has been updated successfully.");
        }
    }
    return answer;
}

std::optional<std::string> Voxtelle::load_api_key_mac() {
    fs::path file = fs::path(get_app_support_path_mac()) / ".env";
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("OPENAI_API_KEY", 0) != 0) continue;
        line = vox::trim_whitespace(line);
        size_t first = line.find('=');
        if (first == std::string::npos) return std::nullopt;  // no value on the key line
        size_t second = line.find('=', first + 1);
        return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    return std::nullopt;
}

static std::string key_file_text(const std::string& key) { return "OPENAI_API_KEY=" + key + vox::text_line_ending(); }

void Voxtelle::save_api_key(const std::string& key) {
    try {
        fs::create_directories("config");
        vox::write_private_file("config/.env", key_file_text(key));
        vox::load_env_file("config/.env");
    } catch (const std::exception& e) {
        dialogs().error("Error", std::string("Failed to save API key: ") + e.what());
    }
}

void Voxtelle::save_api_key_mac(const std::string& key) {
    vox::write_private_file(fs::path(get_app_support_path_mac()) / ".env", key_file_text(key));
}

void Voxtelle::change_api_key() {
    std::optional<std::string> answer = dialogs().ask_masked("API Key", "Enter new OpenAI API Key:");
    if (!answer || answer->empty()) return;
    save_api_key(*answer);
    use_api_key(*answer);
    check_service_address();
    dialogs().info("API Key Updated", "The OpenAI API Key has been updated successfully.");
}

void Voxtelle::use_api_key(const std::string& key) {
    api_key = key;
    vox::OpenAIOptions options;
    options.stop = &jobs_.stop_signal();  // a stop ends the window's request under way
    auto fresh = std::make_shared<const vox::OpenAIClient>(key, options);
    // Its connection opens at its first phrase, and stays open between phrases.
    auto session = std::make_shared<vox::RealtimeSpeech>(key, options);
    std::lock_guard lock(client_mutex_);
    client = std::move(fresh);
    realtime_ = std::move(session);
}

void Voxtelle::check_service_address() {
    try {
        api_client()->check_address();
    } catch (const vox::OpenAIError& e) {
        // Said once here: every request would be refused with the same words.
        dialogs().error("Service Address Error", e.what());
    }
}

std::shared_ptr<const vox::OpenAIClient> Voxtelle::api_client() const {
    std::lock_guard lock(client_mutex_);
    return client;
}

std::shared_ptr<vox::RealtimeSpeech> Voxtelle::realtime_session() {
    std::lock_guard lock(client_mutex_);
    return realtime_;
}

std::string Voxtelle::resource_path(const std::string& relative_path) { return vox::resource_path(relative_path); }

std::string Voxtelle::get_app_support_path_mac() { return vox::app_support_path_mac().string(); }

void Voxtelle::open_velloray() { QDesktopServices::openUrl(QUrl(kMakerHomePage)); }

void Voxtelle::set_button_style(QPushButton* button, const char* style) {
    button->setProperty("buttonStyle", style);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

std::string Voxtelle::button_style(const QPushButton* button) {
    return button->property("buttonStyle").toString().toStdString();
}

void Voxtelle::create_menu() {
    menubar = menuBar();
    std::map<std::string, QMenu*> menus;  // by their paths: "Settings", "Settings/Typing"
    for (const vox::Action& a : actions_) {
        if (!a.menu || (a.shown && !a.shown(*this))) continue;
        QMenu*& menu = menus[a.menu];
        if (!menu) menu = menubar->addMenu(a.menu);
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
    QGridLayout* grid = build_main_frame();
    build_menu_rows(grid);
    build_text_rows(grid);
    build_action_buttons(grid);
    build_status_line(grid);
    create_presets_section();
    build_footer(grid);
    // The frame's rows and columns keep their natural sizes when the window grows:
    // an empty row below them and an empty column to their right take the rest.
    grid->setRowStretch(11, 1);
    grid->setColumnStretch(2, 1);
}

QGridLayout* Voxtelle::build_main_frame() {
    auto* central = new QWidget;
    central->setObjectName("root");
    auto* root = new QGridLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    setCentralWidget(central);

    auto* main_frame = new QFrame;
    main_frame->setObjectName("main_frame");
    auto* grid = new QGridLayout(main_frame);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    root->addWidget(main_frame, 0, 0, 1, 2);
    root->setRowStretch(0, 1);
    root->setColumnStretch(0, 1);
    return grid;
}

void Voxtelle::build_menu_rows(QGridLayout* grid) {
    voice_menu = add_menu_row(grid, 0, "Voice", {0, 10, 0, 10}, "voice_menu", voice_var, vox::standard_voices());
    input_device_menu = add_menu_row(grid, 1, "Input Device (optional):", {0, 5, 0, 10}, "input_device_menu",
                                     input_device_index, available_input_devices.names());
    device_menu = add_menu_row(grid, 2, "Primary Playback Device:", {0, 10, 0, 10}, "device_menu", device_index,
                               available_devices.names());
    device_menu_2 = add_menu_row(grid, 3, "Secondary Playback Device (optional):", {0, 5, 0, 10}, "device_menu_2",
                                 device_index_2, available_devices.names());
    auto* spacer = new QFrame;
    spacer->setFixedHeight(20);
    grid->addWidget(spacer, 4, 0, 1, 2);
}

void Voxtelle::build_text_rows(QGridLayout* grid) {
    QLabel* text_label = add_label(grid, 5, "Text to Read:", {0, 10, 0, 0});
    place(grid, build_save_row(), 5, 1, 1, {5, 5, 0, 0}, "e");

    text_input = new QPlainTextEdit;
    text_input->setObjectName("text_input");
    text_label->setBuddy(text_input);
    text_input->setTabChangesFocus(true);
    new vox::HistoryKeys(text_input, [this] { return spoken_history(); });  // Up and Down at its edges
    // Five lines high and 68 characters wide, with the frame and the document's
    // margin, in the fixed-width font that multi-line text fields are given.
    text_input->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFontMetrics fm(text_input->font());
    int chrome = 2 * text_input->frameWidth() + 2 * static_cast<int>(text_input->document()->documentMargin());
    text_input->setFixedSize(fm.horizontalAdvance('0') * 68 + chrome, fm.lineSpacing() * 5 + chrome);
    place(grid, text_input, 6, 0, 2, {0, 0, 0, 20}, "nsew");
}

QWidget* Voxtelle::build_save_row() {
    auto* save_row = new QWidget;
    save_row->setObjectName("save_row");
    auto* save_grid = new QGridLayout(save_row);
    save_grid->setContentsMargins(0, 0, 0, 0);
    save_grid->setSpacing(0);
    // The save row has no label: the menu's own name says what it is for.
    category_menu = make_menu(category_var, vox::category_names(presets), nullptr);
    category_menu->setObjectName("category_menu");
    category_menu->setAccessibleName("Category");
    place(save_grid, category_menu, 0, 0, 1, {0, 0, 5, 0}, "e");
    auto* save_button = new QPushButton("Save");
    save_button->setObjectName("save_button");
    save_button->setFixedWidth(save_button->fontMetrics().horizontalAdvance('0') * 8 + 16);
    connect_command(save_button, &QPushButton::clicked, "save_current_text_as_preset",
                    [this] { save_current_text_as_preset(); });
    place(save_grid, save_button, 0, 1, 1, {0, 0, 0, 0}, "e");
    return save_row;
}

void Voxtelle::build_action_buttons(QGridLayout* grid) {
    record_button = new QPushButton("Record Mic");
    record_button->setObjectName("record_button");
    set_button_style(record_button, "TButton");
    connect_command(record_button, &QPushButton::clicked, "toggle_recording", [this] { toggle_recording(); });
    place(grid, record_button, 7, 0, 1, {0, 0, 10, 0}, "we");

    submit_button = new QPushButton(idle_play_text_);
    submit_button->setObjectName("submit_button");
    set_button_style(submit_button, "Green.TButton");
    connect_command(submit_button, &QPushButton::clicked, "submit_text", [this] { play_pressed(); });
    place(grid, submit_button, 7, 1, 1, {10, 0, 0, 0}, "we");
}

void Voxtelle::build_status_line(QGridLayout* grid) {
    // In the 20 pixels below the buttons, whatever its text: nothing else moves.
    status_label = new vox::StatusLabel;
    status_label->setObjectName("status_label");
    status_label->setFixedHeight(20);
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    grid->addWidget(status_label, 8, 0, 1, 2);
}

void Voxtelle::build_footer(QGridLayout* grid) {
    footer_label = new vox::ClickableLabel("Brought to you by velloray.com", [this] { open_velloray(); });
    footer_label->setObjectName("footer_label");
    footer_label->setStyleSheet("color: blue;");
    footer_label->setCursor(Qt::PointingHandCursor);
    place(grid, footer_label, 10, 0, 2, {0, 0, 0, 0}, "");
}

std::string Voxtelle::text_area_text() const { return vox::trim_whitespace(text_input->toPlainText().toStdString()); }

void Voxtelle::set_text_area(const std::string& text) {
    on_gui(
        [this, &text] {
            text_input->clear();
            text_input->insertPlainText(QString::fromStdString(text));
            text_input->moveCursor(QTextCursor::Start);
        },
        GuiCall::Wait);
}

void Voxtelle::queue_job(const char* what, std::function<void()> job) {
    jobs_.post([what, job = std::move(job)] { guarded(what, job); });
}

Voxtelle::ActivityScope::ActivityScope(Voxtelle& window, Activity activity)
    : window_(window), before_(window.activity_.load()) {
    window_.show_activity(activity);
}

Voxtelle::ActivityScope::~ActivityScope() { window_.show_activity(before_); }

void Voxtelle::show_activity(Activity activity) {
    activity_ = activity;
    on_gui([this, activity] {
        if (!status_label) return;
        static const std::map<Activity, const char*> kTexts{
            {Activity::None, ""},
            {Activity::GeneratingSpeech, "Generating speech\u2026"},
            {Activity::Speaking, "Speaking"},
            {Activity::Transcribing, "Transcribing\u2026"},
            {Activity::Rewriting, "Rewriting\u2026"},
            {Activity::TestingMicrophone, "Testing the microphone\u2026"}};
        QString text = QString::fromUtf8(kTexts.at(activity));
        if (!note_.empty()) text += (text.isEmpty() ? "" : " \u2014 ") + QString::fromStdString(note_);
        status_label->setText(text);
        speech_shown_ = activity == Activity::GeneratingSpeech || activity == Activity::Speaking;
        show_play_button();
    });
}

void Voxtelle::show_play_button() {
    // A running recording comes first: the button then stops it to speak it.
    submit_button->setText(recording_shown_ ? "Stop and Play" : speech_shown_ ? "Stop" : idle_play_text_);
    set_button_style(submit_button, recording_shown_ ? "Recording.TButton" : "Green.TButton");
}

void Voxtelle::play_pressed() {
    if (speech_shown_ && !recording_shown_)
        stop_speaking();
    else
        speak_from_window();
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
    {
        std::lock_guard lock(gui_wait_mutex_);
        if (closing_) throw vox::Stopped();
    }
    // A call still queued when the window goes is dropped with the window's events.
    vox::queue_on(this, [this, f = std::move(f), call] {
        std::exception_ptr failure;
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(gui_wait_mutex_);
            call->done = true;
            call->failure = failure;
        }
        gui_wait_done_.notify_all();
    });
    std::unique_lock lock(gui_wait_mutex_);
    gui_wait_done_.wait(lock, [&] { return call->done || closing_; });
    if (!call->done) throw vox::Stopped();
    if (call->failure) std::rethrow_exception(call->failure);
}

std::string Voxtelle::read_on_gui(const std::function<std::string()>& read) {
    std::string value;
    on_gui([&] { value = read(); }, GuiCall::Wait);
    return value;
}
