#pragma once
// TTarnixStack: the protocol layer between one communication interface and the Tarnix devices behind it.
// It turns a device's request into a format-97 packet, writes it, waits on the calling thread for the
// matching reply and hands it back; everything else that arrives (unsolicited packets, automatic
// messages, late replies) it cuts into packets and delivers to the devices by address.
//
// The stack is a node: its devices are its children, and a parent, when it has one, must be a
// communication interface, which it then works on. Without an interface it sends nothing and every
// exchange fails at once. It never retries.
#include "comm/uci_ICommunicationInterface.h"
#include "foundation/uiNodedInterface.h"
#include "tarnix/uiTarnixStack.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <string_view>
#include <utility>
#include <vector>

namespace rodi {

// Packets whose "*a" has arrived but not yet all their bytes, by the offset at which they will end. The
// ends still pending all lie within a window above the last offset taken, less than 65,540 bytes wide; a
// ring of lists, one per end offset modulo the ring's size, holds them, with a bit per list that tells
// the empty ones: adding a packet and taking those that end up to an offset cost the same however many
// wait. The ring starts small and doubles whenever an end would reach beyond it, so that an exchange
// whose reply arrives in parts pays for the few bytes its reply still lacks, not for the longest packet.
class TTarnixPendingEnds {
public:
    // End lies above the last offset taken.
    void Add(size_t End, size_t Start);
    // Calls Take(Start) for every packet that ends up to Last, at or above the last offset taken before,
    // and forgets them.
    template <class F> void TakeEndingUpTo(size_t Last, F&& Take) {
        const size_t first = Taken + 1;
        Taken = std::max(Taken, Last);
        if (Heads.empty())
            return;
        // Nothing pending ends a ring's size or more above the offset taken before.
        Last = std::min(Last, first + Heads.size() - 2);
        const size_t mask = Heads.size() - 1;
        for (size_t end = first; end <= Last;) {
            const size_t slot = end & mask;
            const uint64_t occupied = Occupied[slot / 64] >> (slot % 64);
            if (occupied == 0) {
                end += 64 - slot % 64;
                continue;
            }
            end += static_cast<size_t>(std::countr_zero(occupied));
            if (end > Last)
                return;
            TakeEndingAt(end, Take);
            ++end;
        }
    }

private:
    static constexpr size_t SmallestRing = 256; // a multiple of the 64 lists one bit word covers
    struct TNode {
        size_t End = 0;
        size_t Start = 0;
        uint32_t Next = 0; // node index + 1, 0 for none
    };

    // Grows the ring until it holds End.
    void MakeRoomFor(size_t End);
    void Link(uint32_t Index);

    template <class F> void TakeEndingAt(size_t End, F& Take) {
        const size_t slot = End & (Heads.size() - 1);
        uint32_t* link = &Heads[slot];
        while (*link != 0) {
            TNode& node = Nodes[*link - 1];
            if (node.End != End) {
                link = &node.Next;
                continue;
            }
            const uint32_t taken = *link;
            *link = node.Next;
            node.Next = FreeNodes;
            FreeNodes = taken;
            Take(node.Start);
        }
        if (Heads[slot] == 0)
            Occupied[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    }

    size_t Taken = 0;               // every packet that ends up to here is taken
    std::vector<uint32_t> Heads;    // per end offset modulo the ring's size; allocated when first needed
    std::vector<uint64_t> Occupied; // a bit per list that is not empty
    std::vector<TNode> Nodes;
    uint32_t FreeNodes = 0;
};

// The bytes received and not yet handled, and where whole packets begin in them.
//
// Every "*a" is noted once, when its bytes arrive, together with the offset at which a packet there
// would end; a running sum of the bytes gives any candidate's checksum at once. So finding the first
// whole packet, and validating it, costs nothing that grows with the buffer, however many headers with
// long length fields wait in it. Offsets are counted from the first byte ever appended.
class TTarnixReceiveBuffer {
public:
    // Appends Data; when the buffer then holds more than Limit bytes, only its last Kept bytes remain.
    void Append(std::string_view Data, size_t Limit, size_t Kept);
    // The whole packet that begins nearest the front (not validated); the bytes in front of it are
    // dropped, so that it stands at the front. Empty when no whole packet begins anywhere (nothing is
    // dropped then). The view stays valid until the next Append or Clear.
    std::string_view FrontPacket();
    // Whether the whole packet at the front, Size bytes long, passes CheckPacket97.
    bool FrontPacketValid(size_t Size) const;
    // Drops the front packet, Candidate, that failed the check: up to the next "*" inside it, where the
    // search for a packet starts again, or the whole of it when it holds none.
    void DropInvalidFront(std::string_view Candidate);
    // The whole valid packet nearest the front, left at the front; the invalid candidates and the bytes
    // in front of it are dropped on the way, as the receive path drops them. Empty when there is none yet.
    std::string_view NextValidPacket();
    // Drops Count bytes from the front.
    void Drop(size_t Count) { Front += Count; }
    void Clear();
    std::string_view View() const { return std::string_view(Bytes).substr(Front - Base); }

private:
    // A "*a" at Offset: where a packet there would end, or a note that its length is still to come.
    void NoteHeader(size_t Offset);
    size_t End() const { return Base + Bytes.size(); }
    size_t PacketSizeAt(size_t Offset) const;
    // Gives up the bytes that were dropped once they are many (at least as many as remain).
    void Compact();

