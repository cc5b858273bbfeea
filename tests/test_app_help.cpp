// The menu bar, the Help windows, what screen readers learn about the main
// window's controls, drop-down menus without entries, and plain-text boxes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app_fixture.h"
#include "common/platform.h"
#include "fake_openai_server.h"
#include "qt_app.h"
#include "recording_dialogs.h"
#include "storage/licence_file.h"
#include "ui/drop_down.h"
#include "ui/qt_dialogs.h"
#include "voxtelle.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;
using vox::test::DialogEvent;
using vox::test::named;
using vox::test::write_file;

namespace {

// Builds a real main window for each test, with message boxes recorded instead of shown and a
// service address that is closed, so a test sees what the window does without a person or a
// network.
class HelpTest : public ::testing::Test {
protected:
    // Everything the window may look at while it is built has to stand before it: the Qt
    // application, the platform facts, the dialogs, the environment and the presets document. A
    // failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        test::qt_app();
        test::set_test_platform(dir.path() / "home");
        boxes = test::install_recording_dialogs();
        ::setenv("OPENAI_API_KEY", "sk-test", 1);
        ::setenv("OPENAI_BASE_URL", test::FakeOpenAIServer::closed_base_url().c_str(), 1);
        // No preset categories, so the save row's menu has no entries either.
        fs::create_directories("config");
        write_file("config/presets.json", R"({"presets": []})");
        w = std::make_unique<Voxtelle>();
        ASSERT_TRUE(w->is_running());
    }
    // Destroys the window first, while its key, its dialogs and its work directory still exist.
    void TearDown() override {
        w.reset();
        ::unsetenv("OPENAI_API_KEY");
    }
    // Changes one fact and keeps the others, such as the home set in SetUp. The tests call it when
    // the window already exists, so it works because the resource directory is looked up when the
    // terms are opened.
    void resources_in(const fs::path& d) {
        PlatformFacts f = platform();
        f.resource_dir = d;
        set_platform(f);
    }
    // The visible windows of the main window with this object name.
    std::vector<QWidget*> open_windows(const char* name) const {
        // The search goes through all descendants. A closed window that still waits for its
        // deletion is left out, because it is no longer visible.
        std::vector<QWidget*> found;
        for (QWidget* c : w->findChildren<QWidget*>(name))
            if (c->isWindow() && c->isVisible()) found.push_back(c);
        return found;
    }
    static void close_all(const std::vector<QWidget*>& windows) {
        for (QWidget* win : windows) win->close();
        // A deletion asked for with deleteLater() normally waits for the event loop, which a test
        // does not return to. Sending it here lets closed windows go before the next step; the
        // pointers passed in must not be used afterwards.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Members are destroyed in reverse order, so the work directory outlives the dialogs and the
    // window even where TearDown did not run.
    test::ScopedWorkDir dir;
    std::shared_ptr<test::RecordingDialogs> boxes;
    std::unique_ptr<Voxtelle> w;
};

QString terms_text(QWidget* win) { return win->findChild<QTextBrowser*>("terms_text")->toPlainText(); }

// While alive, the calling thread cannot read files its user may not read, even as root.
class NoFileOverride {
public:
    // Root passes file permission checks through capabilities, so a file with mode 0 would still
    // open for it. This drops two of them from the effective set and leaves the permitted set as
    // it was, which is what lets the destructor raise them again. The file must be read in the
    // thread that holds the object.
    NoFileOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32, so they sit in the first of the two structs.
        // They are 1 and 2, giving the mask 2 | 4 = 6: an effective set of 0x3f becomes 0x39.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, lowered);
    }
    // Puts back the sets read in the constructor, so the object should live no longer than the
    // call it is meant for.
    ~NoFileOverride() { syscall(SYS_capset, &header_, saved_); }

private:
    // The pid 0 means the calling thread. Version 3 of the interface splits each 64-bit set over
    // two structs, hence the arrays of two.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

}  // namespace

