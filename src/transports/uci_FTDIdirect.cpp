#include "transports/uci_FTDIdirect.h"

#include "comm/uSetupDialogRunners.h"
#include "comm/uci_ConnectionString.h"
#include "platform/Clock.h"
#include "platform/LockHold.h"
#include "platform/MessageSink.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace rodi {

namespace {

// Reader threads that have not ended, so that the shutdown can wait for those that ended on their own.
std::mutex RunningLock;
std::condition_variable RunningChanged;
int RunningThreads = 0;

// Links whose driver handle is open, so that the shutdown can close them before the library goes.
std::mutex OpenLinksLock;
std::vector<TFTDIDevice*> OpenLinks;

void NoteOpen(TFTDIDevice* Link) {
    std::lock_guard<std::mutex> g(OpenLinksLock);
    OpenLinks.push_back(Link);
}

void NoteClosed(TFTDIDevice* Link) {
    std::lock_guard<std::mutex> g(OpenLinksLock);
    std::erase(OpenLinks, Link);
}

int32_t AsCount(uint32_t Count) {
    return static_cast<int32_t>(std::min<uint32_t>(Count, INT32_MAX));
}

} // namespace

// ---- the reader thread ----

TFTDIDevicecore::TFTDIDevicecore(IFTDISerialPortInterface* Device) : Device(Device) {
    const FT_STATUS status =
        FT_SetEventNotification(Device->GetHandle(), FT_EVENT_RXCHAR | FT_EVENT_MODEM_STATUS, RxEvent.NativeHandle());
    if (status != FT_OK)
        ShowMessage(std::to_string(status));
    {
        std::lock_guard<std::mutex> g(RunningLock);
        ++RunningThreads;
    }
    Worker = std::thread(&TFTDIDevicecore::Run, this);
}

TFTDIDevicecore::~TFTDIDevicecore() = default;

void TFTDIDevicecore::Run() {
    ThreadId = std::this_thread::get_id();
    Execute();
    if (FreeOnTerminate) {
        // Dropping the reference to the link may destroy it, here on this thread.
        delete this;
    }
    std::lock_guard<std::mutex> g(RunningLock);
    --RunningThreads;
    RunningChanged.notify_all();
}

void TFTDIDevicecore::Execute() {
    bool pending = false;
    for (;;) {
        if (Device && Device->TryLock()) {
            try {
                if (pending || Device->DataAvailable() > 0) {
                    pending = false;
                    Device->FireDataReceived();
                }
            } catch (...) {
            }
            Device->Unlock();
        } else {
            std::this_thread::yield();
        }
        const TDriverEventWait woke = RxEvent.Wait(pending ? PendingRecheckMs : IdlePollMs);
        if (woke == TDriverEventWait::Stopped)
            return;
        if (woke == TDriverEventWait::Signalled)
            pending = true;
        if (Terminated)
            return;
    }
}

void TFTDIDevicecore::StopAndWait() {
    Terminated = true;
    RxEvent.Stop();
    Worker.join();
}

void TFTDIDevicecore::StopAndFreeItself() {
    Terminated = true;
    FreeOnTerminate = true;
    RxEvent.Stop();
    Worker.detach();
}

int TFTDIDevicecore::Running() {
    std::lock_guard<std::mutex> g(RunningLock);
    return RunningThreads;
}

bool TFTDIDevicecore::WaitUntilNoneRuns(int TimeoutMs) {
    std::unique_lock<std::mutex> g(RunningLock);
    return RunningChanged.wait_for(g, std::chrono::milliseconds(TimeoutMs), [] { return RunningThreads == 0; });
}

// ---- the link: construction and teardown ----

HRESULT TFTDIDevice::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == IFTDISerialPortInterface::IID)
        return Answer<IFTDISerialPortInterface>(this, Obj);
    return TSerialPortCoreInterface::QueryInterface(IID, Obj);
}

void TFTDIDevice::Create(const AnsiString& ConnectionString) {
    BaudRate = 115200;
    InitFields();
    TSerialPortCoreInterface::Create(ConnectionString);
}

void TFTDIDevice::InitFields() {
    Handle = nullptr;
    DeviceIndex = -1;
    DataBits = 8;
    StopBits = 0;
    Parity = 0;
}

void TFTDIDevice::Destroy() {
    {
        TLockHold<ICommunicationInterface> lock(SelfLink());
        // The pause gives the converter time after a close; a link closed before needs none.
        if (GetActive()) {
            Close(false);
            Sleep(10);
        }
    }
    TSerialPortCoreInterface::Destroy();
}

