// Calls handed to another thread's event loop, with the order between the thread that hands them
// over and the thread that runs them told to ThreadSanitizer. Qt's library is not built with it, so
// the lock by which Qt's event queue orders a queued call after its posting is hidden from it, and
// every call a thread queues would be reported as racing with its own posting. Without
// ThreadSanitizer the marks compile to nothing.
#pragma once

#include <QMetaObject>
#include <QObject>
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

}  // namespace queued_call_detail

// Runs f on receiver's thread once its event loop comes to it, after everything this thread did
// before the call; returns at once.
template <class F>
void queue_on(QObject* receiver, F f) {
    QMetaObject::invokeMethod(receiver, queued_call_detail::Call<F>(std::move(f)), Qt::QueuedConnection);
}

// Runs f on receiver's thread (another thread than this one) and returns when it has run; what it
// did is seen here afterwards.
template <class F>
void run_on_and_wait(QObject* receiver, F f) {
    char done = 0;
    QMetaObject::invokeMethod(receiver, queued_call_detail::Call([&done, f = std::move(f)]() mutable {
                                  f();
                                  queued_call_detail::handed_over(&done);
                              }),
                              Qt::BlockingQueuedConnection);
    queued_call_detail::taken_over(&done);
}

}  // namespace vox