    AnsiString Bytes; // from offset Base on
    // Sums[k]: the sum, modulo 256, of the bytes in front of Bytes[k] since an arbitrary start (one more
    // entry).
    std::vector<uint8_t> Sums = std::vector<uint8_t>(1);
    size_t Base = 0;
    size_t Front = 0;                 // the first byte still in the buffer
    std::vector<size_t> ShortHeaders; // "*a" whose length field has not arrived yet
    TTarnixPendingEnds Incomplete;
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> WholeStarts;
};

class TTarnixStack : public TNodedInterface, public virtual ITarnixStack {
    RODI_OBJECT_CLASS(TTarnixStack)
public:
    // The receive buffer: beyond RxBufferLimit bytes after new bytes came, only the last RxBufferKept stay.
    static constexpr size_t RxBufferLimit = 0x20000;
    static constexpr size_t RxBufferKept = 0x15000;
    // Packets one receive call handles before it gives way to data waiting on the link.
    static constexpr int PacketsPerCall = 1000;
    // An exchange pauses before every poll, and a little more after a poll that brought data.
    static constexpr uint32_t PollPauseMs = 50;
    static constexpr uint32_t DataPauseMs = 10;

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

    // A parent must be a communication interface: it becomes the attached one (no parent detaches).
    // Any other parent is taken and then refused with an exception; the interface stays as it was.
    void SetParent(IInterface* Value) override;

    // ---- ITarnixStack ----
    // Writes one packet without waiting and without the link's lock; false only when no link is attached.
    bool Send(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data) override;
    // One request/reply exchange under the link's lock; true with the whole reply packet in Answer.
    // Everything else received meanwhile, and what was waiting before, goes to the devices afterwards.
    bool SendAndWait(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data,
                     AnsiString& Answer, uint32_t Timeout) override;
    TRef<ICommunicationInterface> GetCommunicationInterface() override { return CommunicationInterface; }
    // Attaches Value (empty detaches); the receive buffer is emptied unless Value is already attached.
    void SetCommunicationInterface(ICommunicationInterface* Value) override;
    bool AddDevice(ITarnixStackDevice* Device) override;
    bool RemoveDevice(ITarnixStackDevice* Device) override;

    // The link's data-received handler.
    void icDataRcv(ICommunicationInterface* Sender);
    // The receive path: appends Data and delivers every whole valid packet in the buffer to the devices.
    // Raises for a packet with address 255 and for one that passes the check but cannot be parsed; the
    // packet has left the buffer then, and the bytes behind it wait for the next call.
    void ProcessReceived(const AnsiString& Data);
    // Under the children list's lock: true when Index names a child that is a device (Device := it);
    // Device := empty for a child that is none; false and Device unchanged for an Index out of range.
    bool GetDevice(int32_t Index, TRef<ITarnixStackDevice>& Device);

    // What waits in the receive buffer, for tests to look at; valid until the buffer next changes.
    std::string_view PendingReceived() const { return RxBuffer.View(); }

protected:
    void Destroy() override;

private:
    // Hands Packet to every device among Children whose address matches, under the list's lock.
    static void Deliver(IInterfaceList* Children, const TTarnixFormat97& Packet);
    // GetDevice on a children list already at hand.
    static bool DeviceAt(IInterfaceList* Children, int32_t Index, TRef<ITarnixStackDevice>& Device);

    TTarnixReceiveBuffer RxBuffer;
    TRef<ICommunicationInterface> CommunicationInterface;
};

} // namespace rodi
