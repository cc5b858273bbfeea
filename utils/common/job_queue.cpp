// The worker thread of long jobs, its queue and its stop.
#include "common/job_queue.h"

#include <iostream>
#include <utility>

namespace vox {

JobQueue::JobQueue(std::string failure_label) : failure_label_(std::move(failure_label)), thread_([this] { run(); }) {}

JobQueue::~JobQueue() { shutdown(); }

void JobQueue::post(std::function<void()> job) {
    // Woken under the lock: a shutdown on another thread waits for it, so the queue cannot be
    // destroyed between the job's arrival and the worker's wake-up.
    std::lock_guard lock(mutex_);
    if (ending_) return;
    waiting_.push_back(std::move(job));
    wake_.notify_one();
}

bool JobQueue::stop() {
    // Under the queue's lock, so that a stop lands either on the job that runs or
    // on the waiting ones it drops, never on a job that was about to begin.
    std::lock_guard lock(mutex_);
    const bool any = running_ || !waiting_.empty();
    waiting_.clear();
    if (running_) stop_.raise();
    return any;
}

bool JobQueue::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || !waiting_.empty();
}

void JobQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    stop();
    wake_.notify_one();
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();  // not from a job
}

void JobQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
            if (ending_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            stop_.clear();
            running_ = true;
        }
        try {
            job();
        } catch (const Stopped&) {
        } catch (const std::exception& e) {
            std::cerr << failure_label_ << ": " << e.what() << std::endl;
        }
        std::lock_guard lock(mutex_);
        running_ = false;
        stop_.clear();
    }
}

}  // namespace vox