// ---- connection string and dialog ----

AnsiString TFTDIDevice::GetConnectionString() {
    const AnsiString core = TSerialPortCoreInterface::GetConnectionString();
    AnsiString text = "provider=FTD_USB;serial_number=" + GetCaption();
    if (!core.empty())
        text += ";" + core;
    return text;
}

void TFTDIDevice::SetConnectionString(const AnsiString& Value) {
    const TConnectionStringReader pairs(Value);
    const bool wasActive = GetActive();
    SetActive(false);
    AnsiString serial;
    if (pairs.Find("serial_number", serial))
        SerialNumber = serial;
    SetActive(wasActive);
    TSerialPortCoreInterface::SetConnectionString(Value);
    DoSettingsChanged();
}

bool TFTDIDevice::ShowSetupDialog() {
    if (!RunFtdiSetupDialog(GetBaudRate()))
        return false;
    DoSettingsChanged();
    return true;
}

// ---- the link ----

void TFTDIDevice::SetOnDataReceived(const TCiNotifyEvent& Handler) {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    TSerialPortCoreInterface::SetOnDataReceived(Handler);
}

bool TFTDIDevice::Open() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    if (GetActive() || SerialNumber.empty())
        return false;
    FT_HANDLE opened = nullptr;
    const FT_STATUS status = FT_OpenEx(SerialNumber.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &opened);
    if (status != FT_OK || !opened) {
        HandleFtError(status);
        return false;
    }
    Handle = opened;
    NoteOpen(this);
    FT_ResetDevice(opened);
    if (!ReaderThread)
        ReaderThread = new TFTDIDevicecore(this);
    SetBaudRate(GetBaudRate());
    // The baud rate's I/O error may have closed the link again: then it is not open, whatever came before.
    if (!GetActive())
        return false;
    DoOpened();
    return true;
}

bool TFTDIDevice::Close(bool Force) {
    // Keeps the link alive through the end of the call: stopping the reader thread drops its reference.
    TRef<ICommunicationInterface> self(SelfLink());
    TLockHold<ICommunicationInterface> lock(SelfLink());
    if (!GetActive())
        return true;
    const FT_HANDLE closing = Handle.exchange(nullptr);
    NoteClosed(this);
    const FT_STATUS status = FT_Close(closing);
    // Also after a failed close: the next open starts its own thread with its own event registration.
    StopReaderThread();
    if (status != FT_OK && !Force) {
        HandleFtError(status);
        return false;
    }
    DoClosed();
    return status == FT_OK;
}

void TFTDIDevice::StopReaderThread() {
    TFTDIDevicecore* thread = std::exchange(ReaderThread, nullptr);
    if (!thread)
        return;
    if (thread->OnOwnThread()) {
        // A data-received handler closed the link: the thread cannot wait for itself.
        thread->StopAndFreeItself();
        Sleep(1);
        return;
    }
    thread->StopAndWait();
    delete thread;
}

void TFTDIDevice::SetLinkEnabled(bool Value) {
    TSerialPortCoreInterface::SetLinkEnabled(Value);
    if (!Value)
        Close(true);
}

int32_t TFTDIDevice::Write(const AnsiString& Data) {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    if (!GetActive())
        return 0;
    Monitor(1, Data);
    uint32_t written = 0;
    const FT_STATUS status = FT_Write(Handle, Data.data(), static_cast<uint32_t>(Data.size()), &written);
    if (status != FT_OK) {
        HandleFtError(status);
        return 0;
    }
    return AsCount(std::min<uint32_t>(written, static_cast<uint32_t>(Data.size())));
}

AnsiString TFTDIDevice::Read() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    AnsiString data;
    if (!GetActive())
        return data;
    uint32_t waiting = 0;
    FT_STATUS status = FT_GetQueueStatus(Handle, &waiting);
    if (status != FT_OK) {
        HandleFtError(status);
    } else if (waiting > 0) {
        data.resize(waiting);
        uint32_t got = 0;
        status = FT_Read(Handle, data.data(), waiting, &got);
        // Never more than the buffer that was asked for, whatever count the driver reports.
        data.resize(std::min(got, waiting));
        if (status != FT_OK)
            HandleFtError(status);
    }
    // Bytes that came meanwhile are announced at once rather than at the reader thread's next poll.
    if (status == FT_OK && GetActive() && ReaderThread) {
        uint32_t more = 0;
        if (FT_GetQueueStatus(Handle, &more) == FT_OK && more > 0)
            ReaderThread->SignalReceived();
    }
    Monitor(2, data);
    return data;
}

