// Start-up: the API key chain, the main window's controls and first values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/key_prompt.h"
#include "app_fixture.h"
#include "common/platform.h"
#include "fake_openai_server.h"
#include "qt_app.h"
#include "recording_dialogs.h"
#include "storage/json_text.h"
#include "ui/button_style.h"
#include "ui/drop_down.h"
#include "virtual_audio.h"
#include "voxtelle.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;
using vox::test::DialogEvent;
using vox::test::named;
using vox::test::presets_collapsed;
using vox::test::read_file;
using vox::test::write_file;

namespace {

// Recorded boxes are compared with these whole, by kind, title and message, so a changed word in
// the program's boxes fails the tests until it is changed here too.
const DialogEvent kAsk{"ask", "API Key", "Enter your OpenAI API Key:"};
const DialogEvent kNeeded{"choose", "API Key Needed",
                          "Please provide your OpenAI API Key.\n\nWithout a key, the program speaks with the offline "
                          "voice of this computer. The key can be set later under Settings \u2192 Change API Key."};
const DialogEvent kSet{"info", "API Key Set", "The OpenAI API Key has been updated successfully."};

// The tests name files such as config/.env relative to the working directory, so they rely on
// `dir` being in force before the first window is built. It is declared first, so it is built
// before the server and the recorder and goes after them.
class StartupTest : public ::testing::Test {
protected:
    // The Qt application has to exist before a widget does, and the platform's home is moved into
    // the work directory so that no key file of the real user is found. OPENAI_API_KEY is cleared
    // because a key in the developer's own environment would win over what a test sets up.
    void SetUp() override {
        test::qt_app();
        test::set_test_platform(dir.path() / "home");
        // The same recorder serves both ways: a test queues answers in it before the program asks,
        // and reads from it afterwards which boxes were shown, in order.
        boxes = test::install_recording_dialogs();
        ::unsetenv("OPENAI_API_KEY");
        server.set_env();  // takes every key
    }
    // Environment variables belong to the whole process, so a key or address left here would
    // decide the next test's start.
    void TearDown() override {
        ::unsetenv("OPENAI_API_KEY");
        ::unsetenv("OPENAI_BASE_URL");
    }
    // Changes the system alone and keeps the other facts, above all the home set in SetUp, on
    // which `mac_env` depends.
    void on_mac() {
        PlatformFacts f = platform();
        f.os = OsKind::MacOS;
        set_platform(f);
    }
    fs::path mac_env() const { return dir.path() / "home/Library/Application Support/velloray-voxtelle/.env"; }
    // Several windows of this name can exist at once, as each call of `show_instructions` makes
    // another, so one visible window among them is enough.
    bool how_to_use_open(Voxtelle& w) const {
        for (auto* c : w.findChildren<QWidget*>("how_to_use"))
            if (c->isVisible()) return true;
        return false;
    }

    test::ScopedWorkDir dir;
    test::FakeOpenAIServer server;
    std::shared_ptr<test::RecordingDialogs> boxes;
};

}  // namespace

