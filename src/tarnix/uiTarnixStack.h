#pragma once
// ITarnixStack, the protocol stack on one communication interface, and ITarnixStackDevice, what the stack
// and the console ask of every Tarnix device. Declared together because each refers to the other.
#include "comm/uci_ICommunicationInterface.h"
#include "foundation/uEventer.h"
#include "foundation/uiNodedInterface.h"
#include "tarnix/uTarnix97.h"

#include <cstdint>

namespace rodi {

class ITarnixStack;
class ITarnixStackDevice;

// Called with (Request, Reply) when the reply to an unawaited request arrives.
using TTarnixReplyCallback = TMethod<const TTarnixFormat97&, const TTarnixFormat97&>;

// Module addresses.
inline constexpr uint8_t TarnixUniversalAddress = 254; // reaches, and is accepted by, every device
inline constexpr uint8_t TarnixErrorAddress = 255;     // a received packet with it is a protocol error

// ACKs of delivered packets: below TarnixFirstNonReplyAck a reply (0 is success); 0x0C to 0x0F the
// automatic messages a module sends by itself, never the reply to a request.
inline constexpr uint8_t TarnixFirstNonReplyAck = 6;
inline constexpr uint8_t TarnixFirstAutoMessageAck = 0x0C;
inline constexpr uint8_t TarnixLastAutoMessageAck = 0x0F;
inline constexpr bool IsTarnixAutoMessageAck(uint8_t Ack) {
    return Ack >= TarnixFirstAutoMessageAck && Ack <= TarnixLastAutoMessageAck;
}

// Device status codes (GetLastStatus).
enum : uint8_t {
    TarnixStatusNone = 0,
    TarnixStatusOk = 1,
    TarnixStatusNoReply = 2,
    TarnixStatusInvalidReply = 3,
    TarnixStatusErrorAck = 4,
};

class ITarnixStack : public virtual INodedInterface {
public:
    static constexpr TGUID IID = GuidOf("{1DF4C859-3157-41CD-AD86-E137FE27F5CF}");
    virtual bool Send(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data) = 0;
    virtual bool SendAndWait(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data,
                             AnsiString& Answer, uint32_t Timeout) = 0;
    virtual TRef<ICommunicationInterface> GetCommunicationInterface() = 0;
    virtual void SetCommunicationInterface(ICommunicationInterface* Value) = 0;
    virtual bool AddDevice(ITarnixStackDevice* Device) = 0;
    virtual bool RemoveDevice(ITarnixStackDevice* Device) = 0;
};

// Out arguments are in-out references: an operation writes them only where it says so.
class ITarnixStackDevice : public virtual INodedInterfaceCore {
public:
    static constexpr TGUID IID = GuidOf("{B4371527-2102-41A1-9BBD-52521EC54798}");
    virtual TRef<ITarnixStack> GetStack() = 0;
    virtual void SetStack(ITarnixStack* Stack) = 0;
    virtual uint8_t GetAddress() = 0;
    virtual void SetAddress(uint8_t Value) = 0;
    virtual void HandlePacket(const TTarnixFormat97& Packet) = 0;
    virtual bool RequestE3() = 0;
    virtual bool ReadIdentification() = 0;
    virtual bool ReadByteValue(uint8_t& Value) = 0;
    virtual bool WriteByteValue(uint8_t Value) = 0;
    virtual bool ReadText(AnsiString& Text) = 0;
    virtual bool WriteText(const AnsiString& Text) = 0;
    virtual bool ReadIdentificationText(AnsiString& Text) = 0;
    virtual bool ReadFlag(bool& Flag) = 0;
    virtual bool WriteFlag(bool Flag) = 0;
    virtual bool ReadDeviceNumbers(uint16_t& Word1, uint16_t& Word2, uint32_t& Value) = 0;
    virtual bool ReadAddress(uint8_t& Address) = 0;
    virtual bool ChangeAddress(uint8_t NewAddress) = 0;
    virtual bool ChangeAddressByNumbers(uint16_t Word1, uint16_t Word2, uint8_t NewAddress) = 0;
    virtual bool ReadAddressAndSpeed(uint8_t& Address, int32_t& BaudRate) = 0;
    virtual bool ChangeAddressAndSpeed(uint8_t NewAddress, int32_t BaudRate) = 0;
    virtual bool RequestE4() = 0;
    virtual bool RawQuery(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData, uint8_t& Ack,
                          int32_t Timeout) = 0;
    virtual uint8_t GetLastStatus() = 0;
    virtual void ResetStatus() = 0;
    virtual int32_t GetLastAck() = 0;
    virtual void SetFixedSig(uint8_t Value) = 0;
    virtual uint8_t GetFixedSig() = 0;
    virtual void SetTimeout(int32_t Value) = 0;
};

} // namespace rodi
