#include "platform/ComPort.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace rodi {

namespace {

// How often the event thread looks at the modem lines while they are listened for, and at the receive
// queue while bytes wait unread.
constexpr int EventTickMs = 20;
// The write thread hands the device at most this much per call.
constexpr size_t WriteChunk = 65536;
// ReadWaiting asks the device for at most this much per call.
constexpr size_t ReadChunk = 4096;

// Indexed by TComBaudRate, so the order must match the enum: br9600 is 6 and entry 6 is 9600.
// brUser has no entry, which is why EffectiveRate handles it first.
constexpr int32_t StandardRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                     19200, 38400, 56000, 57600, 115200, 128000, 256000};

int32_t EffectiveRate(TComBaudRate Choice, int32_t UserBaudRate) {
    if (Choice == TComBaudRate::brUser)
        return UserBaudRate;
    return StandardRates[static_cast<size_t>(Choice)];
}

struct TLineEvent {
    bool TComModemInputs::*Line;
    TComPortEvent Event;
};

// RunEvents walks this table to compare two snapshots of the inputs, so an input without a row
// here raises no event.
constexpr TLineEvent LineEvents[] = {
    {&TComModemInputs::CTS, TComPortEvent::CTSChanged},
    {&TComModemInputs::DSR, TComPortEvent::DSRChanged},
    {&TComModemInputs::RING, TComPortEvent::RINGDetected},
    {&TComModemInputs::RLSD, TComPortEvent::RLSDChanged},
};

int NewEvent() {
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0)
        throw EComPortError(std::string("Cannot create the port's event: ") + std::strerror(errno));
    return event;
}

void Signal(int Event) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(Event, &one, sizeof one);
}

} // namespace

TComPort::TComPort(TComDeviceOpener Opener)
    : Opener(std::move(Opener)), Dispatcher(TThreadDispatcher::ForCurrentThread()) {}

TComPort::~TComPort() {
    {
        std::lock_guard openClose(OpenCloseLock);
        Shutdown();
    }
    WaitForDeliveredEvents();
}

void TComPort::WaitForDeliveredEvents() {
    std::vector<TThreadDispatcher::TChannel> channels;
    {
        std::lock_guard lock(Lock);
        channels = ChannelsUsed;
    }
    for (const TThreadDispatcher::TChannel channel : channels)
        Dispatcher->WaitForRunningCalls(channel);
}

void TComPort::SetHandler(TComPortEvent Event, TNotify Handler) {
    std::lock_guard handlers(HandlersLock);
    Handlers[static_cast<int>(Event)] = std::move(Handler);
    const bool watched =
        std::any_of(std::begin(LineEvents), std::end(LineEvents), [this](const TLineEvent& E) {
            return static_cast<bool>(Handlers[static_cast<int>(E.Event)]);
        });
    std::lock_guard lock(Lock);
    if (watched == LinesWatched)
        return;
    LinesWatched = watched;
    if (IsOpen)
        WatchLines();
}

void TComPort::WatchLines() {
    if (!LinesWatched)
        Lines.reset();
    else if (!Lines)
        Lines = Device->InputLines();
    Signal(LinesFd);
}

void TComPort::Fire(TComPortEvent Event) {
    TNotify handler;
    {
        std::lock_guard lock(HandlersLock);
        // The handler is copied out so that it runs unlocked: a handler that calls SetHandler
        // would otherwise lock the same non-recursive mutex twice.
        handler = Handlers[static_cast<int>(Event)];
    }
    if (handler)
        handler(this);
}

// ---- settings

uint16_t TComPort::GetComNumber() const {
    return Locked(ComNumber);
}

void TComPort::SetComNumber(uint16_t Value) {
    std::lock_guard openClose(OpenCloseLock);
    bool reopen = false;
    {
        std::lock_guard lock(Lock);
        if (Value == ComNumber)
            return;
        ComNumber = Value;
        reopen = IsOpen;
    }
    // Lock is already released here because Close and Open take it themselves. If Open raises, the
    // port stays closed and keeps the new number.
    if (reopen) {
        Close();
        Open();
    }
}

TComLineSettings TComPort::LineSettings() const {
    // Eight bits, as the code: counts 0 to 3 are stored as codes 252 to 255 and come back as 0 to 3.
    const uint8_t dataBits = static_cast<uint8_t>(Settings.Databits + DataBitsCodeOffset);
    return {EffectiveRate(Settings.BaudRate, Settings.UserBaudRate), dataBits, Settings.Parity,
            Settings.Stopbits};
}

void TComPort::StoreLine(const TSettings& New) {
    const TSettings before = Settings;
    Settings = New;
    if (!IsOpen)
        return;
    try {
        Device->ApplySettings(LineSettings());
    } catch (...) {
        Settings = before;
        throw;
    }
}