// One table drives two passes. The first compares the menus' texts, order, separators, shortcuts
// and kinds of entry with it; the second triggers the entries one after another and lets each row
// check what happened. Settings changed by one row stay changed for the rows after it.
TEST_F(HelpTest, MenusAndEntriesInOrderEachCallingItsOperation) {
    struct Entry {
        const char* menu;
        const char* entry;
        // Runs after the entry was triggered. For an entry that opens a window it also closes that
        // window, so that it does not stay open into the rows that follow.
        std::function<void()> shows_its_operation;
    };
    // Declared before the table because its lambdas refer to it; the loop fills it with what the
    // entry printed before it calls them.
    std::string out;
    // The rows stand in the order of the menu bar and of each menu, since the list of texts is
    // compared as a whole. A new menu entry needs its row at the right place.
    const std::vector<Entry> entries = {
        {"Settings", "Change API Key\u2026",
         [&] {
             // Exactly one event: the question gets no answer, and that must not lead to another
             // box.
             EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"ask", "API Key", "Enter new OpenAI API Key:"}}));
         }},
        {"Settings", "ChatGPT Manipulation\u2026", [&] { close_all(open_windows("chat_gpt_settings")); }},
        {"Settings", "Hotkey Settings\u2026", [&] { close_all(open_windows("hotkey_settings")); }},
        {"Settings", "Output Levels\u2026", [&] { close_all(open_windows("output_levels")); }},
        {"Settings", "Test Virtual Microphone\u2026", [&] { close_all(open_windows("test_virtual_microphone")); }},
        {"Settings", "Microphone Pass-Through",
         [&] {
             // No input device is chosen in this window, so the operation shows itself by its
             // error box.
             EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"error", "Microphone Pass-Through Error",
                                                                   "Failed to start the microphone pass-through: "
                                                                   "no input device is chosen"}}));
         }},
        {"Settings", "Keep Spoken Phrases",
         [&] {
             // Both the running window and the stored document must have taken the change from on
             // to off.
             EXPECT_FALSE(w->keeps_spoken_phrases());
             EXPECT_EQ(nlohmann::json::parse(test::read_file("settings.json"))["keep_spoken_phrases"], false);
         }},
        // Each asks first; their answers are tried in test_app_speech and test_app_presets.
        {"Settings", "Clear Spoken Phrases\u2026",
         [&] {
             // An ASSERT in a lambda leaves just the lambda. It is needed before the index below,
             // which would be out of range without an event.
             ASSERT_EQ(boxes->events().size(), 1u);
             EXPECT_EQ(boxes->events()[0].kind + "/" + boxes->events()[0].title, "question/Clear Spoken Phrases");
         }},
        {"Settings", "Clear History\u2026",
         [&] {
             ASSERT_EQ(boxes->events().size(), 1u);
             EXPECT_EQ(boxes->events()[0].kind + "/" + boxes->events()[0].title, "question/Clear History");
         }},
        // Their models are chosen in the submenus (test_app_models).
        {"Settings", "Speech Model", [&] { EXPECT_TRUE(boxes->events().empty()); }},
        {"Settings", "Transcription Model", [&] { EXPECT_TRUE(boxes->events().empty()); }},
        // On from the first start: the entry turns it off.
        {"Settings", "Offline Voice When the Service Fails",
         [&] { EXPECT_EQ(nlohmann::json::parse(test::read_file("settings.json"))["offline_voice_fallback"], false); }},
        {"Settings", "Push-to-Talk Key\u2026", [&] { close_all(open_windows("push_to_talk")); }},
        {"Settings", "Pronunciations\u2026", [&] { close_all(open_windows("pronunciations")); }},
        {"Settings", "Abbreviations\u2026", [&] { close_all(open_windows("abbreviations")); }},
        {"Settings", "Captions\u2026", [&] { close_all(open_windows("captions_settings")); }},
        {"Settings", "Speak In\u2026", [&] { close_all(open_windows("speak_in")); }},
        {"Settings", "Chatbox (OSC)\u2026", [&] { close_all(open_windows("chatbox_settings")); }},
        // Its checks are tried in test_app_all_day.
        {"Settings", "Typing", [&] { EXPECT_TRUE(boxes->events().empty()); }},
        // Close to Tray is offered only where there is a tray (test_app_tray), not here.
        // Declined here; accepted in test_app_documents.
        {"Settings", "Reset Settings\u2026",
         [&] {
             ASSERT_EQ(boxes->events().size(), 1u);
             EXPECT_EQ(boxes->events()[0].title, "Reset Settings");
         }},
        {"Playback", "Play Last Audio",
         [&] {
             EXPECT_EQ(boxes->events(),
                       (std::vector<DialogEvent>{{"info", "No Audio", "No audio has been generated yet."}}));
         }},
        {"Playback", "Stop Speaking", [&] { EXPECT_EQ(out, "") << "nothing to stop"; }},
        {"Input", "Apply AI Manipulation to Input Text",
         [&] { EXPECT_NE(out.find("Will apply AI to UI input box"), std::string::npos) << out; }},
        {"Help", "How to Use", [&] { close_all(open_windows("how_to_use")); }},
        {"Help", "Terms of Use and Licence", [&] { close_all(open_windows("terms_of_use")); }},
        {"Help", "Version", [&] { close_all(open_windows("app_version")); }},
        {"Help", "Hotkey Instructions", [&] { close_all(open_windows("hotkey_instructions")); }},
    };

    QStringList menus;
    for (QAction* m : w->menubar->actions()) menus << m->text();
    EXPECT_EQ(menus, (QStringList{"Settings", "Playback", "Input", "Help"}));

    // The Settings menu's groups: its keys and windows, the virtual microphone, the
    // spoken phrases, the speech, talking with others, the typing and the window.
    const QStringList groups_from = {"Settings/Test Virtual Microphone\u2026", "Settings/Keep Spoken Phrases",
                                     "Settings/Speech Model", "Settings/Push-to-Talk Key\u2026", "Settings/Typing"};
    // after_separators collects the first entry behind each separator, which is the start of a
    // group. As it is filled across the whole bar, a separator in another menu than Settings would
    // also make the comparison fail.
    QStringList expected, actual, after_separators;
    for (const Entry& e : entries) expected << QString("%1/%2").arg(e.menu, e.entry);
    for (QAction* m : w->menubar->actions()) {
        QMenu* menu = m->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(menu->isTearOffEnabled());
        // True from a separator until the next entry. Finding it still set at a separator means
        // two in a row, which is refused just like one at the top or the bottom of a menu.
        bool separated = false;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                EXPECT_FALSE(separated || a == menu->actions().first() || a == menu->actions().last());
                separated = true;
                continue;
            }
            actual << QString("%1/%2").arg(m->text(), a->text());
            // Reads the flag and clears it in one step. After the separator above "Typing" it is
            // true, so "Settings/Typing" is added and the flag is false again for what follows.
            if (std::exchange(separated, false)) after_separators << actual.back();
            // The comparison works both ways: these three must have a submenu, and an entry not
            // named here must not have one. The checks for checkable entries and shortcuts below
            // are built the same way.
            EXPECT_EQ(a->menu() != nullptr,
                      a->text() == "Speech Model" || a->text() == "Transcription Model" || a->text() == "Typing");
            EXPECT_EQ(a->isCheckable(), a->text() == "Microphone Pass-Through" || a->text() == "Keep Spoken Phrases" ||
                                            a->text() == "Offline Voice When the Service Fails");
            EXPECT_EQ(a->shortcut(), a->text() == "Stop Speaking" ? QKeySequence(Qt::Key_Escape) : QKeySequence());
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
    }
    // Compares complete lists, so an entry that is added, missing, renamed or moved fails here,
    // before anything is triggered.
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(after_separators, groups_from);

    // The settings and Help entries open windows; the others leave a box or a line.
    // A Settings entry that opens a window, or asks in a box for a value, ends with "…".
    const std::map<std::string, const char*> windows = {{"ChatGPT Manipulation\u2026", "chat_gpt_settings"},
                                                        {"Hotkey Settings\u2026", "hotkey_settings"},
                                                        {"Output Levels\u2026", "output_levels"},
                                                        {"Test Virtual Microphone\u2026", "test_virtual_microphone"},
                                                        {"Push-to-Talk Key\u2026", "push_to_talk"},
                                                        {"Captions\u2026", "captions_settings"},
                                                        {"Pronunciations\u2026", "pronunciations"},
                                                        {"Speak In\u2026", "speak_in"},
                                                        {"Chatbox (OSC)\u2026", "chatbox_settings"},
                                                        {"Abbreviations\u2026", "abbreviations"},
                                                        {"How to Use", "how_to_use"},
                                                        {"Terms of Use and Licence", "terms_of_use"},
                                                        {"Version", "app_version"},
                                                        {"Hotkey Instructions", "hotkey_instructions"}};
    // The order inside a round matters. Boxes are cleared and the capture begins before the
    // trigger; the windows are counted and the boxes read before the row's own check, because that
    // check may close the windows.
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.entry);
        QAction* action = nullptr;
        // Matches the menu as well as the entry, so equal texts in two menus would not be mixed
        // up.
        for (QAction* m : w->menubar->actions())
            for (QAction* a : m->menu()->actions())
                if (m->text() == e.menu && a->text() == e.entry) action = a;
        ASSERT_NE(action, nullptr);
        boxes->clear();
        testing::internal::CaptureStdout();
        action->trigger();
        // Play Last Audio and Apply AI run as jobs of the window.
        test::process_events_until([&] { return !w->jobs_busy(); }, std::chrono::seconds(10));
        // Taken after the jobs have ended, since their lines and boxes may come later than the
        // return of trigger(). This call also ends the capture, which must happen before the next
        // round starts one.
        out = testing::internal::GetCapturedStdout();
        if (auto it = windows.find(e.entry); it != windows.end()) {
            // Exactly one: neither missing nor opened twice by a single trigger.
            EXPECT_EQ(open_windows(it->second).size(), 1u);
        }
        if (std::string_view(e.menu) == "Settings") {
            // Only the kinds "ask" and "question" count as asking. The pass-through leaves an
            // "error" box and opens no window, so asks is false and its text must stand without
            // "…".
            const bool asks = !boxes->events().empty() &&
                              (boxes->events().front().kind == "ask" || boxes->events().front().kind == "question");
            EXPECT_EQ(QString(e.entry).endsWith(QString::fromUtf8("\u2026")), windows.contains(e.entry) || asks);
        }
        e.shows_its_operation();
    }
}

