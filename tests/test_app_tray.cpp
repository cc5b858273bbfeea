// The tray icon on an X server that has a tray: its menu, Close to Tray, the
// clean end of a program hidden in the tray, and an action added to the table.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

#include "app_fixture.h"
#include "desktop.h"
#include "ui/drop_down.h"
#include "ui/tray_icon.h"

// Last: its macros (None, Bool) would clash with names of the headers above.
#include <X11/Xlib.h>

using namespace vox;
using namespace std::chrono_literals;

namespace {

// A system tray as the desktop's panel holds one: the owner of the screen's tray selection.
class FakeTray {
public:
    // Uses a connection of its own, apart from Qt's. Without a server display_ stays null and the
    // object does nothing, which available() reports.
    FakeTray() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        // Never shown; a selection needs a window as its owner, and this one serves for that.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // Each screen has its own tray selection, so screen 0 gives "_NET_SYSTEM_TRAY_S0".
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
        XSetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False), window_, CurrentTime);
        // Waits until the server has handled the requests. Without it the program could look for a
        // tray on its own connection before the selection has an owner.
        XSync(display_, False);
    }
    // Destroying the owner window gives up the selection, so the tray is gone for whatever runs
    // next.
    ~FakeTray() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool available() const { return display_ != nullptr; }

private:
    Display* display_;
    Window window_ = 0;
};

class TrayTest : public test::AppFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !tray.available()) GTEST_SKIP() << "no X server (DISPLAY)";
        // Qt reads this variable when the application object is constructed, so it is set ahead of
        // start().
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication::setQuitOnLastWindowClosed(true);  // as in a new process: an earlier test hid its window
        start();
        // Confirms that Qt sees the selection held by FakeTray; without that the checks on the
        // tray menu would mean nothing.
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
        ASSERT_TRUE(app->tray());
    }
    // Records a failure naming the missing entry, then returns nullptr, so the cause stands in the
    // log before a caller uses the result.
    QAction* tray_entry(const QString& text) const {
        for (QAction* a : app->tray()->menu()->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no tray entry " << text.toStdString();
        return nullptr;
    }

    // A member, so it is constructed before SetUp() starts the window and outlives TearDown().
    FakeTray tray;
};

// The window with one more action in its table, after Stop Speaking: an entry of the
// Playback menu and the tray, and a hotkey.
class AddedActionTest : public TrayTest {
protected:
    // The table has to be extended before TrayTest::SetUp(), which starts the window that builds
    // its menus and hotkeys from it. The stop_speaking entry must be in the table, as the new
    // action goes right behind it.
    void SetUp() override {
        const auto stop = std::find_if(actions.begin(), actions.end(),
                                       [](const Action& a) { return std::string(a.id) == "stop_speaking"; });
        // The menu entry and the hotkey write different texts, so a test can tell which of them
        // ran. A tray value of 3 makes it the third tray entry, between Speak Clipboard and Quick
        // Entry, while its place in the Playback menu follows the table.
        actions.insert(stop + 1, Action{.id = "say_hello",
                                        .label = "Say Hello",
                                        .menu = "Playback",
                                        .run = [](Voxtelle& w) { w.set_text_area("Hello"); },
                                        .tray = 3,
                                        .hotkey = [](Voxtelle& w) { w.set_text_area("Hello from the hotkey"); },
                                        .keys = {"ctrl", "shift", "4"},
                                        .description = "Say hello",
                                        .help = "This says hello"});
        TrayTest::SetUp();
    }
    // Separators appear as "-", so a comparison covers the grouping as well as the order.
    QStringList entries(const QMenu* menu) const {
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
        return texts;
    }

    test::Desktop desktop;
};

}  // namespace

TEST_F(TrayTest, CloseToTrayHidesTheWindowAndQuitEndsTheProgram) {
    QStringList texts;
    for (QAction* a : app->tray()->menu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts,
              (QStringList{"Show or Hide Window", "Speak Clipboard", "Quick Entry", "Stop Speaking", "-", "Quit"}));
    EXPECT_TRUE(app->tray()->icon()->isVisible());

    QAction* close_to_tray = nullptr;
    for (QAction* m : app->menubar->actions())
        if (m->text() == "Settings")
            for (QAction* a : m->menu()->actions())
                if (a->text() == "Close to Tray") close_to_tray = a;
    ASSERT_NE(close_to_tray, nullptr) << "offered where there is a tray";
    ASSERT_TRUE(close_to_tray->isCheckable());
    close_to_tray->trigger();
    EXPECT_TRUE(close_to_tray->isChecked());
    // close() returns false because the window refuses the close event and hides instead.
    EXPECT_FALSE(app->close());
    EXPECT_FALSE(app->isVisible());
    EXPECT_FALSE(app->end_requested());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "a box closed meanwhile must not end the program";

    // The same entry shows a hidden window and hides a visible one.
    tray_entry("Show or Hide Window")->trigger();
    EXPECT_TRUE(app->isVisible());
    tray_entry("Show or Hide Window")->trigger();
    EXPECT_FALSE(app->isVisible());

    // Quit has to end the program even with Close to Tray on and the window hidden.
    tray_entry("Quit")->trigger();
    EXPECT_TRUE(app->end_requested());
    EXPECT_EQ(app->exit_status(), 0);
}

