#include "tarnix/uTarnixStack.h"

#include "platform/LockHold.h"

#include "platform/Clock.h"
#include "tarnix/uTarnixCore.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace rodi {

namespace {

constexpr size_t ShortestCheckedPacket = 8; // CheckPacket97's size limit
constexpr size_t LengthFieldEnd = 4;        // prefix, format and the two length bytes
constexpr size_t SigOffset = 5;
constexpr size_t AckOffset = 6;
constexpr size_t AddressOffset = 4;
// Bytes dropped from the front of the receive buffer are given up once there are at least this many.
constexpr size_t CompactAtLeast = 4096;

uint8_t ByteAt(std::string_view Text, size_t Offset) {
    return static_cast<uint8_t>(Text[Offset]);
}

// The reply of an exchange: valid, with the request's SIG, no automatic message, and from the requested
// address unless the request went to the universal one.
bool IsReplyTo(std::string_view Packet, uint8_t Address, uint8_t Sig) {
    return CheckPacket97(Packet) == Packet97Valid && ByteAt(Packet, SigOffset) == Sig &&
           !IsTarnixAutoMessageAck(ByteAt(Packet, AckOffset)) &&
           (Address == TarnixUniversalAddress || ByteAt(Packet, AddressOffset) == Address);
}

// Takes the reply out of what arrived during the exchange, wherever it stands: candidates are walked as
// the receive path walks them, so that a stray or broken header in front cannot hide it. The valid
// packets in front of the reply go to the end of Others; the bytes the receive path would drop are
// dropped. Received keeps what follows the reply, or everything from which no valid packet begins yet.
// True with the reply in Answer.
bool TakeReply(TTarnixReceiveBuffer& Received, AnsiString& Others, uint8_t Address, uint8_t Sig,
               AnsiString& Answer) {
    for (;;) {
        const std::string_view packet = Received.NextValidPacket();
        if (packet.empty())
            return false;
        Received.Drop(packet.size()); // the bytes stay readable until the next Append
        if (IsReplyTo(packet, Address, Sig)) {
            Answer.assign(packet);
            return true;
        }
        Others.append(packet);
    }
}

// The polls of an exchange, until the reply or the deadline: a pause before each, a little more after one
// that brought data but not the reply. The reply is taken in the poll whose data completes it. Others
// gets the packets that are not the reply, Received keeps what is not yet handled.
void PollForReply(ICommunicationInterface* Link, uint8_t Address, uint8_t Sig, uint64_t Deadline,
                  AnsiString& Others, TTarnixReceiveBuffer& Received, AnsiString& Answer) {
    for (;;) {
        Sleep(TTarnixStack::PollPauseMs);
        if (Link->DataAvailable() != 0) {
            Received.Append(Link->Read(), TTarnixStack::RxBufferLimit, TTarnixStack::RxBufferKept);
            if (TakeReply(Received, Others, Address, Sig, Answer))
                return;
            Sleep(TTarnixStack::DataPauseMs);
        }
        if (GetTickCount64() > Deadline)
            return;
    }
}

} // namespace

// ---- the receive buffer ----

void TTarnixPendingEnds::Add(size_t End, size_t Start) {
    MakeRoomFor(End);
    uint32_t index = FreeNodes;
    if (index != 0) {
        FreeNodes = Nodes[index - 1].Next;
    } else {
        Nodes.emplace_back();
        index = static_cast<uint32_t>(Nodes.size());
    }
    Nodes[index - 1] = {End, Start, 0};
    Link(index);
}

void TTarnixPendingEnds::MakeRoomFor(size_t End) {
    size_t size = Heads.empty() ? SmallestRing : Heads.size();
    while (End - Taken >= size)
        size *= 2;
    if (size == Heads.size())
        return;
    std::vector<uint32_t> old(size, 0);
    old.swap(Heads);
    Occupied.assign(size / 64, 0);
    for (uint32_t head : old)
        while (head != 0) {
            const uint32_t next = Nodes[head - 1].Next;
            Link(head);
            head = next;
        }
}

void TTarnixPendingEnds::Link(uint32_t Index) {
    TNode& node = Nodes[Index - 1];
    const size_t slot = node.End & (Heads.size() - 1);
    node.Next = Heads[slot];
    Heads[slot] = Index;
    Occupied[slot / 64] |= uint64_t{1} << (slot % 64);
}