TEST_F(HelpTest, VersionAndHotkeyWindows) {
    struct Case {
        // A function and not a window, so that a window opens in its own round and not while the
        // table is being built.
        std::function<QWidget*()> open;
        const char* title;
        QSize size;
        QString text;
        // The widest the label may be: 20 less than the window, as in 300 and 280 or 400 and 380.
        int wrap;
    };
    const Case cases[] = {
        {[&] { return w->show_version(); },
         "App Version",
         {300, 150},
         "Version 1.2.0\n\nMade by Velloray: velloray.com",
         280},
        {[&] { return w->show_hotkey_instructions(); },
         "Hotkey Instructions",
         {400, 360},
         "How to use Hotkeys\nctrl+shift+0\n"
         "This starts a recording, then converts to text and plays when you press this hotkey again.\n\n"
         "ctrl+shift+9\nIf you are recording, you can press this hotkey to stop recording without playing\n\n"
         "ctrl+shift+8\nThis replays the last audio clip played\n\n"
         "ctrl+shift+7\nThis stops the speech at once\n\n"
         "ctrl+shift+6\nThis speaks the text on the clipboard\n\n"
         "ctrl+shift+5\nThis opens a line where you type a text to speak\n\n        ",
         380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QWidget* win = c.open();
        EXPECT_EQ(win->windowTitle(), c.title);
        EXPECT_EQ(win->size(), c.size);
        EXPECT_FALSE(win->isModal());
        EXPECT_EQ(win->parentWidget(), w.get());
        auto* label = win->findChild<QLabel*>("text");
        ASSERT_NE(label, nullptr);
        // The whole text is compared, down to the blank line and the spaces at its end.
        EXPECT_EQ(label->text(), c.text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_LE(label->width(), c.wrap);
        EXPECT_EQ(label->y(), 10);
        // Halving whole numbers may lose one pixel. In a window 300 wide, a label 199 wide at x 50
        // gives 50 + 99 = 149 against 150, which still counts as centred.
        EXPECT_NEAR(label->x() + label->width() / 2, c.size.width() / 2, 1) << "centred across the window";
        auto* close = win->findChild<QPushButton*>("close");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), "Close");
        // The label's y plus its height is the first row below it; two gaps of 10 follow. A label
        // 60 high puts the button at 10 + 60 + 20 = 90.
        EXPECT_EQ(close->y(), label->y() + label->height() + 10 + 10);
        close->click();
        // Asked before the deferred deletion is sent, because win may be gone after it.
        EXPECT_FALSE(win->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The Hotkey Instructions follow the keys the user set; a hotkey without keys is left out.
TEST_F(HelpTest, HotkeyInstructionsShowTheKeysTheUserSet) {
    // Written when the main window already exists, so the keys must be read at the time the
    // instructions open. The empty middle part is dropped, giving "alt+r" and not "alt++r"; three
    // empty parts drop the whole paragraph. "shift", "ctrl", "f5" keep their stored order, and
    // hotkeys not named here keep their defaults.
    write_file("settings.json", R"({"hotkeys": {"record_start_stop": ["alt", "", "r"], "stop_recording": ["", "", ""],
                                               "quick_entry": ["shift", "ctrl", "f5"]}})");
    QWidget* win = w->show_hotkey_instructions();
    EXPECT_EQ(win->findChild<QLabel*>("text")->text(),
              "How to use Hotkeys\nalt+r\n"
              "This starts a recording, then converts to text and plays when you press this hotkey again.\n\n"
              "ctrl+shift+8\nThis replays the last audio clip played\n\n"
              "ctrl+shift+7\nThis stops the speech at once\n\n"
              "ctrl+shift+6\nThis speaks the text on the clipboard\n\n"
              "shift+ctrl+f5\nThis opens a line where you type a text to speak\n\n        ");
    win->close();
}

TEST_F(HelpTest, TwoVersionWindowsAtOnceCloseOneByOne) {
    // A second call opens a second window and does not bring back the first.
    QWidget* a = w->show_version();
    QWidget* b = w->show_version();
    EXPECT_NE(a, b);
    EXPECT_EQ(open_windows("app_version").size(), 2u);
    a->findChild<QPushButton*>("close")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Compared with b itself and not just counted, so closing the wrong one of the two would be
    // noticed. From here on, a must not be used.
    EXPECT_EQ(open_windows("app_version"), std::vector<QWidget*>{b});
    b->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open_windows("app_version").empty());
}

