#pragma once
// ISerialPortInterface: the serial extension of the byte-stream link (baud rate, data bits, stop bits,
// parity, the output lines DTR and RTS, the inputs CTS and DSR, purges, buffer sizes).
// TSerialPortCoreInterface: the abstract base of every serial-like transport; it reads and writes the
// serial keys of a connection string and keeps the link's character time at the baud rate.
// TSerialPortInterface: the COM-port transport, registered as "SERIAL_PORT".
#include "comm/uci_ICommunicationInterface.h"
#include "platform/ComPort.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace rodi {

class TConnectionStringReader;

// Stop-bits codes: 0 one, 1 one and a half, 2 two. Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
using TStopBitsCode = uint8_t;
using TParityCode = uint8_t;

class ISerialPortInterface : public virtual ICommunicationInterface {
public:
    static constexpr TGUID IID = GuidOf("{783E5941-B8D8-4FB6-B8B5-F43D41E6DB42}");
    virtual uint32_t GetBaudRate() = 0;
    virtual void SetBaudRate(uint32_t Baud) = 0;
    virtual bool GetRTS() = 0;
    virtual void SetRTS(bool Value) = 0;
    virtual bool GetDTR() = 0;
    virtual void SetDTR(bool Value) = 0;
    virtual bool GetCTS() = 0;
    virtual bool GetDSR() = 0;
    virtual TStopBitsCode GetStopBits() = 0;
    virtual void SetStopBits(TStopBitsCode Value) = 0;
    virtual TParityCode GetParity() = 0;
    virtual void SetParity(TParityCode Value) = 0;
    virtual void PurgeRX() = 0;
    virtual void PurgeTX() = 0;
    virtual uint8_t GetDataBits() = 0;
    virtual void SetDataBits(uint8_t Value) = 0;
    virtual int32_t GetOutBufSize() = 0;
    virtual void SetOutBufSize(int32_t Value) = 0;
    virtual int32_t GetInBufSize() = 0;
    virtual void SetInBufSize(int32_t Value) = 0;
};

// Abstract: every serial operation but SetBaudRate, and what TCommunicationInterface leaves abstract.
class TSerialPortCoreInterface : public TCommunicationInterface, public virtual ISerialPortInterface {
    RODI_OBJECT_CLASS(TSerialPortCoreInterface)
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
    using TCommunicationInterface::Create;

    // "baudrate=..;databits=..;stopbits=<name>;parity=<name>;dtr=-1|0;rts=-1|0".
    AnsiString GetConnectionString() override;
    // Applies "baudrate", "databits", "stopbits", "parity", "dtr", "rts" in this order through the
    // setters, raises settings changed, then opens the link when "active" is "true" (any case) or "1".
    // The first key that fails ends it with its conversion or range error: nothing after it is applied.
    void SetConnectionString(const AnsiString& Value) override;

    // Keeps CharTime at one character's time at Baud; stores no rate (the transports do).
    void SetBaudRate(uint32_t Baud) override;

    // Clearing a serial-like link purges its port.
    void ClearRX() override { PurgeRX(); }
    void ClearTX() override { PurgeTX(); }

    // The code of "1"/"ONE", "1.5"/"1,5"/"ONEANDHALF", "2"/"TWO" in any case; otherwise the current one.
    TStopBitsCode ParseStopBits(const AnsiString& Text);
    // The code of "NONE", "ODD", "EVEN", "MARK", "SPACE" in any case; otherwise the current one.
    TParityCode ParseParity(const AnsiString& Text);

private:
    void ApplySerialKeys(const TConnectionStringReader& Pairs);
};

// The COM-port transport on the serial component. COM port N is the device that ComDevicePath names.
class TSerialPortInterface : public TSerialPortCoreInterface {
    RODI_OBJECT_CLASS(TSerialPortInterface)
public:
    using TSerialPortCoreInterface::Create;
    // Creates the component first, so that the string is applied with it in place.
    void Create(const AnsiString& ConnectionString) override;

    // The core's text, then ";comport=<number>".
    AnsiString GetConnectionString() override;
    // "comport=N" (or a whole string "COMN") sets the port, the caption follows, then the core's keys.
    void SetConnectionString(const AnsiString& Value) override;

    bool GetActive() override;
    // False, raising nothing, when the component cannot open the port.
    bool Open() override;
    // True when the link was open and is closed now.
    bool Close(bool Force) override;
    int32_t Write(const AnsiString& Data) override;
    AnsiString Read() override;
    int32_t DataAvailable() override;
    AnsiString GetCaption() override;
    void SetLinkEnabled(bool Value) override;
    // The port configuration dialog on the component's line settings (open or not); confirmed settings
    // are applied as a whole, then settings changed. False, with no event, when cancelled, when there is
    // no port number, and when the port refuses what was confirmed (one message gives the reason).
    bool ShowSetupDialog() override;
    bool HasSetupDialog() override { return true; }

    uint32_t GetBaudRate() override;
    // Stores Baud as a user-defined rate; CharTime is left alone.
    void SetBaudRate(uint32_t Baud) override;
    uint8_t GetDataBits() override;
    // Stored as the component's code; a count its port cannot carry fails when the line is set up.
    void SetDataBits(uint8_t Value) override;
    bool GetDTR() override;
    bool GetCTS() override;
    bool GetRTS() override;
    bool GetDSR() override;
    void SetDTR(bool Value) override;
    void SetRTS(bool Value) override;
    TStopBitsCode GetStopBits() override;
    void SetStopBits(TStopBitsCode Value) override;
    TParityCode GetParity() override;
    void SetParity(TParityCode Value) override;
    void PurgeRX() override;
    void PurgeTX() override;
    int32_t GetOutBufSize() override;
    void SetOutBufSize(int32_t Value) override;
    int32_t GetInBufSize() override;
    void SetInBufSize(int32_t Value) override;

    // The component watches the modem lines only once someone listens for the link's line changes: a
    // handler set here, or the list asked for.
    void SetOnLineChanged(const TCiNotifyChangeEvent& Handler) override;
    TeventerCiNotifyChangeEvent* GetLineChangedEventer() override;

protected:
    // Closes an open port (the closed event runs while the whole object exists) and detaches the
    // component's events. The component itself goes with the C++ object, after the node's teardown,
    // which may still ask for the connection string.
    void Destroy() override;
    // How the component gets its device when the port opens: the system's device of the port number.
    // Asked once, when the component is made; a class that stands in other devices (tests) replaces it.
    virtual TComDeviceOpener PortDeviceOpener() { return OpenComDevice; }

private:
    void CreatePort();
    // The component's events; the line events only when Lines is true.
    void SetHandlers(bool Attach, bool Lines);
    void ListenForLines();
    void ApplyComPortKey(const TConnectionStringReader& Pairs, const AnsiString& Lines);

    void PortOpened(TComPort* Sender);
    void PortClosed(TComPort* Sender);
    void PortDataReceived(TComPort* Sender);
    void CTSChanged(TComPort* Sender);
    void DSRChanged(TComPort* Sender);
    void RINGDetected(TComPort* Sender);
    void RLSDChanged(TComPort* Sender);
    void LineChanged(TComPort* Sender, int32_t Line, bool (TComPort::*State)() const);

    AnsiString Caption;
    std::unique_ptr<TComPort> Port;
    std::atomic<bool> LinesListened{false};
};

void uci_ISerialPortInterface_Initialization();
void uci_ISerialPortInterface_Finalization();

} // namespace rodi