int32_t TFTDIDevice::DataAvailable() {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    if (!GetActive())
        return 0;
    uint32_t waiting = 0;
    const FT_STATUS status = FT_GetQueueStatus(Handle, &waiting);
    if (status != FT_OK) {
        HandleFtError(status);
        return 0;
    }
    return AsCount(waiting);
}

// ---- serial settings ----

void TFTDIDevice::SetBaudRate(uint32_t Baud) {
    TSerialPortCoreInterface::SetBaudRate(Baud);
    {
        TLockHold<ICommunicationInterface> lock(SelfLink());
        bool accepted = true;
        if (GetActive()) {
            const FT_STATUS status = FT_SetBaudRate(Handle, Baud);
            accepted = status == FT_OK;
            if (!accepted)
                HandleFtError(status);
        }
        if (accepted)
            BaudRate = static_cast<int32_t>(Baud);
    }
    DoSettingsChanged();
}

bool TFTDIDevice::SetDataCharacteristics() {
    const FT_STATUS status = FT_SetDataCharacteristics(Handle, DataBits, StopBits, Parity);
    if (status != FT_OK)
        HandleFtError(status);
    return status == FT_OK;
}

void TFTDIDevice::ChangeDataCharacteristic(uint8_t& Field, uint8_t Value) {
    const uint8_t previous = Field;
    Field = Value;
    if (!SetDataCharacteristics())
        Field = previous;
    DoSettingsChanged();
}

void TFTDIDevice::SetDataBits(uint8_t Value) {
    ChangeDataCharacteristic(DataBits, Value);
}

void TFTDIDevice::SetStopBits(TStopBitsCode Value) {
    ChangeDataCharacteristic(StopBits, Value);
}

void TFTDIDevice::SetParity(TParityCode Value) {
    ChangeDataCharacteristic(Parity, Value);
}

void TFTDIDevice::SetLine(bool Value, FT_STATUS (*On)(FT_HANDLE), FT_STATUS (*Off)(FT_HANDLE), bool& Field) {
    const FT_STATUS status = Value ? On(Handle) : Off(Handle);
    if (status == FT_OK)
        Field = Value;
    else
        HandleFtError(status);
}

void TFTDIDevice::SetDTR(bool Value) {
    SetLine(Value, &FT_SetDtr, &FT_ClrDtr, DTR);
}

void TFTDIDevice::SetRTS(bool Value) {
    TLockHold<ICommunicationInterface> lock(SelfLink());
    SetLine(Value, &FT_SetRts, &FT_ClrRts, RTS);
}

void TFTDIDevice::Purge(uint32_t Mask) {
    const FT_STATUS status = FT_Purge(Handle, Mask);
    if (status != FT_OK)
        HandleFtError(status);
}

void TFTDIDevice::PurgeRX() {
    Purge(FT_PURGE_RX);
}

void TFTDIDevice::PurgeTX() {
    Purge(FT_PURGE_TX);
}

bool TFTDIDevice::ResetDevice() {
    return FT_ResetDevice(Handle) == FT_OK;
}

bool TFTDIDevice::EraseEE() {
    return FT_EraseEE(Handle) == FT_OK;
}

void TFTDIDevice::HandleFtError(FT_STATUS Status) {
    if (Status == FT_IO_ERROR)
        Close(false);
}

// ---- shutdown ----

void TFTDIDevice::CloseAllOpenLinks() {
    std::vector<TRef<ICommunicationInterface>> open;
    {
        std::lock_guard<std::mutex> g(OpenLinksLock);
        for (TFTDIDevice* link : OpenLinks)
            open.emplace_back(link->SelfLink());
    }
    for (const TRef<ICommunicationInterface>& link : open)
        link->Close(true);
    open.clear();
    // Threads that a handler's Close set free end within one pass of their loop.
    TFTDIDevicecore::WaitUntilNoneRuns(10000);
}

// ---- unit start and end ----

void uci_FTDIdirect_Initialization() {
    RegisterCommunicationInterface(ClassOf<TFTDIDevice>(), "FTD_USB");
}

void uci_FTDIdirect_Finalization() {
    UnregisterCommunicationInterface(ClassOf<TFTDIDevice>());
    TFTDIDevice::CloseAllOpenLinks();
}

} // namespace rodi