TEST_F(HelpTest, TermsOfUseWindow) {
    const fs::path res = dir.path() / "res";
    struct Case {
        const char* name;
        // Puts the resource directory into the state the case needs; it runs on an empty
        // directory.
        std::function<void()> prepare;
        QString shown;
    };
    // The cases run from a readable file through the ways reading can fail. In the first, the
    // heading marks and the asterisks disappear because they are rendered, while the b tags stay
    // visible as text. Positions count bytes from 0: in "ok" followed by 0xff the bad byte is at
    // 2. An empty file is no error and shows an empty field.
    const Case cases[] = {
        {"the licence, its Markdown rendered and its HTML shown as text",
         [&] { write_file(res / "LICENSE.md", "# Terms\n\n## Use\n\n*Use* <b>it</b> – fairly.\n"); },
         QString::fromUtf8("Terms\nUse\nUse <b>it</b> – fairly.")},
        {"missing", [] {},
         "License file not found. Please ensure the LICENSE.md file exists in the application directory."},
        {"unreadable",
         [&] {
             // The text must not appear in the window: if it does, the permission was not applied
             // to the reading.
             write_file(res / "LICENSE.md", "secret");
             ::chmod((res / "LICENSE.md").c_str(), 0);
         },
         "Permission denied. Please ensure the script has read access to LICENSE.md."},
        {"invalid UTF-8", [&] { write_file(res / "LICENSE.md", "ok\xff\n"); },
         "Error reading license file due to encoding issue: invalid start byte 0xff at position 2"},
        {"empty", [&] { write_file(res / "LICENSE.md", ""); }, ""},
        {"a directory", [&] { fs::create_directories(res / "LICENSE.md"); },
         "An unexpected error occurred while reading the license file: Is a directory"},
    };
    // Once is enough, as the path stays the same and just its contents change from case to case.
    resources_in(res);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left under the same name. The file with mode 0 goes too,
        // since removing a file depends on the rights to its directory and not on its own.
        fs::remove_all(res);
        fs::create_directories(res);
        c.prepare();
        QWidget* win;
        testing::internal::CaptureStdout();
        {
            // Lowered for the opening alone; preparing and removing files keep their full rights.
            // The block ends its life before the checks.
            NoFileOverride as_a_user;
            win = w->show_terms_of_use();
        }
        std::string out = testing::internal::GetCapturedStdout();
        // The path is printed in all the cases, also when there is no such file, and nothing else
        // may be printed.
        EXPECT_EQ(out, "Resolved path for LICENSE.md: " + (res / "LICENSE.md").string() + "\n");
        EXPECT_EQ(win->windowTitle(), "Terms of Use");
        EXPECT_EQ(win->size(), QSize(800, 700));
        EXPECT_EQ(terms_text(win), c.shown);
        win->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(HelpTest, TermsCannotBeChangedAndScrollWithTheirBar) {
    std::string text;
    // The blank line after each sentence makes it a paragraph of its own. With single line breaks,
    // Markdown would join them into one block and the count of 300 below would not hold.
    for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the terms of use and licence.\n\n";
    resources_in(dir.path());
    write_file(dir.path() / "LICENSE.md", text);
    QWidget* win = w->show_terms_of_use();
    auto* field = win->findChild<QTextBrowser*>("terms_text");
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(field->wordWrapMode(), QTextOption::WordWrap);
    EXPECT_EQ(field->document()->blockCount(), 300) << "a block for each paragraph";
    // The rendered text, taken before the keys are pressed, is what they must leave unchanged.
    const QString shown = field->toPlainText();
    field->setFocus();
    QTest::keyClicks(field, "typed");
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->toPlainText(), shown);

    // The field fills the window above "Close"; its bar is always there and moves with it.
    auto* close = win->findChild<QPushButton*>("close");
    EXPECT_EQ(field->geometry().top(), 0);
    EXPECT_EQ(field->width(), 800);
    // bottom() of a QRect is its last row, so + 1 gives the first row below the field and 10 is
    // the gap. With a button 30 high the field ends at row 659 and the button starts at 659 + 1 +
    // 10 = 670.
    EXPECT_EQ(close->y(), field->geometry().bottom() + 1 + 10);
    // The window is 700 high, so row 699 is its last: the button ends at the lower edge, as in 670
    // + 30 - 1.
    EXPECT_EQ(close->geometry().bottom(), 699);
    QScrollBar* bar = field->verticalScrollBar();
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(bar->value(), 0) << "the text starts at its top";
    bar->setValue(bar->maximum());
    // Asks which paragraph is at the top left of what is shown. The exact number depends on the
    // font, so it is enough that the view is far down the 300.
    EXPECT_GT(field->cursorForPosition(QPoint(0, 0)).blockNumber(), 200);
    // Moving the cursor has to scroll the view as well, which ties the text's position to that of
    // the bar.
    field->moveCursor(QTextCursor::Start);
    EXPECT_EQ(field->cursorForPosition(QPoint(0, 0)).blockNumber(), 0) << "back at the first paragraph";
}

