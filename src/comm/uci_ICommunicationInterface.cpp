/*
 * Gives the transports their common behaviour on top of the few calls they implement themselves.
 * Incoming bytes arrive through the transport's DataAvailable and Read and end up either in the
 * reply of WriteAndCollect or in RxBuffer, so both draw on the same stream. Events go to a single
 * handler and a multicast list, and what these throw is swallowed so that it cannot upset the
 * transport. The traffic monitor is one process-wide handler shared by the links, set up by the
 * initialization at the end.
 */
#include "comm/uci_ICommunicationInterface.h"

#include "platform/Clock.h"
#include "platform/LockHold.h"
#include "platform/MonitorSocket.h"

namespace rodi {

TCiMonitorEvent ActiveMonitor;
TCiMonitorEvent DefaultMonitor;

namespace {

int64_t NowMs() {
    return static_cast<int64_t>(GetTickCount64());
}

// Rounds up by hand: the tool then needs no maths library, which every run would load for this one call.
int64_t CeilMs(double Ms) {
    // The cast already rounds negative values up, so only a positive fraction adds one: 2.0 stays
    // 2, 2.1 becomes 3 and -1.5 becomes -1.
    const auto whole = static_cast<int64_t>(Ms); // toward zero
    return static_cast<double>(whole) < Ms ? whole + 1 : whole;
}

} // namespace

HRESULT TCommunicationInterface::QueryInterface(const TGUID& IID, void** Obj) {
    // Only the listed interface: its ancestor ICommunicationInterfaceCore is not answered on its own.
    if (IID == ICommunicationInterface::IID)
        return Answer<ICommunicationInterface>(this, Obj);
    return TNodedInterface::QueryInterface(IID, Obj);
}

// ---- construction and destruction ----

void TCommunicationInterface::Create(const AnsiString& ConnectionString) {
    TNodedInterface::Create(nullptr, nullptr);
    // An empty string skips the setter, so no settings event is raised from here.
    if (!ConnectionString.empty())
        SetConnectionString(ConnectionString);
}

void TCommunicationInterface::Create(IXMLNode* XmlNode, IInterface* Parent) {
    // A virtual call: it runs the transport's own Create, so its resources exist before
    // LoadFromXml applies the stored string.
    Create(AnsiString());
    LoadFromXml(XmlNode, true, true);
    SetParent(Parent);
}

void TCommunicationInterface::Destroy() {
    OpenedEventer.Free();
    ClosedEventer.Free();
    DataReceivedEventer.Free();
    LineChangedEventer.Free();
    SettingsChangedEventer.Free();
    TNodedInterface::Destroy();
}

// ---- XML ----

void TCommunicationInterface::LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) {
    TNodedInterface::LoadFromXml(Node, AssignNode, ReloadGuid);
    // Without the attribute the present settings stay. An attribute that is there but empty still
    // reaches the setter, unlike in Create.
    if (Node && Node->HasAttribute("connectionstring"))
        SetConnectionString(Node->GetAttribute("connectionstring").ToString());
}

void TCommunicationInterface::SaveToXml() {
    TNodedInterface::SaveToXml();
    if (TRef<IXMLNode> node = GetXmlNode())
        node->SetAttribute("connectionstring", TVariant(GetConnectionString()));
}

// ---- link operations of the base ----

void TCommunicationInterface::SetActive(bool Value) {
    // Asking for the present state does nothing. The results of Open and Close are dropped, so a
    // caller must read GetActive to learn whether the change worked.
    if (Value == GetActive())
        return;
    if (Value)
        Open();
    else
        Close(false);
}

bool TCommunicationInterface::Open() {
    // Ten milliseconds per character stands until a transport sets its own value. One that calls
    // this base method must do so before SetCharTime, or its value is overwritten.
    CharTime = 10.0;
    return false;
}

bool TCommunicationInterface::Close(bool) {
    return false;
}

AnsiString TCommunicationInterface::Read() {
    return {};
}

void TCommunicationInterface::SetConnectionString(const AnsiString&) {
    DoSettingsChanged();
}

// ---- raising the events ----

void TCommunicationInterface::DoDataReceived(ICommunicationInterface* Sender) {
    // Holds a reference for the length of the call, so a handler may release the link without
    // destroying it under this method.
    TRef<ICommunicationInterface> self(SelfLink());
    ICommunicationInterface* sender = Sender ? Sender : self.get();
    try {
        // The handler runs before the list, the reverse of the other events. Both share one try
        // block, so if the handler throws, the list is not fired.
        if (OnDataReceived)
            OnDataReceived(sender);
        if (auto* eventer = DataReceivedEventer.IfExists())
            eventer->Fire(sender);
    } catch (...) {
    }
}

void TCommunicationInterface::DoOpened() {
    TRef<ICommunicationInterface> self(SelfLink());
    try {
        if (auto* eventer = OpenedEventer.IfExists())
            eventer->Fire(self.get());
        if (OnOpened)
            OnOpened(self.get());
    } catch (...) {
    }
}

void TCommunicationInterface::DoClosed() {
    TRef<ICommunicationInterface> self(SelfLink());
    try {
        if (auto* eventer = ClosedEventer.IfExists())
            eventer->Fire(self.get());
        if (OnClosed)
            OnClosed(self.get());
    } catch (...) {
    }
}

