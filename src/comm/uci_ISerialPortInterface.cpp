#include "comm/uci_ISerialPortInterface.h"

#include "comm/uCommunicationUtils.h"
#include "comm/uSetupDialogRunners.h"
#include "comm/uci_ConnectionString.h"
#include "platform/LockHold.h"
#include "platform/MessageSink.h"

#include <climits>
#include <exception>
#include <iterator>

namespace rodi {

namespace {

// Both tables are indexed by code, so the order of the names is fixed: GetConnectionString writes
// by index, and ParseParity returns the index it matched.
constexpr const char* StopBitsNames[] = {"One", "OneAndHalf", "Two"};
constexpr const char* ParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};

// The name of Code in Names; a code the table lacks is written as its number.
template <size_t N> AnsiString CodeName(const char* const (&Names)[N], uint8_t Code) {
    return Code < N ? AnsiString(Names[Code]) : IntToStr(Code);
}

const char* BoolText(bool Value) {
    return Value ? "-1" : "0";
}

// The integer of a connection-string value within Low..High, else the conversion or range error.
int32_t IntegerInRange(const AnsiString& Text, int32_t Low, int32_t High) {
    const int32_t value = StrToInt(Text);
    // Checked here because callers narrow the result afterwards: a databits value of 300 cast
    // straight to uint8_t would become 44.
    if (value < Low || value > High)
        RaiseRangeError();
    return value;
}

void CheckBaudRange(uint32_t Baud) {
    // Above INT32_MAX the later cast to int32_t would turn the rate negative: 3000000000 would
    // become -1294967296.
    if (Baud > static_cast<uint32_t>(INT32_MAX))
        RaiseRangeError();
}

} // namespace

// ---- the serial core ----

HRESULT TSerialPortCoreInterface::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == ISerialPortInterface::IID)
        return Answer<ISerialPortInterface>(this, Obj);
    return TCommunicationInterface::QueryInterface(IID, Obj);
}

AnsiString TSerialPortCoreInterface::GetConnectionString() {
    return "baudrate=" + IntToStr(GetBaudRate()) + ";databits=" + IntToStr(GetDataBits()) +
           ";stopbits=" + CodeName(StopBitsNames, GetStopBits()) +
           ";parity=" + CodeName(ParityNames, GetParity()) + ";dtr=" + BoolText(GetDTR()) +
           ";rts=" + BoolText(GetRTS());
}

void TSerialPortCoreInterface::ApplySerialKeys(const TConnectionStringReader& Pairs) {
    // A key that is absent leaves its setting as it was. The setters are virtual, so a transport's
    // own overrides store the values.
    AnsiString value;
    if (Pairs.Find("baudrate", value))
        SetBaudRate(static_cast<uint32_t>(IntegerInRange(value, 0, INT32_MAX)));
    if (Pairs.Find("databits", value))
        SetDataBits(static_cast<uint8_t>(IntegerInRange(value, 0, 255)));
    if (Pairs.Find("stopbits", value))
        SetStopBits(ParseStopBits(value));
    if (Pairs.Find("parity", value))
        SetParity(ParseParity(value));
    if (Pairs.Find("dtr", value))
        SetDTR(StrToBool(value));
    if (Pairs.Find("rts", value))
        SetRTS(StrToBool(value));
}

void TSerialPortCoreInterface::SetConnectionString(const AnsiString& Value) {
    const TConnectionStringReader pairs(Value);
    ApplySerialKeys(pairs);
    AnsiString active;
    // Only these two spellings open the link; active=-1 does not. Opening waits until the settings
    // are applied and announced, and its result is dropped, so a caller that needs to know must
    // ask GetActive.
    const bool open = pairs.Find("active", active) && (UpperCase(active) == "TRUE" || active == "1");
    DoSettingsChanged();
    if (open)
        Open();
}

void TSerialPortCoreInterface::SetBaudRate(uint32_t Baud) {
    CheckBaudRange(Baud);
    SetCharTime(CharDurationMs(static_cast<int32_t>(Baud)));
}