TEST(Utf8Problem, NamesWhereAndWhy) {
    // nullopt stands for valid text; the second row has characters of two, three and four bytes.
    // Positions are byte offsets from 0. A wrong byte is reported where it stands, but a sequence
    // cut off by the end of the text is reported at its start byte: in "x" followed by two of
    // three bytes, that is 1.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"plain ASCII", std::nullopt},
        {"\xc3\xa9t\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x8e\xa4", std::nullopt},
        {"ab\x80", "invalid start byte 0x80 at position 2"},
        {"\xc3(", "invalid continuation byte 0x28 at position 1"},
        {"\xc0\xaf", "invalid start byte 0xc0 at position 0"},                 // overlong "/"
        {"\xed\xa0\x80", "invalid continuation byte 0xa0 at position 1"},      // a surrogate
        {"\xf4\x90\x80\x80", "invalid continuation byte 0x90 at position 1"},  // above U+10FFFF
        {"x\xe2\x80", "unexpected end of data at position 1"},
    };
    for (const auto& [bytes, problem] : cases) EXPECT_EQ(utf8_problem(bytes), problem) << bytes;
}

// Screen readers on Linux (AT-SPI) hear a drop-down menu by the value it shows,
// with its label through the labelled-by relation.
TEST_F(HelpTest, ControlsTellScreenReadersTheirLabelAndValue) {
    struct Control {
        QWidget* widget;
        const char* label;  // nullptr: no label in the window
        // What the menu shows at the start. For a menu without a choice that is its prompt, such
        // as "Select Device".
        QString value;
    };
    const Control controls[] = {
        {named<QComboBox>(*w, "voice_menu"), "Voice", "fable"},
        {named<QComboBox>(*w, "input_device_menu"), "Input Device (optional):", "None"},
        {named<QComboBox>(*w, "device_menu"), "Primary Playback Device:", "Select Device"},
        {named<QComboBox>(*w, "device_menu_2"), "Secondary Playback Device (optional):", "None"},
        {named<QComboBox>(*w, "category_menu"), nullptr, "Select Category"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.value.toStdString());
        // The interface belongs to Qt's own cache, so the test does not delete it.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::ComboBox);
        // Name and Value are both the shown value; the label is reached through the relation
        // checked below.
        EXPECT_EQ(iface->text(QAccessible::Name), c.value);
        EXPECT_EQ(iface->text(QAccessible::Value), c.value);
        QStringList labels;
        for (const auto& [other, relation] : iface->relations(QAccessible::Label)) {
            labels << other->text(QAccessible::Name);
            bool names_back = false;
            // The relation must hold in both directions. The flag collects over the label's
            // targets, so it is enough that one of them is this control.
            for (const auto& [target, r] : other->relations(QAccessible::Labelled)) names_back |= target == iface;
            EXPECT_TRUE(names_back) << "the label is the label for its control";
        }
        // A menu without a label must have no such relation at all, which is why an empty list is
        // expected and not skipped.
        EXPECT_EQ(labels, c.label ? QStringList{c.label} : QStringList{});
    }
    // With no label in the window, "Category" is kept as the widget's accessibleName, although the
    // name read through the interface is the shown value.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(named<QComboBox>(*w, "category_menu"))
                  ->object()
                  ->property("accessibleName"),
              "Category");

    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(named<QPlainTextEdit>(*w, "text_input"));
    // Unlike the drop-down menus, the text field is named by its label.
    EXPECT_EQ(text->text(QAccessible::Name), "Text to Read:");
    ASSERT_EQ(text->relations(QAccessible::Label).size(), 1);
    EXPECT_EQ(text->relations(QAccessible::Label)[0].first->text(QAccessible::Name), "Text to Read:");

    // A chosen entry is read as the value.
    named<QComboBox>(*w, "voice_menu")->setCurrentIndex(named<QComboBox>(*w, "voice_menu")->findText("nova"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(named<QComboBox>(*w, "voice_menu"))->text(QAccessible::Name),
              "nova");
}

