// Connection strings through the provider registry: links are created, never opened. The transports'
// "active" key opens their link (a serial port of the machine, a TCP connection to any host, a USB
// converter), so the registry here holds, under the tool's provider names, the tool's transports with an
// Open that does nothing; everything else they do is the real transports'.
#include "FuzzSupport.h"
#include "comm/uci_ConnectionString.h"
#include "comm/uci_ISerialPortInterface.h"
#include "transports/uci_FTDIdirect.h"
#include "transports/uci_ITCPClientInterface.h"

#include <cstdint>
#include <string>

namespace rodi::fuzz {
namespace {

class TUnopenedSerialPort : public TSerialPortInterface {
    RODI_OBJECT_CLASS(TUnopenedSerialPort)
public:
    using TSerialPortInterface::Create;
    bool Open() override { return false; }
};

class TUnopenedTcpClient : public TTCPClientInterface {
    RODI_OBJECT_CLASS(TUnopenedTcpClient)
public:
    using TTCPClientInterface::Create;
    bool Open() override { return false; }
};

class TUnopenedConverter : public TFTDIDevice {
    RODI_OBJECT_CLASS(TUnopenedConverter)
public:
    using TFTDIDevice::Create;
    bool Open() override { return false; }
};

// The providers the tool registers, all of which leave the registry here.
const char* const ToolProviders[] = {"SERIAL_PORT", "FTD_USB", "TCP_CLIENT"};

void RegisterUnopenedSerialPort() {
    static const bool registered = [] {
        StartUnitsOnce();
        for (const char* name : ToolProviders) {
            TCommunicationInterfaceClass found = nullptr;
            while (FindCommunicationInterface(name, found) && UnregisterCommunicationInterface(found)) {
            }
        }
        return RegisterCommunicationInterface(ClassOf<TUnopenedSerialPort>(), "SERIAL_PORT") &&
               RegisterCommunicationInterface(ClassOf<TUnopenedConverter>(), "FTD_USB") &&
               RegisterCommunicationInterface(ClassOf<TUnopenedTcpClient>(), "TCP_CLIENT");
    }();
    (void)registered;
}

// What a link made from Text writes back as its settings; empty when no provider is named. The
// transport's own errors (a value it cannot convert or that is out of range, a rate of 0) pass.
bool Create(const AnsiString& Text, AnsiString& Settings) {
    TRef<ICommunicationInterface> link;
    if (!CreateCommunicationInterface(Text, link)) {
        Require(!link, "no provider, yet a link");
        return false;
    }
    Require(bool(link) && !link->GetActive(), "a link made from a string is there and closed");
    Settings = link->GetConnectionString();
    return true;
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    RegisterUnopenedSerialPort();
    const AnsiString text = AsText(Data, Size);
    AnsiString settings;
    try {
        if (!Create(text, settings))
            return;
    } catch (const EConvertError&) {
        return;
    } catch (const ERangeError&) {
        return;
    } catch (const EZeroDivide&) {
        return; // a serial core's character time for a rate of 0
    }
    // The settings a link writes back make the same link again; the serial port's leave out its provider.
    const AnsiString written = settings.starts_with("provider=") ? settings : "provider=SERIAL_PORT;" + settings;
    AnsiString again;
    Require(Create(written, again) && again == settings,
            "settings written back read otherwise: " + settings + " / " + again);
}

} // namespace rodi::fuzz
