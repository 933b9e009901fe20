// A fake of the converter driver library: the driver's entry points with its Linux conventions, on
// converters that the tests connect to a simulated module. Each entry point can be left out at build time
// (FAKE_FTDI_WITHOUT_<name>) for the variants that lack one.
#include "FakeFtdi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Handle = void*;
using Status = uint32_t;

constexpr Status Ok = 0;
constexpr Status InvalidHandle = 1;
constexpr Status DeviceNotFound = 2;
constexpr Status DeviceNotOpened = 3;
constexpr Status InvalidParameter = 6;
constexpr uint32_t OpenBySerialNumber = 1;

// The event object the host registers: a condition variable, its mutex and an int, in that order.
struct HostEvent {
    pthread_cond_t Condition;
    pthread_mutex_t Mutex;
    int Signalled;
};

void Signal(HostEvent* Event) {
    if (!Event)
        return;
    pthread_mutex_lock(&Event->Mutex);
    Event->Signalled = 1;
    pthread_cond_signal(&Event->Condition);
    pthread_mutex_unlock(&Event->Mutex);
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

int ConnectUnix(const std::string& Path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Converter {
    std::string Serial;
    std::string SocketPath; // connected at open; empty for a descriptor given by a test
    int OwnedFd = -1;       // the test's descriptor, duplicated
    int Fd = -1;            // the line while open
    bool Open = false;
    std::string Rx;
    uint32_t Received = 0;
    HostEvent* Event = nullptr;
    uint32_t Baud = 0;
    int32_t Characteristics = -1;
    uint32_t Lines = 0;
    uint32_t MaxRead = 0;
    uint32_t ExtraReported = 0;
    bool HungUp = false; // the far end has gone
    int WakePipe[2] = {-1, -1};
    std::thread Pump;
};

struct Forced {
    Status Value;
    uint32_t Skip;
};

class Driver {
public:
    Driver() { ReadEnvironment(); }

    std::mutex Lock;
    std::condition_variable Received;
    std::vector<std::unique_ptr<Converter>> Converters;
    std::map<std::string, uint32_t> Calls;
    std::map<std::string, Forced> Forces;
    Status HangUpStatus = Ok; // Ok: a hung-up line reads as silent

    Converter* BySerial(const std::string& Serial) {
        for (auto& c : Converters)
            if (c->Serial == Serial)
                return c.get();
        return nullptr;
    }
    Converter* ByHandle(Handle H) {
        for (auto& c : Converters)
            if (c.get() == H && c->Open)
                return c.get();
        return nullptr;
    }

    // Counts the call; true with the status to return when one is forced for it now.
    bool Enter(const char* Function, Status& Result) {
        ++Calls[Function];
        auto f = Forces.find(Function);
        if (f == Forces.end())
            return false;
        if (f->second.Skip > 0) {
            --f->second.Skip;
            return false;
        }
        Result = f->second.Value;
        Forces.erase(f);
        return true;
    }

    void Clear() {
        std::vector<std::unique_ptr<Converter>> gone;
        {
            std::lock_guard<std::mutex> g(Lock);
            gone.swap(Converters);
            Calls.clear();
            Forces.clear();
        }
        for (auto& c : gone) {
            StopPump(*c);
            CloseLine(*c);
            if (c->OwnedFd >= 0)
                close(c->OwnedFd);
        }
    }

    void StartPump(Converter& C) {
        if (pipe(C.WakePipe) != 0)
            C.WakePipe[0] = C.WakePipe[1] = -1;
        C.Pump = std::thread([this, &C] { RunPump(C); });
    }

    void StopPump(Converter& C) {
        if (!C.Pump.joinable())
            return;
        const char stop = 0;
        [[maybe_unused]] ssize_t n = write(C.WakePipe[1], &stop, 1);
        C.Pump.join();
        close(C.WakePipe[0]);
        close(C.WakePipe[1]);
        C.WakePipe[0] = C.WakePipe[1] = -1;
    }

    static void CloseLine(Converter& C) {
        if (!C.SocketPath.empty() && C.Fd >= 0)
            close(C.Fd);
        C.Fd = -1;
    }

    // The converters named in the environment, read again at every open: a process that runs the host
    // more than once (a test) points the same serial number at a new socket for each run.
    void ReadConverters() {
        if (const char* list = std::getenv("RODI_FAKE_FTDI_CONVERTERS"))
            for (const std::string& item : Split(list, ';')) {
                const size_t eq = item.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string serial = item.substr(0, eq);
                Converter* c = BySerial(serial);
                if (c && c->SocketPath.empty())
                    continue; // a test's own descriptor stays
                if (!c) {
                    Converters.push_back(std::make_unique<Converter>());
                    c = Converters.back().get();
                    c->Serial = serial;
                }
                if (!c->Open)
                    c->SocketPath = item.substr(eq + 1);
            }
    }

private:
    // Moves what the module sends into the receive queue and signals the host's event.
    void RunPump(Converter& C) {
        for (;;) {
            pollfd fds[2] = {{C.WakePipe[0], POLLIN, 0}, {C.Fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(C.Fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The module went away: tell the host, then wait for the stop only.
                HostEvent* event;
                {
                    std::lock_guard<std::mutex> g(Lock);
                    C.HungUp = true;
                    event = C.Event;
                }
                if (HangUpStatus != Ok)
                    Signal(event);
                pollfd stop = {C.WakePipe[0], POLLIN, 0};
                poll(&stop, 1, -1);
                return;
            }
            HostEvent* event;
            {
                std::lock_guard<std::mutex> g(Lock);
                C.Rx.append(buf, static_cast<size_t>(n));
                C.Received += static_cast<uint32_t>(n);
                event = C.Event;
            }
            Received.notify_all();
            Signal(event);
        }
    }

    void ReadEnvironment() {
        ReadConverters();
        if (const char* status = std::getenv("RODI_FAKE_FTDI_HANGUP_STATUS"))
            HangUpStatus = static_cast<Status>(std::strtoul(status, nullptr, 10));
        if (const char* list = std::getenv("RODI_FAKE_FTDI_FORCE"))
            for (const std::string& item : Split(list, ',')) {
                const size_t eq = item.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string value = item.substr(eq + 1);
                const size_t at = value.find('@');
                Forced f{static_cast<Status>(std::strtoul(value.c_str(), nullptr, 10)), 0};
                if (at != std::string::npos)
                    f.Skip = static_cast<uint32_t>(std::strtoul(value.c_str() + at + 1, nullptr, 10));
                Forces[item.substr(0, eq)] = f;
            }
    }

    static std::vector<std::string> Split(const std::string& Text, char Separator) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            const size_t to = Text.find(Separator, from);
            parts.push_back(Text.substr(from, to - from));
            if (to == std::string::npos)
                return parts;
            from = to + 1;
        }
    }
};

Driver& TheDriver() {
    static Driver driver;
    return driver;
}

// The body of a call on an open converter: counts it, answers a forced status, an unknown handle, or
// runs Body under the driver's lock.
template <class F> Status OnConverter(const char* Function, Handle H, F Body) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> g(d.Lock);
    Status forced = Ok;
    if (d.Enter(Function, forced))
        return forced;
    Converter* c = d.ByHandle(H);
    if (!c)
        return InvalidHandle;
    if (c->HungUp && d.HangUpStatus != Ok)
        return d.HangUpStatus;
    return Body(*c);
}

// A call the host never makes: it is counted and succeeds.
Status Unused(const char* Function) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> g(d.Lock);
    Status forced = Ok;
    d.Enter(Function, forced);
    return forced;
}