template <class T> void TComPort::ChangeLine(T TSettings::*Field, T Value) {
    std::lock_guard lock(Lock);
    TSettings next = Settings;
    next.*Field = Value;
    StoreLine(next);
}

TComLineSettings TComPort::GetLineSettings() const {
    std::lock_guard lock(Lock);
    return LineSettings();
}

void TComPort::SetLineSettings(const TComLineSettings& Value) {
    CheckLineSettings(Value);
    std::lock_guard lock(Lock);
    TSettings next = Settings;
    next.BaudRate = TComBaudRate::brUser;
    next.UserBaudRate = Value.BaudRate;
    next.Databits = static_cast<uint8_t>(Value.DataBits - DataBitsCodeOffset);
    next.Parity = Value.Parity;
    next.Stopbits = Value.StopBits;
    StoreLine(next);
}

TComBaudRate TComPort::GetBaudRate() const {
    return Locked(Settings.BaudRate);
}

void TComPort::SetBaudRate(TComBaudRate Value) {
    ChangeLine(&TSettings::BaudRate, Value);
}

int32_t TComPort::GetUserBaudRate() const {
    return Locked(Settings.UserBaudRate);
}

void TComPort::SetUserBaudRate(int32_t Value) {
    ChangeLine(&TSettings::UserBaudRate, Value);
}

int32_t TComPort::GetEffectiveBaudRate() const {
    std::lock_guard lock(Lock);
    return EffectiveRate(Settings.BaudRate, Settings.UserBaudRate);
}

uint8_t TComPort::GetDatabits() const {
    return Locked(Settings.Databits);
}

void TComPort::SetDatabits(uint8_t Code) {
    ChangeLine(&TSettings::Databits, Code);
}

TComParity TComPort::GetParity() const {
    return Locked(Settings.Parity);
}

void TComPort::SetParity(TComParity Value) {
    ChangeLine(&TSettings::Parity, Value);
}

TComStopBits TComPort::GetStopbits() const {
    return Locked(Settings.Stopbits);
}

void TComPort::SetStopbits(TComStopBits Value) {
    ChangeLine(&TSettings::Stopbits, Value);
}

bool TComPort::GetDTR() const {
    return Locked(DTR);
}

void TComPort::SwitchOutput(bool& Line, bool Value) {
    std::lock_guard lock(Lock);
    // Line refers to DTR or RTS itself, so the call below sends the new value together with the
    // other line's present one.
    Line = Value;
    if (IsOpen)
        Device->SetOutputLines(DTR, RTS);
}

void TComPort::SetDTR(bool Value) {
    SwitchOutput(DTR, Value);
}

bool TComPort::GetRTS() const {
    return Locked(RTS);
}

void TComPort::SetRTS(bool Value) {
    SwitchOutput(RTS, Value);
}

int32_t TComPort::GetInBufSize() const {
    return Locked(InBufSize);
}

void TComPort::SetInBufSize(int32_t Value) {
    Store(InBufSize, Value);
}

int32_t TComPort::GetOutBufSize() const {
    return Locked(OutBufSize);
}

void TComPort::SetOutBufSize(int32_t Value) {
    Store(OutBufSize, Value);
}

// ---- open and close

void TComPort::Open() {
    std::lock_guard openClose(OpenCloseLock);
    uint16_t number = 0;
    {
        std::lock_guard lock(Lock);
        if (IsOpen)
            return;
        number = ComNumber;
    }
    if (number == 0)
        throw EComPortError("No port number given");
    std::unique_ptr<TComDevice> device = Opener(number);
    {
        std::lock_guard lock(Lock);
        device->ApplySettings(LineSettings());
        device->SetOutputLines(DTR, RTS);
        // Changes of the modem inputs count from here, not from whenever the event thread starts.
        Lines.reset();
        if (LinesWatched)
            Lines = device->InputLines();
        const int wake = NewEvent();
        int lines = -1;
        try {
            lines = NewEvent();
        } catch (...) {
            ::close(wake);
            throw;
        }
        Device = std::move(device);
        WakeFd = wake;
        LinesFd = lines;
        StopThreads = false;
        RxSeen = 0;
        TxClear();
        Channel = Dispatcher->OpenChannel();
        // Earlier opens' channels matter only while one of their events still runs.
        std::erase_if(ChannelsUsed,
                      [this](TThreadDispatcher::TChannel C) { return !Dispatcher->HasRunningCalls(C); });
        ChannelsUsed.push_back(Channel);
        IsOpen = true;
    }
    StartEventThread();
    Fire(TComPortEvent::PortOpen);
}

