#pragma once
// Calls that worker threads hand to one particular thread, which runs them only while it pumps
// (ProcessMessages). A sender waits until its call has run there, at most for a time-out: a call not yet
// taken up then is dropped, and a call that is still running runs on without its sender. Calls are
// grouped in channels so that an owner going away can cancel its waiting calls.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace rodi {

class TThreadDispatcher {
public:
    using TCall = std::function<void()>;
    using TChannel = uint64_t;

    // The dispatcher of the calling thread, created on first use; senders keep it alive by this pointer.
    static std::shared_ptr<TThreadDispatcher> ForCurrentThread();

    TThreadDispatcher(const TThreadDispatcher&) = delete;
    TThreadDispatcher& operator=(const TThreadDispatcher&) = delete;

    TChannel OpenChannel();
    // Drops the channel's waiting calls (their senders return false) and refuses its further sends.
    // A call of the channel that is running just now is awaited by its sender (within the sender's
    // time-out), unless the closer is the dispatcher's own thread: then the closer runs inside that call,
    // and its sender is let go at once.
    void CloseChannel(TChannel Channel);

    // Runs Call on the dispatcher's thread and waits until it has run there, at most Timeout from now in
    // all: a call not taken up by then is dropped, one still running is left to run on. Returns whether
    // it ran to its end within Timeout. Called on the dispatcher's own thread, it runs at once.
    // Exceptions of the call are dropped: its sender has no way to handle them.
    bool Send(TChannel Channel, TCall Call, std::chrono::milliseconds Timeout);

    // Waits, without limit, until no call of Channel runs on the dispatcher's thread any more: an owner
    // that is going away must outlive the calls its senders let go. Returns at once on the dispatcher's
    // own thread, where such a call is the caller itself.
    void WaitForRunningCalls(TChannel Channel);
    // Whether a call of Channel runs on the dispatcher's thread just now.
    bool HasRunningCalls(TChannel Channel);

private:
    struct TItem;
    friend int ProcessMessages();

    explicit TThreadDispatcher(std::thread::id Owner) : Owner(Owner) {}
    // Runs every waiting call on the dispatcher's thread; returns how many ran.
    int Pump();
    static void RunDroppingExceptions(const TCall& Call);
    bool Runs(TChannel Channel) const; // under Lock

    const std::thread::id Owner;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::shared_ptr<TItem>> Waiting;
    std::vector<std::shared_ptr<TItem>> Running; // nested pumps run calls inside calls
    std::set<TChannel> OpenChannels;
    TChannel NextChannel = 1;
};

// Runs the calls waiting for the calling thread; returns how many ran.
int ProcessMessages();

} // namespace rodi
