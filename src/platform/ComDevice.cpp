/*
 * Opens a serial line as a non-blocking, exclusively locked handle and configures it through
 * kernel ioctls. ComDevicePath turns a port number into a path, and the constructor opens and
 * locks it. ApplySettings then builds the control flags from helpers that raise EComPortError for
 * unsupported values, and writes them over a raw-mode base. Reads and writes return at once with a
 * byte count, WouldBlock or Failed, so waiting and retrying are left to the caller.
 */
#include "platform/ComDevice.h"

// The kernel's own terminal structure carries any baud rate (termios2 with BOTHER); the C library's
// <termios.h> declares a different struct termios, so this unit uses the kernel's header alone.
#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rodi {

namespace {

struct TStandardRate {
    int32_t Rate;
    unsigned Code;
};

// A rate missing here still works: 250000, for example, gets BOTHER from RateCode and travels in
// the explicit speed fields that ApplySettings fills.
constexpr TStandardRate StandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The rate's code in the control flags, BOTHER when only the explicit speed fields carry it.
unsigned RateCode(int32_t Rate) {
    for (const auto& standard : StandardRates)
        if (standard.Rate == Rate)
            return standard.Code;
    return BOTHER;
}

unsigned DataBitsFlags(int DataBits) {
    switch (DataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    case 8:
        return CS8;
    default:
        throw EComPortError("Data bits not supported: " + std::to_string(DataBits));
    }
}

// CMSPAR makes the parity bit constant instead of computed: 1 with PARODD (mark), 0 without it
// (space).
unsigned ParityFlags(TComParity Parity) {
    switch (Parity) {
    case TComParity::None:
        return 0;
    case TComParity::Odd:
        return PARENB | PARODD;
    case TComParity::Even:
        return PARENB;
    case TComParity::Mark:
        return PARENB | CMSPAR | PARODD;
    case TComParity::Space:
        return PARENB | CMSPAR;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    throw EComPortError("Parity not supported: " + std::to_string(static_cast<int>(Parity)));
}

unsigned StopBitsFlags(TComStopBits StopBits, int DataBits) {
    switch (StopBits) {
    case TComStopBits::One:
        return 0;
    case TComStopBits::OneAndHalf:
        // A UART sends one and a half stop bits for 5-bit characters when told to send two.
        if (DataBits == 5)
            return CSTOPB;
        throw EComPortError("One and a half stop bits need 5 data bits");
    case TComStopBits::Two:
        return CSTOPB;
    }
    throw EComPortError("Stop bits not supported: " + std::to_string(static_cast<int>(StopBits)));
}

// The control flags of Settings; raises EComPortError for what no line can carry.
unsigned LineFlags(const TComLineSettings& Settings) {
    if (Settings.BaudRate <= 0)
        throw EComPortError("Baud rate not supported: " + std::to_string(Settings.BaudRate));
    return DataBitsFlags(Settings.DataBits) | ParityFlags(Settings.Parity) |
           StopBitsFlags(Settings.StopBits, Settings.DataBits);
}

// Switches off echo, line editing, signal characters, newline translation and software flow
// control, so that bytes pass through unchanged in both directions.
void MakeRaw(termios2& T) {
    T.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    T.c_oflag &= ~OPOST;
    T.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // These fields must be emptied because ApplySettings ORs the new flags in: a leftover CS6
    // combined with a new CS7 would read as CS8. With CIBAUD cleared, the input rate follows the
    // output rate.
    T.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    // CREAD enables the receiver; CLOCAL ignores the carrier line, so a device that does not drive
    // it can still be used.
    T.c_cflag |= CREAD | CLOCAL;
    // With one byte demanded and no timer, reading an empty queue on this non-blocking handle
    // fails with EAGAIN, which ReadSome reports as WouldBlock.
    T.c_cc[VMIN] = 1;
    T.c_cc[VTIME] = 0;
}

std::string SystemError() {
    return std::strerror(errno);
}

} // namespace

// Runs the flag computation only for its exceptions, so settings can be checked without an open
// device.
void CheckLineSettings(const TComLineSettings& Settings) {
    LineFlags(Settings);
}

// The environment variable for the number takes precedence. Otherwise numbers start at 1 and
// device names at 0, so 1 gives /dev/ttyS0.
std::string ComDevicePath(uint16_t ComNumber) {
    const std::string variable = "RODIDIDIVURE_COM" + std::to_string(ComNumber);
    if (const char* path = std::getenv(variable.c_str()))
        return path;
    return "/dev/ttyS" + std::to_string(static_cast<int>(ComNumber) - 1);
}

TComDevice::TComDevice(const std::string& Path) : DevicePath(Path) {
    // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    Fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        throw EComPortError("Cannot open " + Path + ": " + SystemError());
    // The lock is advisory and excludes only those who also use flock. It belongs to this open
    // handle, so a second TComDevice on the same path is refused even within one process.
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        // The reason is taken before close, which may change errno. The handle is closed by hand
        // because the destructor does not run when a constructor throws.
        std::string reason = errno == EWOULDBLOCK ? "in use" : SystemError();
        ::close(Fd);
        throw EComPortError("Cannot open " + Path + ": " + reason);
    }
}