void TComPort::StartEventThread() {
    try {
        EventThread = std::thread(&TComPort::RunEvents, this);
    } catch (const std::system_error& e) {
        Shutdown();
        throw EComPortError(std::string("Cannot start the port's event thread: ") + e.what());
    }
}

void TComPort::Close() {
    std::lock_guard openClose(OpenCloseLock);
    if (Shutdown())
        Fire(TComPortEvent::PortClose);
}

bool TComPort::Shutdown() {
    {
        std::lock_guard lock(Lock);
        if (!IsOpen)
            return false;
        IsOpen = false;
        StopThreads = true;
    }
    // Waiting deliveries go first: the event thread may wait for this very thread to pump.
    Dispatcher->CloseChannel(Channel);
    Signal(WakeFd);
    TxWake.notify_all();
    if (EventThread.joinable())
        EventThread.join();
    if (WriteThread.joinable())
        WriteThread.join();
    std::unique_ptr<TComDevice> device;
    {
        std::lock_guard lock(Lock);
        device = std::move(Device);
        TxClear();
        Lines.reset();
        ::close(WakeFd);
        ::close(LinesFd);
        WakeFd = LinesFd = -1;
    }
    return true;
}

bool TComPort::Active() const {
    std::lock_guard lock(Lock);
    return IsOpen;
}

// ---- transmit

void TComPort::TxConsume(size_t Count) {
    TxHead += Count;
    if (TxHead == TxQueue.size())
        TxClear();
    else if (TxHead >= WriteChunk && TxHead * 2 >= TxQueue.size()) {
        // Sent bytes are cut off only when they make up at least half the queue, so no more bytes
        // are moved than were sent. With 200000 queued, a head of 65536 stays; at 131072 the cut
        // leaves 68928.
        TxQueue.erase(0, TxHead);
        TxHead = 0;
    }
}

void TComPort::TxClear() {
    TxQueue.clear();
    TxHead = 0;
}

void TComPort::WriteData(const AnsiString& Data) {
    std::lock_guard lock(Lock);
    const int64_t free =
        IsOpen ? std::max<int64_t>(0, int64_t{OutBufSize} - static_cast<int64_t>(TxPending())) : 0;
    if (!IsOpen || static_cast<int64_t>(Data.size()) > free)
        throw EComWriteError("Write data error [requested: " + std::to_string(Data.size()) +
                             ", free: " + std::to_string(free) + "]");
    if (Data.empty())
        return;
    // Bytes already queued go first: then the new ones queue behind them.
    if (TxPending() == 0) {
        const size_t taken = WriteAtOnce(Data);
        if (taken == Data.size())
            return;
        TxQueue.assign(Data, taken);
    } else {
        TxQueue += Data;
    }
    StartWriteThread();
    TxWake.notify_all();
}

size_t TComPort::WriteAtOnce(const AnsiString& Data) {
    size_t taken = 0;
    while (taken < Data.size()) {
        const long sent = Device->WriteSome(Data.data() + taken, std::min(Data.size() - taken, WriteChunk));
        if (sent == TComDevice::Failed)
            return Data.size(); // hung up, as in RunWrites
        if (sent <= 0)
            break;
        taken += static_cast<size_t>(sent);
    }
    return taken;
}

void TComPort::StartWriteThread() {
    if (WriteThread.joinable())
        return;
    try {
        WriteThread = std::thread(&TComPort::RunWrites, this);
    } catch (const std::system_error& e) {
        TxClear();
        throw EComWriteError(std::string("Cannot start the port's write thread: ") + e.what());
    }
}

void TComPort::PurgeTX() {
    std::lock_guard lock(Lock);
    if (!IsOpen)
        return;
    // Drops both stages: bytes still in this queue, and bytes the device accepted but has not
    // sent.
    TxClear();
    Device->FlushOutput();
}

void TComPort::WaitForDevice(short Events, int TimeoutMs) {
    // Both descriptors are read without Lock, which holds because Shutdown replaces them only
    // after joining the threads. The poll result is not needed: the write loop simply tests its
    // state again.
    pollfd fds[2] = {{WakeFd, POLLIN, 0}, {Device->Handle(), Events, 0}};
    ::poll(fds, 2, TimeoutMs);
}

