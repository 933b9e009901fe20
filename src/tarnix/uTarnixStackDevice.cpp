#include "tarnix/uTarnixStackDevice.h"

#include "foundation/uUtils.h"
#include "foundation/uXmlUtils.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/XmlNode.h"
#include "tarnix/uTarnixStackDeviceList.h"

#include <cstdio>
#include <utility>

namespace rodi {

namespace {

// Instructions common to every Tarnix module.
enum : uint8_t {
    InstrChangeAddress = 0xE0,
    InstrWriteByteValue = 0xE1,
    InstrWriteText = 0xE2,
    InstrE3 = 0xE3,
    InstrE4 = 0xE4,
    InstrChangeAddressByNumbers = 0xEB,
    InstrWriteFlag = 0xEE,
    InstrReadAddress = 0xF0,
    InstrReadByteValue = 0xF1,
    InstrReadText = 0xF2,
    InstrReadIdentification = 0xF3,
    InstrReadDeviceNumbers = 0xFA,
    InstrReadFlag = 0xFE,
};

constexpr int32_t RequestE4Timeout = 500; // ms
constexpr size_t TextDataLength = 16;
constexpr size_t DeviceNumbersLength = 8;

// Wraps of the cursor within one allocation before the overload message is shown.
constexpr int OverloadWraps = 5;

constexpr int32_t SpeedTable[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
constexpr int32_t SpeedTableSize = int32_t(sizeof(SpeedTable) / sizeof(SpeedTable[0]));

int64_t TickNow() {
    return static_cast<int64_t>(GetTickCount64());
}

// Position (from 1) of the first ";" at or after position From, 0 when there is none.
size_t SeparatorFrom(const AnsiString& Text, size_t From) {
    if (From < 1)
        From = 1;
    const size_t found = Text.find(';', From - 1);
    return found == AnsiString::npos ? 0 : found + 1;
}

// Count bytes of Text from position Index (from 1), trimmed; empty for a count below 1.
AnsiString TrimmedPart(const AnsiString& Text, size_t Index, ptrdiff_t Count) {
    if (Count < 1 || Index < 1 || Index > Text.size())
        return {};
    return Trim(std::string_view(Text).substr(Index - 1, size_t(Count)));
}

uint32_t BigEndian(const AnsiString& Data, size_t Offset, size_t Bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < Bytes; ++i)
        value = value << 8 | uint8_t(Data[Offset + i]);
    return value;
}

void AppendBigEndian16(AnsiString& Data, uint16_t Value) {
    Data += char(Value >> 8);
    Data += char(Value & 0xFF);
}

// The record of an unawaited transaction: nothing was received.
void EmptyReply(TTarnixFormat97& Reply) {
    Reply.Prefix = 0;
    Reply.Format = 0;
    Reply.Length = 0;
    Reply.Address = 0;
    Reply.Sig = 0;
    Reply.Instruction = 0;
    Reply.Data.clear();
}

} // namespace

HRESULT TTarnixStackDevice::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == ITarnixStackDevice::IID)
        return Answer<ITarnixStackDevice>(this, Obj);
    return TNodedInterface::QueryInterface(IID, Obj);
}

// ---- construction and destruction ----

void TTarnixStackDevice::Create(uint8_t AAddress) {
    Timeout = DefaultTimeout;
    TNodedInterface::Create(nullptr, nullptr);
    Address = AAddress;
    {
        std::lock_guard<std::recursive_mutex> g(SigLock);
        for (TTarnixStackItemSIG& slot : SigTable)
            slot = TTarnixStackItemSIG();
    }
    // Last, while the construction's own count still holds the device: the list's references to it,
    // taken and dropped during the announcement, cannot destroy it.
    if (DeviceCreatedHook)
        DeviceCreatedHook(this);
}

void TTarnixStackDevice::Create(const AnsiString& GuidText, uint8_t AAddress) {
    Create(AAddress);
    if (!GuidText.empty())
        SetGuidText(GuidText);
}

void TTarnixStackDevice::Create(IXMLNode* XmlNode, IInterface* Parent) {
    Create(TarnixUniversalAddress);
    LoadFromXml(XmlNode, true, true);
    SetParent(Parent);
    if (TRef<ITarnixStack> stack = Supports<ITarnixStack>(Parent))
        SetStack(stack.get());
}

