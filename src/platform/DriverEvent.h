#pragma once
// The event object a device driver signals when characters arrive: a structure of a condition variable,
// its mutex and an int, in that order, which the driver signals under the mutex (setting the int).
// TDriverEvent owns one, works as an auto-reset event for the thread that waits on it, and can be asked
// to end a wait at once.
#include <pthread.h>

namespace rodi {

struct TDriverEventHandle {
    pthread_cond_t Condition;
    pthread_mutex_t Mutex;
    int Signalled;
};

enum class TDriverEventWait { Signalled, TimedOut, Stopped };

class TDriverEvent {
public:
    TDriverEvent();
    ~TDriverEvent();
    TDriverEvent(const TDriverEvent&) = delete;
    TDriverEvent& operator=(const TDriverEvent&) = delete;

    // What the driver is given to signal; it stays valid as long as this object.
    void* NativeHandle() { return &Native; }
    // Sets the event as the driver does: the next wait (or the one in progress) ends Signalled.
    void Set();
    // Every wait from now on ends Stopped at once.
    void Stop();
    // Waits at most TimeoutMs; a signal is consumed by the wait that sees it (auto-reset).
    TDriverEventWait Wait(int TimeoutMs);

private:
    TDriverEventHandle Native;
    bool Stopping = false; // under Native.Mutex
};

} // namespace rodi
