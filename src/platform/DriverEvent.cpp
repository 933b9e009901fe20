#include "platform/DriverEvent.h"

#include <cerrno>
#include <ctime>

namespace rodi {

namespace {

timespec DeadlineAfter(int TimeoutMs) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long ns = t.tv_nsec + static_cast<long>(TimeoutMs % 1000) * 1000000L;
    t.tv_sec += TimeoutMs / 1000 + ns / 1000000000L;
    t.tv_nsec = ns % 1000000000L;
    return t;
}

} // namespace

TDriverEvent::TDriverEvent() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Waits measure time on the steady clock, so that a change of the wall clock cannot stretch them.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&Native.Condition, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&Native.Mutex, nullptr);
    Native.Signalled = 0;
}

TDriverEvent::~TDriverEvent() {
    pthread_cond_destroy(&Native.Condition);
    pthread_mutex_destroy(&Native.Mutex);
}

void TDriverEvent::Set() {
    pthread_mutex_lock(&Native.Mutex);
    Native.Signalled = 1;
    pthread_cond_signal(&Native.Condition);
    pthread_mutex_unlock(&Native.Mutex);
}

void TDriverEvent::Stop() {
    pthread_mutex_lock(&Native.Mutex);
    Stopping = true;
    pthread_cond_broadcast(&Native.Condition);
    pthread_mutex_unlock(&Native.Mutex);
}

TDriverEventWait TDriverEvent::Wait(int TimeoutMs) {
    const timespec deadline = DeadlineAfter(TimeoutMs < 0 ? 0 : TimeoutMs);
    pthread_mutex_lock(&Native.Mutex);
    int rc = 0;
    while (!Stopping && Native.Signalled == 0 && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&Native.Condition, &Native.Mutex, &deadline);
        // A driver that signals without setting the int still ends the wait.
        if (rc == 0)
            break;
        if (rc != ETIMEDOUT && rc != EINTR)
            break; // a failed wait counts as a time-out
    }
    TDriverEventWait result = TDriverEventWait::TimedOut;
    if (Stopping)
        result = TDriverEventWait::Stopped;
    else if (Native.Signalled != 0 || rc == 0)
        result = TDriverEventWait::Signalled;
    Native.Signalled = 0;
    pthread_mutex_unlock(&Native.Mutex);
    return result;
}

} // namespace rodi
