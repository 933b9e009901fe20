#pragma once
// TTarnixStackDevice: the base of every Tarnix device object. A node of the object tree that stands for
// one module at a one-byte address on one stack. It pairs requests with replies through a table of 256
// request signatures (SIGs), runs every transaction of the device, keeps the status and ACK of the last
// one, routes delivered packets (replies to the SIG table, automatic messages to HandleAutoMessage), and
// carries the protocol's common instructions (address, speed, identification, byte value, text, flag).
#include "foundation/uiNodedInterface.h"
#include "tarnix/uiTarnixStack.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace rodi {

// What a SIG slot signals when the reply to its request arrives, for a caller that waits on the slot
// itself; empty means the slot is released when the reply arrives instead.
using TSigEvent = TMethod<>;

// One SIG slot; the index of a slot is its SIG.
struct TTarnixStackItemSIG {
    bool Free = true;
    uint8_t Instruction = 0;
    std::chrono::system_clock::time_point Time{}; // when the slot was taken (local date-time)
    int64_t Deadline = 0;                         // tick count (ms) after which the slot counts as free again
    TSigEvent Event;
    TTarnixFormat97 Reply;
    TTarnixReplyCallback Callback;
    TTarnixFormat97 Request; // kept for the callback
};

class TTarnixStackDevice : public TNodedInterface, public virtual ITarnixStackDevice {
    RODI_OBJECT_CLASS(TTarnixStackDevice)
public:
    static constexpr int32_t DefaultTimeout = 1000; // ms
    static constexpr int32_t SigCount = 256;

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

    // Construction bodies (virtual constructors). The other two forms run the class's own Create(Address),
    // so that a derived class's form of it runs.
    using TNodedInterface::Create;
    virtual void Create(uint8_t Address);
    virtual void Create(const AnsiString& GuidText, uint8_t Address);
    // Address 254, then the element's attributes ("ADR", "fixedSIG"), then the parent; a parent that is a
    // stack becomes the device's stack.
    void Create(IXMLNode* XmlNode, IInterface* Parent) override;

    void LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) override;
    void SaveToXml() override;

    // ---- ITarnixStackDevice ----
    TRef<ITarnixStack> GetStack() override;
    // Leaves the old stack (RemoveDevice) and joins the new one (AddDevice); nothing for the current one.
    void SetStack(ITarnixStack* Stack) override;
    uint8_t GetAddress() override { return Address; }
    void SetAddress(uint8_t Value) override { Address = Value; }
    // Called by the stack for every packet addressed to this device: ACK 0..5 to HandleReply, 0x0C..0x0F
    // to HandleAutoMessage, others ignored. Their exceptions are swallowed after the message "e1"/"e2".
    void HandlePacket(const TTarnixFormat97& Packet) override;

    // Common instructions.
    bool RequestE3() override;
    bool ReadIdentification() override;
    bool ReadByteValue(uint8_t& Value) override;
    bool WriteByteValue(uint8_t Value) override;
    bool ReadText(AnsiString& Text) override;
    bool WriteText(const AnsiString& Text) override;
    bool ReadIdentificationText(AnsiString& Text) override;
    bool ReadFlag(bool& Flag) override;
    bool WriteFlag(bool Flag) override;
    bool ReadDeviceNumbers(uint16_t& Word1, uint16_t& Word2, uint32_t& Value) override;
    bool ReadAddress(uint8_t& Address) override;
    bool ChangeAddress(uint8_t NewAddress) override;
    bool ChangeAddressByNumbers(uint16_t Word1, uint16_t Word2, uint8_t NewAddress) override;
    bool ReadAddressAndSpeed(uint8_t& Address, int32_t& BaudRate) override;
    bool ChangeAddressAndSpeed(uint8_t NewAddress, int32_t BaudRate) override;
    bool RequestE4() override;

    // A waiting transaction; true whatever the ACK, which Ack then holds (status 4 for an error ACK).
    bool RawQuery(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData, uint8_t& Ack,
                  int32_t Timeout) override;
    uint8_t GetLastStatus() override { return LastStatus; }
    // Status 0, ACK -1.
    void ResetStatus() override;
    int32_t GetLastAck() override { return LastAck; }
    void SetFixedSig(uint8_t Value) override { FixedSig = Value; }
    uint8_t GetFixedSig() override { return FixedSig; }
    void SetTimeout(int32_t Value) override { Timeout = Value; }