// The key chain: where the key comes from, what is asked and what is written.
TEST_F(StartupTest, KeyChain) {
    // One row of the key chain: what is found at the start, what the user types, and what must
    // come of it. A null pointer means that the source is absent, which is not the same as present
    // but empty.
    struct Case {
        const char* name;
        const char* env;      // nullptr: unset
        const char* dot_env;  // config/.env content, nullptr: none
        bool mac;
        const char* mac_file;  // the application support .env, nullptr: none
        // nullopt stands for Cancel, an empty string for OK with nothing typed. A row that finds
        // its key without asking leaves it nullopt as well.
        std::optional<std::string> typed;
        std::optional<std::string> key;  // the key in use afterwards; nullopt: program ends
        std::vector<DialogEvent> events;
    };
    // An empty variable still counts as set: it keeps config/.env from being used, yet gives no
    // key, so on a Mac the application support file is tried next and "sk-mac" wins over
    // "sk-file". That file's value runs from the first '=' to the second, so "abc=def" gives
    // "abc", whereas a typed key is kept with its outer spaces.
    const Case cases[] = {
        {"environment wins over config/.env", "sk-env", "OPENAI_API_KEY=sk-file\n", false, nullptr, {}, "sk-env", {}},
        {"config/.env alone", nullptr, "OPENAI_API_KEY=sk-file\n", false, nullptr, {}, "sk-file", {}},
        {"empty variable is not overridden", "", "OPENAI_API_KEY=sk-file\n", false, nullptr, {}, {}, {kAsk, kNeeded}},
        {"empty variable, mac file tried",
         "",
         "OPENAI_API_KEY=sk-file\n",
         true,
         "OPENAI_API_KEY=sk-mac\n",
         {},
         "sk-mac",
         {}},
        {"mac file value cut at a second '='",
         nullptr,
         nullptr,
         true,
         "OTHER=1\nOPENAI_API_KEY=abc=def  \r\n",
         {},
         "abc",
         {}},
        {"mac file with empty value", nullptr, nullptr, true, "OPENAI_API_KEY=\n", {}, {}, {kAsk, kNeeded}},
        {"mac file key line without '='", nullptr, nullptr, true, "OPENAI_API_KEY\n", {}, {}, {kAsk, kNeeded}},
        {"no key, cancel", nullptr, nullptr, false, nullptr, {}, {}, {kAsk, kNeeded}},
        {"no key, OK with empty text", nullptr, nullptr, false, nullptr, std::string(), {}, {kAsk, kNeeded}},
        {"typed key keeps its spaces",
         nullptr,
         nullptr,
         false,
         nullptr,
         std::string("  sk-typed  "),
         "  sk-typed  ",
         {kAsk, kSet}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, since a config/.env written by one row would be found by
        // the next.
        test::ScopedWorkDir local;
        PlatformFacts f = platform();
        f.os = c.mac ? OsKind::MacOS : OsKind::Linux;
        // The home has to follow the row's own directory, or the Mac file written below would not
        // be where the program looks.
        f.home = local.path() / "home";
        set_platform(f);
        boxes->clear();
        if (c.env)
            ::setenv("OPENAI_API_KEY", c.env, 1);
        else
            ::unsetenv("OPENAI_API_KEY");
        if (c.dot_env) {
            // The directory is made here just for the rows with a file; in the others the program
            // has to create it itself, which is checked after the start.
            fs::create_directories("config");
            write_file("config/.env", c.dot_env);
        }
        if (c.mac_file) {
            fs::path p = local.path() / "home/Library/Application Support/velloray-voxtelle";
            fs::create_directories(p);
            write_file(p / ".env", c.mac_file);
        }
        // An answer is queued just where the program is expected to ask. "No key, cancel" has no
        // key afterwards, so its nullopt is queued as Cancel; "config/.env alone" has a key and
        // nothing typed, so nothing is queued.
        if (c.typed || !c.key) boxes->answer(c.typed);

        // The whole chain runs inside the constructor, so its boxes, files and key can be checked
        // as soon as the window exists.
        Voxtelle w;
        EXPECT_EQ(boxes->events(), c.events);
        // A row without a key picks no button in the "API Key Needed" box, and the program then
        // does not go on.
        EXPECT_EQ(w.is_running(), c.key.has_value());
        EXPECT_TRUE(fs::is_directory("config"));
        if (c.key) {
            EXPECT_EQ(w.api_key, *c.key);
            EXPECT_NE(w.menubar, nullptr);
        } else {
            EXPECT_EQ(w.menubar, nullptr) << "nothing is built without a key";
            EXPECT_FALSE(w.isVisible());
            EXPECT_FALSE(how_to_use_open(w));
        }
        if (c.dot_env) {
            EXPECT_EQ(read_file("config/.env"), c.dot_env) << "a found key is not written again";
        }
        if (c.typed && !c.typed->empty()) {
            // The expected line is built from the typed text, so the row with spaces also proves
            // that they reach the file untrimmed.
            EXPECT_EQ(read_file("config/.env"), "OPENAI_API_KEY=" + *c.typed + "\n");
            struct stat st {};
            ASSERT_EQ(::stat("config/.env", &st), 0);
            // The mask drops the file type bits and keeps the permissions: 0600 lets the owner
            // read and write and shuts out the group and others, as the file holds a secret.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_TRUE(how_to_use_open(w)) << "How to Use stays open after the key was entered";
        }
        ::unsetenv("OPENAI_API_KEY");
    }
}

// On a Mac the first key typed goes to the application support file instead of config/.env, with
// the same owner-only permissions. The first window is closed before the second is built, as in
// two separate runs.
TEST_F(StartupTest, MacKeyGoesToApplicationSupportAndIsFoundNextTime) {
    on_mac();
    boxes->answer(std::string("sk-mac-typed"));
    {
        Voxtelle w;
        ASSERT_TRUE(w.is_running());
        EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{kAsk, kSet}));
    }
    EXPECT_EQ(read_file(mac_env()), "OPENAI_API_KEY=sk-mac-typed\n");
    struct stat st {};
    ASSERT_EQ(::stat(mac_env().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists("config/.env"));
    // Drops the boxes of the first start, so that the empty list below speaks for the second start
    // alone.
    boxes->clear();
    Voxtelle again;
    EXPECT_EQ(again.api_key, "sk-mac-typed");
    EXPECT_TRUE(boxes->events().empty());
}

