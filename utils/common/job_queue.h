// A worker thread for long jobs: it runs them one at a time, in the order they
// were posted, while the threads that post them go on at once. A stop drops the
// jobs still waiting and raises the stop signal of the one that runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/stop_signal.h"

namespace vox {

class JobQueue {
public:
    // A job that throws is reported on standard error as "<failure_label>: <what>",
    // and the next one runs; one that throws Stopped is not reported.
    explicit JobQueue(std::string failure_label);
    ~JobQueue();  // shuts down
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Queues `job` behind those posted before it; dropped once the queue has shut down.
    void post(std::function<void()> job);

    // Drops the jobs still waiting and raises stop_signal() for the one that runs.
    // True when there was a job to stop or to drop.
    bool stop();

    // Raised by stop() while the job it meant runs; lowered before and after every job.
    const StopSignal& stop_signal() const { return stop_; }

    // Whether a job runs or waits.
    bool busy() const;

    // Stops, waits for the running job to return and ends the thread.
    void shutdown();

private:
    void run();

    const std::string failure_label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    bool running_ = false;
    bool ending_ = false;
    StopSignal stop_;
    std::thread thread_;  // last: it starts once everything above is there
};

}  // namespace vox