void TTarnixStackDevice::Destroy() {
    // First: the device leaves the device list before anything of it goes (also after a failed construction).
    if (DeviceDestroyedHook)
        DeviceDestroyedHook(this);
    SetStack(nullptr);
    TNodedInterface::Destroy();
}

// ---- XML attributes ----

void TTarnixStackDevice::LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) {
    TNodedInterface::LoadFromXml(Node, AssignNode, ReloadGuid);
    TRef<IXMLNode> element = GetXmlNode();
    if (!element)
        return;
    AnsiString address;
    if (TryReadXmlAttribute(element.get(), address, "ADR"))
        Address = DeviceAddressToByte(address);
    TVariant fixedSig;
    ReadXmlAttribute(element.get(), "fixedSIG", TVariant(0), fixedSig, false);
    FixedSig = static_cast<uint8_t>(StrToInt(fixedSig.ToString()));
}

void TTarnixStackDevice::SaveToXml() {
    TNodedInterface::SaveToXml();
    TRef<IXMLNode> element = GetXmlNode();
    if (!element)
        return;
    char address[8];
    std::snprintf(address, sizeof address, "#$%02X", unsigned(Address));
    element->SetAttribute("GUID", TVariant(GetGuidText()));
    element->SetAttribute("ADR", TVariant(address));
    element->SetAttribute("fixedSIG", TVariant(int32_t(FixedSig)));
}

// ---- stack ----

TRef<ITarnixStack> TTarnixStackDevice::GetStack() {
    return Stack;
}

void TTarnixStackDevice::SetStack(ITarnixStack* Value) {
    if (SameObject(Value, Stack.get()))
        return;
    // The field changes before the stack is told, so that the stack's calls back into SetStack end at once.
    TRef<ITarnixStack> old = std::move(Stack);
    if (old)
        old->RemoveDevice(this);
    if (Value) {
        Stack = Value;
        Value->AddDevice(this);
    }
}

// ---- status ----

void TTarnixStackDevice::ResetStatus() {
    LastStatus = TarnixStatusNone;
    LastAck = -1;
}

// ---- the SIG table ----

uint8_t TTarnixStackDevice::AllocSig(uint8_t Instruction, int32_t ATimeout, const TSigEvent& Event) {
    std::lock_guard<std::recursive_mutex> g(SigLock);
    if (FixedSig != 0)
        return FixedSig;
    int wraps = 0;
    while (!IsSigFree(SigCursor)) {
        if (SigCursor == SigCount - 1) {
            Sleep(1);
            // Shown once per allocation: the wait may last long, and a line per wrap would flood stderr.
            if (++wraps == OverloadWraps)
                ShowMessage("SIG stack overload");
            SigCursor = 0;
        } else {
            ++SigCursor;
        }
    }
    const uint8_t sig = SigCursor;
    // A slot that lapsed at its deadline still holds its former use: nothing of it may reach the new one.
    TTarnixStackItemSIG& slot = SigTable[sig];
    slot = TTarnixStackItemSIG();
    slot.Free = false;
    slot.Instruction = Instruction;
    slot.Time = std::chrono::system_clock::now();
    slot.Deadline = TickNow() + ATimeout;
    slot.Event = Event;
    // Past the slot just taken, so that consecutive requests carry different SIGs and a late reply to one
    // cannot pass for the reply to the next.
    SigCursor = static_cast<uint8_t>(sig + 1);
    return sig;
}

void TTarnixStackDevice::ReleaseSig(uint8_t Sig) {
    std::lock_guard<std::recursive_mutex> g(SigLock);
    SigTable[Sig] = TTarnixStackItemSIG();
}

bool TTarnixStackDevice::IsSigFree(uint8_t Sig) {
    std::lock_guard<std::recursive_mutex> g(SigLock);
    const TTarnixStackItemSIG& slot = SigTable[Sig];
    return slot.Free || TickNow() > slot.Deadline;
}

// ---- transactions ----

