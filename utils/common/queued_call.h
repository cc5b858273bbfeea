// Calls handed to another thread's event loop, with the order between the thread that hands them
// over and the thread that runs them told to ThreadSanitizer. Qt's library is not built with it, so
// the lock by which Qt's event queue orders a queued call after its posting is hidden from it, and
// every call a thread queues would be reported as racing with its own posting. Without
// ThreadSanitizer the marks compile to nothing.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VOX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOX_THREAD_SANITIZER 1
#endif
#endif

#ifdef VOX_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vox {

namespace queued_call_detail {

#ifdef VOX_THREAD_SANITIZER
inline void handed_over(void* at) { __tsan_release(at); }
inline void taken_over(void* at) { __tsan_acquire(at); }
#else
inline void handed_over(void*) {}
inline void taken_over(void*) {}
#endif

// The call as Qt's queue holds it: handed over once moved into the queue's storage and again
// when it has run (a waiting caller's thread destroys it), taken over before it runs and before it
// is destroyed (also when it is dropped unrun).
template <class F>
class Call {
public:
    explicit Call(F f) : f_(std::move(f)) {}
    Call(Call&& other) : f_(std::move(other.f_)) { handed_over(this); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call& operator=(Call&&) = delete;
    ~Call() { taken_over(this); }

    void operator()() {
        taken_over(this);
        f_();
        handed_over(this);
    }

private:
    F f_;
};

// What a caller of run_on_and_wait() waits for.
class Waiter {
public:
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finished_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};

// Finishes its waiter once the call has run, or when the call is destroyed unrun.
class Done {
public:
    explicit Done(std::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
    Done(Done&& other) noexcept : waiter_(std::move(other.waiter_)) {}
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    Done& operator=(Done&&) = delete;
    ~Done() { now(); }

    void now() {
        if (waiter_) std::exchange(waiter_, nullptr)->finish();
    }

private:
    std::shared_ptr<Waiter> waiter_;
};

}  // namespace queued_call_detail

// Runs f on receiver's thread once its event loop comes to it, after everything this thread did
// before the call; returns at once.
template <class F>
void queue_on(QObject* receiver, F f) {
    QMetaObject::invokeMethod(receiver, queued_call_detail::Call<F>(std::move(f)), Qt::QueuedConnection);
}

// Runs f on receiver's thread and returns when it has run (or when Qt dropped it unrun, its
// receiver gone); what it did is seen here afterwards. The wait is on a lock of the standard
// library, which ThreadSanitizer sees, not on Qt's blocking call: Qt's callee side reads the
// caller's stack after the call has run, an order only Qt's hidden lock would tell.
template <class F>
void run_on_and_wait(QObject* receiver, F f) {
    if (receiver->thread() == QThread::currentThread()) {
        f();
        return;
    }
    auto waiter = std::make_shared<queued_call_detail::Waiter>();
    queue_on(receiver, [f = std::move(f), done = queued_call_detail::Done(waiter)]() mutable {
        f();
        done.now();
    });
    waiter->wait();
}

}  // namespace vox
