/*
 * Runs calls sent by other threads on the thread that owns the dispatcher, at the moments when
 * that thread pumps. Send queues an item and sleeps on Changed; Pump moves the item from Waiting
 * to Running, runs it with Lock released, marks it Done and wakes the sleepers. Lock guards the
 * lists and the item states, and closing a channel drops its items that have not started.
 */
#include "platform/ThreadDispatcher.h"

#include <algorithm>

namespace rodi {

struct TThreadDispatcher::TItem {
    enum class TState { Waiting, Running, Done, Dropped };

    TItem(TChannel Channel, TCall Call) : Channel(Channel), Call(std::move(Call)) {}

    const TChannel Channel;
    TCall Call;
    // Goes from Waiting to Running to Done, or from Waiting to Dropped.
    TState State = TState::Waiting;
    bool Released = false; // the sender need not wait for the end of a running call
};

std::shared_ptr<TThreadDispatcher> TThreadDispatcher::ForCurrentThread() {
    thread_local std::shared_ptr<TThreadDispatcher> mine(new TThreadDispatcher(std::this_thread::get_id()));
    return mine;
}

TThreadDispatcher::TChannel TThreadDispatcher::OpenChannel() {
    std::lock_guard lock(Lock);
    TChannel channel = NextChannel++;
    OpenChannels.insert(channel);
    return channel;
}

void TThreadDispatcher::CloseChannel(TChannel Channel) {
    std::lock_guard lock(Lock);
    OpenChannels.erase(Channel);
    std::erase_if(Waiting, [Channel](const std::shared_ptr<TItem>& Item) {
        if (Item->Channel != Channel)
            return false;
        Item->State = TItem::TState::Dropped;
        return true;
    });
    // On the owner thread a running call of this channel is still on the stack below this close,
    // so its sender is let go with false instead of waiting for the end.
    if (std::this_thread::get_id() == Owner) {
        for (auto& item : Running)
            if (item->Channel == Channel)
                item->Released = true;
    }
    Changed.notify_all();
}

// A call that throws still counts as run: Pump goes on to mark it Done, and Send returns true.
void TThreadDispatcher::RunDroppingExceptions(const TCall& Call) {
    try {
        Call();
    } catch (...) {
    }
}

bool TThreadDispatcher::Send(TChannel Channel, TCall Call, std::chrono::milliseconds Timeout) {
    std::unique_lock lock(Lock);
    if (!OpenChannels.contains(Channel))
        return false;
    if (std::this_thread::get_id() == Owner) {
        // The owner cannot wait for its own pump, so it runs the call directly, unlocked so that
        // the call may use the dispatcher itself.
        lock.unlock();
        RunDroppingExceptions(Call);
        return true;
    }
    auto item = std::make_shared<TItem>(Channel, std::move(Call));
    Waiting.push_back(item);
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        switch (item->State) {
        case TItem::TState::Done:
            return true;
        case TItem::TState::Dropped:
            return false;
        case TItem::TState::Running:
            // The time-out bounds the whole send, also once the call runs: the owner may be waiting in
            // the call for something this sender's thread holds up. The call itself runs on.
            if (item->Released)
                return false;
            if (Changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                item->State == TItem::TState::Running) {
                // False here does not mean the call never ran, so what it refers to must outlive
                // this return.
                item->Released = true;
                return false;
            }
            break;
        case TItem::TState::Waiting:
            // The state is tested again because the owner may have taken the item just as the time
            // ran out; the loop then continues in the Running case.
            if (Changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                item->State == TItem::TState::Waiting) {
                std::erase(Waiting, item);
                return false;
            }
            break;
        }
    }
}

// The caller holds Lock. Running can hold several items when a call pumps again.
bool TThreadDispatcher::Runs(TChannel Channel) const {
    return std::any_of(Running.begin(), Running.end(),
                       [Channel](const std::shared_ptr<TItem>& Item) { return Item->Channel == Channel; });
}

void TThreadDispatcher::WaitForRunningCalls(TChannel Channel) {
    // Waiting here for a call on the owner's own stack would never end.
    if (std::this_thread::get_id() == Owner)
        return;
    std::unique_lock lock(Lock);
    Changed.wait(lock, [&] { return !Runs(Channel); });
}

bool TThreadDispatcher::HasRunningCalls(TChannel Channel) {
    std::lock_guard lock(Lock);
    return Runs(Channel);
}

int TThreadDispatcher::Pump() {
    int count = 0;
    std::unique_lock lock(Lock);
    // Tested afresh after each call, so items queued meanwhile run in this same pump.
    while (!Waiting.empty()) {
        auto item = Waiting.front();
        Waiting.pop_front();
        item->State = TItem::TState::Running;
        Running.push_back(item);
        lock.unlock();
        RunDroppingExceptions(item->Call);
        lock.lock();
        std::erase(Running, item);
        item->State = TItem::TState::Done;
        Changed.notify_all();
        ++count;
    }
    return count;
}

int ProcessMessages() {
    return TThreadDispatcher::ForCurrentThread()->Pump();
}

} // namespace rodi
