#pragma once
// Shared by the device tests: a scripted stack that records what a device sends, a device class that
// opens the base's protected operations to the tests, and capture of the modal messages.
#include "foundation/uiNodedInterface.h"
#include "platform/MessageSink.h"
#include "support/Bytes.h"
#include "support/MessageCapture.h"
#include "tarnix/uTarnixStackDevice.h"
#include "tarnix/uiTarnixStack.h"

#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace rodi::test {

// One packet that a device handed to the stack.
struct TSentPacket {
    uint8_t Address = 0;
    uint8_t Sig = 0;
    uint8_t Instruction = 0;
    AnsiString Data;
    uint32_t Timeout = 0; // SendAndWait only
    bool Waited = false;  // SendAndWait rather than Send
};

// Answers one SendAndWait: its result, with Answer the reply text.
using TAnswerer = std::function<bool(const TSentPacket& Request, AnsiString& Answer)>;

// The module's reply to Request: same address and SIG, the given ACK and data.
inline TAnswerer ReplyWith(uint8_t Ack, AnsiString Data = {}) {
    return [Ack, Data](const TSentPacket& Request, AnsiString& Answer) {
        Answer = BuildPacket97(Request.Address, Request.Sig, Ack, Data);
        return true;
    };
}
// SendAndWait true with this very text (an invalid or foreign packet).
inline TAnswerer AnswerText(AnsiString Text) {
    return [Text](const TSentPacket&, AnsiString& Answer) {
        Answer = Text;
        return true;
    };
}
inline TAnswerer NoReply() {
    return [](const TSentPacket&, AnsiString&) { return false; };
}

// An ITarnixStack that answers each SendAndWait from a script (no reply once the script is used up)
// and records every packet. AddDevice and RemoveDevice keep the stack's contract with the device.
class TFakeTarnixStack : public TNodedInterface, public virtual ITarnixStack {
    RODI_OBJECT_CLASS(TFakeTarnixStack)
public:
    std::vector<TSentPacket> Sent;
    std::deque<TAnswerer> Answers;
    bool SendResult = true;
    int AddDeviceCalls = 0;
    int RemoveDeviceCalls = 0;

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        if (IID == ITarnixStack::IID)
            return Answer<ITarnixStack>(this, Obj);
        return TNodedInterface::QueryInterface(IID, Obj);
    }

    bool Send(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data) override {
        Sent.push_back({Address, Sig, Instruction, Data, 0, false});
        return SendResult;
    }
    bool SendAndWait(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data,
                     AnsiString& Answer, uint32_t Timeout) override {
        Sent.push_back({Address, Sig, Instruction, Data, Timeout, true});
        if (Answers.empty())
            return false;
        TAnswerer answerer = std::move(Answers.front());
        Answers.pop_front();
        return answerer(Sent.back(), Answer);
    }
    TRef<ICommunicationInterface> GetCommunicationInterface() override { return {}; }
    void SetCommunicationInterface(ICommunicationInterface*) override {}
    bool AddDevice(ITarnixStackDevice* Device) override {
        ++AddDeviceCalls;
        if (!Device)
            return false;
        const bool added = AddChild(Device) >= 0;
        if (!SameObject(Device->GetStack().get(), Self()))
            Device->SetStack(this);
        return added;
    }
    bool RemoveDevice(ITarnixStackDevice* Device) override {
        ++RemoveDeviceCalls;
        if (!Device)
            return false;
        if (SameObject(Device->GetStack().get(), Self()))
            Device->SetStack(nullptr);
        return RemoveChild(Device) >= 0;
    }

    // The packets handed over, as (instruction, data) in order, for layout checks.
    std::vector<std::pair<uint8_t, AnsiString>> Requests() const {
        std::vector<std::pair<uint8_t, AnsiString>> r;
        for (const TSentPacket& p : Sent)
            r.emplace_back(p.Instruction, p.Data);
        return r;
    }
};

// The device base with its protected operations opened to the tests, recording what reaches its two
// packet handlers.
class TTestDevice : public TTarnixStackDevice {
    RODI_OBJECT_CLASS(TTestDevice)
public:
    using TTarnixStackDevice::AllocSig;
    using TTarnixStackDevice::GetByteValue;
    using TTarnixStackDevice::GetExtra;
    using TTarnixStackDevice::GetIdentified;
    using TTarnixStackDevice::GetVersion;
    using TTarnixStackDevice::IsSigFree;
    using TTarnixStackDevice::Query;
    using TTarnixStackDevice::ReleaseSig;
    using TTarnixStackDevice::Request;
    using TTarnixStackDevice::RequestNoData;
    using TTarnixStackDevice::RequestWithReply;
    using TTarnixStackDevice::Transact;

    std::vector<uint8_t> RepliesHandled; // ACKs
    std::vector<uint8_t> AutoMessages;   // ACKs
    bool AutoMessageRaises = false;

    size_t BusySlots() {
        size_t n = 0;
        for (int i = 0; i < SigCount; ++i)
            n += IsSigFree(uint8_t(i)) ? 0 : 1;
        return n;
    }

protected:
    void HandleReply(const TTarnixFormat97& Reply) override {
        RepliesHandled.push_back(Reply.Instruction);
        TTarnixStackDevice::HandleReply(Reply);
    }
    void HandleAutoMessage(const TTarnixFormat97& Packet) override {
        AutoMessages.push_back(Packet.Instruction);
        if (AutoMessageRaises)
            throw Exception("automatic message refused");
    }
};

// A reply packet as the stack delivers it.
inline TTarnixFormat97 Delivered(uint8_t Address, uint8_t Sig, uint8_t Ack, const AnsiString& Data = {}) {
    TTarnixFormat97 packet;
    ParsePacket97(BuildPacket97(Address, Sig, Ack, Data), packet);
    return packet;
}


} // namespace rodi::test