TStopBitsCode TSerialPortCoreInterface::ParseStopBits(const AnsiString& Text) {
    const AnsiString word = UpperCase(Text);
    if (word == "1" || word == "ONE")
        return 0;
    if (word == "1.5" || word == "1,5" || word == "ONEANDHALF")
        return 1;
    if (word == "2" || word == "TWO")
        return 2;
    // An unknown word yields the present code, so applying it changes nothing, whereas a malformed
    // baud rate raises an error.
    return GetStopBits();
}

TParityCode TSerialPortCoreInterface::ParseParity(const AnsiString& Text) {
    const AnsiString word = UpperCase(Text);
    // The position is the code: "even" matches the third name and gives 2.
    for (size_t code = 0; code < std::size(ParityNames); ++code)
        if (word == UpperCase(ParityNames[code]))
            return static_cast<TParityCode>(code);
    return GetParity();
}

// ---- the COM-port transport: construction and teardown ----

void TSerialPortInterface::Create(const AnsiString& ConnectionString) {
    CreatePort();
    TSerialPortCoreInterface::Create(ConnectionString);
}

void TSerialPortInterface::CreatePort() {
    Port = std::make_unique<TComPort>(PortDeviceOpener());
    Port->SetBaudRate(TComBaudRate::brUser);
    Port->SetUserBaudRate(9600);
    SetHandlers(true, LinesListened);
    Port->SetOutBufSize(10000000);
    Port->SetInBufSize(10000000);
}

void TSerialPortInterface::SetHandlers(bool Attach, bool Lines) {
    struct TBinding {
        TComPortEvent Event;
        void (TSerialPortInterface::*Handler)(TComPort*);
    };
    static constexpr TBinding Bindings[] = {
        {TComPortEvent::PortOpen, &TSerialPortInterface::PortOpened},
        {TComPortEvent::PortClose, &TSerialPortInterface::PortClosed},
        {TComPortEvent::DataReceived, &TSerialPortInterface::PortDataReceived},
        {TComPortEvent::DSRChanged, &TSerialPortInterface::DSRChanged},
        {TComPortEvent::RLSDChanged, &TSerialPortInterface::RLSDChanged},
        {TComPortEvent::RINGDetected, &TSerialPortInterface::RINGDetected},
        {TComPortEvent::CTSChanged, &TSerialPortInterface::CTSChanged},
    };
    for (const TBinding& b : Bindings) {
        const bool line = b.Event != TComPortEvent::PortOpen && b.Event != TComPortEvent::PortClose &&
                          b.Event != TComPortEvent::DataReceived;
        if (line && !Lines)
            continue;
        TComPort::TNotify handler;
        if (Attach)
            handler = [this, h = b.Handler](TComPort* Sender) { (this->*h)(Sender); };
        Port->SetHandler(b.Event, std::move(handler));
    }
}

void TSerialPortInterface::Destroy() {
    if (Port) {
        if (Port->Active())
            Port->Close();
        SetHandlers(false, true);
        // An event a close from another thread let go of may still run here: it must end first.
        Port->WaitForDeliveredEvents();
    }
    TSerialPortCoreInterface::Destroy();
}

void TSerialPortInterface::ListenForLines() {
    if (!LinesListened.exchange(true) && Port)
        SetHandlers(true, true);
}

void TSerialPortInterface::SetOnLineChanged(const TCiNotifyChangeEvent& Handler) {
    if (Handler)
        ListenForLines();
    TSerialPortCoreInterface::SetOnLineChanged(Handler);
}

TeventerCiNotifyChangeEvent* TSerialPortInterface::GetLineChangedEventer() {
    ListenForLines();
    return TSerialPortCoreInterface::GetLineChangedEventer();
}

// ---- connection string ----