TEST_F(HelpTest, MenuWithoutEntriesOpensAnEmptyList) {
    // No devices on this machine: the primary device's menu has no entries (the optional
    // devices' menus offer "None").
    const std::pair<QComboBox*, QString> menus[] = {{named<QComboBox>(*w, "device_menu"), "Select Device"},
                                                    {named<QComboBox>(*w, "category_menu"), "Select Category"}};
    for (const auto& [menu, shown] : menus) {
        // The test depends on this: with an entry in the menu the checks below would say nothing
        // about empty lists. The category menu is empty because SetUp writes a document without
        // presets.
        ASSERT_EQ(menu->count(), 0) << shown.toStdString();
        // The window around the list, fetched before the menu opens so that the same one can be
        // asked when it is open and when it is closed.
        QWidget* list = menu->view()->window();
        menu->showPopup();
        EXPECT_TRUE(list->isVisible());
        // With no entries to give it a width, the list must still be as wide as its menu.
        EXPECT_EQ(list->width(), menu->width());
        EXPECT_EQ(menu->view()->model()->rowCount(), 0);
        menu->hidePopup();
        EXPECT_FALSE(list->isVisible());
        // Opening and closing without a choice leaves the prompt as it was.
        EXPECT_EQ(menu_value(menu), shown);

        // A screen reader opens it the same way.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
        // The same action opens a closed list and closes an open one, so it is called twice, and
        // the accessible state must follow.
        iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        EXPECT_TRUE(list->isVisible());
        EXPECT_TRUE(iface->state().expanded);
        iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        EXPECT_FALSE(list->isVisible());
    }
}

TEST_F(HelpTest, MessageBoxesShowTheirTextAsPlainText) {
    auto qt_boxes = std::make_shared<QtDialogs>();
    // Replaces the recording dialogs with the real ones, as the text format can be read only from
    // a real box. SetUp installs recording dialogs again for the next test.
    set_dialogs(qt_boxes);
    const std::string message = "Failed to save API key: <b>disk</b> & <i>full</i>";
    for (bool error : {false, true}) {
        QString seen_text;
        // Starts with a value other than the expected one, so the check below cannot pass unless
        // the box was really looked at.
        Qt::TextFormat seen_format = Qt::AutoText;
        // Set up before the box opens, because info() and error() return only when it is closed.
        // The timer fires in the box's own event loop, reads the text and the format, and closes
        // the box with accept().
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen_text = box->text();
            seen_format = box->textFormat();
            box->accept();
        });
        if (error)
            dialogs().error("Error", message);
        else
            dialogs().info("Error", message);
        // The tags and the ampersand must come through unchanged, for both the info and the error
        // box.
        EXPECT_EQ(seen_text.toStdString(), message);
        EXPECT_EQ(seen_format, Qt::PlainText);
    }
}
