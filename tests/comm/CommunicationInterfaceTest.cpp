// The link base: events, SetActive, the request/reply exchange on a fake clock, buffered reads, the
// lock, the monitor hook and the XML attribute, on an in-memory link.
#include "comm/CommTestSupport.h"
#include "comm/uci_ICommunicationInterface.h"
#include "platform/XmlNode.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace rodi;
using rodi::test::TFakeClock;
using rodi::test::TLinkEventLog;

namespace {

// An in-memory link: what it "receives" is scripted as arrivals some milliseconds after the last write.
class TMemoryLink : public TCommunicationInterface {
    RODI_OBJECT_CLASS(TMemoryLink)
public:
    using TCommunicationInterface::Create;

    struct TArrival {
        uint64_t AfterWriteMs;
        std::string Data;
    };

    bool Active = true;
    // The operations called on the link, in order and with their arguments, so that a test can
    // compare a whole sequence at once.
    std::vector<std::string> Calls;
    std::vector<TArrival> Arrivals; // in time order
    std::string Waiting;
    // The clock's time at the latest write; arrival times count from here.
    uint64_t WrittenAt = 0;
    bool ReadFails = false;
    // Runs inside Write on the writing thread, which lets a test look at the link in the middle of
    // an exchange.
    std::function<void()> DuringWrite;
    // The strings handed to the setter, including the one applied during construction.
    std::vector<std::string> Applied;
    // What GetConnectionString answers. It is independent of Applied, so a test can tell a saved
    // text from one that was taken in.
    std::string Settings;

    bool GetActive() override { return Active; }
    bool Open() override {
        Calls.push_back("Open");
        return Active = true;
    }
    bool Close(bool Force) override {
        Calls.push_back(Force ? "Close(true)" : "Close(false)");
        Active = false;
        return true;
    }
    int32_t Write(const AnsiString& Data) override {
        Calls.push_back("Write(" + Data + ")");
        WrittenAt = GetTickCount64();
        if (DuringWrite)
            DuringWrite();
        return static_cast<int32_t>(Data.size());
    }
    AnsiString Read() override {
        Arrive();
        // Thrown before Waiting is emptied, so a failed read loses no data and a later one can
        // still return it.
        if (ReadFails)
            throw Exception("read failed");
        return std::exchange(Waiting, {});
    }
    int32_t DataAvailable() override {
        // Due arrivals are moved here too, so a caller that only asks for the count sees them
        // without reading.
        Arrive();
        return static_cast<int32_t>(Waiting.size());
    }
    AnsiString GetCaption() override { return "memory"; }
    void ClearRX() override { Calls.push_back("ClearRX"); }
    void ClearTX() override { Calls.push_back("ClearTX"); }
    AnsiString GetConnectionString() override { return Settings; }
    void SetConnectionString(const AnsiString& Value) override {
        Applied.push_back(Value);
        TCommunicationInterface::SetConnectionString(Value);
    }

