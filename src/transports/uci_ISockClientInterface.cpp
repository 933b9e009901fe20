/*
 * Answers the socket-client interface from the object itself and leaves all other requests to the
 * communication base.
 */
#include "transports/uci_ISockClientInterface.h"

namespace rodi {

HRESULT TSockClientCoreInterface::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == ISockClientInterface::IID)
        return Answer<ISockClientInterface>(this, Obj);
    return TCommunicationInterface::QueryInterface(IID, Obj);
}

} // namespace rodi