// Saving and using a key are separate steps: when the file cannot be written, an error box comes
// between the question and the usual confirmation, and the key serves for this run.
TEST_F(StartupTest, FailedSaveIsReportedAndTheKeyStillUsed) {
    // A directory where the key file would go.
    fs::create_directories("config/.env");
    boxes->answer(std::string("sk-unsaved"));
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    EXPECT_EQ(w.api_key, "sk-unsaved");
    auto ev = boxes->events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].kind, "error");
    EXPECT_EQ(ev[1].title, "Error");
    // `rfind` with position 0 can match at the start alone, so this tests for a prefix. The rest
    // of the message is the reason for the failure and is left open.
    EXPECT_EQ(ev[1].message.rfind("Failed to save API key: ", 0), 0u) << ev[1].message;
    EXPECT_EQ(ev[2], kSet);
    EXPECT_EQ(ev[1].message.find("sk-unsaved"), std::string::npos) << "the key is never shown";
}

// Unlike the first key on a Mac, a key changed from the menu goes to config/.env, and the
// application support file is not created.
TEST_F(StartupTest, ChangeApiKeyWritesConfigEnvEvenOnMac) {
    on_mac();
    ::setenv("OPENAI_API_KEY", "sk-old", 1);
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    // Kept to compare with the client after the change: a new key must bring another client, or
    // requests would go on with the old one.
    auto old_client = w.api_client();
    boxes->answer(std::nullopt);
    w.change_api_key();  // Cancel: nothing happens
    boxes->answer(std::string());
    w.change_api_key();  // empty: nothing happens
    EXPECT_EQ(w.api_key, "sk-old");
    EXPECT_FALSE(fs::exists("config/.env"));
    // The cancelled and the empty attempt asked too; clearing them leaves the two boxes of the
    // accepted change for the comparison at the end.
    boxes->clear();
    boxes->answer(std::string("sk-new"));
    w.change_api_key();
    EXPECT_EQ(w.api_key, "sk-new");
    EXPECT_NE(w.api_client(), old_client);
    EXPECT_EQ(read_file("config/.env"), "OPENAI_API_KEY=sk-new\n");
    EXPECT_FALSE(fs::exists(mac_env()));
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{
                                   {"ask", "API Key", "Enter new OpenAI API Key:"},
                                   {"info", "API Key Updated", "The OpenAI API Key has been updated successfully."}}));
}