Status OpenConverter(const char* Serial, Handle* Out) {
    Driver& d = TheDriver();
    Converter* c = nullptr;
    {
        std::lock_guard<std::mutex> g(d.Lock);
        Status forced = Ok;
        if (d.Enter("FT_OpenEx", forced))
            return forced;
        d.ReadConverters();
        c = d.BySerial(Serial);
        if (!c)
            return DeviceNotFound;
        if (c->Open)
            return DeviceNotOpened;
        c->Fd = c->SocketPath.empty() ? c->OwnedFd : ConnectUnix(c->SocketPath);
        if (c->Fd < 0)
            return DeviceNotOpened;
        c->Open = true;
        c->HungUp = false;
        c->Rx.clear();
        c->Event = nullptr;
    }
    d.StartPump(*c);
    *Out = c;
    return Ok;
}

Status CloseConverter(Handle H) {
    Driver& d = TheDriver();
    Converter* c = nullptr;
    Status result = Ok;
    {
        std::lock_guard<std::mutex> g(d.Lock);
        Status forced = Ok;
        const bool failed = d.Enter("FT_Close", forced);
        c = d.ByHandle(H);
        if (!c)
            return failed ? forced : InvalidHandle;
        // Even a failed close lets go of the converter: its handle is void.
        c->Open = false;
        c->Event = nullptr;
        if (failed)
            result = forced;
        else if (c->HungUp && d.HangUpStatus != Ok)
            result = d.HangUpStatus;
    }
    d.StopPump(*c);
    std::lock_guard<std::mutex> g(d.Lock);
    Driver::CloseLine(*c);
    return result;
}

