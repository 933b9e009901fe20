#pragma once
// The serial-port component: one COM port with its settings, a transmit queue and an event thread that
// watches for received bytes and, while a handler listens for them, modem-line changes. Bytes go to the
// device from the writing caller at once; only what the device does not take then waits in the queue
// for a write thread, started the first time one is needed. The event thread's events reach the thread
// that created the component, and only while that thread pumps (ProcessMessages); an event not taken up
// within DeliveryTimeout is dropped.
#include "platform/ComDevice.h"
#include "platform/SysUtils.h"
#include "platform/ThreadDispatcher.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rodi {

// Raised when bytes are queued on a closed port or beyond the free room of the transmit buffer.
RODI_DECLARE_EXCEPTION(EComWriteError, EComPortError);

// The component's baud-rate choice: one of the standard rates, or brUser for UserBaudRate.
enum class TComBaudRate : uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brUser
};

enum class TComPortEvent : uint8_t {
    PortOpen,     // at the end of a successful open, on the opening thread
    PortClose,    // while closing, on the closing thread
    DataReceived, // new bytes arrived
    CTSChanged,
    DSRChanged,
    RINGDetected, // the RING input changed
    RLSDChanged
};

class TComPort {
public:
    using TNotify = std::function<void(TComPort* Sender)>;

    static constexpr std::chrono::milliseconds DeliveryTimeout{2000};

    // Data-bits codes: 0 to 4 stand for 4 to 8 data bits.
    static constexpr uint8_t DataBitsCodeOffset = 4;

    explicit TComPort(TComDeviceOpener Opener = OpenComDevice);
    // Closes an open port without raising PortClose: an owner that wants the event closes first. Then
    // waits for the events still being delivered (WaitForDeliveredEvents).
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // A handler for a line event makes the event thread look at the modem lines every tick; changes count
    // from the first such handler on.
    void SetHandler(TComPortEvent Event, TNotify Handler);
    // Waits until no event of this port runs on the creating thread any more. A close from another
    // thread lets go of an event whose handler still runs (it may wait for what the closing thread
    // holds); an owner that is going away calls this after the close, before it takes itself apart.
    // Returns at once on the creating thread.
    void WaitForDeliveredEvents();

    // Settings. A change of the line settings is applied at once while open and raises EComPortError
    // when the line refuses it (the setting then keeps its old value); DTR and RTS switch at once while
    // open; a new port number while open closes the port and opens it again on that number.
    uint16_t GetComNumber() const;
    void SetComNumber(uint16_t Value);
    TComBaudRate GetBaudRate() const;
    void SetBaudRate(TComBaudRate Value);
    int32_t GetUserBaudRate() const;
    void SetUserBaudRate(int32_t Value);
    // The rate of the standard choice, or UserBaudRate for brUser.
    int32_t GetEffectiveBaudRate() const;
    uint8_t GetDatabits() const;
    void SetDatabits(uint8_t Code);
    TComParity GetParity() const;
    void SetParity(TComParity Value);
    TComStopBits GetStopbits() const;
    void SetStopbits(TComStopBits Value);
    bool GetDTR() const;
    void SetDTR(bool Value);
    bool GetRTS() const;
    void SetRTS(bool Value);
    // The line settings as a whole: the effective rate, data bits, parity and stop bits.
    TComLineSettings GetLineSettings() const;
    // Takes all of Value or nothing: raises EComPortError, every setting kept, for what CheckLineSettings
    // refuses (also while closed) and for what an open line refuses. The rate becomes a user-defined one.
    void SetLineSettings(const TComLineSettings& Value);
    // The receive queue is the system's; its size is kept for the owner.
    int32_t GetInBufSize() const;
    void SetInBufSize(int32_t Value);
    // Room of the transmit buffer in bytes.
    int32_t GetOutBufSize() const;
    void SetOutBufSize(int32_t Value);

    // Raises EComPortError when the port number is 0, the device cannot be opened or is in use, or the
    // settings cannot be applied. Nothing when already open.
    void Open();
    // Nothing when not open.
    void Close();
    bool Active() const;