TEST_F(StartupTest, MainWindowControlsAndFirstValues) {
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    EXPECT_EQ(w.windowTitle(), "Velloray Voxtelle");
    EXPECT_EQ(w.size(), QSize(590, 460));
    EXPECT_TRUE(presets_collapsed(w));
    EXPECT_EQ(named<QPushButton>(w, "presets_button")->text(), QString::fromUtf8("\u25B6 Presets"));

    QStringList voices;
    for (int i = 0; i < named<QComboBox>(w, "voice_menu")->count(); ++i)
        voices << named<QComboBox>(w, "voice_menu")->itemText(i);
    EXPECT_EQ(voices, (QStringList{"alloy", "echo", "fable", "onyx", "nova", "shimmer"}));
    EXPECT_EQ(named<QComboBox>(w, "voice_menu")->currentText(), "fable");
    EXPECT_EQ(w.voice_var.get(), "fable");

    // "Select Device" is shown, not offered; "None" is offered first, to turn an optional
    // device off again; this machine has no devices.
    struct Menu {
        QComboBox* combo;
        TextVar& var;
        const char* shown;
        int at;  // its entry, -1 for none
    } menus[] = {
        {named<QComboBox>(w, "input_device_menu"), w.input_device_index, "None", 0},
        {named<QComboBox>(w, "device_menu"), w.device_index, "Select Device", -1},
        {named<QComboBox>(w, "device_menu_2"), w.device_index_2, "None", 0},
        {named<QComboBox>(w, "category_menu"), w.category_var, "Select Category", -1},
    };
    for (const Menu& m : menus) {
        // Qt uses -1 both for "no entry is current" and for "text not found", so one number serves
        // both checks. "Select Device" has -1: it is shown as the value but is not among the
        // entries, while "None" is entry 0.
        EXPECT_EQ(m.combo->currentIndex(), m.at) << m.shown;
        EXPECT_EQ(menu_value(m.combo), m.shown);
        EXPECT_EQ(m.combo->findText(m.shown), m.at);
        EXPECT_EQ(m.var.get(), m.shown);
    }
    EXPECT_TRUE(named<QPlainTextEdit>(w, "text_input")->toPlainText().isEmpty());

    EXPECT_EQ(named<QPushButton>(w, "record_button")->text(), "Record Mic");
    EXPECT_EQ(vox::button_style(named<QPushButton>(w, "record_button")), "TButton");
    EXPECT_EQ(named<QPushButton>(w, "submit_button")->text(), "Play Audio");
    EXPECT_EQ(vox::button_style(named<QPushButton>(w, "submit_button")), "Green.TButton");
    EXPECT_FALSE(w.recording.load());

    QStringList menus_text;
    // The order counts as well as the names, since the lists are compared entry by entry.
    for (QAction* a : w.menubar->actions()) menus_text << a->text();
    EXPECT_EQ(menus_text, (QStringList{"Settings", "Playback", "Input", "Help"}));
}

// Start-up lists the devices on a thread of its own; a device menu opened before
// the window has taken the listing waits for it and offers them all the same.
TEST_F(StartupTest, ADeviceMenuOpenedAtOnceOffersTheDevices) {
    // The devices are set up before the window, because its constructor starts the listing. Being
    // declared first, they also outlast the window.
    test::VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    // No events are processed between the constructor and this call, so the menu cannot rely on
    // the listing having been taken already.
    named<QComboBox>(w, "device_menu")->showPopup();
    // The entries are copied while the menu is open, so they are what a user would see on opening
    // it, not what a later update adds.
    const QStringList outputs = [&] {
        QStringList out;
        for (int i = 0; i < named<QComboBox>(w, "device_menu")->count(); ++i)
            out << named<QComboBox>(w, "device_menu")->itemText(i);
        return out;
    }();
    named<QComboBox>(w, "device_menu")->hidePopup();
    EXPECT_TRUE(outputs.contains("VirtualCable")) << outputs.join(", ").toStdString();
    EXPECT_TRUE(outputs.contains("Headphones")) << outputs.join(", ").toStdString();
    EXPECT_GE(named<QComboBox>(w, "device_menu_2")->findText("VirtualCable"), 0)
        << "every device menu takes the listing";
    EXPECT_GE(named<QComboBox>(w, "input_device_menu")->findText("Mic"), 0);
    // False means that there was no listing left to wait for: opening the first menu took it for
    // the other menus too.
    EXPECT_FALSE(w.wait_for_devices()) << "taken once";
}

// The keyboard's way into a device menu: its focus, before any key.
TEST_F(StartupTest, ADeviceMenuGivenTheFocusAtOnceOffersTheDevices) {
    test::VirtualAudio audio({{"VirtualCable"}});
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    // Qt gives the keyboard focus to a widget in the active window, so the window is made active
    // before the menu asks for it.
    QApplication::setActiveWindow(&w);
    named<QComboBox>(w, "device_menu_2")->setFocus();
    // Without this check, a focus that never arrived would look like a fault in the device
    // listing.
    ASSERT_EQ(QApplication::focusWidget(), named<QComboBox>(w, "device_menu_2"));
    EXPECT_GE(named<QComboBox>(w, "device_menu_2")->findText("VirtualCable"), 0);
}