void TSerialPortInterface::ApplyComPortKey(const TConnectionStringReader& Pairs, const AnsiString& Lines) {
    AnsiString value;
    // The key is tried first because a string that starts with "comport=" also begins with COM.
    if (Pairs.Find("comport", value)) {
        Port->SetComNumber(static_cast<uint16_t>(IntegerInRange(value, 0, 65535)));
        return;
    }
    // A whole string of the form "COM3" names the port as well.
    int32_t number = 0;
    // "com7" gives 7. When the text after COM is not an integer, the port keeps its number and no
    // error is raised.
    if (UpperCase(Lines).starts_with("COM") && TryStrToInt(Lines.substr(3), number)) {
        if (number < 0 || number > 65535)
            RaiseRangeError();
        Port->SetComNumber(static_cast<uint16_t>(number));
    }
}

void TSerialPortInterface::SetConnectionString(const AnsiString& Value) {
    ApplyComPortKey(TConnectionStringReader(Value), TConnectionStringReader::PairsAsLines(Value));
    // Read back from the component, so a string that names no port still gets the caption of the
    // one set earlier; 0 counts as no port.
    const uint16_t number = Port->GetComNumber();
    Caption = number != 0 ? "COM" + IntToStr(number) : AnsiString("COM unknown");
    // The core may open the link, so the port number has to be in place by now. If one of its keys
    // raises, the new number and caption remain.
    TSerialPortCoreInterface::SetConnectionString(Value);
    DoSettingsChanged();
}

AnsiString TSerialPortInterface::GetConnectionString() {
    return TSerialPortCoreInterface::GetConnectionString() + ";comport=" + IntToStr(Port->GetComNumber());
}

// ---- the link ----

bool TSerialPortInterface::GetActive() {
    return Port && Port->Active();
}

bool TSerialPortInterface::Open() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    // Stores the current rate again as a user-defined one, so the port opens in brUser mode
    // whatever mode the component was in. GetBaudRate runs before the setter switches the mode.
    // The call stands outside the try, so a range error reaches the caller instead of becoming
    // false.
    SetBaudRate(GetBaudRate());
    try {
        Port->Open();
    } catch (const std::exception&) {
        return false;
    }
    return Port->Active();
}

bool TSerialPortInterface::Close(bool) {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    // A link that is already closed gives false, so false alone does not mean that the port is
    // still open.
    if (!Port->Active())
        return false;
    Port->Close();
    return !Port->Active();
}

int32_t TSerialPortInterface::Write(const AnsiString& Data) {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    // Monitored before sending, so the data is reported even if WriteData raises.
    Monitor(1, Data);
    Port->WriteData(Data);
    return static_cast<int32_t>(Data.size());
}

AnsiString TSerialPortInterface::Read() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    // Read without a count: a poll of the link has just asked for it (DataAvailable).
    AnsiString data = Port->ReadWaiting();
    Monitor(2, data);
    return data;
}

int32_t TSerialPortInterface::DataAvailable() {
    return Port->InCount();
}

AnsiString TSerialPortInterface::GetCaption() {
    return Caption;
}

void TSerialPortInterface::SetLinkEnabled(bool Value) {
    TSerialPortCoreInterface::SetLinkEnabled(Value);
    // Disabling also closes the port; enabling opens nothing in this override.
    if (!Value)
        Close(true);
}

bool TSerialPortInterface::ShowSetupDialog() {
    // Without a port number there is no port to configure, and so no dialog.
    if (Port->GetComNumber() == 0)
        return false;
    TComLineSettings settings = Port->GetLineSettings();
    if (!RunSerialConfigDialog(Caption, settings))
        return false;
    try {
        Port->SetLineSettings(settings);
    } catch (const EComPortError& e) {
        ShowMessage(e.Message());
        return false;
    }
    DoSettingsChanged();
    return true;
}

// ---- serial settings ----

uint32_t TSerialPortInterface::GetBaudRate() {
    return static_cast<uint32_t>(ComPortBaudRate(*Port));
}

void TSerialPortInterface::SetBaudRate(uint32_t Baud) {
    Port->SetBaudRate(TComBaudRate::brUser);
    CheckBaudRange(Baud);
    Port->SetUserBaudRate(static_cast<int32_t>(Baud));
    DoSettingsChanged();
}

uint8_t TSerialPortInterface::GetDataBits() {
    return static_cast<uint8_t>(Port->GetDatabits() + TComPort::DataBitsCodeOffset);
}

