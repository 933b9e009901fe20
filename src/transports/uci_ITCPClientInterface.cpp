/*
 * Runs a link over one client socket that the object owns: host and port live in the socket, and
 * the socket's callbacks become the link's opened, closed and data-received events. Create puts
 * the socket in place before the base applies a connection string, because the setters write
 * straight to it. Open starts a connect and polls until a callback or the clock ends the wait; the
 * callbacks and that loop share the Connecting flag.
 */
#include "transports/uci_ITCPClientInterface.h"

#include "comm/uSetupDialogRunners.h"
#include "comm/uci_ConnectionString.h"
#include "foundation/uMiscUtils.h"
#include "platform/Clock.h"
#include "platform/LockHold.h"

#include <optional>

namespace rodi {

namespace {

constexpr const char* SetupDialogCaption = "Nastaven\xC3\xAD TCP";

// The bytes of a host given as dotted IPv4 text, read as the system reads such text everywhere (so
// "010.0.0.1" is 10.0.0.1 and "$C0.168.1.1" is 192.168.1.1); none for a host name.
std::optional<TIPv4Bytes> DottedAddress(const AnsiString& Host) {
    TIPv4Bytes b{};
    if (!ParseIPv4Address(Host, b[0], b[1], b[2], b[3]))
        return std::nullopt;
    return b;
}

// The range is checked on the 32-bit value before narrowing; otherwise 65537 would silently become
// port 1.
uint16_t PortValue(const AnsiString& Text) {
    const int32_t value = StrToInt(Text);
    if (value < 0 || value > 65535)
        RaiseRangeError();
    return static_cast<uint16_t>(value);
}

} // namespace

HRESULT TTCPClientInterface::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == ITCPClientInterface::IID)
        return Answer<ITCPClientInterface>(this, Obj);
    return TSockClientCoreInterface::QueryInterface(IID, Obj);
}

// ---- construction and teardown ----

void TTCPClientInterface::Create(const AnsiString& ConnectionString) {
    Socket = std::make_unique<TClientSocket>();
    SetHandlers(true);
    TSockClientCoreInterface::Create(ConnectionString);
}

// The handlers capture a bare this, so they must be detached before the object goes away.
void TTCPClientInterface::SetHandlers(bool Attach) {
    if (!Attach) {
        Socket->OnConnect = {};
        Socket->OnDisconnect = {};
        Socket->OnRead = {};
        Socket->OnError = {};
        return;
    }
    Socket->OnConnect = [this] { SocketConnect(); };
    Socket->OnDisconnect = [this] { SocketDisconnect(); };
    Socket->OnRead = [this] { SocketRead(); };
    Socket->OnError = [this](TSocketErrorKind Kind, int& ErrorCode) { SocketError(Kind, ErrorCode); };
}

void TTCPClientInterface::Destroy() {
    if (Socket) {
        try {
            if (Socket->Active())
                Socket->Close();
        } catch (const Exception&) {
        }
        // Detached only after Close, because detaching first would lose the closed event.
        SetHandlers(false);
    }
    TSockClientCoreInterface::Destroy();
}

// ---- connection string ----

AnsiString TTCPClientInterface::GetConnectionString() {
    return "provider=TCP_CLIENT;host=" + GetHost() + ";port=" + IntToStr(GetPort());
}

void TTCPClientInterface::SetConnectionString(const AnsiString& Value) {
    TSockClientCoreInterface::SetConnectionString(Value);
    const TConnectionStringReader pairs(Value);
    // Read before the close below, since it is the default for reopening when the string has no
    // "active" key.
    const bool wasActive = GetActive();
    // The socket refuses a different host or port while it is open, so the link goes down first.
    SetActive(false);
    AnsiString value;
    if (pairs.Find("host", value))
        Socket->SetHost(value);
    if (pairs.Find("port", value))
        Socket->SetPort(PortValue(value));
    bool wanted = wasActive;
    // Any other text, for example "yes", counts as false and leaves closed even a link that was
    // open before.
    if (pairs.Find("active", value))
        wanted = UpperCase(value) == "TRUE" || value == "1";
    SetActive(wanted);
    DoSettingsChanged();
}

// ---- the link ----

bool TTCPClientInterface::GetActive() {
    return Socket && Socket->Active();
}

void TTCPClientInterface::StartConnect() {
    Socket->Open(DottedAddress(Socket->GetHost()));
}