// VB-Cable on Windows and macOS; on Linux the program's own virtual microphone.
TEST_F(StartupTest, HowToUseWindow) {
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    Voxtelle w;
    QWidget* a = w.show_instructions();
    QWidget* b = w.show_instructions();
    EXPECT_NE(a, b) << "every call opens a further window";
    EXPECT_EQ(a->windowTitle(), "How to Use");
    EXPECT_EQ(a->size(), QSize(600, 680));
    // The text is made anew from the platform facts at each call, so one window can show the
    // instructions for three systems in turn.
    for (const OsKind os : {OsKind::Windows, OsKind::MacOS, OsKind::Linux}) {
        SCOPED_TRACE(static_cast<int>(os));
        PlatformFacts f = platform();
        f.os = os;
        set_platform(f);
        auto* label = w.show_instructions()->findChild<QLabel*>("text");
        ASSERT_NE(label, nullptr);
        QString text = label->text();
        // Blank lines separate the paragraphs. Their number is the same on each system, which
        // keeps the indexes below valid; those checked per system are paragraphs 1 and 5.
        QStringList paragraphs = text.split("\n\n");
        ASSERT_EQ(paragraphs.size(), 13);
        EXPECT_EQ(paragraphs[0], "How to Use Velloray Voxtelle:");
        EXPECT_EQ(paragraphs[2].split("\n").size(), 4);
        EXPECT_EQ(paragraphs[12],
                  "Please also make sure you read the Terms of use and licence statement before using this app.");
        if (os == OsKind::Linux) {
            EXPECT_FALSE(text.contains("VB-")) << text.toStdString();
            EXPECT_TRUE(paragraphs[1].startsWith(QString::fromUtf8("1. Turn on Settings \u2192 Virtual Microphone\n")));
            EXPECT_TRUE(paragraphs[5].endsWith("choose \"Voxtelle Virtual Microphone\" as the microphone."))
                << paragraphs[5].toStdString();
        } else {
            EXPECT_EQ(paragraphs[1].split("\n").size(), 3);
            EXPECT_TRUE(paragraphs[1].contains("https://vb-audio.com/Cable/"));
            EXPECT_TRUE(paragraphs[5].endsWith("(Which is usually labelled \"Cable Input (VB-Audio))\""));
        }
    }
}