void TComPort::RunWrites() {
    std::unique_lock lock(Lock);
    for (;;) {
        TxWake.wait(lock, [this] { return StopThreads || TxPending() > 0; });
        if (StopThreads)
            return;
        // Lock stays held so that the queue cannot move under the pointer; the device is
        // non-blocking, so the call does not wait for the line to drain.
        const long sent = Device->WriteSome(TxQueue.data() + TxHead, std::min(TxPending(), WriteChunk));
        if (sent > 0) {
            TxConsume(static_cast<size_t>(sent));
        } else if (sent == TComDevice::Failed) {
            // The device takes nothing any more (hung up): the queued bytes have nowhere to go.
            TxClear();
        } else {
            // Lock is released while waiting so that WriteData, ReadData and Shutdown can go on.
            // The queue may have changed by the time it is retaken, so the loop starts over from
            // the condition.
            lock.unlock();
            WaitForDevice(POLLOUT, EventTickMs);
            lock.lock();
        }
    }
}

// ---- receive

int32_t TComPort::InCount() const {
    std::lock_guard lock(Lock);
    return IsOpen ? Device->BytesWaiting() : 0;
}

size_t TComPort::ReadOnce(AnsiString& Data, size_t Count) {
    const size_t at = Data.size();
    Data.resize(at + Count);
    const long n = Device->ReadSome(Data.data() + at, Count);
    const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
    Data.resize(at + got);
    RxSeen = std::max(0, RxSeen - static_cast<int>(got));
    return got;
}

AnsiString TComPort::ReadData(int32_t Count) {
    std::lock_guard lock(Lock);
    AnsiString data;
    if (!IsOpen || Count <= 0)
        return data;
    const size_t wanted = static_cast<size_t>(Count);
    while (data.size() < wanted && ReadOnce(data, wanted - data.size()) > 0) {
    }
    return data;
}

AnsiString TComPort::ReadWaiting() {
    std::lock_guard lock(Lock);
    AnsiString data;
    if (!IsOpen)
        return data;
    // A read that leaves room has taken everything there was.
    while (ReadOnce(data, ReadChunk) == ReadChunk) {
    }
    return data;
}

void TComPort::PurgeRX() {
    std::lock_guard lock(Lock);
    if (!IsOpen)
        return;
    Device->FlushInput();
    RxSeen = 0;
}

// ---- modem inputs

bool TComPort::InputLine(bool TComModemInputs::*Line) const {
    std::lock_guard lock(Lock);
    if (!IsOpen)
        return false;
    const auto lines = Device->InputLines();
    return lines && (*lines).*Line;
}

bool TComPort::CTS() const {
    return InputLine(&TComModemInputs::CTS);
}
bool TComPort::DSR() const {
    return InputLine(&TComModemInputs::DSR);
}
bool TComPort::RING() const {
    return InputLine(&TComModemInputs::RING);
}
bool TComPort::RLSD() const {
    return InputLine(&TComModemInputs::RLSD);
}

// ---- event thread

void TComPort::Deliver(TComPortEvent Event) {
    // Must be called without Lock: the handler runs on the dispatcher's thread while this one
    // waits, and its ReadData would block on Lock.
    Dispatcher->Send(
        Channel, [this, Event] { Fire(Event); }, DeliveryTimeout);
}

void TComPort::RunEvents() {
    TComDevice& device = *Device;
    // While bytes wait unread, or while the device reports readiness without bytes to read (hung up: a
    // hung-up terminal reports input, hang-up and error at once and has no count), the device would wake
    // the poll at once: then it is looked at by the tick, so that the thread never spins.
    bool waiting = false;
    bool restless = false;
    bool ticking = Locked(Lines).has_value(); // the modem lines are listened for and the device has them
    for (;;) {
        const bool watchDevice = !waiting && !restless;
        pollfd fds[3] = {
            {WakeFd, POLLIN, 0}, {watchDevice ? device.Handle() : -1, POLLIN, 0}, {LinesFd, POLLIN, 0}};
        ::poll(fds, 3, ticking || !watchDevice ? EventTickMs : -1);
        if (fds[0].revents != 0)
            return;
        if (fds[2].revents != 0) {
            // Line events newly listened for, or no more.
            uint64_t signals = 0;
            [[maybe_unused]] ssize_t ignored = ::read(LinesFd, &signals, sizeof signals);
            ticking = Locked(Lines).has_value();
            continue;
        }

        bool arrived = false;
        TComModemInputs before{};
        std::optional<TComModemInputs> now;
        {
            std::lock_guard lock(Lock);
            const int count = device.BytesWaiting();
            arrived = count > RxSeen;
            RxSeen = count;
            waiting = count > 0;
            restless = watchDevice && fds[1].revents != 0 && count == 0;
            ticking = Lines.has_value();
            if (ticking) {
                now = device.InputLines();
                if (now) {
                    before = *Lines;
                    Lines = now;
                }
            }
        }
        if (arrived)
            Deliver(TComPortEvent::DataReceived);
        if (now)
            for (const auto& change : LineEvents)
                if ((*now).*change.Line != before.*change.Line)
                    Deliver(change.Event);
    }
}

} // namespace rodi