// What Get reads from the converter Serial under the driver's lock, or None when there is no such converter.
template <class T, class F> T AskConverter(const char* Serial, T None, F Get) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> g(d.Lock);
    const Converter* c = d.BySerial(Serial);
    return c ? static_cast<T>(Get(*c)) : None;
}

} // namespace

extern "C" {

#ifndef FAKE_FTDI_WITHOUT_FT_Write
Status FT_Write(Handle H, const void* Buffer, uint32_t Count, uint32_t* Written) {
    return OnConverter("FT_Write", H, [&](Converter& c) {
        *Written = 0;
        if (!WriteAll(c.Fd, static_cast<const char*>(Buffer), Count))
            return DeviceNotOpened;
        *Written = Count;
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_Read
Status FT_Read(Handle H, void* Buffer, uint32_t Count, uint32_t* Got) {
    return OnConverter("FT_Read", H, [&](Converter& c) {
        size_t take = std::min<size_t>(Count, c.Rx.size());
        if (c.MaxRead > 0)
            take = std::min<size_t>(take, c.MaxRead);
        std::memcpy(Buffer, c.Rx.data(), take);
        c.Rx.erase(0, take);
        *Got = static_cast<uint32_t>(take) + c.ExtraReported;
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_GetQueueStatus
Status FT_GetQueueStatus(Handle H, uint32_t* Waiting) {
    return OnConverter("FT_GetQueueStatus", H, [&](Converter& c) {
        *Waiting = static_cast<uint32_t>(c.Rx.size());
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_SetBaudRate
Status FT_SetBaudRate(Handle H, uint32_t Baud) {
    return OnConverter("FT_SetBaudRate", H, [&](Converter& c) {
        if (Baud == 0)
            return InvalidParameter;
        c.Baud = Baud;
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_SetDataCharacteristics
Status FT_SetDataCharacteristics(Handle H, uint8_t Bits, uint8_t Stop, uint8_t Parity) {
    return OnConverter("FT_SetDataCharacteristics", H, [&](Converter& c) {
        if ((Bits != 7 && Bits != 8) || (Stop != 0 && Stop != 2) || Parity > 4)
            return InvalidParameter;
        c.Characteristics = Bits << 16 | Stop << 8 | Parity;
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_ResetDevice
Status FT_ResetDevice(Handle H) {
    return OnConverter("FT_ResetDevice", H, [](Converter&) { return Ok; });
}
#endif

#define FAKE_LINE_CALL(Name, Bit, On)                                                                        \
    Status Name(Handle H) {                                                                                  \
        return OnConverter(#Name, H, [](Converter& c) {                                                      \
            c.Lines = On ? (c.Lines | (Bit)) : (c.Lines & ~uint32_t(Bit));                                   \
            return Ok;                                                                                       \
        });                                                                                                  \
    }
FAKE_LINE_CALL(FT_SetDtr, 1u, true)
FAKE_LINE_CALL(FT_ClrDtr, 1u, false)
FAKE_LINE_CALL(FT_SetRts, 2u, true)
FAKE_LINE_CALL(FT_ClrRts, 2u, false)

#ifndef FAKE_FTDI_WITHOUT_FT_Purge
Status FT_Purge(Handle H, uint32_t Mask) {
    return OnConverter("FT_Purge", H, [&](Converter& c) {
        if (Mask & 1)
            c.Rx.clear();
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_OpenEx
Status FT_OpenEx(const void* Argument, uint32_t Flags, Handle* Out) {
    if (Flags != OpenBySerialNumber || !Argument || !Out) {
        Unused("FT_OpenEx");
        return InvalidParameter;
    }
    return OpenConverter(static_cast<const char*>(Argument), Out);
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_Close
Status FT_Close(Handle H) {
    return CloseConverter(H);
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_SetEventNotification
Status FT_SetEventNotification(Handle H, uint32_t Mask, void* Event) {
    return OnConverter("FT_SetEventNotification", H, [&](Converter& c) {
        c.Event = Mask != 0 ? static_cast<HostEvent*>(Event) : nullptr;
        return Ok;
    });
}
#endif

#ifndef FAKE_FTDI_WITHOUT_FT_EraseEE
Status FT_EraseEE(Handle H) {
    return OnConverter("FT_EraseEE", H, [](Converter&) { return Ok; });
}
#endif

// Entry points that the host looks up but never calls.
Status FT_Open(int, Handle*) { return Unused("FT_Open"); }
Status FT_SetFlowControl(Handle, uint16_t, uint8_t, uint8_t) { return Unused("FT_SetFlowControl"); }
Status FT_GetModemStatus(Handle, uint32_t*) { return Unused("FT_GetModemStatus"); }
Status FT_SetChars(Handle, uint8_t, uint8_t, uint8_t, uint8_t) { return Unused("FT_SetChars"); }
Status FT_SetTimeouts(Handle, uint32_t, uint32_t) { return Unused("FT_SetTimeouts"); }
#ifndef FAKE_FTDI_WITHOUT_FT_ListDevices
Status FT_ListDevices(void*, void*, uint32_t) { return Unused("FT_ListDevices"); }
#endif
Status FT_GetDeviceInfoList(void*, uint32_t*) { return Unused("FT_GetDeviceInfoList"); }
Status FT_CreateDeviceInfoList(uint32_t*) { return Unused("FT_CreateDeviceInfoList"); }
Status FT_GetDeviceInfoDetail(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*, char*, Handle*) {
    return Unused("FT_GetDeviceInfoDetail");
}
Status FT_EE_Read(Handle, void*) { return Unused("FT_EE_Read"); }
#ifndef FAKE_FTDI_WITHOUT_FT_EE_Program
Status FT_EE_Program(Handle, void*) { return Unused("FT_EE_Program"); }
#endif

// ---- control ----

void FakeFtdi_Reset() {
    TheDriver().Clear();
}

void FakeFtdi_AddConverter(const char* Serial, int Fd) {
    Driver& d = TheDriver();
    auto c = std::make_unique<Converter>();
    c->Serial = Serial;
    c->OwnedFd = dup(Fd);
    std::lock_guard<std::mutex> g(d.Lock);
    d.Converters.push_back(std::move(c));
}

void FakeFtdi_ForceStatus(const char* Function, uint32_t Value, uint32_t Skip) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> g(d.Lock);
    d.Forces[Function] = Forced{Value, Skip};
}

void FakeFtdi_SetReadBehaviour(const char* Serial, uint32_t MaxBytes, uint32_t ExtraReported) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> g(d.Lock);
    if (Converter* c = d.BySerial(Serial)) {
        c->MaxRead = MaxBytes;
        c->ExtraReported = ExtraReported;
    }
}

uint32_t FakeFtdi_Calls(const char* Function) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> g(d.Lock);
    auto it = d.Calls.find(Function);
    return it == d.Calls.end() ? 0 : it->second;
}

uint32_t FakeFtdi_BaudRate(const char* Serial) {
    return AskConverter<uint32_t>(Serial, 0, [](const Converter& c) { return c.Baud; });
}

int32_t FakeFtdi_DataCharacteristics(const char* Serial) {
    return AskConverter<int32_t>(Serial, -1, [](const Converter& c) { return c.Characteristics; });
}

uint32_t FakeFtdi_Lines(const char* Serial) {
    return AskConverter<uint32_t>(Serial, 0, [](const Converter& c) { return c.Lines; });
}

uint32_t FakeFtdi_Queued(const char* Serial) {
    return AskConverter<uint32_t>(Serial, 0, [](const Converter& c) { return static_cast<uint32_t>(c.Rx.size()); });
}

void FakeFtdi_SignalModemStatus(const char* Serial) {
    Driver& d = TheDriver();
    HostEvent* event = nullptr;
    {
        std::lock_guard<std::mutex> g(d.Lock);
        if (Converter* c = d.BySerial(Serial))
            event = c->Event;
    }
    Signal(event);
}

uint32_t FakeFtdi_Received(const char* Serial) {
    return AskConverter<uint32_t>(Serial, 0, [](const Converter& c) { return c.Received; });
}

int FakeFtdi_WaitReceived(const char* Serial, uint32_t Total, int TimeoutMs) {
    Driver& d = TheDriver();
    std::unique_lock<std::mutex> g(d.Lock);
    return d.Received.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] {
        Converter* c = d.BySerial(Serial);
        return c && c->Received >= Total;
    }) ? 1 : 0;
}

} // extern "C"