void TSerialPortInterface::SetDataBits(uint8_t Value) {
    // The component's code is the count less a fixed offset, which GetDataBits adds back. A count
    // one below the offset wraps to 255 in uint8_t.
    Port->SetDatabits(static_cast<uint8_t>(Value - TComPort::DataBitsCodeOffset));
    DoSettingsChanged();
}

TStopBitsCode TSerialPortInterface::GetStopBits() {
    return static_cast<TStopBitsCode>(Port->GetStopbits());
}

void TSerialPortInterface::SetStopBits(TStopBitsCode Value) {
    // A plain cast with no table between, so the component's enum and the codes 0 to 2 must keep
    // the same numbering; parity relies on the same.
    Port->SetStopbits(static_cast<TComStopBits>(Value));
    DoSettingsChanged();
}

TParityCode TSerialPortInterface::GetParity() {
    return static_cast<TParityCode>(Port->GetParity());
}

void TSerialPortInterface::SetParity(TParityCode Value) {
    Port->SetParity(static_cast<TComParity>(Value));
    DoSettingsChanged();
}

bool TSerialPortInterface::GetDTR() {
    return Port->GetDTR();
}

bool TSerialPortInterface::GetRTS() {
    return Port->GetRTS();
}

void TSerialPortInterface::SetDTR(bool Value) {
    // Unlike the setters above, those for the output lines take the lock and announce no settings
    // change.
    TLockHold<ICommunicationInterface> lock(SelfLink());
    Port->SetDTR(Value);
}

void TSerialPortInterface::SetRTS(bool Value) {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    Port->SetRTS(Value);
}

bool TSerialPortInterface::GetCTS() {
    return Port->CTS();
}

bool TSerialPortInterface::GetDSR() {
    return Port->DSR();
}

void TSerialPortInterface::PurgeRX() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    Port->PurgeRX();
}

void TSerialPortInterface::PurgeTX() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    Port->PurgeTX();
}

int32_t TSerialPortInterface::GetOutBufSize() {
    return Port->GetOutBufSize();
}

void TSerialPortInterface::SetOutBufSize(int32_t Value) {
    Port->SetOutBufSize(Value);
}

int32_t TSerialPortInterface::GetInBufSize() {
    return Port->GetInBufSize();
}

void TSerialPortInterface::SetInBufSize(int32_t Value) {
    Port->SetInBufSize(Value);
}

// ---- the component's events ----

void TSerialPortInterface::PortOpened(TComPort*) {
    DoOpened();
}

void TSerialPortInterface::PortClosed(TComPort*) {
    DoClosed();
}

void TSerialPortInterface::PortDataReceived(TComPort*) {
    DoDataReceived();
}

// Common end of the four line events. The state is read from the port when the event is handled,
// not carried by the event. The codes sent on are 0 for RLSD, 1 for CTS, 3 for DSR and 4 for RING.
void TSerialPortInterface::LineChanged(TComPort* Sender, int32_t Line, bool (TComPort::*State)() const) {
    if (Sender != Port.get())
        return;
    DoLineChanged(Line, (Sender->*State)());
}

void TSerialPortInterface::CTSChanged(TComPort* Sender) {
    LineChanged(Sender, 1, &TComPort::CTS);
}

void TSerialPortInterface::DSRChanged(TComPort* Sender) {
    LineChanged(Sender, 3, &TComPort::DSR);
}

void TSerialPortInterface::RINGDetected(TComPort* Sender) {
    LineChanged(Sender, 4, &TComPort::RING);
}

void TSerialPortInterface::RLSDChanged(TComPort* Sender) {
    LineChanged(Sender, 0, &TComPort::RLSD);
}

// ---- unit start and end ----

void uci_ISerialPortInterface_Initialization() {
    // The command line asks for this transport with provider=SERIAL_PORT, so the two texts must
    // change together.
    RegisterCommunicationInterface(ClassOf<TSerialPortInterface>(), "SERIAL_PORT");
}

void uci_ISerialPortInterface_Finalization() {
    UnregisterCommunicationInterface(ClassOf<TSerialPortInterface>());
}

} // namespace rodi
