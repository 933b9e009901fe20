// The stack's receive path: a small device tree behind a stack on an in-memory link, fed a random stream
// in random chunks, held against the plain rendering of the algorithm. The buffer never grows beyond its
// cap, every packet a device gets is well formed and meant for it, and both deliver and raise the same.
// An Ombix device in the tree takes its share of the packets (input messages, stray replies) as well.
#include "FuzzSupport.h"
#include "ombix/uOmbixDevice.h"
#include "support/MemoryLink.h"
#include "tarnix/RecordingDevice.h"
#include "tarnix/ReferenceReceiver.h"
#include "tarnix/uTarnixStack.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rodi::fuzz {
namespace {

using test::TMemoryLink;
using test::stack::TRecordingDevice;
using test::stack::TReferenceReceiver;
using test::stack::Wire;

// Two recording devices of their own address and one that takes every packet; the Ombix device shares
// the first one's address.
constexpr uint8_t DeviceAddresses[] = {0x31, 0x32, TarnixUniversalAddress};
constexpr uint8_t OmbixAddress = 0x31;

class TDeviceTree {
public:
    TDeviceTree() {
        Link->Open();
        Stack->SetCommunicationInterface(Link.get());
        for (uint8_t address : DeviceAddresses) {
            Devices.push_back(NewObject<TRecordingDevice>(address));
            Devices.back()->OnPacket = [this, address](const TTarnixFormat97& P) { Check(address, P); };
            Devices.back()->SetStack(Stack.get());
        }
        Ombix->SetStack(Stack.get());
    }
    ~TDeviceTree() {
        for (const TRef<TRecordingDevice>& device : Devices)
            device->SetStack(nullptr);
        Ombix->SetStack(nullptr);
        Stack->SetCommunicationInterface(nullptr);
    }

    // Every packet that reaches the universal device, in order.
    std::vector<AnsiString> Delivered;
    TRef<TMemoryLink> Link = NewObject<TMemoryLink>(AnsiString());
    TRef<TTarnixStack> Stack = NewObject<TTarnixStack>();
    TRef<TOmbix> Ombix = NewObject<TOmbix>(OmbixAddress);

private:
    void Check(uint8_t DeviceAddress, const TTarnixFormat97& P) {
        const AnsiString wire = Wire(P);
        Require(CheckPacket97(wire) == Packet97Valid && P.Prefix == '*' && P.Format == 'a' &&
                    P.Length == P.Data.size() + 5 && P.Terminator == '\r' &&
                    P.Checksum == static_cast<uint8_t>(wire[wire.size() - 2]),
                "a delivered packet is well formed");
        Require(P.Address != 255, "a packet from address 255 was delivered");
        Require(DeviceAddress == TarnixUniversalAddress || P.Address == TarnixUniversalAddress ||
                    P.Address == DeviceAddress,
                "a packet reached a device of another address");
        if (DeviceAddress == TarnixUniversalAddress)
            Delivered.push_back(wire);
    }

    std::vector<TRef<TRecordingDevice>> Devices;
};

// One chunk as the link hands it over: a stretch of the input, now and then repeated so that the stream
// outgrows the buffer's cap.
AnsiString NextChunk(FuzzedDataProvider& In) {
    const auto repeat = In.ConsumeBool() ? In.ConsumeIntegralInRange<size_t>(1, 80) : 1;
    const AnsiString stretch = In.ConsumeRandomLengthString(70000);
    AnsiString chunk;
    chunk.reserve(stretch.size() * repeat);
    for (size_t i = 0; i < repeat; ++i)
        chunk += stretch;
    return chunk;
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    StartUnitsOnce();
    FuzzedDataProvider in(Data, Size);
    TDeviceTree tree;
    TReferenceReceiver reference;
    for (int call = 0; in.remaining_bytes() > 0 && call < 64; ++call) {
        // Data waiting on the link, or not, for the rule that makes a long receive call give way.
        const bool waiting = in.ConsumeBool();
        if (waiting && tree.Link->Pending() == 0)
            tree.Link->Queue("w");
        if (!waiting)
            tree.Link->Read();
        const AnsiString chunk = NextChunk(in);

        const AnsiString expectedRaise = reference.Process(chunk, waiting);
        AnsiString raised;
        try {
            tree.Stack->ProcessReceived(chunk);
        } catch (const Exception& e) {
            raised = e.what();
        }
        Require(raised == expectedRaise, "raised '" + raised + "', expected '" + expectedRaise + "'");
        Require(tree.Stack->PendingReceived().size() <= TTarnixStack::RxBufferLimit, "buffer beyond its cap");
        Require(tree.Stack->PendingReceived() == reference.Rx, "the bytes kept differ");
        Require(tree.Delivered == reference.Delivered, "the packets delivered differ");
    }
    // What the input messages left in the Ombix device's cache is within its bounds.
    TOmbixIOArray inputs;
    Require(tree.Ombix->GetInputs(inputs) <= TOmbix::MaxCacheLength &&
                inputs.size() <= size_t(TOmbix::MaxCacheLength),
            "the Ombix input cache beyond its bound");
}

} // namespace rodi::fuzz
