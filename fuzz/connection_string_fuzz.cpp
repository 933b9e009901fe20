// Connection strings through the provider registry: links are created, never opened. The serial
// transport's "active" key would open its port, so the registry holds a serial transport here whose Open
// only counts; everything else it does is the real transport's.
#include "FuzzSupport.h"
#include "comm/uci_ConnectionString.h"
#include "comm/uci_ISerialPortInterface.h"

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

void RegisterUnopenedSerialPort() {
    static const bool registered = [] {
        StartUnitsOnce();
        UnregisterCommunicationInterface(ClassOf<TSerialPortInterface>());
        return RegisterCommunicationInterface(ClassOf<TUnopenedSerialPort>(), "SERIAL_PORT");
    }();
    (void)registered;
}

// What a link made from Text writes back as its settings; empty when no provider is named. The
// transport's own errors (a value it cannot convert or that is out of range) pass.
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
    }
    // The settings a link writes back make the same link again.
    AnsiString again;
    Require(Create("provider=SERIAL_PORT;" + settings, again) && again == settings,
            "settings written back read otherwise: " + settings + " / " + again);
}

} // namespace rodi::fuzz
