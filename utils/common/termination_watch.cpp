// The termination signals' watch: the handler writes a byte into a pipe, which the watch's thread reads.
#include "common/termination_watch.h"

#include <utility>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vox {

#if !defined(_WIN32)

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
constexpr char kSignalled = 1;
constexpr char kWatchEnds = 0;

// The first of the termination signals wakes the watch; another one while the
// first is still being handled ends the process at once.
void on_termination_signal(int signal) {
    if (g_signalled) ::_exit(128 + signal);
    g_signalled = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &kSignalled, 1);
}

}  // namespace

void TerminationWatch::start(std::function<void()> on_signal) {
    if (thread_.joinable() || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    g_signalled = 0;
    thread_ = std::thread([on_signal = std::move(on_signal)] {
        char byte = kWatchEnds;
        while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (byte == kSignalled) on_signal();
    });
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : kTerminationSignals) ::sigaction(signal, &sa, nullptr);
}

void TerminationWatch::stop() {
    if (!thread_.joinable()) return;
    for (int signal : kTerminationSignals) ::signal(signal, SIG_DFL);
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &kWatchEnds, 1);
    thread_.join();
    for (int& fd : g_signal_pipe) fd = (::close(fd), -1);
}

#else

void TerminationWatch::start(std::function<void()>) {}
void TerminationWatch::stop() {}

#endif

}  // namespace vox
