#pragma once
// TMemoryLink: a communication interface in memory for tests. It records every block written to it,
// hands out bytes that the test scripts (queued now, held back for a number of polls or milliseconds of
// the tick clock, or sent back by a responder on every write), and raises from Read, Write or
// DataAvailable when told to. Its state has a lock of its own, so other threads may use it too.
//
//   TRef<TMemoryLink> link = NewObject<TMemoryLink>(AnsiString());
//   link->Open();
//   link->SetResponder([](const AnsiString& Written) { return std::vector<TArrival>{{ReplyTo(Written)}}; });
#include "comm/uci_ICommunicationInterface.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace rodi::test {

// Bytes that the link is to make available. They show only once the bytes queued before them have
// shown: with SkipPolls 0 at once, with SkipPolls n from the n-th poll (DataAvailable call) after that
// on; and not before AfterMs of the tick clock have passed since they were queued. So a reply split over
// {part1}, {part2, 1} comes in two polls.
struct TArrival {
    AnsiString Bytes;
    uint32_t SkipPolls = 0;
    uint64_t AfterMs = 0;
};

// Asked on every Write while the link is open, with the block written: what the peer sends back.
using TResponder = std::function<std::vector<TArrival>(const AnsiString& Written)>;

// The link operations that can be told to raise.
enum class TLinkCall { Read, Write, DataAvailable };

class TMemoryLink : public TCommunicationInterface {
    RODI_OBJECT_CLASS(TMemoryLink)
public:
    static constexpr const char* DefaultFailure = "memory link failure";

    using TCommunicationInterface::Create;

    // ---- the link ----
    bool GetActive() override;
    // Always opens; raises the opened event when the link was closed.
    bool Open() override;
    // True when the link was open; raises the closed event then.
    bool Close(bool Force) override;
    // Records Data (also on a closed link), passes it to the monitor, then asks the responder when the
    // link is open. Returns the length of Data.
    int32_t Write(const AnsiString& Data) override;
    // Everything that shows now; the bytes still held back stay.
    AnsiString Read() override;
    // One poll: the number of bytes that show now.
    int32_t DataAvailable() override;
    AnsiString GetCaption() override { return "MEMORY"; }

    // ---- the script ----
    void Queue(const AnsiString& Bytes, uint32_t SkipPolls = 0, uint64_t AfterMs = 0);
    void Queue(const TArrival& Arrival);
    // Queues Bytes and raises the data-received event on the calling thread, as a transport does when
    // bytes come in. (A transport's own thread would hold the link's lock, taken with TryLock.)
    void Receive(const AnsiString& Bytes);
    // Replaces the responder (an empty one answers nothing).
    void SetResponder(TResponder Responder);
    // The call of that kind after the next SkipCalls ones raises Exception(Message), once.
    void RaiseFrom(TLinkCall Call, uint32_t SkipCalls = 0, const AnsiString& Message = DefaultFailure);

    // ---- what happened ----
    std::vector<AnsiString> Writes() const;
    // Every written block, joined.
    AnsiString Written() const;
    // Bytes queued and not yet read, whether they show yet or not.
    size_t Pending() const;
    // DataAvailable calls so far.
    uint32_t Polls() const;

private:
    struct TScheduled {
        TArrival Arrival;
        uint64_t QueuedAtMs = 0;
        uint32_t FirstAtPoll = 0; // the bytes in front have shown: PollCount then
    };
    struct TFault {
        bool Armed = false;
        uint32_t Skip = 0;
        AnsiString Message;
    };

    // Raises the armed fault of Call when its turn has come. Under StateLock.
    void CheckFault(TLinkCall Call);
    // Moves the arrivals whose time has come to Shown. Under StateLock.
    void ShowDue();

    mutable std::mutex StateLock;
    bool Active = false;
    std::vector<AnsiString> WriteLog;
    std::deque<TScheduled> Scheduled;
    AnsiString Shown;
    TResponder Responder;
    TFault Faults[3];
    uint32_t PollCount = 0;
};

} // namespace rodi::test
