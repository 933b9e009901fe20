#pragma once
// Shared by the stack tests: a device that records what the stack delivers to it, and a fixture with a
// stack on an in-memory link.
#include "support/MemoryLink.h"
#include "tarnix/uTarnixStack.h"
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

// A device that only records: the packets handed to it, in order. It keeps the device side of the
// stack's contract: SetStack clears its stack before RemoveDevice and sets it before AddDevice.
class TRecordingDevice : public TNodedInterface, public virtual ITarnixStackDevice {
    RODI_OBJECT_CLASS(TRecordingDevice)
public:
    using TNodedInterface::Create;
    void Create(uint8_t AAddress) {
        TNodedInterface::Create(nullptr, nullptr);
        Address = AAddress;
    }

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        if (IID == ITarnixStackDevice::IID)
            return Answer<ITarnixStackDevice>(this, Obj);
        return TNodedInterface::QueryInterface(IID, Obj);
    }

    // Runs inside HandlePacket, after the packet was recorded.
    std::function<void(const TTarnixFormat97&)> OnPacket;

    std::vector<AnsiString> Received() {
        std::lock_guard<std::mutex> g(ReceivedLock);
        return Packets;
    }

    TRef<ITarnixStack> GetStack() override { return Stack; }
    void SetStack(ITarnixStack* Value) override {
        if (SameObject(Value, Stack.get()))
            return;
        TRef<ITarnixStack> old = std::move(Stack);
        if (old)
            old->RemoveDevice(this);
        if (Value) {
            Stack = Value;
            Value->AddDevice(this);
        }
    }
    uint8_t GetAddress() override { return Address; }
    void SetAddress(uint8_t Value) override { Address = Value; }
    void HandlePacket(const TTarnixFormat97& Packet) override {
        {
            std::lock_guard<std::mutex> g(ReceivedLock);
            Packets.push_back(Wire(Packet));
        }
        if (OnPacket)
            OnPacket(Packet);
    }

    // The instructions are no concern of the stack.
    bool RequestE3() override { return false; }
    bool ReadIdentification() override { return false; }
    bool ReadByteValue(uint8_t&) override { return false; }
    bool WriteByteValue(uint8_t) override { return false; }
    bool ReadText(AnsiString&) override { return false; }
    bool WriteText(const AnsiString&) override { return false; }
    bool ReadIdentificationText(AnsiString&) override { return false; }
    bool ReadFlag(bool&) override { return false; }
    bool WriteFlag(bool) override { return false; }
    bool ReadDeviceNumbers(uint16_t&, uint16_t&, uint32_t&) override { return false; }
    bool ReadAddress(uint8_t&) override { return false; }
    bool ChangeAddress(uint8_t) override { return false; }
    bool ChangeAddressByNumbers(uint16_t, uint16_t, uint8_t) override { return false; }
    bool ReadAddressAndSpeed(uint8_t&, int32_t&) override { return false; }
    bool ChangeAddressAndSpeed(uint8_t, int32_t) override { return false; }
    bool RequestE4() override { return false; }
    bool RawQuery(uint8_t, const AnsiString&, AnsiString&, uint8_t&, int32_t) override { return false; }
    uint8_t GetLastStatus() override { return 0; }
    void ResetStatus() override {}
    int32_t GetLastAck() override { return 0; }
    void SetFixedSig(uint8_t) override {}
    uint8_t GetFixedSig() override { return 0; }
    void SetTimeout(int32_t) override {}

protected:
    void Destroy() override {
        SetStack(nullptr);
        TNodedInterface::Destroy();
    }

private:
    uint8_t Address = TarnixUniversalAddress;
    TRef<ITarnixStack> Stack;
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