void TTarnixReceiveBuffer::Append(std::string_view Data, size_t Limit, size_t Kept) {
    Compact();
    const size_t oldEnd = End();
    Bytes.append(Data);
    const size_t firstSum = Sums.size();
    Sums.resize(firstSum + Data.size());
    uint8_t* sum = Sums.data() + firstSum;
    for (const char c : Data) {
        *sum = static_cast<uint8_t>(sum[-1] + static_cast<uint8_t>(c));
        ++sum;
    }
    if (End() - Front > Limit)
        Front = End() - Kept;

    // The pending packets that the new bytes complete; taken before new ones are noted, so that every
    // pending end stays within the longest packet's size of the offset taken.
    Incomplete.TakeEndingUpTo(End(), [this](size_t Start) {
        if (Start >= Front)
            WholeStarts.push(Start);
    });

    std::vector<size_t> waiting;
    waiting.swap(ShortHeaders);
    for (const size_t offset : waiting)
        if (offset >= Front)
            NoteHeader(offset);

    // New "*a": the first may begin on the last byte that was there before.
    size_t from = oldEnd > Front ? oldEnd - 1 : Front;
    const char* bytes = Bytes.data();
    while (from + 1 < End()) {
        const void* star = std::memchr(bytes + (from - Base), Packet97Prefix, End() - 1 - from);
        if (!star)
            break;
        const size_t offset = Base + static_cast<size_t>(static_cast<const char*>(star) - bytes);
        if (static_cast<uint8_t>(bytes[offset - Base + 1]) == Packet97Format)
            NoteHeader(offset);
        from = offset + 1;
    }
}

void TTarnixReceiveBuffer::NoteHeader(size_t Offset) {
    if (Offset + LengthFieldEnd > End()) {
        ShortHeaders.push_back(Offset);
        return;
    }
    const size_t packetEnd = Offset + PacketSizeAt(Offset);
    if (packetEnd <= End())
        WholeStarts.push(Offset);
    else
        Incomplete.Add(packetEnd, Offset);
}

size_t TTarnixReceiveBuffer::PacketSizeAt(size_t Offset) const {
    const size_t at = Offset - Base;
    return (size_t{static_cast<uint8_t>(Bytes[at + 2])} << 8 | static_cast<uint8_t>(Bytes[at + 3])) +
           Packet97FrameOverhead;
}

std::string_view TTarnixReceiveBuffer::FrontPacket() {
    while (!WholeStarts.empty() && WholeStarts.top() < Front)
        WholeStarts.pop();
    if (WholeStarts.empty())
        return {};
    Front = WholeStarts.top();
    return std::string_view(Bytes).substr(Front - Base, PacketSizeAt(Front));
}

bool TTarnixReceiveBuffer::FrontPacketValid(size_t Size) const {
    // A candidate begins with "*a" and is exactly its length field + 4 long; of the check's other tests,
    // the size limit, the checksum (from the running sums) and the terminator remain.
    if (Size < ShortestCheckedPacket)
        return false;
    const size_t at = Front - Base;
    const size_t checksumAt = at + Size - 2;
    const uint8_t sum = static_cast<uint8_t>(Sums[checksumAt] - Sums[at]);
    return static_cast<uint8_t>(Bytes[at + Size - 1]) == Packet97Terminator &&
           static_cast<uint8_t>(Bytes[checksumAt]) == static_cast<uint8_t>(0xFF - sum);
}

void TTarnixReceiveBuffer::DropInvalidFront(std::string_view Candidate) {
    const size_t star = Candidate.find(static_cast<char>(Packet97Prefix), 1);
    Drop(star == std::string_view::npos ? Candidate.size() : star);
}

std::string_view TTarnixReceiveBuffer::NextValidPacket() {
    for (;;) {
        const std::string_view candidate = FrontPacket();
        if (candidate.empty() || FrontPacketValid(candidate.size()))
            return candidate;
        DropInvalidFront(candidate);
    }
}

void TTarnixReceiveBuffer::Compact() {
    const size_t dropped = Front - Base;
    if (dropped < CompactAtLeast || dropped < End() - Front)
        return;
    Bytes.erase(0, dropped);
    Sums.erase(Sums.begin(), Sums.begin() + static_cast<std::ptrdiff_t>(dropped));
    Base = Front;
}

void TTarnixReceiveBuffer::Clear() {
    *this = TTarnixReceiveBuffer();
}

// ---- the stack ----

HRESULT TTarnixStack::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == ITarnixStack::IID)
        return Answer<ITarnixStack>(this, Obj);
    return TNodedInterface::QueryInterface(IID, Obj);
}

void TTarnixStack::Destroy() {
    SetCommunicationInterface(nullptr);
    TNodedInterface::Destroy();
}

void TTarnixStack::SetParent(IInterface* Value) {
    TNodedInterface::SetParent(Value);
    if (!Value) {
        SetCommunicationInterface(nullptr);
        return;
    }
    TRef<ICommunicationInterface> link = Supports<ICommunicationInterface>(Value);
    if (!link)
        throw Exception("ITarnixStack can be owned only by ICommunicationInterface");
    SetCommunicationInterface(link.get());
}