// Each help window opens beside the main window, within the screen: to its right where
// there is room, else to its left, else as near as the screen allows.
TEST_F(StartupTest, HelpWindowsOpenBesideTheMainWindow) {
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    Voxtelle w;
    const QRect free = w.screen()->availableGeometry();
    // A narrow main window leaves room beside it. On a screen 800 wide, the left edge leaves 500
    // on the right, x = 500 leaves 500 on the left, and the middle, x = 250, leaves 250 on either
    // side.
    w.resize(300, 400);
    struct Case {
        const char* name;
        int main_x;        // from the screen's left
        const char* side;  // "right", "left" or "over"
    };
    const Case cases[] = {{"room on the right", 0, "right"},
                          {"room on the left", free.width() - 300, "left"},
                          {"room on neither side", (free.width() - 300) / 2, "over"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.move(free.left() + c.main_x, free.top() + 20);
        for (QWidget* help : {w.show_version(), w.show_hotkey_instructions(), w.show_instructions()}) {
            SCOPED_TRACE(help->objectName().toStdString());
            // The frame geometry includes the title bar and borders, which is what must not
            // overlap on the screen. It is read again for each help window, after the move.
            const QRect main = w.frameGeometry(), shown = help->frameGeometry();
            EXPECT_TRUE(free.contains(shown.topLeft()));
            // The main window stands 20 below the top of the screen, so a help window can share
            // its top edge just when it fits into the height that is left. A taller one may be
            // moved up.
            if (help->height() <= free.height() - 20) {
                EXPECT_EQ(shown.top(), main.top());
            }
            // The named side is expected just where the help window fits: with 800 free and a main
            // window 300 wide, one 450 wide stands beside it, while one 600 wide falls through to
            // the last branch.
            if (std::string_view(c.side) == "right" && shown.width() <= free.width() - main.width())
                EXPECT_GT(shown.left(), main.right());
            else if (std::string_view(c.side) == "left" && shown.width() <= free.width() - main.width())
                EXPECT_LT(shown.right(), main.left());
            else {
                // Placed before it is framed: its frame may reach past the edge by the frame's own width.
                const int frame = shown.width() - help->width();
                EXPECT_TRUE(main.intersects(shown) && free.adjusted(0, 0, frame, 0).contains(shown.topRight()))
                    << "beside it as far as the screen allows, not elsewhere";
            }
            help->close();
        }
    }
}

TEST_F(StartupTest, ResourcePathPrintsItsLine) {
    testing::internal::CaptureStdout();
    std::string p = resource_path("assets/pop.wav");
    std::string out = testing::internal::GetCapturedStdout();
    // The expected path starts from the executable and not from the working directory, which the
    // fixture has moved.
    fs::path expected = fs::path(VOXTELLE_BINARY).parent_path() / "assets" / "pop.wav";
    EXPECT_EQ(p, expected.string());
    EXPECT_EQ(out, "Resolved path for assets/pop.wav: " + expected.string() + "\n");
    EXPECT_TRUE(fs::exists(p)) << "the build puts the resources beside the executable";
}

TEST_F(StartupTest, ConfigDirectoryThatCannotBeCreatedDoesNotStopStartUp) {
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    // A plain file of that name makes creating the directory fail. The key comes from the
    // environment, so the start does not need the directory.
    write_file("config", "a file where the directory would go");
    Voxtelle w;
    EXPECT_TRUE(w.is_running());
    EXPECT_EQ(w.api_key, "sk-env");
}

// Here no hotkey service works (no X server): the settings are written all the same.
TEST_F(StartupTest, FirstStartWritesTheDefaultSettingsAlsoWithoutHotkeys) {
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    // The expected text is built with the program's own defaults, so a new default needs no change
    // here; what is tested is that the file is written in full and on one line.
    EXPECT_EQ(read_file("settings.json"),
              vox::dump_one_line(
                  vox::default_settings(vox::kDefaultModel, vox::default_hotkeys(Voxtelle::program_actions(), true))));
}

// The key never goes over plain http to another machine: the window says so at once.
TEST_F(StartupTest, APlainHttpAddressOfAnotherMachineIsRefusedWithABox) {
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    ::setenv("OPENAI_BASE_URL", "http://example.invalid/v1", 1);
    Voxtelle w;
    // The refusal has already come out of the constructor, so the fake server's address can be put
    // back before the checks.
    server.set_env();
    ASSERT_TRUE(w.is_running());
    const auto events = boxes->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "error");
    EXPECT_EQ(events[0].title, "Service Address Error");
    EXPECT_EQ(events[0].message.rfind("Refusing to send the API key over plain HTTP to example.invalid", 0), 0u)
        << events[0].message;
}

// No answer is queued, so the run ends without a key; what matters is the order of the three
// boxes, with the error about the presets ahead of the question.
TEST_F(StartupTest, PresetsAreLoadedBeforeTheKeyIsAskedFor) {
    fs::create_directories("config");
    write_file("config/presets.json", "\xEF\xBB\xBF{\"presets\": []}");
    Voxtelle w;
    EXPECT_FALSE(w.is_running());
    std::vector<DialogEvent> events = boxes->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "error");
    EXPECT_EQ(events[0].title, "Error");
    EXPECT_EQ(events[0].message.rfind("Error loading presets: ", 0), 0u) << events[0].message;
    EXPECT_EQ(events[1], kAsk);
    EXPECT_EQ(events[2], kNeeded);
    // A file that failed to load stays as it was, byte for byte, so the user's presets are not
    // overwritten by an empty list.
    EXPECT_EQ(read_file("config/presets.json"), "\xEF\xBB\xBF{\"presets\": []}");
}