protected:
    void Destroy() override;

    // ---- transactions ----
    // Every request of the device goes through Transact. Timeout < 0 means the device's Timeout.
    // Waiting: true for a valid reply with the request's SIG (status 1 for ACK 0, 4 otherwise), with Reply
    // parsed; false with status 2 (no reply), 3 (invalid reply) or 0 (no stack, other SIG).
    // Unawaited: the result of the stack's Send; the slot stays in use until its reply reaches HandleReply
    // (which calls Callback with the request and the reply) or its deadline passes; Reply is emptied.
    bool Transact(uint8_t Instruction, const AnsiString& Data, TTarnixFormat97& Reply, int32_t Timeout = -1,
                  bool Wait = true, const TTarnixReplyCallback& Callback = {});
    // Transact, true only for ACK 0 when waiting; when true, Ack and ReplyData are set (0 and empty when not
    // waiting), otherwise both are untouched.
    bool Query(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData, uint8_t& Ack,
               int32_t Timeout = -1, bool Wait = true, const TTarnixReplyCallback& Callback = {});
    bool RequestWithReply(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData,
                          int32_t Timeout = -1, bool Wait = true, const TTarnixReplyCallback& Callback = {});
    bool Request(uint8_t Instruction, const AnsiString& Data, int32_t Timeout = -1, bool Wait = true,
                 const TTarnixReplyCallback& Callback = {});
    bool RequestNoData(uint8_t Instruction, int32_t Timeout = -1, bool Wait = true,
                       const TTarnixReplyCallback& Callback = {});

    // ---- the SIG table ----
    // With FixedSig set returns it and takes no slot. Otherwise takes the first free slot from the cursor
    // on (waiting without limit while all are in use) and moves the cursor past it.
    uint8_t AllocSig(uint8_t Instruction, int32_t Timeout, const TSigEvent& Event = {});
    void ReleaseSig(uint8_t Sig);
    // Free, or past its deadline.
    bool IsSigFree(uint8_t Sig);

    virtual void SetLastStatus(uint8_t Value) { LastStatus = Value; }
    virtual void SetLastAck(int32_t Value) { LastAck = Value; }
    // A reply for a slot in use: stored, its callback called, then the slot signalled or released.
    virtual void HandleReply(const TTarnixFormat97& Reply);
    // The end of a reply's handling: the slot signalled when it has an event, else released.
    void FinishReply(TTarnixStackItemSIG& Slot, uint8_t Sig);
    // An automatic message (ACK 0x0C..0x0F); nothing here.
    virtual void HandleAutoMessage(const TTarnixFormat97& Packet);

    // What the last identification left (ReadIdentification) and the last byte value read or written.
    const AnsiString& GetVersion() const { return Version; }
    const AnsiString& GetExtra() const { return Extra; }
    bool GetIdentified() const { return Identified; }
    uint8_t GetByteValue() const { return ByteValue; }

private:
    int32_t Timeout = DefaultTimeout;
    uint8_t SigCursor = 0;
    std::recursive_mutex SigLock;
    uint8_t Address = 0;
    TTarnixStackItemSIG SigTable[SigCount];
    TRef<ITarnixStack> Stack;
    AnsiString Version;
    AnsiString Extra;
    bool Identified = false;
    uint8_t ByteValue = 0;
    // Atomic: requests of a reader thread's handlers and of the caller's thread leave them side by side.
    std::atomic<uint8_t> LastStatus{TarnixStatusNone};
    std::atomic<int32_t> LastAck{0};
    uint8_t FixedSig = 0;
};

// The line-speed table of the address-and-speed instructions: index 0..11 <-> 110..230400 baud.
// 0 for an index outside the table.
int32_t SpeedIndexToBaudRate(int32_t Index);
// The first index whose rate equals BaudRate, or -1.
int32_t BaudRateToSpeedIndex(int32_t BaudRate);

} // namespace rodi