bool TTarnixStackDevice::Transact(uint8_t Instruction, const AnsiString& Data, TTarnixFormat97& Reply,
                                  int32_t ATimeout, bool Wait, const TTarnixReplyCallback& Callback) {
    ResetStatus();
    TRef<ITarnixStack> stack = GetStack();
    if (ATimeout < 0)
        ATimeout = Timeout;
    if (!stack)
        return false;

    if (!Wait) {
        const uint8_t sig = AllocSig(Instruction, ATimeout);
        if (Callback) {
            TTarnixFormat97 request;
            ParsePacket97(BuildPacket97(Address, sig, Instruction, Data), request);
            std::lock_guard<std::recursive_mutex> g(SigLock);
            SigTable[sig].Callback = Callback;
            SigTable[sig].Request = std::move(request);
        }
        const bool sent = stack->Send(Address, sig, Instruction, Data);
        EmptyReply(Reply);
        return sent;
    }

    const uint8_t sig = AllocSig(Instruction, ATimeout);
    // A negative timeout of the device's own is a deadline already passed (as for the slot): one poll.
    const uint32_t waitMs = ATimeout < 0 ? 0 : static_cast<uint32_t>(ATimeout);
    bool result = false;
    try {
        AnsiString answer;
        if (!stack->SendAndWait(Address, sig, Instruction, Data, answer, waitMs)) {
            SetLastStatus(TarnixStatusNoReply);
        } else if (CheckPacket97(answer) != Packet97Valid) {
            SetLastStatus(answer.empty() ? TarnixStatusNoReply : TarnixStatusInvalidReply);
        } else {
            ParsePacket97(answer, Reply);
            SetLastAck(Reply.Instruction);
            if (Reply.Sig == sig) {
                SetLastStatus(Reply.Instruction == 0 ? TarnixStatusOk : TarnixStatusErrorAck);
                result = true;
            }
        }
    } catch (...) {
        ReleaseSig(sig);
        throw;
    }
    ReleaseSig(sig);
    return result;
}

bool TTarnixStackDevice::Query(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData,
                               uint8_t& Ack, int32_t ATimeout, bool Wait,
                               const TTarnixReplyCallback& Callback) {
    TTarnixFormat97 reply;
    const bool result =
        Transact(Instruction, Data, reply, ATimeout, Wait, Callback) && (!Wait || reply.Instruction == 0);
    if (result) {
        Ack = reply.Instruction;
        ReplyData = std::move(reply.Data);
    }
    return result;
}

bool TTarnixStackDevice::RequestWithReply(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData,
                                          int32_t ATimeout, bool Wait, const TTarnixReplyCallback& Callback) {
    uint8_t ack = 0;
    return Query(Instruction, Data, ReplyData, ack, ATimeout, Wait, Callback);
}

bool TTarnixStackDevice::Request(uint8_t Instruction, const AnsiString& Data, int32_t ATimeout, bool Wait,
                                 const TTarnixReplyCallback& Callback) {
    AnsiString replyData;
    return RequestWithReply(Instruction, Data, replyData, ATimeout, Wait, Callback);
}

bool TTarnixStackDevice::RequestNoData(uint8_t Instruction, int32_t ATimeout, bool Wait,
                                       const TTarnixReplyCallback& Callback) {
    return Request(Instruction, AnsiString(), ATimeout, Wait, Callback);
}

bool TTarnixStackDevice::RawQuery(uint8_t Instruction, const AnsiString& Data, AnsiString& ReplyData,
                                  uint8_t& Ack, int32_t ATimeout) {
    TTarnixFormat97 reply;
    const bool result = Transact(Instruction, Data, reply, ATimeout, true);
    if (result) {
        Ack = reply.Instruction;
        ReplyData = std::move(reply.Data);
    }
    return result;
}

// ---- delivered packets ----

void TTarnixStackDevice::HandlePacket(const TTarnixFormat97& Packet) {
    const uint8_t ack = Packet.Instruction;
    if (ack < TarnixFirstNonReplyAck) {
        try {
            HandleReply(Packet);
        } catch (...) {
            ShowMessage("e1");
        }
    } else if (IsTarnixAutoMessageAck(ack)) {
        try {
            HandleAutoMessage(Packet);
        } catch (...) {
            ShowMessage("e2");
        }
    }
}

