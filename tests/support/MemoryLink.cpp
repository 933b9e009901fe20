/*
 * Acts as a link held in memory: a written block is logged and passed to the responder, whose
 * arrivals wait in a queue. DataAvailable and Read move arrivals that are due into Shown, and Read
 * empties it. StateLock guards this state and is released before the responder, the monitor and
 * the event methods are called, so these may use the link again.
 */
#include "support/MemoryLink.h"

#include "platform/Clock.h"

#include <utility>

namespace rodi::test {

bool TMemoryLink::GetActive() {
    std::lock_guard<std::mutex> g(StateLock);
    return Active;
}

bool TMemoryLink::Open() {
    bool wasActive;
    {
        std::lock_guard<std::mutex> g(StateLock);
        // The exchange tells the call that really opened the link from repeated ones, so DoOpened
        // runs once per opening.
        wasActive = std::exchange(Active, true);
    }
    if (!wasActive)
        DoOpened();
    return true;
}

bool TMemoryLink::Close(bool) {
    bool wasActive;
    {
        std::lock_guard<std::mutex> g(StateLock);
        wasActive = std::exchange(Active, false);
    }
    if (wasActive)
        DoClosed();
    return wasActive;
}

int32_t TMemoryLink::Write(const AnsiString& Data) {
    TResponder responder;
    {
        std::lock_guard<std::mutex> g(StateLock);
        // An armed fault throws before the block is logged, so a failed write does not show up in
        // Writes. On a closed link the block is logged, but no responder answers.
        CheckFault(TLinkCall::Write);
        WriteLog.push_back(Data);
        if (Active)
            responder = Responder;
    }
    Monitor(1, Data);
    // Outside the state lock: a responder may use the link (or let another thread use it).
    if (responder)
        for (const TArrival& arrival : responder(Data))
            Queue(arrival);
    return static_cast<int32_t>(Data.size());
}

AnsiString TMemoryLink::Read() {
    AnsiString bytes;
    {
        std::lock_guard<std::mutex> g(StateLock);
        CheckFault(TLinkCall::Read);
        ShowDue();
        bytes.swap(Shown);
    }
    if (!bytes.empty())
        Monitor(2, bytes);
    return bytes;
}

int32_t TMemoryLink::DataAvailable() {
    std::lock_guard<std::mutex> g(StateLock);
    CheckFault(TLinkCall::DataAvailable);
    // Counted before ShowDue, so this poll already counts towards SkipPolls; Read does not count
    // as one.
    ++PollCount;
    ShowDue();
    return static_cast<int32_t>(Shown.size());
}

void TMemoryLink::Queue(const AnsiString& Bytes, uint32_t SkipPolls, uint64_t AfterMs) {
    Queue(TArrival{Bytes, SkipPolls, AfterMs});
}

void TMemoryLink::Queue(const TArrival& Arrival) {
    std::lock_guard<std::mutex> g(StateLock);
    Scheduled.push_back({Arrival, GetTickCount64(), PollCount});
}

void TMemoryLink::Receive(const AnsiString& Bytes) {
    Queue(Bytes);
    DoDataReceived();
}

void TMemoryLink::SetResponder(TResponder AResponder) {
    std::lock_guard<std::mutex> g(StateLock);
    Responder = std::move(AResponder);
}

void TMemoryLink::RaiseFrom(TLinkCall Call, uint32_t SkipCalls, const AnsiString& Message) {
    std::lock_guard<std::mutex> g(StateLock);
    Faults[static_cast<int>(Call)] = {true, SkipCalls, Message};
}

std::vector<AnsiString> TMemoryLink::Writes() const {
    std::lock_guard<std::mutex> g(StateLock);
    return WriteLog;
}

AnsiString TMemoryLink::Written() const {
    std::lock_guard<std::mutex> g(StateLock);
    AnsiString all;
    for (const AnsiString& block : WriteLog)
        all += block;
    return all;
}

size_t TMemoryLink::Pending() const {
    std::lock_guard<std::mutex> g(StateLock);
    size_t count = Shown.size();
    for (const TScheduled& s : Scheduled)
        count += s.Arrival.Bytes.size();
    return count;
}

uint32_t TMemoryLink::Polls() const {
    std::lock_guard<std::mutex> g(StateLock);
    return PollCount;
}

void TMemoryLink::CheckFault(TLinkCall Call) {
    TFault& fault = Faults[static_cast<int>(Call)];
    if (!fault.Armed)
        return;
    // With SkipCalls 2 two calls pass and the third throws. The fault is disarmed first, so later
    // calls work again.
    if (fault.Skip > 0) {
        --fault.Skip;
        return;
    }
    fault.Armed = false;
    throw Exception(fault.Message);
}

void TMemoryLink::ShowDue() {
    const uint64_t now = GetTickCount64();
    while (!Scheduled.empty()) {
        const TScheduled& next = Scheduled.front();
        // Both conditions must hold: queued at poll count 5 with SkipPolls 2, an arrival waits for
        // count 7 and for its AfterMs. One that is not due holds back those behind it, which keeps
        // the bytes in order.
        if (PollCount < next.FirstAtPoll + next.Arrival.SkipPolls ||
            now < next.QueuedAtMs + next.Arrival.AfterMs)
            return;
        Shown += next.Arrival.Bytes;
        Scheduled.pop_front();
        // The next arrival counts its polls from here, while its time still runs from when it was
        // queued.
        if (!Scheduled.empty())
            Scheduled.front().FirstAtPoll = PollCount;
    }
}

} // namespace rodi::test
