// The watch of the termination signals: the first signal runs its command on the
// watch's thread, and once stopped the signals take their default action again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/termination_watch.h"

using namespace std::chrono_literals;

namespace {

bool default_action(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

}  // namespace

TEST(TerminationWatchTest, EachSignalRunsTheCommandOnTheWatchsThreadAndStopRestoresTheDefault) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        vox::TerminationWatch watch;
        std::promise<std::thread::id> ran;
        watch.start([&] { ran.set_value(std::this_thread::get_id()); });
        EXPECT_FALSE(default_action(signal));
        ::raise(signal);
        std::future<std::thread::id> on = ran.get_future();
        ASSERT_EQ(on.wait_for(5s), std::future_status::ready);
        EXPECT_NE(on.get(), std::this_thread::get_id());
        watch.stop();
        EXPECT_TRUE(default_action(signal));
    }
}

TEST(TerminationWatchTest, WithoutASignalStopEndsTheWatchAndTheCommandNeverRuns) {
    bool ran = false;
    {
        vox::TerminationWatch watch;
        watch.start([&] { ran = true; });
    }  // the destructor stops it
    EXPECT_FALSE(ran);
    EXPECT_TRUE(default_action(SIGTERM));
}