    // Hands Data to the device, queues what it does not take for the write thread and returns at once.
    // Raises EComWriteError, and sends nothing, while closed or when Data needs more than the free room of
    // the transmit buffer.
    void WriteData(const AnsiString& Data);
    // Received bytes waiting; 0 while closed.
    int32_t InCount() const;
    // Up to Count waiting bytes, without waiting for more; empty while closed.
    AnsiString ReadData(int32_t Count);
    // Every byte waiting, without asking for their count first and without waiting for more; empty while
    // closed.
    AnsiString ReadWaiting();
    // Both do nothing while closed.
    void PurgeRX();
    void PurgeTX();

    // Present state of the modem inputs; false while closed or where the device has none.
    bool CTS() const;
    bool DSR() const;
    bool RING() const;
    bool RLSD() const;

private:
    struct TSettings {
        TComBaudRate BaudRate = TComBaudRate::br9600;
        int32_t UserBaudRate = 9600;
        uint8_t Databits = 4; // 8 data bits
        TComParity Parity = TComParity::None;
        TComStopBits Stopbits = TComStopBits::One;
    };

    template <class T> T Locked(const T& Field) const {
        std::lock_guard lock(Lock);
        return Field;
    }
    template <class T> void Store(T& Field, T Value) {
        std::lock_guard lock(Lock);
        Field = Value;
    }
    void SwitchOutput(bool& Line, bool Value);
    TComLineSettings LineSettings() const;
    // Stores a line setting and, while open, applies it; a refused setting keeps its old value.
    template <class T> void ChangeLine(T TSettings::*Field, T Value);
    // Stores New and, while open, applies it; refused, the old settings stay. Lock held.
    void StoreLine(const TSettings& New);
    bool InputLine(bool TComModemInputs::*Line) const;
    // Stops the threads and closes the device; false when nothing was open.
    bool Shutdown();
    void StartEventThread();
    // Lock held. Takes the modem inputs as they are now when line events are newly listened for, forgets
    // them when no more; tells the event thread.
    void WatchLines();
    void RunEvents();
    // Lock held, nothing queued: writes Data while the device takes it; returns the bytes it took, all of
    // them also when the device failed (they have nowhere to go).
    size_t WriteAtOnce(const AnsiString& Data);
    // Lock held.
    void StartWriteThread();
    void RunWrites();
    // Lock held: appends what one read of up to Count bytes brings to Data; returns how many.
    size_t ReadOnce(AnsiString& Data, size_t Count);
    void WaitForDevice(short Events, int TimeoutMs);
    void Deliver(TComPortEvent Event);
    void Fire(TComPortEvent Event);
    size_t TxPending() const { return TxQueue.size() - TxHead; }
    void TxConsume(size_t Count);
    void TxClear();

    const TComDeviceOpener Opener;
    const std::shared_ptr<TThreadDispatcher> Dispatcher; // the creating thread's

    mutable std::mutex HandlersLock;
    TNotify Handlers[static_cast<int>(TComPortEvent::RLSDChanged) + 1];

    // Serialises open and close; re-entrant for handlers of the open and close events.
    std::recursive_mutex OpenCloseLock;

    // Guards everything below.
    mutable std::mutex Lock;
    uint16_t ComNumber = 0;
    TSettings Settings;
    bool DTR = true;
    bool RTS = true;
    int32_t InBufSize = 4096;
    int32_t OutBufSize = 4096;
    bool IsOpen = false;
    std::unique_ptr<TComDevice> Device;
    int WakeFd = -1;  // signalled once to stop both threads
    int LinesFd = -1; // signalled for the event thread when LinesWatched changes
    bool StopThreads = false;
    bool LinesWatched = false; // a handler is set for a line event
    // The modem inputs as last seen while LinesWatched, empty otherwise and where the device has none.
    std::optional<TComModemInputs> Lines;
    TThreadDispatcher::TChannel Channel = 0;
    std::vector<TThreadDispatcher::TChannel> ChannelsUsed; // the open's, and earlier ones' with events running
    int RxSeen = 0;      // waiting bytes already reported as received
    std::string TxQueue; // bytes before TxHead are sent
    size_t TxHead = 0;
    std::condition_variable TxWake;
    std::thread EventThread;
    std::thread WriteThread;
};

} // namespace rodi