void TTarnixStackDevice::HandleReply(const TTarnixFormat97& Reply) {
    TTarnixReplyCallback callback;
    TTarnixFormat97 request;
    TTarnixStackItemSIG use;
    {
        std::lock_guard<std::recursive_mutex> g(SigLock);
        TTarnixStackItemSIG& slot = SigTable[Reply.Sig];
        // A slot past its deadline that nobody has taken again still receives its reply.
        if (slot.Free)
            return;
        slot.Reply = Reply;
        if (!slot.Callback) {
            FinishReply(slot, Reply.Sig);
            return;
        }
        // Taken out of the slot, so that it runs once, and after the lock is released.
        callback = std::exchange(slot.Callback, {});
        request = slot.Request;
        use = slot;
    }
    // Outside the SIG table's lock: the callback takes the device's cache locks, under which change
    // handlers may send requests of their own, which take the SIG table's lock. Holding it here would
    // order the two locks against those handlers and deadlock a reader thread with the caller's thread.
    // A callback that raises leaves the slot to lapse at its deadline.
    callback(request, Reply);
    std::lock_guard<std::recursive_mutex> g(SigLock);
    TTarnixStackItemSIG& slot = SigTable[Reply.Sig];
    // Unless the slot lapsed meanwhile and serves another request now.
    if (!slot.Free && slot.Time == use.Time && slot.Deadline == use.Deadline)
        FinishReply(slot, Reply.Sig);
}

void TTarnixStackDevice::FinishReply(TTarnixStackItemSIG& Slot, uint8_t Sig) {
    if (Slot.Event)
        Slot.Event();
    else
        ReleaseSig(Sig);
}

void TTarnixStackDevice::HandleAutoMessage(const TTarnixFormat97&) {}

// ---- common instructions ----

bool TTarnixStackDevice::RequestE3() {
    return RequestNoData(InstrE3);
}

bool TTarnixStackDevice::RequestE4() {
    return RequestNoData(InstrE4, RequestE4Timeout);
}

bool TTarnixStackDevice::ReadByteValue(uint8_t& Value) {
    Value = 0;
    AnsiString reply;
    const bool result = RequestWithReply(InstrReadByteValue, AnsiString(), reply);
    if (result && !reply.empty()) {
        Value = uint8_t(reply[0]);
        ByteValue = Value;
    }
    return result;
}

bool TTarnixStackDevice::WriteByteValue(uint8_t Value) {
    const bool result = Request(InstrWriteByteValue, AnsiString(1, char(Value)));
    if (result)
        ByteValue = Value;
    return result;
}

bool TTarnixStackDevice::ReadText(AnsiString& Text) {
    return RequestWithReply(InstrReadText, AnsiString(), Text);
}

bool TTarnixStackDevice::WriteText(const AnsiString& Text) {
    // A zero byte, the text cut to 16 bytes, and a closing zero byte when the text is shorter.
    AnsiString data(1, '\0');
    data += Text.substr(0, TextDataLength);
    if (Text.size() < TextDataLength)
        data += '\0';
    return Request(InstrWriteText, data);
}

bool TTarnixStackDevice::ReadIdentificationText(AnsiString& Text) {
    return RequestWithReply(InstrReadIdentification, AnsiString(), Text);
}

bool TTarnixStackDevice::ReadFlag(bool& Flag) {
    AnsiString reply;
    const bool result = RequestWithReply(InstrReadFlag, AnsiString(), reply);
    if (result && !reply.empty())
        Flag = reply[0] != 0;
    return result;
}

bool TTarnixStackDevice::WriteFlag(bool Flag) {
    return Request(InstrWriteFlag, AnsiString(1, Flag ? '\x01' : '\x00'));
}

bool TTarnixStackDevice::ReadDeviceNumbers(uint16_t& Word1, uint16_t& Word2, uint32_t& Value) {
    AnsiString reply;
    if (!RequestWithReply(InstrReadDeviceNumbers, AnsiString(), reply) || reply.size() < DeviceNumbersLength)
        return false;
    Word1 = uint16_t(BigEndian(reply, 0, 2));
    Word2 = uint16_t(BigEndian(reply, 2, 2));
    Value = BigEndian(reply, 4, 4);
    return true;
}

