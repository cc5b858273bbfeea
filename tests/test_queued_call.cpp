// Calls handed to another thread's event loop and waited for: they run on the receiver's thread,
// what they did is seen by the caller, and a caller never waits forever on a call that cannot run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "common/queued_call.h"

using namespace vox;
using namespace std::chrono_literals;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_queued_call";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// A thread with an event loop and objects living on it.
class QueuedCallTest : public ::testing::Test {
protected:
    QueuedCallTest() {
        app();
        thread_.start();
    }
    ~QueuedCallTest() override {
        thread_.quit();
        thread_.wait();
    }

    QObject* object_on_thread() {
        auto* object = new QObject;
        object->moveToThread(&thread_);
        return object;
    }

    QThread thread_;
};

TEST_F(QueuedCallTest, RunsOnTheReceiversThreadAndItsWorkIsSeenAfterwards) {
    QObject* receiver = object_on_thread();
    QThread* ran_on = nullptr;
    std::vector<int> filled;
    run_on_and_wait(receiver, [&] {
        ran_on = QThread::currentThread();
        for (int i = 0; i < 1000; ++i) filled.push_back(i);
    });
    EXPECT_EQ(ran_on, &thread_);
    EXPECT_EQ(filled.size(), 1000u);
    run_on_and_wait(receiver, [receiver] { delete receiver; });
}

TEST_F(QueuedCallTest, OnTheReceiversOwnThreadItRunsAtOnce) {
    QObject here;
    bool ran = false;
    run_on_and_wait(&here, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(QueuedCallTest, ACallDroppedUnrunBecauseItsReceiverWentAwayEndsTheWait) {
    QObject* holder = object_on_thread();
    QObject* receiver = object_on_thread();
    std::atomic<bool> calling{false};
    // The thread is held until the call below waits in its queue, then the call's receiver is
    // deleted on its own thread, which drops the call unrun. A caller still waiting would hang here.
    queue_on(holder, [&calling, holder, receiver] {
        while (!calling) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        delete receiver;
        delete holder;
    });
    bool ran = false;
    calling = true;
    run_on_and_wait(receiver, [&] { ran = true; });
    EXPECT_FALSE(ran);
}

}  // namespace