void TTarnixStack::SetCommunicationInterface(ICommunicationInterface* Value) {
    if (SameObject(Value, CommunicationInterface.get()))
        return;
    if (CommunicationInterface)
        CommunicationInterface->SetOnDataReceived({});
    RxBuffer.Clear();
    CommunicationInterface = Value;
    if (Value)
        Value->SetOnDataReceived(MakeMethod<&TTarnixStack::icDataRcv>(this));
}

bool TTarnixStack::AddDevice(ITarnixStackDevice* Device) {
    if (!Device)
        return false;
    const bool added = AddChild(Device) >= 0;
    // The device moves here; its SetStack comes back into this call, which then finds it a child already.
    if (!SameObject(Device->GetStack().get(), Self()))
        Device->SetStack(this);
    return added;
}

bool TTarnixStack::RemoveDevice(ITarnixStackDevice* Device) {
    if (!Device)
        return false;
    // The device leaves; its SetStack comes back into this call, which removes the child.
    if (SameObject(Device->GetStack().get(), Self()))
        Device->SetStack(nullptr);
    return RemoveChild(Device) >= 0;
}

bool TTarnixStack::GetDevice(int32_t Index, TRef<ITarnixStackDevice>& Device) {
    return DeviceAt(GetChildList().get(), Index, Device);
}

bool TTarnixStack::DeviceAt(IInterfaceList* Children, int32_t Index, TRef<ITarnixStackDevice>& Device) {
    TLockHold<IInterfaceList> hold(Children);
    if (Index < 0 || Index >= Children->Count())
        return false;
    Device = Supports<ITarnixStackDevice>(Children->Get(Index).get());
    return static_cast<bool>(Device);
}

// ---- receiving ----

void TTarnixStack::icDataRcv(ICommunicationInterface* Sender) {
    if (Sender)
        ProcessReceived(Sender->Read());
}

void TTarnixStack::ProcessReceived(const AnsiString& Data) {
    if (Data.empty())
        return;
    RxBuffer.Append(Data, RxBufferLimit, RxBufferKept);
    TRef<IInterfaceList> children; // fetched once, for the first packet delivered
    // Everything is read from RxBuffer afresh on each pass: a device's handler may issue a request whose
    // own receive processing works on the same buffer.
    for (int pass = 1;; ++pass) {
        const std::string_view candidate = RxBuffer.FrontPacket();
        if (candidate.empty())
            return;
        // After a flood of packets, give way to the bytes waiting on the link (the candidate stays).
        if (pass > PacketsPerCall && CommunicationInterface && CommunicationInterface->DataAvailable() != 0)
            return;
        if (!RxBuffer.FrontPacketValid(candidate.size())) {
            RxBuffer.DropInvalidFront(candidate);
            continue;
        }
        RxBuffer.Drop(candidate.size()); // the bytes stay readable until the next Append
        TTarnixFormat97 packet;
        ParsePacket97(candidate, packet);
        if (packet.Address == TarnixErrorAddress)
            throw Exception("RCV packet ADR=$FF !");
        if (!children)
            children = GetChildList();
        Deliver(children.get(), packet);
    }
}

void TTarnixStack::Deliver(IInterfaceList* Children, const TTarnixFormat97& Packet) {
    TLockHold<IInterfaceList> hold(Children);
    const int32_t count = Children->Count();
    for (int32_t i = 0; i < count; ++i) {
        TRef<ITarnixStackDevice> device;
        if (!DeviceAt(Children, i, device))
            continue;
        const uint8_t address = device->GetAddress();
        if (address == Packet.Address || Packet.Address == TarnixUniversalAddress ||
            address == TarnixUniversalAddress)
            device->HandlePacket(Packet);
    }
}

// ---- sending ----

bool TTarnixStack::Send(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data) {
    TRef<ICommunicationInterface> link = CommunicationInterface;
    if (!link)
        return false;
    link->Write(BuildPacket97(Address, Sig, Instruction, Data));
    return true;
}

bool TTarnixStack::SendAndWait(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data,
                               AnsiString& Answer, uint32_t Timeout) {
    // Fixed before the lock: time spent waiting for it counts against the timeout.
    const uint64_t deadline = GetTickCount64() + Timeout;
    TRef<ICommunicationInterface> link = CommunicationInterface;
    if (!link || !link->GetActive())
        return false;

    TLockHold<ICommunicationInterface> hold(link.get());
    // Never the reply: what waited before the request, and the packets received that were not it.
    AnsiString others;
    // What arrived during the exchange and is not handled yet.
    TTarnixReceiveBuffer received;
    std::exception_ptr failure;
    try {
        others = link->Read();
        link->Write(BuildPacket97(Address, Sig, Instruction, Data));
        Answer.clear();
        PollForReply(link.get(), Address, Sig, deadline, others, received, Answer);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool replied = !Answer.empty();
    // Still under the lock, in arrival order; an exception from here replaces the link's.
    ProcessReceived(others + AnsiString(received.View()));
    if (failure)
        std::rethrow_exception(failure);
    return replied;
}

} // namespace rodi