TComDevice::~TComDevice() {
    ::close(Fd);
}

// Reads errno, so it must directly follow the failed call.
void TComDevice::RaiseSetupError(const std::string& What) {
    throw EComPortError("Cannot set " + What + " on " + DevicePath + ": " + SystemError());
}

void TComDevice::ApplySettings(const TComLineSettings& Settings) {
    // Computed before the device is touched, so unsupported settings raise and leave the line as
    // it was.
    const unsigned lineFlags = LineFlags(Settings);
    termios2 t{};
    if (::ioctl(Fd, TCGETS2, &t) != 0)
        RaiseSetupError("up the line");
    MakeRaw(t);
    t.c_cflag |= lineFlags | RateCode(Settings.BaudRate);
    t.c_ispeed = static_cast<speed_t>(Settings.BaudRate);
    t.c_ospeed = static_cast<speed_t>(Settings.BaudRate);
    // TCSETS2 takes effect immediately, without waiting for queued output to be sent.
    if (::ioctl(Fd, TCSETS2, &t) != 0)
        RaiseSetupError("the line settings");
}

void TComDevice::SetOutputLines(bool DTR, bool RTS) {
    // The two masks are complementary: DTR on with RTS off puts DTR in the first and RTS in the
    // second. Other modem bits are not affected.
    int on = (DTR ? TIOCM_DTR : 0) | (RTS ? TIOCM_RTS : 0);
    int off = (DTR ? 0 : TIOCM_DTR) | (RTS ? 0 : TIOCM_RTS);
    // Devices without modem lines refuse both; there is nothing to switch then.
    if (on != 0)
        ::ioctl(Fd, TIOCMBIS, &on);
    if (off != 0)
        ::ioctl(Fd, TIOCMBIC, &off);
}

// An empty result means the lines could not be queried, which is different from all of them being
// off.
std::optional<TComModemInputs> TComDevice::InputLines() {
    int bits = 0;
    if (::ioctl(Fd, TIOCMGET, &bits) != 0)
        return std::nullopt;
    return TComModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                           (bits & TIOCM_CAR) != 0};
}

int TComDevice::BytesWaiting() {
    int count = 0;
    if (::ioctl(Fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

namespace {
// Must be given the result straight from the system call, while errno is still its own. An
// interrupted call counts as WouldBlock, so the caller simply tries again.
long IoResult(ssize_t Result) {
    if (Result >= 0)
        return static_cast<long>(Result);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? TComDevice::WouldBlock
                                                                     : TComDevice::Failed;
}
} // namespace

long TComDevice::ReadSome(char* Buffer, size_t Size) {
    return IoResult(::read(Fd, Buffer, Size));
}

// May accept fewer bytes than Size when the output queue fills; the caller has to offer the rest
// again.
long TComDevice::WriteSome(const char* Data, size_t Size) {
    return IoResult(::write(Fd, Data, Size));
}

void TComDevice::FlushInput() {
    ::ioctl(Fd, TCFLSH, TCIFLUSH);
}

void TComDevice::FlushOutput() {
    ::ioctl(Fd, TCFLSH, TCOFLUSH);
}

// The caller owns the device; destroying it closes the handle and thereby gives up the lock.
std::unique_ptr<TComDevice> OpenComDevice(uint16_t ComNumber) {
    return std::make_unique<TComDevice>(ComDevicePath(ComNumber));
}

} // namespace rodi