bool TTCPClientInterface::Open() {
    // A handler that calls Open while the outer call is still polling gets the current state
    // instead of a second connect.
    if (Socket->Active() || Connecting)
        return Socket->Active();
    Connecting = true;
    // Taken before the connect starts, so that the time spent starting it counts against the limit
    // too.
    const uint64_t start = GetTickCount64();
    bool opened = false;
    try {
        StartConnect();
        // A connect on a near network may stand at once: look before the first pause.
        Socket->ProcessEvents(true);
        // The connect, disconnect and error callbacks clear Connecting, so a refused connect ends
        // the loop at the poll that reports it and not after the full 1500 ms.
        while (Connecting && !Socket->Active() && GetTickCount64() - start < OpenTimeoutMs) {
            Sleep(OpenPollPauseMs);
            Socket->ProcessEvents(true);
        }
        opened = Socket->Active();
        // A connect that failed or ran out of time is abandoned here, so that it cannot complete later.
        if (!opened)
            Socket->Close();
    } catch (const std::exception&) {
        opened = false;
    }
    // Reached on both paths; left set, the flag would turn later calls away at the top of Open.
    Connecting = false;
    return opened;
}

bool TTCPClientInterface::Close(bool) {
    Socket->Close();
    return !GetActive();
}

int32_t TTCPClientInterface::Write(const AnsiString& Data) {
    // The monitor gets the whole block before it is sent, so it also shows bytes that the socket
    // then does not take.
    Monitor(1, Data);
    return Socket->Send(Data);
}

AnsiString TTCPClientInterface::Read() {
    // Held across both steps, so that readers using the lock report their blocks to the monitor in
    // the order they took them.
    TLockHold<ICommunicationInterface> lock(SelfLink());
    const AnsiString data = Socket->Receive();
    Monitor(2, data);
    return data;
}

int32_t TTCPClientInterface::DataAvailable() {
    return Socket->ReceiveLength();
}

AnsiString TTCPClientInterface::GetCaption() {
    return "TCPC " + GetHost() + ":" + IntToStr(GetPort());
}

void TTCPClientInterface::SetLinkEnabled(bool Value) {
    TSockClientCoreInterface::SetLinkEnabled(Value);
    if (!Value)
        Close(true);
}

bool TTCPClientInterface::ShowSetupDialog() {
    AnsiString host = Socket->GetHost();
    uint16_t port = Socket->GetPort();
    // The dialog edits copies, so a false result changes nothing. Writing to the socket directly,
    // not through SetHost and SetPort, gives one settings event instead of two.
    if (!RunTcpSetupDialog(SetupDialogCaption, host, port))
        return false;
    Socket->SetHost(host);
    Socket->SetPort(port);
    DoSettingsChanged();
    return true;
}

// ---- socket settings ----

AnsiString TTCPClientInterface::GetHost() {
    return Socket->GetHost();
}

void TTCPClientInterface::SetHost(const AnsiString& Value) {
    Socket->SetHost(Value);
    DoSettingsChanged();
}

uint16_t TTCPClientInterface::GetPort() {
    return Socket->GetPort();
}

void TTCPClientInterface::SetPort(uint16_t Value) {
    Socket->SetPort(Value);
    DoSettingsChanged();
}

int32_t TTCPClientInterface::GetLocalPort() {
    return Socket->LocalPort();
}

// ---- the socket's events ----

void TTCPClientInterface::SocketConnect() {
    // Cleared before the event, so that an opened handler already finds the attempt finished.
    Connecting = false;
    DoOpened();
}

void TTCPClientInterface::SocketDisconnect() {
    Connecting = false;
    DoClosed();
}

void TTCPClientInterface::SocketRead() {
    DoDataReceived();
}

void TTCPClientInterface::SocketError(TSocketErrorKind, int& ErrorCode) {
    ErrorCode = 0; // failures show in the link's state, never as exceptions
    Connecting = false;
}

// ---- unit start and end ----

void uci_ITCPClientInterface_Initialization() {
    RegisterCommunicationInterface(ClassOf<TTCPClientInterface>(), "TCP_CLIENT");
}

void uci_ITCPClientInterface_Finalization() {
    UnregisterCommunicationInterface(ClassOf<TTCPClientInterface>());
}

} // namespace rodi
