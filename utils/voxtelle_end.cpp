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
#include <mutex>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#if defined(Q_OS_UNIX)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "audio/recorder.h"
#include "hotkeys/hotkey_service.h"
#include "storage/history.h"
#include "ui/queued_call.h"
#include "ui/quick_entry.h"
#include "ui/tray_icon.h"
#include "voxtelle.h"

// Last: its macros (None, Bool) would clash with names of the headers above.
#if defined(Q_OS_LINUX)
#include <X11/Xlib.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
constexpr char kSignalled = 1;
constexpr char kWindowGone = 0;

// The first of the termination signals wakes the watcher; another one while the
// first is still being handled ends the process at once.
void on_termination_signal(int signal) {
    if (g_signalled) ::_exit(128 + signal);
    g_signalled = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &kSignalled, 1);
}
#endif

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
    if (device_listing_.valid()) device_listing_.wait();  // its thread posts to the window: it ends first
    device_watch_.reset();                                // reports nothing more
    // Jobs and actions waiting for the GUI thread give up; the job under way is
    // stopped, with its request and its devices (within one chunk), and the worker
    // ends; then the sound server's modules go, before any thread that may be slow
    // to end is waited for; then the other threads end while everything the
    // actions use still exists.
    {
        std::lock_guard lock(gui_wait_mutex_);
        closing_ = true;
    }
    gui_wait_done_.notify_all();
    jobs_.shutdown();
    push_to_talk_.release_now();
    remove_virtual_microphone_at_exit();
    stop_watching_termination_signals();
    if (hotkey_service_) hotkey_service_->stop();
    // A recording still running when the window closes is kept on disk but not
    // transcribed; the capture thread ends within one buffer.
    if (!recorder_) return;
    std::lock_guard lock(recorder_mutex_);
    if (recording.load()) {
        recording = false;
        recorder_->stop();
        try {
            recorder_->save(kRecordingFile);
            std::cout << "Recording saved." << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "Could not save the recording: " << e.what() << std::endl;
        }
    }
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
    watch_termination_signals();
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

void Voxtelle::watch_termination_signals() {
#if defined(Q_OS_UNIX)
    if (signal_watcher_.joinable() || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    g_signalled = 0;
    // A thread of its own, so that a busy window cannot hold up the removal of the
    // virtual microphone: it goes first, then the program ends as if its window closed.
    signal_watcher_ = std::thread([this] {
        char byte = kWindowGone;
        while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (byte != kSignalled) return;
        push_to_talk_.release_now();  // no key stays down for the length of the end
        remove_virtual_microphone_at_exit();
        vox::queue_on(this, [this] { end_program(0); });
    });
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : kTerminationSignals) ::sigaction(signal, &sa, nullptr);
#endif
}

void Voxtelle::stop_watching_termination_signals() {
#if defined(Q_OS_UNIX)
    if (!signal_watcher_.joinable()) return;
    // A window that is gone leaves the signals to their default action again.
    for (int signal : kTerminationSignals) ::signal(signal, SIG_DFL);
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &kWindowGone, 1);
    signal_watcher_.join();
    for (int& fd : g_signal_pipe) fd = (::close(fd), -1);
#endif
}
