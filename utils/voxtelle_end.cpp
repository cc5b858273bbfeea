// How the program ends, whatever ends it: the window closed, SIGINT, SIGTERM or
// SIGHUP, the desktop session's end, the X display lost. Each ends it as closing the
// window does: the jobs stop, the push-to-talk key comes up, the sound server's modules are unloaded, and the
// settings stay as they were last saved. What ends the process otherwise (SIGKILL, a
// crash) leaves the modules to the watcher of vox::ModuleWatch.
#include <QApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#include "common/queued_call.h"
#include "hotkeys/hotkey_service.h"
#include "ui/quick_entry.h"
#include "ui/tray_icon.h"
#include "voxtelle.h"

// Last: its macros (None, Bool) would clash with names of the headers above.
#if defined(Q_OS_LINUX)
#include <X11/Xlib.h>
#endif

namespace {

#if defined(Q_OS_LINUX)
// The window while it lives on an X display.
std::atomic<Voxtelle*> g_window{nullptr};
QtMessageHandler g_qt_messages = nullptr;

bool on_gui_thread() { return QThread::currentThread() == qApp->thread(); }

// The display is lost: on the GUI thread the program ends at once; another thread
// that noticed it first asks the GUI thread to end it, and returns.
void display_lost() {
    Voxtelle* window = g_window.load();
    if (!window) return;
    if (on_gui_thread()) window->end_after_display_loss();
    vox::queue_on(window, [window] { window->end_after_display_loss(); });
}

// Every Xlib connection's (Qt's own, the hotkeys'): in place of Xlib's lines and its exit().
int on_x_io_error(Display*) {
    display_lost();
    return 0;
}

// Qt's xcb connection says that it broke just before it calls exit(1); the program
// says it in its own words instead, and ends before that.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        display_lost();
        return;
    }
    g_qt_messages(type, context, message);
}

// exit() called while the window lives: the other threads run on, so the static
// objects must not go from under them.
void on_exit_while_running() {
    Voxtelle* window = g_window.load();
    if (!window) return;  // main() has returned
    if (on_gui_thread()) window->end_after_display_loss();
    ::_exit(1);
}
#endif

}  // namespace

Voxtelle::~Voxtelle() {
    shut_down();
#if defined(Q_OS_LINUX)
    Voxtelle* self = this;
    g_window.compare_exchange_strong(self, nullptr);
#endif
}

void Voxtelle::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    quick_entry_.reset();  // what it would speak could join no job any more
    models_.stop_retirement_check();
    devices_.stop_following();  // nothing more is posted to the window
    // Jobs and actions waiting for the GUI thread give up; the job under way is
    // stopped, with its request and its devices (within one chunk), and the worker
    // ends; then the sound server's modules go, before any thread that may be slow
    // to end is waited for; then the other threads end while everything the
    // actions use still exists.
    end_gui_waits();
    jobs_.shutdown();
    push_to_talk_.release_now();
    remove_virtual_microphone_at_exit();
    termination_watch_.stop();  // a window that is gone leaves the signals to their default action
    if (hotkey_service_) hotkey_service_->stop();
    recorder_.end();
}

void Voxtelle::end_program(int status) {
    end_requested_ = true;
    exit_status_ = status;
    // Every event loop ends, a box's too, and a box opened later returns at once.
    QCoreApplication::exit(status);
}

void Voxtelle::end_after_display_loss() {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) ::_exit(1);  // lost again while ending
    std::cerr << "The connection to the X display was lost; Voxtelle ends." << std::endl;
    shut_down();
    // Qt cannot take its windows down without the display: the process ends here.
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(1);
}

void Voxtelle::watch_the_end() {
    // The virtual microphone goes first, then the program ends as if its window closed.
    termination_watch_.start([this] {
        push_to_talk_.release_now();  // no key stays down for the length of the end
        remove_virtual_microphone_at_exit();
        vox::queue_on(this, [this] { end_program(0); });
    });
#if QT_CONFIG(sessionmanager)
    // The session's end is about to end every program: settings are saved as they
    // change, so there is nothing more to keep, and the program ends at once.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { end_program(0); });
#endif
#if defined(Q_OS_LINUX)
    if (QGuiApplication::platformName() != "xcb") return;
    g_window = this;
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        XSetIOErrorHandler(on_x_io_error);
        g_qt_messages = qInstallMessageHandler(on_qt_message);
        std::atexit(on_exit_while_running);
    });
#endif
}
