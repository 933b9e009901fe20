#pragma once
// ITCPClientInterface / TTCPClientInterface: the link to a module over a TCP connection, registered as
// "TCP_CLIENT" with the connection-string keys "host", "port" and "active".
//
// Everything runs on the thread that owns the link. The socket's events are taken up by polling it: Open
// waits for its connect that way, and DataAvailable, Read and Write poll before they answer, so that what
// arrived is seen by the thread that waits for a reply. Data-received is raised only from Open's wait: a
// caller that polls reads for itself, and the event would hand its reply to the receive handler instead.
#include "platform/ClientSocket.h"
#include "transports/uci_ISockClientInterface.h"

#include <cstdint>
#include <memory>

namespace rodi {

class ITCPClientInterface : public virtual ISockClientInterface {
public:
    static constexpr TGUID IID = GuidOf("{6B699CD5-BA76-420E-876E-C9F7B8903638}");
};

class TTCPClientInterface : public TSockClientCoreInterface, public virtual ITCPClientInterface {
    RODI_OBJECT_CLASS(TTCPClientInterface)
public:
    // The longest wait of Open for its connect, and the pause between two polls of it.
    static constexpr uint64_t OpenTimeoutMs = 1500;
    static constexpr uint32_t OpenPollPauseMs = 10;

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
    using TSockClientCoreInterface::Create;
    // Creates the socket first, so that the string is applied with it in place.
    void Create(const AnsiString& ConnectionString) override;

    // "provider=TCP_CLIENT;host=<host>;port=<port>".
    AnsiString GetConnectionString() override;
    // Closes the link, applies "host" and "port" (a port outside 0..65535 raises the range error and the
    // port stays), then opens the link when "active" is "TRUE" in any case or "1", or, without "active",
    // when it was open before. Settings changed before and after.
    void SetConnectionString(const AnsiString& Value) override;

    bool GetActive() override;
    // True when connected within OpenTimeoutMs; never raises. A failed attempt leaves nothing behind.
    bool Open() override;
    // True when the link is closed afterwards.
    bool Close(bool Force) override;
    // The number of bytes sent: 0 on a closed link, fewer than asked when the peer stops taking them.
    int32_t Write(const AnsiString& Data) override;
    AnsiString Read() override;
    int32_t DataAvailable() override;
    // "TCPC <host>:<port>".
    AnsiString GetCaption() override;
    void SetLinkEnabled(bool Value) override;
    // The TCP settings dialog with host and port; applied values go to the socket (a different value on
    // an open link raises) and raise settings changed once.
    bool ShowSetupDialog() override;
    bool HasSetupDialog() override { return true; }

    AnsiString GetHost() override;
    void SetHost(const AnsiString& Value) override;
    uint16_t GetPort() override;
    void SetPort(uint16_t Value) override;
    int32_t GetLocalPort() override;

protected:
    // Closes an open link (the closed event runs while the whole object exists) and detaches the socket's
    // events. The socket itself goes with the C++ object.
    void Destroy() override;

private:
    void SetHandlers(bool Attach);
    void StartConnect();

    void SocketConnect();
    void SocketDisconnect();
    void SocketRead();
    void SocketError(TSocketErrorKind Kind, int& ErrorCode);

    std::unique_ptr<TClientSocket> Socket;
    bool Connecting = false;
};

void uci_ITCPClientInterface_Initialization();
void uci_ITCPClientInterface_Finalization();

} // namespace rodi
