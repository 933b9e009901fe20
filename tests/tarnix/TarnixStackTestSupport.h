#pragma once
// Shared by the stack tests: a device that records what the stack delivers to it, and a fixture with a
// stack on an in-memory link.
#include "support/MemoryLink.h"
#include "tarnix/uTarnixStack.h"
#include "tarnix/uTarnixStackDevice.h"
#include "tarnix/uiTarnixStack.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace rodi::test::stack {

inline AnsiString Packet(uint8_t Address, uint8_t Sig, uint8_t Ack, const AnsiString& Data = {}) {
    return BuildPacket97(Address, Sig, Ack, Data);
}

// The wire form of a delivered record (the same bytes for every valid packet).
inline AnsiString Wire(const TTarnixFormat97& Record) {
    return BuildPacket97(Record.Address, Record.Sig, Record.Instruction, Record.Data);
}

// A device that records the packets the stack hands to it, in order; everything else is the real
// device base (its SetStack keeps the device side of the stack's contract).
class TRecordingDevice : public TTarnixStackDevice {
    RODI_OBJECT_CLASS(TRecordingDevice)
public:
    // Runs inside HandlePacket, after the packet was recorded.
    std::function<void(const TTarnixFormat97&)> OnPacket;

    std::vector<AnsiString> Received() {
        std::lock_guard<std::mutex> g(ReceivedLock);
        return Packets;
    }

    void HandlePacket(const TTarnixFormat97& Packet) override {
        {
            std::lock_guard<std::mutex> g(ReceivedLock);
            Packets.push_back(Wire(Packet));
        }
        if (OnPacket)
            OnPacket(Packet);
    }

private:
    std::mutex ReceivedLock;
    std::vector<AnsiString> Packets;
};

// A stack attached to an open in-memory link. The devices and the link are detached again at the end,
// which breaks the reference cycles between stack and devices.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Link->Open();
        Stack->SetCommunicationInterface(Link.get());
    }
    void TearDown() override {
        for (const TRef<TRecordingDevice>& device : Devices)
            device->SetStack(nullptr);
        Stack->DetachChildren(); // children that are no devices
        Stack->SetCommunicationInterface(nullptr);
    }

    TRecordingDevice& AddDevice(uint8_t Address) {
        Devices.push_back(NewObject<TRecordingDevice>(Address));
        Devices.back()->SetStack(Stack.get());
        return *Devices.back();
    }

    TRef<TMemoryLink> Link = NewObject<TMemoryLink>(AnsiString());
    TRef<TTarnixStack> Stack = NewObject<TTarnixStack>();
    std::vector<TRef<TRecordingDevice>> Devices;
};

} // namespace rodi::test::stack