    // The link as its interface pointer, which is what the senders in the event log are compared
    // with.
    ICommunicationInterface* AsLink() { return this; }
    void UseCharTime(double Value) { SetCharTime(Value); }

private:
    // Moves what is due by now into Waiting. It stops at the first arrival that is not due yet, so
    // one scripted for 30 ms behind one for 70 ms would be held back until 70.
    void Arrive() {
        const uint64_t now = GetTickCount64();
        while (!Arrivals.empty() && WrittenAt + Arrivals.front().AfterWriteMs <= now) {
            Waiting += Arrivals.front().Data;
            Arrivals.erase(Arrivals.begin());
        }
    }
};

TRef<TMemoryLink> NewLink() {
    return NewObject<TMemoryLink>(AnsiString());
}

// ---- events ----

// Single handlers that log and, when asked, raise.
struct TSingleHandlers {
    // The same log that the multicast lists write to, so one sequence shows whether the single
    // handler or the list ran first.
    TLinkEventLog& Log;
    bool Raise = false;
    void Notify(ICommunicationInterface* Sender) {
        Log.Events.push_back("single");
        Log.Senders.push_back(Sender);
        // Thrown after the entry is made, so a handler that raises is still seen to have been
        // called.
        if (Raise)
            throw Exception("handler failed");
    }
    void Change(ICommunicationInterface* Sender, int32_t Line, bool State) {
        Log.Events.push_back("single(" + std::to_string(Line) + "," + std::to_string(State) + ")");
        Log.Senders.push_back(Sender);
        if (Raise)
            throw Exception("handler failed");
    }
};

// One row for each event: how its single handler is set, how it is raised, and the log expected in
// the three phases of the test below.
struct EventCase {
    const char* Name;
    void (*SetSingle)(TMemoryLink&, TSingleHandlers&);
    void (*Raise)(TMemoryLink&);
    std::vector<std::string> WithoutList;  // the eventer was never requested
    std::vector<std::string> WithList;     // after its accessor created it
    std::vector<std::string> SingleRaises; // with the list, the single handler raising
};

// Data-received calls the single handler before the list, so a raising handler keeps the list from
// being called and the log ends at "single". Opened, closed and line-changed call the list first,
// so there the same failure costs nothing. Settings-changed has no single handler in its row,
// hence the empty setter and the empty first log.
const EventCase EventCases[] = {
    {"DataReceived",
     [](TMemoryLink& L, TSingleHandlers& H) {
         L.SetOnDataReceived(MakeMethod<&TSingleHandlers::Notify>(&H));
     },
     [](TMemoryLink& L) { L.DoDataReceived(); },
     {"single"},
     {"single", "data"},
     {"single"}},
    {"Opened",
     [](TMemoryLink& L, TSingleHandlers& H) { L.SetOnOpened(MakeMethod<&TSingleHandlers::Notify>(&H)); },
     [](TMemoryLink& L) { L.DoOpened(); },
     {"single"},
     {"opened", "single"},
     {"opened", "single"}},
    {"Closed",
     [](TMemoryLink& L, TSingleHandlers& H) { L.SetOnClosed(MakeMethod<&TSingleHandlers::Notify>(&H)); },
     [](TMemoryLink& L) { L.DoClosed(); },
     {"single"},
     {"closed", "single"},
     {"closed", "single"}},
    {"LineChanged",
     [](TMemoryLink& L, TSingleHandlers& H) { L.SetOnLineChanged(MakeMethod<&TSingleHandlers::Change>(&H)); },
     [](TMemoryLink& L) { L.DoLineChanged(3, true); },
     {"single(3,1)"},
     {"line(3,1)", "single(3,1)"},
     {"line(3,1)", "single(3,1)"}},
    {"SettingsChanged",
     [](TMemoryLink&, TSingleHandlers&) {},
     [](TMemoryLink& L) { L.DoSettingsChanged(); },
     {},
     {"settings"},
     {"settings"}},
};

TEST(CommunicationInterfaceEvents, OrderListsAndIsolationOfEveryEvent) {
    for (const EventCase& c : EventCases) {
        SCOPED_TRACE(c.Name);
        TLinkEventLog log;
        TSingleHandlers single{log};
        TRef<TMemoryLink> link = NewLink();
        c.SetSingle(*link, single);

        c.Raise(*link);
        EXPECT_EQ(log.Events, c.WithoutList) << "raising must not create the list";

        log.Events.clear();
        log.Senders.clear();
        // Attaching asks for the eventers and thereby creates the lists. The single handler stays
        // set, so both are logged from here on.
        log.Attach(link->AsLink());
        c.Raise(*link);
        EXPECT_EQ(log.Events, c.WithList);

        // Only the events are cleared here. Senders keeps the entries of the previous raise, so
        // the loop at the end checks both raises.
        log.Events.clear();
        single.Raise = true;
        EXPECT_NO_THROW(c.Raise(*link));
        EXPECT_EQ(log.Events, c.SingleRaises);

        for (ICommunicationInterface* sender : log.Senders)
            EXPECT_EQ(sender, link->AsLink()) << "every handler gets the link itself";
    }
}

TEST(CommunicationInterfaceEvents, AccessorsKeepWhatWasStoredAndListsStayTheSame) {
    TLinkEventLog log;
    TSingleHandlers single{log};
    TRef<TMemoryLink> link = NewLink();
    const TCiNotifyEvent notify = MakeMethod<&TSingleHandlers::Notify>(&single);
    const TCiNotifyChangeEvent change = MakeMethod<&TSingleHandlers::Change>(&single);
    link->SetOnDataReceived(notify);
    link->SetOnOpened(notify);
    link->SetOnClosed(notify);
    link->SetOnLineChanged(change);
    EXPECT_EQ(link->GetOnDataReceived(), notify);
    EXPECT_EQ(link->GetOnOpened(), notify);
    EXPECT_EQ(link->GetOnClosed(), notify);
    EXPECT_EQ(link->GetOnLineChanged(), change);
    // The second request must give the same list; a new one on each call would lose the handlers
    // added before.
    EXPECT_EQ(link->GetOpenedEventer(), link->GetOpenedEventer());
    EXPECT_EQ(link->GetClosedEventer(), link->GetClosedEventer());
    EXPECT_EQ(link->GetDataReceivedEventer(), link->GetDataReceivedEventer());
    EXPECT_EQ(link->GetLineChangedEventer(), link->GetLineChangedEventer());
    EXPECT_EQ(link->GetSettingsChangedEventer(), link->GetSettingsChangedEventer());
    EXPECT_NE(link->GetOpenedEventer(), link->GetClosedEventer());
}

TEST(CommunicationInterfaceEvents, DataReceivedPassesTheGivenSender) {
    TLinkEventLog log;
    TSingleHandlers single{log};
    TRef<TMemoryLink> link = NewLink();
    TRef<TMemoryLink> other = NewLink();
    link->SetOnDataReceived(MakeMethod<&TSingleHandlers::Notify>(&single));
    log.Attach(link->AsLink());
    // Raised on one link with another as sender. The single handler and the list must both pass
    // the other link on, hence two equal entries.
    link->DoDataReceived(other->AsLink());
    EXPECT_EQ(log.Senders, (std::vector<ICommunicationInterface*>{other->AsLink(), other->AsLink()}));
}

// ---- interfaces ----

TEST(CommunicationInterface, AnswersTheListedInterfacesButNotTheirAncestorsAlone) {
    TRef<TMemoryLink> memory = NewLink();
    TRef<ICommunicationInterface> serial;
    ASSERT_TRUE(CreateCommunicationInterface("provider=SERIAL_PORT;comport=3", serial));
    for (ICommunicationInterface* link : {memory->AsLink(), serial.get()}) {
        SCOPED_TRACE(link->GetCaption());
        EXPECT_TRUE(Supports<ICommunicationInterface>(link));
        EXPECT_TRUE(Supports<INodedInterface>(link));
        EXPECT_TRUE(Supports<IInterface>(link));
        // The core interfaces are ancestors of those answered above, but being a base is not
        // enough: each needs its own answer in QueryInterface, and these have none.
        EXPECT_FALSE(Supports<ICommunicationInterfaceCore>(link));
        EXPECT_FALSE(Supports<INodedInterfaceCore>(link));
        // Starts as a non-null pointer, its own address, so the check for null below proves that
        // the refusal cleared it.
        void* out = &out;
        EXPECT_EQ(link->QueryInterface(ICommunicationInterfaceCore::IID, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_FALSE(Supports<ISerialPortInterface>(memory->AsLink()));
    EXPECT_TRUE(Supports<ISerialPortInterface>(serial.get()));
}

// ---- SetActive ----

TEST(CommunicationInterface, SetActiveCallsOpenOrCloseOnlyOnAChange) {
    struct Case {
        bool Active, Value;
        std::vector<std::string> Calls;
    };
    // A request for the state the link already has must not reach Open or Close at all. Switching
    // off passes Force as false.
    const Case cases[] = {
        {true, true, {}}, {false, false, {}}, {false, true, {"Open"}}, {true, false, {"Close(false)"}}};
    for (const Case& c : cases) {
        TRef<TMemoryLink> link = NewLink();
        link->Active = c.Active;
        link->SetActive(c.Value);
        EXPECT_EQ(link->Calls, c.Calls) << c.Active << " -> " << c.Value;
    }
}

// ---- construction, connection string and XML ----

TEST(CommunicationInterface, ConstructionAppliesOnlyANonEmptyConnectionString) {
    TRef<TMemoryLink> empty = NewObject<TMemoryLink>(AnsiString());
    EXPECT_TRUE(empty->Applied.empty());
    TRef<TMemoryLink> given = NewObject<TMemoryLink>(AnsiString("a=1;b=2"));
    // The entry is made by the test link's own setter, so this also shows that construction
    // reaches the override and not just the base.
    EXPECT_EQ(given->Applied, std::vector<std::string>{"a=1;b=2"});
    // The test link defines no description, so this is its caption, handed on by the base.
    EXPECT_EQ(given->GetDescription(), "memory");
    EXPECT_EQ(given->GetCharTime(), 0.0);
    EXPECT_FALSE(given->HasSetupDialog());
    EXPECT_FALSE(given->ShowSetupDialog());
}

TEST(CommunicationInterface, BaseConnectionStringSetterRaisesSettingsChangedOnce) {
    TLinkEventLog log;
    TRef<TMemoryLink> link = NewLink();
    log.Attach(link->AsLink());
    link->SetConnectionString("anything=1");
    EXPECT_EQ(log.Events, std::vector<std::string>{"settings"});
}

TEST(CommunicationInterface, XmlElementGivesAndTakesTheConnectionString) {
    TXmlDocument doc;
    TRef<IXMLNode> element = doc.DocumentElement("link");
    element->SetAttribute("connectionstring", TVariant("a=1;b=2"));
    TRef<IXMLNode> bare = element->AddChild("bare");
    {
        // The link lives only in this inner scope, so that the check behind it sees what the
        // teardown wrote.
        TRef<TMemoryLink> link = NewObject<TMemoryLink>(element.get(), nullptr);
        EXPECT_EQ(link->Applied, std::vector<std::string>{"a=1;b=2"});
        EXPECT_EQ(link->GetXmlNode().get(), element.get());
        link->Settings = "c=3";
        link->SaveToXml();
        EXPECT_EQ(element->GetAttribute("connectionstring").ToString(), "c=3");
        // Emptied after the explicit save: if the teardown wrote nothing, or skipped empty text,
        // the attribute would still read "c=3" below.
        link->Settings = "";
    }
    EXPECT_EQ(element->GetAttribute("connectionstring").ToString(), "")
        << "the teardown writes the attribute, also when the text is empty";

    // A missing attribute must not reach the setter even as an empty string, which would show as
    // one entry in Applied.
    TRef<TMemoryLink> withoutAttribute = NewObject<TMemoryLink>(bare.get(), nullptr);
    EXPECT_TRUE(withoutAttribute->Applied.empty());
}

// ---- request/reply ----

struct CollectCase {
    const char* Name;
    uint64_t ClockStart;
    // Milliseconds for one character; with 0 only the fixed times count towards the deadlines.
    double CharTime;
    int32_t ExtraMs;
    std::vector<TMemoryLink::TArrival> Arrivals;
    TReplyTest NeedMore;
    std::string Reply;
    uint64_t EndsAfterWriteMs; // the first pass whose time lies beyond the deadline, or the stopping pass
};

// A result of 0 ends the collecting, whatever has arrived.
uint16_t StopAtOnce(const AnsiString&) {
    return 0;
}
// Gives 1 up to three bytes and 0 from the fourth on, so the exchange ends without waiting for its
// deadline.
uint16_t UntilFourBytes(const AnsiString& Reply) {
    return Reply.size() < 4;
}

// About 1.0417 ms for each character.
constexpr double At9600 = 10000.0 / 9600;

// Eight bytes at 9600 with 20 ms extra: 13 characters take 13.54 ms, rounded up to 14, so the
// deadline is 34 and the first pass beyond it 35. With "ab" at 10 ms, 10.42 + 50 rounds up to 61,
// which makes the deadline 71 and the end 72. In the quiet case the deadline moves from 40 to 80
// and then to 120, so the data due at 200 is not collected. The last two rows start 16 and 256 ms
// below 2^32 and end beyond it.
const CollectCase CollectCases[] = {
    // Nothing arrives: ExtraMs plus (length + 5) characters after the write, rounded up.
    {"CharTimeZeroWaitsExtraMs", 1000, 0.0, 100, {}, nullptr, "", 101},
    {"At9600EightBytesWaitExtraPlus14", 1000, At9600, 20, {}, nullptr, "", 35},
    // Each arrival moves the deadline to ten characters plus 50 ms after it.
    {"ArrivalMovesDeadlineTo61msAt9600", 1000, At9600, 20, {{10, "ab"}}, nullptr, "ab", 72},
    {"ArrivalsCollectUntilQuiet",
     1000,
     0.0,
     40,
     {{30, "ab"}, {70, "cd"}, {200, "late"}},
     nullptr,
     "abcd",
     121},
    {"ArrivalAfterTheFirstDeadlineIsNotWaitedFor", 1000, At9600, 20, {{40, "late"}}, nullptr, "", 35},
    {"NeedMoreZeroEndsAfterOnePass", 1000, 0.0, 1000, {{1, "x"}}, &StopAtOnce, "x", 1},
    {"NeedMoreStopsOnceTheReplyIsComplete",
     1000,
     0.0,
     1000,
     {{5, "ab"}, {8, "cd"}, {9, "ef"}},
     &UntilFourBytes,
     "abcd",
     8},
    // Deadlines near where a 32-bit tick count wraps.
    {"DeadlineAcrossThe32BitWrap", 0xFFFFFFF0u, 0.0, 100, {{50, "ab"}}, nullptr, "ab", 101},
    {"DeadlineJustBeforeThe32BitWrap", 0xFFFFFF00u, 0.0, 500, {}, nullptr, "", 501},
};

TEST(CommunicationInterfaceWriteAndCollect, DeadlinesAndEndTests) {
    for (const CollectCase& c : CollectCases) {
        SCOPED_TRACE(c.Name);
        // Only the sleeps of the exchange advance this clock, so the end can be checked to the
        // exact millisecond.
        TFakeClock clock(c.ClockStart);
        TRef<TMemoryLink> link = NewLink();
        link->Arrivals = c.Arrivals;
        link->UseCharTime(c.CharTime);
        // The rows with a character time are worked out for eight characters; without one the
        // length does not affect the deadline.
        const std::string request = c.CharTime > 0 ? "12345678" : "req";

        EXPECT_EQ(link->WriteAndCollect(request, c.ExtraMs, c.NeedMore), c.Reply);
        // Measured from the write and not from the start of the clock, as the arrival times are.
        EXPECT_EQ(clock.NowMs() - link->WrittenAt, c.EndsAfterWriteMs);
        // Both directions are cleared before the write, so that old bytes are not taken for the
        // reply; clearing after it could drop an early answer. The exchange neither opens nor
        // closes the link.
        EXPECT_EQ(link->Calls, (std::vector<std::string>{"ClearRX", "ClearTX", "Write(" + request + ")"}));
    }
}

TEST(CommunicationInterfaceWriteAndCollect, ClosedLinkWritesAndClearsNothing) {
    TFakeClock clock(5);
    TRef<TMemoryLink> link = NewLink();
    link->Active = false;
    EXPECT_EQ(link->WriteAndCollect("req", 100, nullptr), "");
    EXPECT_TRUE(link->Calls.empty());
    EXPECT_TRUE(link->TryLock()) << "the lock is free again";
    link->LinkUnlock();
}

TEST(CommunicationInterfaceWriteAndCollect, HoldsTheLockAndReleasesItWhenAReadFails) {
    TFakeClock clock(5);
    TRef<TMemoryLink> link = NewLink();
    link->Arrivals = {{2, "x"}};
    link->ReadFails = true;
    // Starts with the value that fails the check, so a hook that never ran would be noticed.
    bool otherThreadGotLock = true;
    // Tried from another thread, because the lock admits its holder again and a try on this thread
    // would succeed in any case. The join makes sure the result is there before Write returns.
    link->DuringWrite = [&] { std::thread([&] { otherThreadGotLock = link->TryLock(); }).join(); };
    EXPECT_THROW(link->WriteAndCollect("req", 100, nullptr), Exception);
    EXPECT_FALSE(otherThreadGotLock) << "the exchange holds the lock during the write";
    bool freeAfterwards = false;
    std::thread([&] {
        // Taken and given back on the same thread, since the lock belongs to the thread that
        // entered it.
        freeAfterwards = link->TryLock();
        if (freeAfterwards)
            link->LinkUnlock();
    }).join();
    EXPECT_TRUE(freeAfterwards);
}

// ---- buffered reads ----

TEST(CommunicationInterfaceBuffered, ReadPeekAndCount) {
    // Count asks for the buffered number without touching the link; Poll first pulls in what waits
    // there.
    enum class Op { Read, Peek, Count, Poll };
    struct Case {
        const char* Name;
        Op Operation;
        int32_t Count;
        std::string Result; // for Count and Poll: the count in decimal
        size_t BufferedAfter;
        // Bytes still waiting on the link, which tells whether the operation read from it at all.
        size_t LeftOnLink;
    };
    // Six bytes wait on the link and the buffer is empty at the start. A read or peek first pulls
    // in everything that waits and then serves from the buffer: reading 2 leaves 4 buffered and 0
    // on the link, and reading 0 leaves all 6 buffered. A count of -1 means everything, and a
    // count larger than the buffer gives what there is.
    const Case cases[] = {
        {"ReadAll", Op::Read, -1, "abcdef", 0, 0},
        {"ReadExactLength", Op::Read, 6, "abcdef", 0, 0},
        {"ReadMoreThanBuffered", Op::Read, 9, "abcdef", 0, 0},
        {"ReadPart", Op::Read, 2, "ab", 4, 0},
        {"ReadZeroPullsButReturnsNothing", Op::Read, 0, "", 6, 0},
        {"PeekPart", Op::Peek, 2, "ab", 6, 0},
        {"PeekAll", Op::Peek, -1, "abcdef", 6, 0},
        {"CountWithoutPollNeverReads", Op::Count, 0, "0", 0, 6},
        {"CountWithPoll", Op::Poll, 0, "6", 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRef<TMemoryLink> link = NewLink();
        link->Waiting = "abcdef";
        std::string result;
        switch (c.Operation) {
        case Op::Read:
            result = link->ReadBuffered(c.Count);
            break;
        case Op::Peek:
            result = link->PeekBuffered(c.Count);
            break;
        case Op::Count:
            result = std::to_string(link->BufferedCount(false));
            break;
        case Op::Poll:
            result = std::to_string(link->BufferedCount(true));
            break;
        }
        EXPECT_EQ(result, c.Result);
        // Asked without polling, so that the check itself does not move bytes from the link into
        // the buffer.
        EXPECT_EQ(static_cast<size_t>(link->BufferedCount(false)), c.BufferedAfter);
        EXPECT_EQ(link->Waiting.size(), c.LeftOnLink);
    }
}

TEST(CommunicationInterfaceBuffered, AFailingReadKeepsTheBuffer) {
    TRef<TMemoryLink> link = NewLink();
    link->Waiting = "ab";
    // This moves "ab" into the buffer, so the failing read below has something it could lose.
    ASSERT_EQ(link->BufferedCount(true), 2);
    link->Waiting = "cd";
    link->ReadFails = true;
    EXPECT_THROW(link->ReadBuffered(-1), Exception);
    EXPECT_EQ(link->BufferedCount(false), 2);
    link->ReadFails = false;
    // The retry puts "cd" behind the kept "ab", so three of the four bytes come out in order and
    // "d" remains.
    EXPECT_EQ(link->ReadBuffered(3), "abc");
    EXPECT_EQ(link->PeekBuffered(-1), "d");
}

// ---- the lock ----

TEST(CommunicationInterfaceLock, RecursiveForItsHolderRefusedToOthers) {
    TRef<TMemoryLink> link = NewLink();
    ICommunicationInterface* asLink = link->AsLink();
    asLink->Lock();
    EXPECT_TRUE(asLink->TryLock()) << "the holder enters again";
    bool other = true;
    // A second thread is needed to see a refusal, as the holder's own try succeeds.
    std::thread([&] { other = asLink->TryLock(); }).join();
    EXPECT_FALSE(other);
    // Two entries were made, by Lock and by TryLock, so after this one the lock is still held.
    asLink->Unlock();
    std::thread([&] { other = asLink->TryLock(); }).join();
    EXPECT_FALSE(other) << "one Unlock per entry";
    asLink->Unlock();
    std::thread([&] {
        other = asLink->TryLock();
        if (other)
            asLink->Unlock();
    }).join();
    EXPECT_TRUE(other);

    // The node lock is a different lock of the same object.
    TRef<INodedInterface> node = Supports<INodedInterface>(asLink);
    asLink->Lock();
    EXPECT_TRUE(node->Lock());
    node->Unlock();
    asLink->Unlock();
}

// ---- monitor hook ----

struct MonitorRecord {
    ICommunicationInterface* Sender;
    std::string Data;
    uint8_t Direction;
};
// Kept outside the test because the handler is a plain function that is registered with a null
// object pointer.
std::vector<MonitorRecord> MonitorRecords;
bool MonitorRaises = false;

void RecordMonitor(void*, ICommunicationInterface* Sender, const AnsiString& Data, uint8_t Direction) {
    // Recorded before the throw, so the call whose error is swallowed still counts as the second
    // record.
    MonitorRecords.push_back({Sender, Data, Direction});
    if (MonitorRaises)
        throw Exception("monitor failed");
}

TEST(CommunicationInterfaceMonitor, HandsBlocksToTheActiveHandlerAndSwallowsItsErrors) {
    TRef<TMemoryLink> link = NewLink();
    ActiveMonitor = {};
    link->Monitor(1, "off");
    EXPECT_TRUE(MonitorRecords.empty());

    ActiveMonitor = TCiMonitorEvent(nullptr, &RecordMonitor);
    // The zero byte in the middle shows that a block is passed on by its length and not cut off
    // like a C string.
    link->Monitor(1, std::string("a\0b", 3));
    MonitorRaises = true;
    EXPECT_NO_THROW(link->Monitor(2, "r"));
    // Removed before the checks, because a failing ASSERT leaves the test at once and the handler
    // would stay active for the tests after it.
    ActiveMonitor = {};
    ASSERT_EQ(MonitorRecords.size(), 2u);
    EXPECT_EQ(MonitorRecords[0].Sender, link->AsLink());
    EXPECT_EQ(MonitorRecords[0].Data, std::string("a\0b", 3));
    EXPECT_EQ(MonitorRecords[0].Direction, 1);
    EXPECT_EQ(MonitorRecords[1].Direction, 2);
}

} // namespace
