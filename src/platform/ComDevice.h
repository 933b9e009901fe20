#pragma once
// One open serial device: a terminal device opened for this process alone, its line settings, the
// non-blocking I/O calls and the modem lines. The modem-line calls are virtual so that a device with
// other modem lines can stand in for the system's (a pseudo-terminal has none).
#include "platform/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rodi {

// The serial component's error: a port that cannot be opened or set up, a setting the line refuses.
RODI_DECLARE_EXCEPTION(EComPortError, Exception);

enum class TComParity : uint8_t { None, Odd, Even, Mark, Space };
enum class TComStopBits : uint8_t { One, OneAndHalf, Two };

struct TComLineSettings {
    int32_t BaudRate = 9600;
    int DataBits = 8; // bits per character
    TComParity Parity = TComParity::None;
    TComStopBits StopBits = TComStopBits::One;
};

struct TComModemInputs {
    bool CTS = false;
    bool DSR = false;
    bool RING = false;
    bool RLSD = false;
    bool operator==(const TComModemInputs&) const = default;
};

// Raises EComPortError, with the reason, for settings that no line can carry: data bits outside 5 to 8,
// a rate of 0 or below, one and a half stop bits with other than 5 data bits, unknown codes. A device
// may refuse more (ApplySettings).
void CheckLineSettings(const TComLineSettings& Settings);

// The device of COM port N: the path in the environment variable RODIDIDIVURE_COM<N> when it is set,
// otherwise /dev/ttyS<N-1>.
std::string ComDevicePath(uint16_t ComNumber);

class TComDevice {
public:
    // Results of ReadSome and WriteSome besides a byte count.
    static constexpr long WouldBlock = -1;
    static constexpr long Failed = -2;

    // Opens Path read/write, non-blocking, without making it the controlling terminal, and locks it
    // against every other open (flock); raises EComPortError when either fails.
    explicit TComDevice(const std::string& Path);
    virtual ~TComDevice();
    TComDevice(const TComDevice&) = delete;
    TComDevice& operator=(const TComDevice&) = delete;

    const std::string& Path() const { return DevicePath; }
    // For waiting on readiness (poll).
    int Handle() const { return Fd; }

    // Raw line, no flow control, and Settings; raises EComPortError for what CheckLineSettings refuses
    // (a rate of 0 would make the system hang up the line) and for whatever the driver refuses.
    void ApplySettings(const TComLineSettings& Settings);

    // Switches DTR and RTS; quietly nothing where the device has no such lines.
    virtual void SetOutputLines(bool DTR, bool RTS);
    // The modem inputs; empty where the device has none.
    virtual std::optional<TComModemInputs> InputLines();

    // Received bytes waiting; 0 when the device cannot tell.
    int BytesWaiting();
    // Each returns the bytes moved, or WouldBlock or Failed.
    long ReadSome(char* Buffer, size_t Size);
    long WriteSome(const char* Data, size_t Size);
    // Discard received bytes not yet read, or bytes handed over but not yet sent.
    void FlushInput();
    void FlushOutput();

private:
    [[noreturn]] void RaiseSetupError(const std::string& What);

    std::string DevicePath;
    int Fd = -1;
};

// How a serial component gets its device; the default opens the system's device of the port number.
using TComDeviceOpener = std::function<std::unique_ptr<TComDevice>(uint16_t ComNumber)>;
std::unique_ptr<TComDevice> OpenComDevice(uint16_t ComNumber);

} // namespace rodi
