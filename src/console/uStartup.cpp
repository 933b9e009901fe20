#include "console/uStartup.h"

#include "comm/uci_ConnectionString.h"
#include "comm/uci_ICommunicationInterface.h"
#include "comm/uci_ISerialPortInterface.h"
#include "foundation/uMiscUtils.h"
#include "foundation/uUtils.h"
#include "foundation/uiNodedInterface.h"
#include "tarnix/uTarnixStackDeviceList.h"
#include "transports/uci_FTDIcore.h"
#include "transports/uci_FTDIdirect.h"
#include "transports/uci_ITCPClientInterface.h"

namespace rodi {

namespace {
bool Started = false;
}

void StartUnits(const std::vector<std::string>& Args) {
    if (Started)
        return;
    Started = true;
    // subsystem 1: the global lock and the program's directory
    uMiscUtils_Initialization();
    uUtils_Initialization();
    // subsystem 2: the monitor words
    uci_ICommunicationInterface_Initialization(Args);
    // subsystem 1: node IDs and the global node events
    uiNodedInterface_Initialization();
    // subsystem 3: the device list
    uTarnixStackDeviceList_Initialization();
    // subsystem 2: the provider registry
    uci_ConnectionString_Initialization();
    // subsystem 6: the FTDI driver library, silent when it is missing
    uci_FTDIcore_Initialization();
    // the transports register their classes
    uci_ISerialPortInterface_Initialization();
    uci_FTDIdirect_Initialization();
    uci_ITCPClientInterface_Initialization();
}

void StopUnits() {
    if (!Started)
        return;
    Started = false;
    // in reverse order of StartUnits; FTDI links still open are closed before the driver library goes
    uci_ITCPClientInterface_Finalization();
    uci_FTDIdirect_Finalization();
    uci_ISerialPortInterface_Finalization();
    uci_FTDIcore_Finalization();
    uci_ConnectionString_Finalization();
    uTarnixStackDeviceList_Finalization();
    uiNodedInterface_Finalization();
    uUtils_Finalization();
    uMiscUtils_Finalization();
}

} // namespace rodi
