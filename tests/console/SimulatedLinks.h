#pragma once
// Every kind of link the end-to-end tables, the soak and the tool benchmark run over.
#include "EndToEndFixture.h"
#include "SimulatedFtdiLink.h"

#include <vector>

namespace rodi::test {

inline std::vector<SimulatedLinkKind> SimulatedLinkKinds() {
    return {
        LinkKind<SimulatedSerialLine>("Serial"),
        LinkKind<SimulatedTcpLink>("Tcp"),
        LinkKind<SimulatedFtdiLink>("Ftdi"),
    };
}

} // namespace rodi::test