// With the window hidden in the tray, its menu speaks the clipboard and opens the quick entry.
TEST_F(TrayTest, TheTrayMenuSpeaksTheClipboardAndOpensQuickEntry) {
    choose_devices("VirtualCable");
    app->toggle_close_to_tray();
    app->close();
    ASSERT_FALSE(app->isVisible());
    QGuiApplication::clipboard()->setText("From the tray");
    tray_entry("Speak Clipboard")->trigger();
    // Both conditions are needed: the request reaches the server while its job is still running.
    ASSERT_TRUE(test::process_events_until(
        [&] { return server.requests("/v1/audio/speech").size() == 1 && !app->jobs_busy(); }, 10s));
    EXPECT_EQ(server.requests("/v1/audio/speech")[0].json["input"], "From the tray");

    tray_entry("Quick Entry")->trigger();
    // findChild() sees only descendants of the window. A quick entry made without a parent is
    // found among the top-level widgets.
    auto* entry = app->findChild<QWidget*>("quick_entry");
    if (!entry)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "quick_entry") entry = w;
    ASSERT_TRUE(entry);
    EXPECT_TRUE(test::process_events_until([&] { return entry->isVisible(); }, 2s));
}

TEST_F(TrayTest, ASignalEndsTheProgramHiddenInTheTray) {
    app->toggle_close_to_tray();
    app->close();
    ASSERT_FALSE(app->isVisible());
    // Sent to the test process itself, so it survives only if the program handles the signal. The
    // request to end is taken up while events are processed, hence the wait.
    std::raise(SIGTERM);
    ASSERT_TRUE(test::process_events_until([&] { return app->end_requested(); }, 5s));
    EXPECT_EQ(app->exit_status(), 0);
}

TEST_F(TrayTest, WithCloseToTrayOffClosingEndsTheProgram) {
    // The counterpart of the hidden case: the close is accepted, and Qt's quitting with the last
    // window stays on as SetUp() left it.
    EXPECT_TRUE(app->close());
    EXPECT_FALSE(app->isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST_F(AddedActionTest, AppearsInTheMenuTheTrayTheHotkeyWindowAndTheHelpAndRunsFromEach) {
    QMenu* playback = nullptr;
    for (QAction* m : app->menubar->actions())
        if (m->text() == "Playback") playback = m->menu();
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(entries(playback), (QStringList{"Play Last Audio", "Stop Speaking", "Say Hello"}));
    // The new action is last in the menu, as the list above has just shown.
    playback->actions().last()->trigger();
    EXPECT_EQ(text(), "Hello");

    EXPECT_EQ(entries(app->tray()->menu()), (QStringList{"Show or Hide Window", "Speak Clipboard", "Say Hello",
                                                         "Quick Entry", "Stop Speaking", "-", "Quit"}));
    // Empties the area of the "Hello" the menu left, so the next check sees the tray entry's own
    // effect.
    type("");
    tray_entry("Say Hello")->trigger();
    EXPECT_EQ(text(), "Hello");

    QWidget* win = app->hotkey_settings();
    std::vector<std::string> row;
    // The key menus are named by the action's id and the place of the key, one for each of the
    // three keys.
    for (const char* name : {"say_hello_1", "say_hello_2", "say_hello_3"}) {
        auto* menu = win->findChild<QComboBox*>(name);
        ASSERT_NE(menu, nullptr) << name;
        row.push_back(menu_value(menu).toStdString());
    }
    EXPECT_EQ(row, (std::vector<std::string>{"ctrl", "shift", "4"}));
    EXPECT_EQ(win->findChild<QComboBox*>("say_hello_1")->accessibleName(), "Say Hello: 1");
    win->close();

    QWidget* help = app->show_hotkey_instructions();
    const QString instructions = help->findChild<QLabel*>("text")->text();
    // The help follows the order of the table: the new keys and text stand between those of Stop
    // Speaking and the next hotkey.
    EXPECT_TRUE(
        instructions.contains("This stops the speech at once\n\nctrl+shift+4\nThis says hello\n\nctrl+shift+6\n"))
        << instructions.toStdString();
    help->close();

    ASSERT_TRUE(desktop.available());
    desktop.chord({"Control_L", "Shift_L", "4"}, 20ms);
    // The area still holds "Hello" from the tray, so only the hotkey's own function can bring
    // about this text. The key presses arrive through the X server, so the result has to be waited
    // for.
    EXPECT_TRUE(test::process_events_until([&] { return text() == "Hello from the hotkey"; }, 5s)) << text();
}
