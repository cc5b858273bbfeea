// The tray icon on an X server that has a tray: its menu, Close to Tray, and the
// clean end of a program hidden in the tray.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <chrono>
#include <csignal>
#include <string>

#include "app_fixture.h"
#include "ui/tray_icon.h"

// Last: its macros (None, Bool) would clash with names of the headers above.
#include <X11/Xlib.h>

using namespace vox;
using namespace std::chrono_literals;

namespace {

// A system tray as the desktop's panel holds one: the owner of the screen's tray selection.
class FakeTray {
public:
    FakeTray() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
        XSetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False), window_, CurrentTime);
        XSync(display_, False);
    }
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
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication::setQuitOnLastWindowClosed(true);  // as in a new process: an earlier test hid its window
        start();
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
        ASSERT_TRUE(app->tray());
    }
    QAction* tray_entry(const QString& text) const {
        for (QAction* a : app->tray()->menu()->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no tray entry " << text.toStdString();
        return nullptr;
    }

    FakeTray tray;
};

}  // namespace

TEST_F(TrayTest, CloseToTrayHidesTheWindowAndQuitEndsTheProgram) {
    QStringList texts;
    for (QAction* a : app->tray()->menu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts,
              (QStringList{"Show or Hide Window", "Speak Clipboard", "Quick Entry", "Stop Speaking", "-", "Quit"}));
    EXPECT_TRUE(app->tray()->icon()->isVisible());

    app->toggle_close_to_tray();
    EXPECT_FALSE(app->close());
    EXPECT_FALSE(app->isVisible());
    EXPECT_FALSE(app->end_requested());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "a box closed meanwhile must not end the program";

    tray_entry("Show or Hide Window")->trigger();
    EXPECT_TRUE(app->isVisible());
    tray_entry("Show or Hide Window")->trigger();
    EXPECT_FALSE(app->isVisible());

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
    ASSERT_TRUE(test::process_events_until(
        [&] { return server.requests("/v1/audio/speech").size() == 1 && !app->jobs_busy(); }, 10s));
    EXPECT_EQ(server.requests("/v1/audio/speech")[0].json["input"], "From the tray");

    tray_entry("Quick Entry")->trigger();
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
    std::raise(SIGTERM);
    ASSERT_TRUE(test::process_events_until([&] { return app->end_requested(); }, 5s));
    EXPECT_EQ(app->exit_status(), 0);
}

TEST_F(TrayTest, WithCloseToTrayOffClosingEndsTheProgram) {
    EXPECT_TRUE(app->close());
    EXPECT_FALSE(app->isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}
