// The worker of long jobs and the stop signal that ends them: order, stops that
// drop what waits, wake-ups of work that waits, failures that do not stop the worker;
// and a value loaded once that jobs and the GUI thread share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/job_queue.h"
#include "common/loaded_once.h"
#include "common/stop_signal.h"

using namespace vox;
using namespace std::chrono_literals;

namespace {

// Notes what the jobs did, in order.
class Journal {
public:
    void note(int what) {
        std::lock_guard lock(mutex_);
        notes_.push_back(what);
    }
    std::vector<int> notes() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> notes_;
};

// Waits until `queue` has nothing running or waiting.
bool idle(const JobQueue& queue, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (queue.busy())
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

}  // namespace

TEST(JobQueue, RunsJobsOneAtATimeInOrderOnItsOwnThreadWhileThePosterGoesOn) {
    JobQueue queue("job failed");
    Journal journal;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0}, most{0};
    std::thread::id worker;
    for (int i = 0; i < 5; ++i)
        queue.post([&, i] {
            most = std::max(most.load(), ++running);
            if (i == 0) {
                worker = std::this_thread::get_id();
                released.wait();  // the poster is not held up meanwhile
            }
            journal.note(i);
            --running;
        });
    EXPECT_TRUE(queue.busy());
    EXPECT_TRUE(journal.notes().empty());
    release.set_value();
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(journal.notes(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(most.load(), 1);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(JobQueue, AStopEndsTheRunningJobDropsTheWaitingOnesAndMissesLaterJobs) {
    JobQueue queue("job failed");
    Journal journal;
    std::atomic<bool> started{false};
    queue.post([&] {
        started = true;
        // Work that waits is woken by the stop.
        journal.note(queue.stop_signal().wait_for(60s) ? 1 : -1);
    });
    for (int i = 2; i <= 3; ++i) queue.post([&, i] { journal.note(i); });
    while (!started) std::this_thread::sleep_for(1ms);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.stop());
    ASSERT_TRUE(idle(queue));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(journal.notes(), std::vector<int>{1}) << "the waiting jobs are dropped";

    // Nothing to stop: no job is touched, and a job posted afterwards runs unstopped.
    EXPECT_FALSE(queue.stop());
    queue.post([&] { journal.note(queue.stop_signal().raised() ? -4 : 4); });
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(journal.notes(), (std::vector<int>{1, 4}));
}

TEST(JobQueue, AFailingJobIsReportedAndTheNextRunsAStoppedOneIsNotReported) {
    JobQueue queue("Exception in a job");
    Journal journal;
    testing::internal::CaptureStderr();
    queue.post([] { throw std::runtime_error("the disk is full"); });
    queue.post([] { throw Stopped(); });
    queue.post([&] { journal.note(1); });
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception in a job: the disk is full\n");
    EXPECT_EQ(journal.notes(), std::vector<int>{1});
}

TEST(JobQueue, ShutdownEndsTheRunningJobAndDropsWhatComesLater) {
    Journal journal;
    {
        JobQueue queue("job failed");
        std::atomic<bool> started{false};
        queue.post([&] {
            started = true;
            while (!queue.stop_signal().raised()) std::this_thread::sleep_for(1ms);
            journal.note(1);
        });
        queue.post([&] { journal.note(2); });
        while (!started) std::this_thread::sleep_for(1ms);
        queue.shutdown();
        EXPECT_FALSE(queue.busy());
        queue.post([&] { journal.note(3); });
    }
    EXPECT_EQ(journal.notes(), std::vector<int>{1});
}

TEST(StopSignal, WakeUpsRunAtTheRaiseOrAtOnceAndNoLongerOnceTheirWatchIsGone) {
    StopSignal stop;
    std::atomic<int> woken{0};
    {
        StopSignal::Watch watch = stop.watch([&] { ++woken; });
        EXPECT_EQ(woken.load(), 0);
        std::thread raiser([&] {
            std::this_thread::sleep_for(20ms);
            stop.raise();
        });
        EXPECT_TRUE(stop.wait_for(60s));
        raiser.join();
        EXPECT_EQ(woken.load(), 1);
        StopSignal::Watch late = stop.watch([&] { woken += 10; });  // raised already: at once
        EXPECT_EQ(woken.load(), 11);
    }
    stop.clear();
    EXPECT_FALSE(stop.raised());
    EXPECT_FALSE(stop.wait_for(10ms));
    stop.raise();
    EXPECT_EQ(woken.load(), 11);
}

TEST(LoadedOnce, AValueSetWhileTheFirstLoadRunsWinsOverWhatThatLoadRead) {
    LoadedOnce<int> level;
    std::thread saver;
    std::atomic<bool> saved{false};
    const int loaded = level.get([&] {
        // The old value is read; a save comes before the read is taken in.
        saver = std::thread([&] {
            level.set(50);
            saved = true;
        });
        for (int i = 0; i < 40 && !saved; ++i) std::this_thread::sleep_for(5ms);
        return 100;
    });
    saver.join();
    EXPECT_EQ(loaded, 100);
    EXPECT_EQ(level.get([] { return 100; }), 50);

    int loads = 0;
    LoadedOnce<int> set_first;
    set_first.set(7);
    EXPECT_EQ(set_first.get([&] { return ++loads; }), 7);
    EXPECT_EQ(loads, 0) << "a value set first is never loaded over";
}