void TCommunicationInterface::DoLineChanged(int32_t Line, bool State) {
    TRef<ICommunicationInterface> self(SelfLink());
    try {
        if (auto* eventer = LineChangedEventer.IfExists())
            eventer->Fire(self.get(), Line, State);
        if (OnLineChanged)
            OnLineChanged(self.get(), Line, State);
    } catch (...) {
    }
}

void TCommunicationInterface::DoSettingsChanged() {
    TRef<ICommunicationInterface> self(SelfLink());
    try {
        if (auto* eventer = SettingsChangedEventer.IfExists())
            eventer->Fire(self.get());
    } catch (...) {
    }
}

// ---- request/reply ----

AnsiString TCommunicationInterface::WriteAndCollect(const AnsiString& Data, int32_t ExtraMs,
                                                    TReplyTest NeedMore) {
    AnsiString reply;
    // Held for the whole exchange, waits included, so that another thread that takes the lock
    // cannot mix its traffic in. The lock is recursive, so a caller may already hold it.
    TLockHold<ICommunicationInterface> lock(SelfLink());
    if (!GetActive())
        return reply;
    // Drops bytes left from earlier traffic, which would otherwise be taken for the reply.
    // RxBuffer is not touched.
    ClearRX();
    ClearTX();
    Sleep(1);
    // The first deadline counts from the return of this call. Ten bytes at 1.04 ms per character
    // give 15 * 1.04 = 15.6, rounded up to 16 ms, plus ExtraMs.
    Write(Data);
    // 64-bit milliseconds: the deadline arithmetic never wraps.
    int64_t deadline = NowMs() + ExtraMs + CeilMs((static_cast<double>(Data.size()) + 5) * CharTime);
    for (;;) {
        Sleep(1);
        if (DataAvailable() != 0) {
            reply += Read();
            // Each block replaces the deadline, ExtraMs included, with a silence limit: at 10 ms
            // per character, 100 + 50 = 150 ms. A steady stream therefore keeps the loop going
            // until NeedMore returns zero.
            deadline = NowMs() + CeilMs(CharTime * 10) + 50;
        }
        if (NowMs() > deadline)
            break;
        // Asked on each pass, even before a byte has come, so the test must cope with an empty
        // reply. Without a test only silence ends the loop.
        if (NeedMore && NeedMore(reply) == 0)
            break;
    }
    return reply;
}

// ---- buffered reads ----

void TCommunicationInterface::FillRxBuffer() {
    if (DataAvailable() != 0)
        RxBuffer += Read();
}

AnsiString TCommunicationInterface::TakeBuffered(int32_t Count, bool Remove) {
    FillRxBuffer();
    AnsiString result;
    // A negative Count takes everything, and one beyond the buffer gives what is there without
    // waiting. With 5 bytes buffered, a Count of 3 leaves 2 if Remove is set. The sign is tested
    // first because the cast would turn a negative value into a huge one.
    if (Count < 0 || static_cast<size_t>(Count) >= RxBuffer.size()) {
        result = RxBuffer;
        if (Remove)
            RxBuffer.clear();
    } else if (Count > 0) {
        result = RxBuffer.substr(0, static_cast<size_t>(Count));
        if (Remove)
            RxBuffer.erase(0, static_cast<size_t>(Count));
    }
    return result;
}

AnsiString TCommunicationInterface::ReadBuffered(int32_t Count) {
    return TakeBuffered(Count, true);
}

AnsiString TCommunicationInterface::PeekBuffered(int32_t Count) {
    return TakeBuffered(Count, false);
}

int32_t TCommunicationInterface::BufferedCount(bool Poll) {
    // Without Poll the link is not asked, and the answer is what earlier calls left in the buffer.
    if (Poll)
        FillRxBuffer();
    return static_cast<int32_t>(RxBuffer.size());
}

// ---- traffic monitor ----

void TCommunicationInterface::Monitor(uint8_t Direction, const AnsiString& Data) {
    if (!ActiveMonitor)
        return;
    TRef<ICommunicationInterface> self(SelfLink());
    try {
        ActiveMonitor(self.get(), Data, Direction);
    } catch (...) {
    }
}

void DefaultMonitorHandler(ICommunicationInterface*, const AnsiString& Data, uint8_t Direction) {
    SendToMonitor(Direction, Data);
}

void SendToMonitor(uint8_t Direction, const AnsiString& Data) {
    if (Data.empty())
        return;
    // Never waits for the terminal program: the caller may hold the link's lock.
    SendToMonitorSocket(Direction, Data);
}

namespace {
bool IsMonitorWord(const std::string& Argument) {
    AnsiString word = Trim(Argument);
    // Only one leading sign is removed: "/mkw" matches, "--mkw" does not.
    if (!word.empty() && (word[0] == '/' || word[0] == '-'))
        word.erase(0, 1);
    word = UpperCase(word);
    return word == "MKW" || word == "WKM";
}
} // namespace

void CheckMonitorSwitch(const std::vector<std::string>& Args) {
    for (const std::string& argument : Args)
        if (IsMonitorWord(argument))
            ActiveMonitor = DefaultMonitor;
}

void uci_ICommunicationInterface_Initialization(const std::vector<std::string>& Args) {
    // Must be set before the scan, which copies its value into ActiveMonitor; in the other order
    // the copy would be empty and the monitor would stay off.
    DefaultMonitor =
        TCiMonitorEvent(nullptr, [](void*, ICommunicationInterface* Sender, const AnsiString& Data,
                                    uint8_t Direction) { DefaultMonitorHandler(Sender, Data, Direction); });
    CheckMonitorSwitch(Args);
}

} // namespace rodi