// A key entered is checked with the service at once: a refused one is asked for again,
// one the service cannot check is taken and said so, and the key is never shown or printed.
TEST_F(StartupTest, AKeyEnteredIsCheckedWithTheService) {
    const DialogEvent refused{"error", "API Key Refused",
                              "The OpenAI service refused this API key. Please check it and enter it again."};
    struct Case {
        const char* name;
        bool reachable;
        // The answers in the order they are asked for. A refused key brings a new question, so
        // "refused, then accepted" uses two answers and shows four boxes: ask, refused, ask, set.
        std::vector<std::optional<std::string>> typed;
        std::optional<std::string> key;   // the key in use afterwards; nullopt: the program ends
        std::vector<DialogEvent> events;  // the unchecked box by its title alone
    };
    const Case cases[] = {
        {"accepted", true, {"sk-good"}, "sk-good", {kAsk, kSet}},
        {"refused, then accepted", true, {"sk-wrong-123", "sk-good"}, "sk-good", {kAsk, refused, kAsk, kSet}},
        {"refused, then cancelled", true, {"sk-wrong-123", std::nullopt}, std::nullopt, {kAsk, refused, kAsk, kNeeded}},
        {"unreachable: taken unchecked", false, {"sk-wrong-123"}, "sk-wrong-123", {kAsk, {"info", "API Key Set", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedWorkDir local;
        test::set_test_platform(local.path() / "home");
        boxes->clear();
        ::unsetenv("OPENAI_API_KEY");  // a saved key is put into the environment
        // Requests of earlier rows are dropped, so that `asked[0]` below is this row's first
        // request.
        server.clear();
        server.require_api_key("sk-good");
        // An address where nothing listens makes the check fail for want of a connection, which is
        // not a refusal: the key is then taken, with a remark in the box.
        if (!c.reachable) ::setenv("OPENAI_BASE_URL", test::FakeOpenAIServer::closed_base_url().c_str(), 1);
        for (const auto& t : c.typed) boxes->answer(t);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The key is copied out because the window is destroyed before the captured output is
        // read, so that whatever it prints while closing is searched too.
        std::optional<std::string> in_use;
        {
            Voxtelle w;
            if (w.is_running()) in_use = w.api_key;
        }
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // Puts the fake server's address back after the unreachable row, ahead of the assertions
        // that can leave the test early.
        server.set_env();

        EXPECT_EQ(in_use, c.key);
        auto events = boxes->events();
        ASSERT_EQ(events.size(), c.events.size());
        if (!c.reachable) {
            EXPECT_EQ(events[1].message.rfind(
                          "The OpenAI API Key has been saved, but it could not be checked: Could not connect", 0),
                      0u)
                << events[1].message;
            // The message goes on with details of the connection, so its beginning is checked
            // above and the text is then emptied to match the "" in the table.
            events[1].message.clear();
        }
        EXPECT_EQ(events, c.events);
        // The boxes are fetched again because the copy in `events` may have had its message
        // emptied, which would hide a key shown in it.
        for (const DialogEvent& e : boxes->events())
            EXPECT_EQ(e.message.find("sk-wrong-123"), std::string::npos) << e.message;
        EXPECT_EQ(printed.find("sk-wrong-123"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("sk-good"), std::string::npos) << printed;
        if (c.key)
            EXPECT_EQ(read_file("config/.env"), "OPENAI_API_KEY=" + *c.key + "\n");
        else
            EXPECT_FALSE(fs::exists("config/.env")) << "a refused key is not kept";
        if (c.reachable) {
            const auto asked = server.requests("/v1/models/whisper-1");
            ASSERT_GE(asked.size(), 1u) << "one small request for each key typed";
            EXPECT_EQ(asked[0].method, "GET");
            // The first request must carry the first key typed, even a wrong one: it is the
            // service that decides, and the key in use before plays no part.
            EXPECT_EQ(asked[0].authorization, "Bearer " + c.typed[0].value());
        }
    }
}

// Settings → Change API Key checks the new key as the first start does; a refused key changes nothing.
TEST_F(StartupTest, ChangeApiKeyAsksAgainForARefusedKey) {
    ::setenv("OPENAI_API_KEY", "sk-good", 1);
    server.require_api_key("sk-good");
    Voxtelle w;
    ASSERT_TRUE(w.is_running());
    boxes->clear();
    boxes->answer(std::string("sk-wrong-123"));
    boxes->answer(std::nullopt);
    // The first answer is refused and the second cancels the repeated question, so the call ends
    // with nothing changed.
    w.change_api_key();
    EXPECT_EQ(w.api_key, "sk-good");
    EXPECT_FALSE(fs::exists("config/.env"));
    const auto events = boxes->events();
    // Ask, refused, ask. Cancelling here brings no "API Key Needed" box, since the old key is
    // still in use.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].title, "API Key Refused");
    EXPECT_EQ(events[2].kind, "ask");
}

// While the service answers a typed key, the GUI thread's events run on (the window is drawn)
// under the busy cursor, which goes once the check is over.
TEST_F(StartupTest, WhileAKeyIsCheckedTheWindowIsDrawnUnderTheBusyCursor) {
    // A server of its own, held by a pointer, so that the timer can destroy it in the middle of
    // the check; the fixture's server has to live until the end of the test.
    auto answering = std::make_unique<test::FakeOpenAIServer>();
    answering->set_env();
    test::FakeOpenAIServer::Reply hang;
    hang.hang = true;
    answering->push("/v1/models/whisper-1", hang);
    boxes->answer(std::string("sk-typed"));
    std::optional<Qt::CursorShape> cursor_meanwhile;
    QTimer meanwhile;
    // The check cannot end before the service goes, which only this timer does.
    QObject::connect(&meanwhile, &QTimer::timeout, [&] {
        // Waits until the request has arrived, so that the cursor is read during the check and not
        // before it. Once the server is gone, the first condition keeps later ticks from using the
        // null pointer.
        if (!answering || answering->requests().empty()) return;
        if (const QCursor* cursor = QGuiApplication::overrideCursor()) cursor_meanwhile = cursor->shape();
        // Destroying the server breaks the hanging connection, which is what lets the check come
        // to an end.
        answering.reset();
    });
    meanwhile.start(10);
    // This call blocks until the check is over, so the timer can fire just if events are processed
    // inside it. If they were not, the test would wait here for the hanging reply.
    const std::optional<EnteredKey> entered = ask_for_api_key("Enter new OpenAI API Key:");
    EXPECT_TRUE(answering == nullptr) << "the timer ran while the service was asked";
    EXPECT_EQ(cursor_meanwhile, Qt::BusyCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->key, "sk-typed");
    // No answer is not a refusal: the typed key is returned all the same, and the verdict tells
    // the caller that it was not checked.
    EXPECT_EQ(entered->check.verdict, KeyCheck::Verdict::Unchecked) << "the service went without an answer";
}

// Without a key the program goes on with the offline voice, or ends as the user chooses.
TEST_F(StartupTest, WithoutAKeyTheOfflineVoiceIsOfferedOrTheProgramQuits) {
    {
        boxes->answer(std::nullopt);
        // Two boxes follow each other and take their replies separately: the cancelled question
        // uses the queued answer, the "API Key Needed" box the button named here.
        boxes->choose_button("Use the offline voice");
        Voxtelle w;
        EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{kAsk, kNeeded}));
        ASSERT_TRUE(w.is_running());
        EXPECT_TRUE(w.isVisible());
        EXPECT_NE(w.menubar, nullptr);
        EXPECT_EQ(w.api_key, "");
        EXPECT_EQ(w.speech_model(), kOfflineSpeechModel);
        // Read from the file and not from the window, since the next start has just the file to go
        // by.
        EXPECT_EQ(nlohmann::json::parse(read_file("settings.json"))["speech_model"], kOfflineSpeechModel)
            << "kept for the next start";
        EXPECT_FALSE(fs::exists("config/.env"));
        EXPECT_TRUE(server.requests().empty()) << "nothing is asked of the service without a key";
    }
    // The file saved by the first half would spoil the last check, which expects that quitting
    // writes no settings.
    fs::remove("settings.json");
    boxes->clear();
    boxes->answer(std::nullopt);
    boxes->choose_button("Quit");
    Voxtelle w;
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{kAsk, kNeeded}));
    EXPECT_FALSE(w.is_running());
    EXPECT_FALSE(w.isVisible());
    // Quitting from the box is the user's choice and not an error, so the status is that of a
    // normal end.
    EXPECT_EQ(w.exit_status(), 0);
    EXPECT_FALSE(fs::exists("settings.json"));
}
