#pragma once
// The FTDI USB converter link, driven directly through the converter's driver (uci_FTDIcore) instead of
// through a serial device. TFTDIDevice chooses the converter by its USB serial number and is registered
// as "FTD_USB"; TFTDIDevicecore is the reader thread of one open link, which turns the driver's
// notifications into the link's data-received event.
#include "comm/uci_ISerialPortInterface.h"
#include "platform/DriverEvent.h"
#include "transports/uci_FTDIcore.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace rodi {

class IFTDISerialPortInterface : public virtual ISerialPortInterface {
public:
    static constexpr TGUID IID = GuidOf("{cbfae6c0-8e72-4d7f-8c51-c36038e6f5f5}");
    virtual AnsiString GetSerialNumber() = 0;
    virtual AnsiString GetDeviceDescription() = 0;
    virtual int32_t GetDeviceIndex() = 0;
    virtual AnsiString GetDeviceInfoText() = 0;
    virtual FT_HANDLE GetHandle() = 0;
    // Raises data received with the link as sender; the reader thread calls it with the link's lock held.
    virtual void FireDataReceived() = 0;
    virtual bool ResetDevice() = 0;
    virtual bool EraseEE() = 0;
};

// The reader thread of one open link. It holds a counted reference to its link for as long as it exists.
// It never waits for the link's lock, it only tries it, so a thread that holds the lock and waits for this
// one to end (the link's Close) cannot deadlock with it.
class TFTDIDevicecore {
public:
    // Registers the receive event with the driver (a refusal shows its status number and leaves the
    // thread to poll), then starts the thread.
    explicit TFTDIDevicecore(IFTDISerialPortInterface* Device);
    ~TFTDIDevicecore();
    TFTDIDevicecore(const TFTDIDevicecore&) = delete;
    TFTDIDevicecore& operator=(const TFTDIDevicecore&) = delete;

    // Wakes the thread as the driver does when characters arrive.
    void SignalReceived() { RxEvent.Set(); }
    // Ends the thread after its current pass and waits for it; the object is destroyed by the caller.
    void StopAndWait();
    // Called on the thread itself: the thread ends after its current pass and destroys this object.
    void StopAndFreeItself();
    bool OnOwnThread() const { return std::this_thread::get_id() == ThreadId.load(); }

    // Reader threads that have not ended yet, in the whole process.
    static int Running();
    // Waits at most TimeoutMs until no reader thread runs; true when none does.
    static bool WaitUntilNoneRuns(int TimeoutMs);

    static constexpr int PendingRecheckMs = 1;
    static constexpr int IdlePollMs = 100;

private:
    void Execute();
    void Run();

    TRef<IFTDISerialPortInterface> Device;
    TDriverEvent RxEvent;
    std::atomic<bool> Terminated{false};
    std::atomic<bool> FreeOnTerminate{false};
    std::atomic<std::thread::id> ThreadId{};
    std::thread Worker;
};

class TFTDIDevice : public TSerialPortCoreInterface, public virtual IFTDISerialPortInterface {
    RODI_OBJECT_CLASS(TFTDIDevice)
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
    using TSerialPortCoreInterface::Create;
    void Create(const AnsiString& ConnectionString) override;

    // "provider=FTD_USB;serial_number=<caption>;" and the serial core's keys.
    AnsiString GetConnectionString() override;
    // Closes an open link, takes "serial_number", reopens it when it was open, then the serial keys.
    void SetConnectionString(const AnsiString& Value) override;

    // Under the link's lock, as the reader thread raises data received under it.
    void SetOnDataReceived(const TCiNotifyEvent& Handler) override;
    bool GetActive() override { return Handle.load() != nullptr; }
    // True when the driver opened the converter and the link is still open at the end.
    bool Open() override;
    bool Close(bool Force) override;
    int32_t Write(const AnsiString& Data) override;
    AnsiString Read() override;
    int32_t DataAvailable() override;
    AnsiString GetCaption() override { return SerialNumber; }
    AnsiString GetDescription() override { return DeviceDescription; }
    void SetLinkEnabled(bool Value) override;
    bool ShowSetupDialog() override;
    bool HasSetupDialog() override { return true; }

    uint32_t GetBaudRate() override { return static_cast<uint32_t>(BaudRate.load()); }
    void SetBaudRate(uint32_t Baud) override;
    uint8_t GetDataBits() override { return DataBits; }
    void SetDataBits(uint8_t Value) override;
    bool GetDTR() override { return DTR; }
    bool GetCTS() override { return CTS; }
    bool GetRTS() override { return RTS; }
    bool GetDSR() override { return DSR; }
    void SetDTR(bool Value) override;
    void SetRTS(bool Value) override;
    TStopBitsCode GetStopBits() override { return StopBits; }
    void SetStopBits(TStopBitsCode Value) override;
    TParityCode GetParity() override { return Parity; }
    void SetParity(TParityCode Value) override;
    void PurgeRX() override;
    void PurgeTX() override;
    // The link keeps no buffer sizes.
    int32_t GetOutBufSize() override { return 0; }
    void SetOutBufSize(int32_t) override {}
    int32_t GetInBufSize() override { return 0; }
    void SetInBufSize(int32_t) override {}

    // IFTDISerialPortInterface
    AnsiString GetSerialNumber() override { return SerialNumber; }
    AnsiString GetDeviceDescription() override { return DeviceDescription; }
    int32_t GetDeviceIndex() override { return DeviceIndex; }
    AnsiString GetDeviceInfoText() override { return DeviceInfoText; }
    FT_HANDLE GetHandle() override { return Handle.load(); }
    void FireDataReceived() override { DoDataReceived(SelfLink()); }
    bool ResetDevice() override;
    bool EraseEE() override;

    // Closes every link still open (which ends their reader threads) and waits for the reader threads that
    // ended themselves: afterwards nothing calls into the driver library any more.
    static void CloseAllOpenLinks();

protected:
    void Destroy() override;

private:
    void InitFields();
    // The error policy: the driver's I/O error closes the link; every other status is ignored.
    void HandleFtError(FT_STATUS Status);
    bool SetDataCharacteristics();
    // Stores Value in Field, keeps it when the driver takes the data characteristics, puts the old one
    // back otherwise, and raises settings changed.
    void ChangeDataCharacteristic(uint8_t& Field, uint8_t Value);
    void SetLine(bool Value, FT_STATUS (*On)(FT_HANDLE), FT_STATUS (*Off)(FT_HANDLE), bool& Field);
    void Purge(uint32_t Mask);
    void StopReaderThread();

    std::atomic<FT_HANDLE> Handle{nullptr};
    AnsiString DeviceInfoText;
    TFTDIDevicecore* ReaderThread = nullptr;
    AnsiString SerialNumber;
    AnsiString DeviceDescription;
    int32_t DeviceIndex = -1;
    std::atomic<int32_t> BaudRate{115200};
    bool RTS = false;
    bool DTR = false;
    bool CTS = false;
    bool DSR = false;
    uint8_t DataBits = 8;
    TStopBitsCode StopBits = 0;
    TParityCode Parity = 0;
};

void uci_FTDIdirect_Initialization();
// Unregisters "FTD_USB" and closes the links still open, before the driver library is released.
void uci_FTDIdirect_Finalization();

} // namespace rodi