bool TTarnixStackDevice::ReadAddress(uint8_t& AAddress) {
    AnsiString reply;
    const bool result = RequestWithReply(InstrReadAddress, AnsiString(), reply);
    if (result && reply.size() >= 2)
        Address = uint8_t(reply[0]);
    AAddress = Address;
    return result;
}

bool TTarnixStackDevice::ReadAddressAndSpeed(uint8_t& AAddress, int32_t& BaudRate) {
    AnsiString reply;
    const bool result = RequestWithReply(InstrReadAddress, AnsiString(), reply);
    if (result && reply.size() >= 2) {
        Address = uint8_t(reply[0]);
        BaudRate = SpeedIndexToBaudRate(uint8_t(reply[1]));
    }
    AAddress = Address;
    return result;
}

bool TTarnixStackDevice::ChangeAddress(uint8_t NewAddress) {
    AnsiString reply;
    if (!RequestWithReply(InstrReadAddress, AnsiString(), reply) || reply.size() < 2)
        return false;
    Address = uint8_t(reply[0]);
    // The module's own reply goes back with the new address in front; the speed and anything after it
    // stay as the module reported them.
    AnsiString data = reply;
    data[0] = char(NewAddress);
    if (!RequestE4() || !Request(InstrChangeAddress, data))
        return false;
    Address = NewAddress;
    return true;
}

bool TTarnixStackDevice::ChangeAddressAndSpeed(uint8_t NewAddress, int32_t BaudRate) {
    const int32_t speedIndex = BaudRateToSpeedIndex(BaudRate);
    if (speedIndex < 0)
        return false;
    AnsiString data;
    data += char(NewAddress);
    data += char(speedIndex);
    if (!RequestNoData(InstrE4) || !Request(InstrChangeAddress, data))
        return false;
    Address = NewAddress;
    return true;
}

bool TTarnixStackDevice::ChangeAddressByNumbers(uint16_t Word1, uint16_t Word2, uint8_t NewAddress) {
    const uint8_t old = Address;
    // A module that is not at the new address already is reached through the universal address.
    if (Address != NewAddress && Address < TarnixUniversalAddress)
        Address = TarnixUniversalAddress;
    AnsiString data(1, char(NewAddress));
    AppendBigEndian16(data, Word1);
    AppendBigEndian16(data, Word2);
    bool result = false;
    try {
        result = Request(InstrChangeAddressByNumbers, data, -1, Address != TarnixErrorAddress);
    } catch (...) {
        Address = old;
        throw;
    }
    Address = result ? NewAddress : old;
    return result;
}

bool TTarnixStackDevice::ReadIdentification() {
    // The text is "name;version;extra;...", split by position as the fields come.
    AnsiString text;
    const bool result = RequestWithReply(InstrReadIdentification, AnsiString(), text);
    AnsiString name, version, extra;
    if (result) {
        const size_t p1 = SeparatorFrom(text, 1);
        name = TrimmedPart(text, 1, ptrdiff_t(p1) - 1);
        const size_t p2 = SeparatorFrom(text, p1 + 1);
        if (p2 != 0)
            version = TrimmedPart(text, p1 + 1, ptrdiff_t(p2) - ptrdiff_t(p1) - 1);
        const size_t v = version.find('v');
        if (v != AnsiString::npos)
            version.erase(0, v + 1);
        // Without a second separator the search starts again at the front.
        const size_t p3 = SeparatorFrom(text, p2 + 1);
        const ptrdiff_t extraLength = p3 != 0 ? ptrdiff_t(p3) - ptrdiff_t(p2) - 1 : ptrdiff_t(text.size());
        extra = TrimmedPart(text, p2 + 1, extraLength);
    }
    SetName(name);
    Version = version;
    Extra = extra;
    Identified = result;
    return result;
}

// ---- line speeds ----

int32_t SpeedIndexToBaudRate(int32_t Index) {
    return Index >= 0 && Index < SpeedTableSize ? SpeedTable[Index] : 0;
}

int32_t BaudRateToSpeedIndex(int32_t BaudRate) {
    for (int32_t i = 0; i < SpeedTableSize; ++i)
        if (SpeedTable[i] == BaudRate)
            return i;
    return -1;
}

} // namespace rodi
