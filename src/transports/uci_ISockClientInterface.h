#pragma once
// ISockClientInterface: the byte-stream link over a client socket, with the host and port it connects to
// and its local port. TSockClientCoreInterface: the abstract base of the socket-client transports.
#include "comm/uci_ICommunicationInterface.h"

#include <cstdint>

namespace rodi {

class ISockClientInterface : public virtual ICommunicationInterface {
public:
    static constexpr TGUID IID = GuidOf("{0BEEB427-CA65-4A48-BF7F-EE22465C2164}");
    virtual AnsiString GetHost() = 0;
    virtual void SetHost(const AnsiString& Value) = 0;
    virtual uint16_t GetPort() = 0;
    virtual void SetPort(uint16_t Value) = 0;
    virtual int32_t GetLocalPort() = 0;
    virtual void SetLocalPort(int32_t Value) = 0;
};

// Abstract: the host and the remote port are the transport's; there is no local port unless the transport
// reports one, and choosing one does nothing.
class TSockClientCoreInterface : public TCommunicationInterface, public virtual ISockClientInterface {
    RODI_OBJECT_CLASS(TSockClientCoreInterface)
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
    using TCommunicationInterface::Create;

    int32_t GetLocalPort() override { return 0; }
    void SetLocalPort(int32_t) override {}
};

} // namespace rodi
