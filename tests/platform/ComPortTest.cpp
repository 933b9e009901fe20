/*
 * Drives a serial port object against the slave side of a pseudo-terminal while the test plays the
 * far end on the master side; the modem-line tests put a device of their own behind the port,
 * whose lines or handle they control. An environment variable per port number leads the open to
 * the slave path, so it has to be set before the open. Data and line events start on the port's
 * event thread but run on the thread that created the port, while that thread pumps; a plain sleep
 * therefore holds them back. Open and close events run inside the call itself, on the caller's
 * thread.
 */
#include "platform/ComPort.h"

#include "platform/MessagePump.h"
#include "support/FakeModemDevice.h"
#include "support/PseudoTerminal.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace rodi;
using rodi::test::FakeModemDeviceOpener;
using rodi::test::PseudoTerminal;
using rodi::test::PumpFor;
using rodi::test::PumpUntil;
using rodi::test::TFakeModemLines;

namespace {

constexpr uint16_t PortNumber = 5;
// Code 4 stands for 4 + 4 = 8 data bits; in the same way LineCases pairs code 3 with CS7 and code
// 1 with CS5. TComLineSettings takes the real number of bits instead.
constexpr uint8_t Bits8 = 4; // data-bits codes count from 4 bits

// The variable is overwritten and stays set for the rest of the process, so each fixture points
// the number at its own terminal again. ComDevicePath reads it back; without it, number n falls
// back to /dev/ttyS(n-1).
void PointPortAt(uint16_t Number, const std::string& Path) {
    setenv(("RODIDIDIVURE_COM" + std::to_string(Number)).c_str(), Path.c_str(), 1);
}

// Includes zero, carriage return, line feed and the XON/XOFF characters, which a line not in raw
// mode would translate or swallow.
std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

// Counts the events of one port and notes the thread each ran on.
struct EventLog {
    // One slot per event, indexed by the enum's value, so RLSDChanged has to stay the highest
    // event value. The counts are atomic because a handler may run on a thread other than the one
    // reading them.
    std::atomic<int> Count[static_cast<int>(TComPortEvent::RLSDChanged) + 1] = {};
    std::thread::id LastThread;

    // Takes over the handler of each event up to RLSDChanged, the modem-line ones included, so a
    // port with a log attached also has its input lines watched.
    void Attach(TComPort& Port) {
        for (int e = 0; e <= static_cast<int>(TComPortEvent::RLSDChanged); ++e)
            Port.SetHandler(static_cast<TComPortEvent>(e), [this, e](TComPort*) {
                // Stored before the count goes up: LastThread is not atomic itself, but a test
                // that has seen the new count can then read the matching thread.
                LastThread = std::this_thread::get_id();
                ++Count[e];
            });
    }
    int operator[](TComPortEvent E) const { return Count[static_cast<int>(E)]; }
};

struct ComPortFixture : testing::Test {
    ComPortFixture() {
        PointPortAt(PortNumber, Pty.SlavePath());
        Port.SetComNumber(PortNumber);
    }

    // Terminal settings belong to the terminal and not to a descriptor, so what the port set
    // through its own handle shows up here on the fixture's slave descriptor.
    termios SlaveSettings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(Pty.SlaveFd(), &t), 0);
        return t;
    }

    // Bytes written at the master side arrive with a delay, so the count is polled. It must match
    // exactly: a surplus byte makes the wait fail instead of passing unnoticed.
    bool WaitForInCount(int32_t Count) {
        return PumpUntil([&] { return Port.InCount() == Count; });
    }

    // Declared before Port and so destroyed after it: the port still has a terminal behind it when
    // it is taken down.
    PseudoTerminal Pty;
    TComPort Port;
};

} // namespace

// ---- data

TEST_F(ComPortFixture, BytesWrittenReachTheFarEndExactly) {
    // Room for the whole load of 256 + 3 + 300000 = 300259 bytes, since a write that does not fit
    // the free room throws and nobody reads the far end until the last write is done.
    Port.SetOutBufSize(10000000);
    Port.Open();
    std::string big(300000, '\0');
    // The values repeat after 251 bytes, a prime, so a block lost or doubled at a power-of-two
    // size shifts the pattern and shows up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    const std::string data = AllByteValues() + std::string(3, '\0') + big;
    Port.WriteData(data.substr(0, 256));
    // An empty write between two others must neither throw nor disturb the order.
    Port.WriteData("");
    Port.WriteData(data.substr(256));
    EXPECT_EQ(Pty.ReadMaster(data.size(), 20000), data);
}

TEST_F(ComPortFixture, BytesFromTheFarEndAreCountedAndRead) {
    Port.Open();
    const std::string data = AllByteValues();
    Pty.WriteMaster(data);
    ASSERT_TRUE(WaitForInCount(256));
    EXPECT_EQ(Port.ReadData(100), data.substr(0, 100));
    EXPECT_EQ(Port.InCount(), 156);
    EXPECT_EQ(Port.ReadData(156), data.substr(100));
    EXPECT_EQ(Port.InCount(), 0);
    EXPECT_EQ(Port.ReadData(10), "") << "a read waits for nothing";
}

TEST_F(ComPortFixture, ReadingWhatWaitsTakesEveryByteInOrderWithoutACount) {
    EXPECT_EQ(Port.ReadWaiting(), "") << "closed";
    Port.Open();
    EXPECT_EQ(Port.ReadWaiting(), "") << "nothing waits";
    // Around the size of one read of the device and beyond it.
    for (const size_t size : {size_t{1}, size_t{256}, size_t{4095}, size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7 % 253);
        Pty.WriteMaster(data);
        std::string received;
        // The bytes may come in several parts, so they are gathered until enough are there.
        // Stopping at "at least" lets a doubled byte end the wait and fail the comparison below,
        // rather than run into the time-out.
        ASSERT_TRUE(PumpUntil([&] {
            received += Port.ReadWaiting();
            return received.size() >= size;
        }));
        EXPECT_EQ(received, data);
        EXPECT_EQ(Port.InCount(), 0);
    }
}

TEST_F(ComPortFixture, ClosedPortRefusesWritesAndReportsNothing) {
    try {
        Port.WriteData("12345");
        FAIL() << "no write error";
    } catch (const EComWriteError& e) {
        // A closed port has no transmit room, so the 5 bytes are refused with "free: 0" although
        // nothing was queued before.
        EXPECT_STREQ(e.what(), "Write data error [requested: 5, free: 0]");
    }
    Pty.WriteMaster("abc");
    EXPECT_EQ(Port.InCount(), 0);
    EXPECT_EQ(Port.ReadData(3), "");
    // On a closed port both purges have nothing to do and must not throw.
    Port.PurgeRX();
    Port.PurgeTX();
    EXPECT_FALSE(Port.CTS() || Port.DSR() || Port.RING() || Port.RLSD());
}

TEST_F(ComPortFixture, TransmitBufferRoomAndTransmitPurge) {
    constexpr int32_t room = 1000000; // far more than the line's own buffer holds while the far end waits
    Port.SetOutBufSize(room);
    Port.Open();
    // A write as large as the whole buffer still fits. Only the part the line takes by itself
    // leaves the queue, so the second write of the same size finds less than 1000000 bytes free.
    Port.WriteData(std::string(room, 'a'));
    try {
        Port.WriteData(std::string(room, 'b'));
        FAIL() << "no write error";
    } catch (const EComWriteError& e) {
        // How much is free depends on what the line has taken so far, so only the start of the
        // message is fixed; rfind with position 0 tests for that prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Write data error [requested: 1000000, free: ", 0), 0u)
            << e.what();
    }
    Port.PurgeTX();
    Port.WriteData(std::string(room, 'c')); // the purge gave the room back
    Port.PurgeTX();
    // Marks the end of the stream: once it arrives, nothing queued earlier can still follow, and
    // the bytes received can be judged as a whole.
    Port.WriteData("END");
    std::string received;
    ASSERT_TRUE(PumpUntil([&] {
        received += Pty.ReadMaster(1 << 20, 50);
        return received.ends_with("END");
    }));
    // The port accepted 2000003 bytes in all; fewer than 1000000 arriving shows that the purges
    // dropped queued data. The missing 'b' shows that a refused write queues no part of its block.
    EXPECT_LT(received.size(), static_cast<size_t>(room)) << "the purges discarded nothing";
    EXPECT_EQ(received.find('b'), std::string::npos);
}

TEST_F(ComPortFixture, ReceivePurgeDiscardsWaitingBytes) {
    Port.Open();
    Pty.WriteMaster("abc");
    // The purge drops what has arrived by then, so the test waits for all three bytes; a late one
    // would turn up in front of "de".
    ASSERT_TRUE(WaitForInCount(3));
    Port.PurgeRX();
    EXPECT_EQ(Port.InCount(), 0);
    Pty.WriteMaster("de");
    ASSERT_TRUE(WaitForInCount(2));
    EXPECT_EQ(Port.ReadData(2), "de");
}

// ---- line settings

namespace {

// The first five fields go into the port's setters, the other four are what the terminal must show
// afterwards. UserRate counts only with brUser: the br1200 row passes 9600 as well and still
// expects B1200.
struct LineCase {
    TComBaudRate Choice;
    int32_t UserRate;
    uint8_t DatabitsCode;
    TComParity Parity;
    TComStopBits StopBits;
    speed_t Speed;
    tcflag_t Size;
    tcflag_t ParityFlags;
    bool TwoStopBits;
};

// Mark and space parity are "sticky" parity in termios: CMSPAR together with PARENB, with PARODD
// added for mark. One and a half stop bits has no flag of its own and appears as CSTOPB with CS5.
const LineCase LineCases[] = {
    {TComBaudRate::br9600, 9600, 4, TComParity::None, TComStopBits::One, B9600, CS8, 0, false},
    {TComBaudRate::brUser, 115200, 3, TComParity::Odd, TComStopBits::Two, B115200, CS7, PARENB | PARODD,
     true},
    {TComBaudRate::br1200, 9600, 2, TComParity::Even, TComStopBits::One, B1200, CS6, PARENB, false},
    {TComBaudRate::br19200, 9600, 1, TComParity::Mark, TComStopBits::OneAndHalf, B19200, CS5,
     PARENB | PARODD | CMSPAR, true},
    {TComBaudRate::br110, 9600, 4, TComParity::Space, TComStopBits::Two, B110, CS8, PARENB | CMSPAR, true},
};

// An open port checks each setter against the settings in force, so the order matters. Going from
// the 5-bit row with one and a half stop bits to the 8-bit row would otherwise pass through 8 bits
// with one and a half, which is refused; for the same reason the data bits are set before the
// final stop bits.
void ApplyCase(TComPort& Port, const LineCase& C) {
    Port.SetStopbits(TComStopBits::One); // one and a half stop bits go with 5 data bits only
    Port.SetBaudRate(C.Choice);
    Port.SetUserBaudRate(C.UserRate);
    Port.SetDatabits(C.DatabitsCode);
    Port.SetParity(C.Parity);
    Port.SetStopbits(C.StopBits);
}

} // namespace

TEST_F(ComPortFixture, SettingsReachTheLineAtOpenAndAtOnceWhileOpen) {
    // Size and parity are compared only in the flags of this mask, on both sides. The stop-bit
    // flag is compared without it, so the test first makes sure that the mask holds CSTOPB.
    const tcflag_t kept = rodi::test::FormatFlagsKept();
    ASSERT_NE(kept & CSTOPB, 0u);
    for (bool whileOpen : {false, true}) {
        for (const auto& c : LineCases) {
            SCOPED_TRACE(testing::Message()
                         << "rate " << c.Speed << " size " << c.Size << " open " << whileOpen);
            if (whileOpen)
                Port.Open();
            ApplyCase(Port, c);
            // In the second pass the port is open already and this call changes nothing, so what
            // the terminal shows was put there by the setters themselves.
            Port.Open();
            const termios t = SlaveSettings();
            EXPECT_EQ(cfgetospeed(&t), c.Speed);
            EXPECT_EQ(t.c_cflag & CSIZE & kept, c.Size & kept);
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR) & kept, c.ParityFlags & kept);
            EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.TwoStopBits);
            EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "flow control";
            EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "flow control";
            EXPECT_EQ(t.c_lflag & ICANON, 0u) << "not raw";
            Port.Close();
        }
    }
}

TEST_F(ComPortFixture, LineSettingsAreTakenWholeOrNotAtAll) {
    // DataBits is the plain number of bits here, not a code from 4 up. The refused 9 and 4 below
    // mark the limits on either side of 5 to 8.
    const TComLineSettings start{19200, 7, TComParity::Odd, TComStopBits::Two};
    const TComLineSettings refused[] = {
        {38400, 8, TComParity::None, TComStopBits::OneAndHalf}, // the rest alone would do
        {0, 8, TComParity::None, TComStopBits::One},
        {-9600, 8, TComParity::None, TComStopBits::One},
        {38400, 9, TComParity::None, TComStopBits::One},
        {38400, 4, TComParity::None, TComStopBits::One},
    };
    const TComLineSettings taken{38400, 5, TComParity::Even, TComStopBits::OneAndHalf};
    // Checks the stored settings and, while the port is open, the terminal's speed too, so a
    // refusal that had already changed the live line would be noticed.
    auto expectSettings = [&](const TComLineSettings& Expected, speed_t Speed) {
        const TComLineSettings now = Port.GetLineSettings();
        EXPECT_EQ(now.BaudRate, Expected.BaudRate);
        EXPECT_EQ(now.DataBits, Expected.DataBits);
        EXPECT_EQ(now.Parity, Expected.Parity);
        EXPECT_EQ(now.StopBits, Expected.StopBits);
        if (Port.Active()) {
            const termios t = SlaveSettings();
            EXPECT_EQ(cfgetospeed(&t), Speed) << "the open line";
        }
    };
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        Port.SetLineSettings(start);
        // The rate is held as a user rate even where a fixed choice exists, as br19200 does for
        // this one.
        EXPECT_EQ(Port.GetBaudRate(), TComBaudRate::brUser);
        if (open)
            Port.Open();
        for (const TComLineSettings& r : refused) {
            SCOPED_TRACE(testing::Message() << r.BaudRate << " baud, " << r.DataBits << " bits");
            // Thrown while closed as well, unlike the single setters, which store a bad value on a
            // closed port and leave the failure to the open.
            EXPECT_THROW(Port.SetLineSettings(r), EComPortError);
            expectSettings(start, B19200);
        }
        // Changes size, parity and stop bits in one step, so one and a half stop bits are judged
        // together with the new 5 data bits and not with the old 7.
        Port.SetLineSettings(taken);
        expectSettings(taken, B38400);
        Port.Close();
    }
}

namespace {
// The kernel's termios with explicit speeds, for rates outside the classic codes.
struct KernelTermios2 {
    // The layout must match the kernel's field for field: 16 bytes of flags, 1 + 19 bytes of
    // characters and 8 bytes of speeds make 44. The size is part of the request number built
    // below, so a changed field would also change the request.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long GetKernelTermios2 = _IOR('T', 0x2A, KernelTermios2);
} // namespace

TEST_F(ComPortFixture, RatesOutsideTheClassicCodesReachTheLine) {
    struct {
        TComBaudRate Choice;
        int32_t UserRate;
        speed_t Expected;
    } const cases[] = {{TComBaudRate::br14400, 9600, 14400},
                       {TComBaudRate::br256000, 9600, 256000},
                       {TComBaudRate::brUser, 250000, 250000}};
    // The port is open before the loop, so each rate has to reach the line straight from the
    // setters.
    Port.Open();
    for (const auto& c : cases) {
        Port.SetBaudRate(c.Choice);
        Port.SetUserBaudRate(c.UserRate);
        EXPECT_EQ(Port.GetEffectiveBaudRate(), static_cast<int32_t>(c.Expected));
        // The classic speed codes have no value for rates such as 14400 or 250000, so the number
        // is read through the kernel's own structure instead of cfgetospeed.
        KernelTermios2 t{};
        ASSERT_EQ(ioctl(Pty.SlaveFd(), GetKernelTermios2, &t), 0);
        EXPECT_EQ(t.c_ospeed, c.Expected);
        EXPECT_EQ(t.c_ispeed, c.Expected);
    }
}

TEST_F(ComPortFixture, SettingsTheLineCannotCarryAreRefused) {
    struct {
        const char* What;
        // Plain function pointers, which the lambdas convert to because they capture nothing; each
        // one spoils a single setting and leaves the others valid.
        void (*Set)(TComPort&);
    } const cases[] = {
        {"4 data bits", [](TComPort& P) { P.SetDatabits(0); }},
        {"9 data bits", [](TComPort& P) { P.SetDatabits(5); }},
        {"one and a half stop bits with 8 data bits",
         [](TComPort& P) { P.SetStopbits(TComStopBits::OneAndHalf); }},
        {"rate 0", [](TComPort& P) { P.SetUserBaudRate(0); }},
        {"negative rate", [](TComPort& P) { P.SetUserBaudRate(-9600); }},
        {"unknown parity", [](TComPort& P) { P.SetParity(static_cast<TComParity>(5)); }},
        {"unknown stop bits", [](TComPort& P) { P.SetStopbits(static_cast<TComStopBits>(3)); }},
    };
    // With brUser the user rate is the one in force, so the cases with rate 0 and -9600 concern
    // the line itself.
    Port.SetBaudRate(TComBaudRate::brUser);
    Port.SetUserBaudRate(19200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // While open: refused at once, the port and its settings stay as they were.
        Port.Open();
        // The checks after this cover the getters and the terminal: the refused value may be
        // neither stored nor applied.
        EXPECT_THROW(c.Set(Port), EComPortError);
        EXPECT_TRUE(Port.Active());
        EXPECT_EQ(Port.GetUserBaudRate(), 19200);
        EXPECT_EQ(Port.GetDatabits(), Bits8);
        EXPECT_EQ(Port.GetParity(), TComParity::None);
        EXPECT_EQ(Port.GetStopbits(), TComStopBits::One);
        const termios line = SlaveSettings();
        EXPECT_EQ(cfgetospeed(&line), B19200);
        Port.Close();
        // While closed: stored, and the open fails.
        c.Set(Port);
        EXPECT_THROW(Port.Open(), EComPortError);
        EXPECT_FALSE(Port.Active());
        // Resets each setting that a case may have spoiled, since the next round begins with an
        // open that has to succeed.
        Port.SetUserBaudRate(19200);
        Port.SetDatabits(Bits8);
        Port.SetParity(TComParity::None);
        Port.SetStopbits(TComStopBits::One);
    }
}

TEST_F(ComPortFixture, OutputLinesAPseudoTerminalLacksAreIgnoredQuietly) {
    Port.Open();
    Port.SetDTR(false);
    Port.SetRTS(false);
    // Reads back the stored wish, as the terminal has no such line; the setters above must not
    // throw over that.
    EXPECT_FALSE(Port.GetDTR());
    EXPECT_FALSE(Port.GetRTS());
    EXPECT_FALSE(Port.CTS() || Port.DSR() || Port.RING() || Port.RLSD());
}

// ---- open and close

TEST_F(ComPortFixture, OpenAndCloseRaiseTheirEventsOnceOnTheCallingThread) {
    EventLog log;
    log.Attach(Port);
    std::thread opener([&] {
        Port.Open();
        // Read right after Open returns, without pumping: the event has already run, and on this
        // thread, although another thread created the port.
        EXPECT_EQ(log.LastThread, std::this_thread::get_id());
        Port.Open();
    });
    opener.join();
    EXPECT_TRUE(Port.Active());
    EXPECT_EQ(log[TComPortEvent::PortOpen], 1);
    Port.Close();
    EXPECT_EQ(log.LastThread, std::this_thread::get_id());
    Port.Close();
    EXPECT_FALSE(Port.Active());
    EXPECT_EQ(log[TComPortEvent::PortClose], 1);
}

TEST_F(ComPortFixture, SecondOpenOfTheSamePortFails) {
    TComPort second;
    second.SetComNumber(PortNumber);
    Port.Open();
    EXPECT_THROW(second.Open(), EComPortError);
    EXPECT_FALSE(second.Active());
    Port.Close();
    // The failed attempt leaves the second object usable; it opens as soon as the first lets the
    // device go.
    second.Open();
    EXPECT_TRUE(second.Active());
}

TEST(ComPort, PortZeroAndMissingDevicesFailToOpen) {
    PointPortAt(7, "/nonexistent/tty");
    unsetenv("RODIDIDIVURE_COM250");
    // Port numbers count from 1 and the ttyS devices from 0, so 250 becomes ttyS249.
    ASSERT_EQ(ComDevicePath(250), "/dev/ttyS249");
    EXPECT_EQ(ComDevicePath(7), "/nonexistent/tty");
    for (uint16_t number : {0, 7, 250}) {
        SCOPED_TRACE(number);
        TComPort port;
        EventLog log;
        log.Attach(port);
        port.SetComNumber(number);
        EXPECT_THROW(port.Open(), EComPortError);
        EXPECT_FALSE(port.Active());
        EXPECT_EQ(log[TComPortEvent::PortOpen], 0);
    }
}

TEST_F(ComPortFixture, NewPortNumberWhileOpenReopensOnIt) {
    PseudoTerminal other;
    PointPortAt(PortNumber + 1, other.SlavePath());
    EventLog log;
    log.Attach(Port);
    Port.Open();
    Port.SetComNumber(PortNumber + 1);
    EXPECT_TRUE(Port.Active());
    EXPECT_EQ(log[TComPortEvent::PortClose], 1);
    // One event for the first open and one for the reopening; the single close event in between
    // belongs to the old device.
    EXPECT_EQ(log[TComPortEvent::PortOpen], 2);
    Port.WriteData("moved");
    EXPECT_EQ(other.ReadMaster(5, 10000), "moved");

    PointPortAt(PortNumber + 2, "/nonexistent/tty");
    // The old device is closed before the new one is tried, so a failed change leaves the port
    // closed and does not go back to the number before.
    EXPECT_THROW(Port.SetComNumber(PortNumber + 2), EComPortError);
    EXPECT_FALSE(Port.Active());
}

// ---- events from the event thread

TEST_F(ComPortFixture, DataReceivedArrivesOnlyWhileTheCreatorPumpsAndOncePerArrival) {
    EventLog log;
    log.Attach(Port);
    Port.Open();
    Pty.WriteMaster("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // no pumping: nothing may arrive
    EXPECT_EQ(log[TComPortEvent::DataReceived], 0);

    ASSERT_TRUE(PumpUntil([&] { return log[TComPortEvent::DataReceived] == 1; }));
    EXPECT_EQ(log.LastThread, std::this_thread::get_id());
    PumpFor(300); // the bytes still wait unread: no second event for them
    EXPECT_EQ(log[TComPortEvent::DataReceived], 1);

    Pty.WriteMaster("de");
    ASSERT_TRUE(PumpUntil([&] { return log[TComPortEvent::DataReceived] == 2; }));
    // The first three bytes were left unread, and "de" still raised an event of its own: an event
    // stands for an arrival, not for a change from empty to filled.
    EXPECT_EQ(Port.ReadData(Port.InCount()), "abcde");
    Pty.WriteMaster("f");
    ASSERT_TRUE(PumpUntil([&] { return log[TComPortEvent::DataReceived] == 3; }));
    PumpFor(200);
    EXPECT_EQ(log[TComPortEvent::DataReceived], 3);
}

TEST_F(ComPortFixture, ClosingWhileAnEventWaitsForDeliveryDoesNotWait) {
    EventLog log;
    log.Attach(Port);
    Port.Open();
    Pty.WriteMaster("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the event thread now waits for a pump
    const auto start = std::chrono::steady_clock::now();
    Port.Close();
    const auto took = std::chrono::steady_clock::now() - start;
    // A close that sat out the delivery would take the full time-out; three quarters of it leaves
    // room for a slow machine and still tells the two apart.
    EXPECT_LT(took, TComPort::DeliveryTimeout * 3 / 4) << "the close waited for the delivery to time out";
    // The event let go of by the close must not run later, when the thread pumps again.
    PumpFor(100);
    EXPECT_EQ(log[TComPortEvent::DataReceived], 0);
}

TEST(ComPortLife, APortDestroyedOnAnotherThreadOutlivesTheEventItsCloseLetGoOf) {
    PseudoTerminal pty;
    PointPortAt(PortNumber, pty.SlavePath());
    auto port = std::make_unique<TComPort>(); // made here, on the thread that pumps
    port->SetComNumber(PortNumber);
    // The latches force the order: the handler is running before the close begins, and it goes on
    // only after the close has given up on it. The destruction thus meets a handler that is still
    // at work.
    std::latch entered{1}, closed{1};
    std::atomic<bool> handlerReturned{false};
    port->SetHandler(TComPortEvent::DataReceived, [&](TComPort* Sender) {
        entered.count_down();
        closed.wait();
        Sender->InCount(); // the port must still be there
        handlerReturned = true;
    });
    port->Open();

    // Starts as true so that the test passes only if the destroying thread has really got past the
    // reset and recorded its result.
    std::atomic<bool> goneBeforeTheHandlerReturned{true};
    // The thread owns the port from here on, and port is empty. The handler reaches the object
    // through Sender, which is valid only if the destruction waits for the handler.
    std::thread destroyer([&, owned = std::move(port)]() mutable {
        entered.wait();
        owned->Close(); // lets go of the running event after the delivery time-out
        closed.count_down();
        owned.reset();
        goneBeforeTheHandlerReturned = !handlerReturned;
    });
    pty.WriteMaster("x");
    // The handler runs inside this pumping and blocks it until the close has timed out, so the
    // wait gets a generous limit.
    EXPECT_TRUE(PumpUntil([&] { return handlerReturned.load(); }, 30000));
    destroyer.join();
    EXPECT_FALSE(goneBeforeTheHandlerReturned) << "the port was taken apart under a running handler";
}

TEST_F(ComPortFixture, HandlerMayCloseThePortFromInsideAnEvent) {
    // The event thread is waiting for this very handler to finish, so a close from inside it must
    // not wait for good for that thread.
    Port.SetHandler(TComPortEvent::DataReceived, [](TComPort* Sender) { Sender->Close(); });
    Port.Open();
    Pty.WriteMaster("x");
    ASSERT_TRUE(PumpUntil([&] { return !Port.Active(); }));
}

// ---- modem lines, through a device whose input lines the test sets

namespace {

struct ModemLineFixture : testing::Test {
    ModemLineFixture() {
        PointPortAt(PortNumber, Pty.SlavePath());
        Port.SetComNumber(PortNumber);
    }

    std::vector<std::pair<bool, bool>> Outputs() { return Lines.Outputs(); }

    PseudoTerminal Pty;
    // Declared ahead of Port, whose opener refers to it, and so destroyed after the port.
    TFakeModemLines Lines;
    TComPort Port{FakeModemDeviceOpener(Lines)};
};

} // namespace

TEST_F(ModemLineFixture, EachInputChangeRaisesItsEventWithThePresentState) {
    struct InputLine {
        TComPortEvent Event;
        bool (*State)(const TComPort&);
    };
    // The order follows the bits of Inputs: entry i belongs to bit 1 << i, CTS being 1, DSR 2,
    // RING 4 and RLSD 8.
    static const InputLine lines[] = {
        {TComPortEvent::CTSChanged, [](const TComPort& P) { return P.CTS(); }},
        {TComPortEvent::DSRChanged, [](const TComPort& P) { return P.DSR(); }},
        {TComPortEvent::RINGDetected, [](const TComPort& P) { return P.RING(); }},
        {TComPortEvent::RLSDChanged, [](const TComPort& P) { return P.RLSD(); }}};
    int count[4] = {}; // handlers run on this thread, while it pumps
    bool stateSeen[4] = {};
    for (int i = 0; i < 4; ++i)
        Port.SetHandler(lines[i].Event, [&, i](TComPort* Sender) {
            stateSeen[i] = lines[i].State(*Sender);
            ++count[i];
        });
    Port.Open();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Switching on gives the first event and switching off the second. After line i = 1 the
        // counts must read 2, 2, 0, 0: the later lines have not moved, and the earlier ones get
        // nothing extra.
        Lines.Inputs |= 1u << i;
        ASSERT_TRUE(PumpUntil([&] { return count[i] == 1; }));
        EXPECT_TRUE(stateSeen[i]);
        Lines.Inputs &= ~(1u << i);
        ASSERT_TRUE(PumpUntil([&] { return count[i] == 2; }));
        EXPECT_FALSE(stateSeen[i]);
        for (int other = 0; other < 4; ++other)
            EXPECT_EQ(count[other], other <= i ? 2 : 0) << "line " << other;
    }
    PumpFor(100);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(count[i], 2) << "line " << i;
}

TEST_F(ModemLineFixture, InputsReadTheirPresentStateWhileOpenOnly) {
    Lines.Inputs = 0xF;
    EXPECT_FALSE(Port.CTS() || Port.DSR() || Port.RING() || Port.RLSD());
    Port.Open();
    EXPECT_TRUE(Port.CTS() && Port.DSR() && Port.RING() && Port.RLSD());
    // Only the DSR bit stays on. The getters follow at once, without pumping, because they look at
    // the device and not at the last event.
    Lines.Inputs = 0x2;
    EXPECT_FALSE(Port.CTS());
    EXPECT_TRUE(Port.DSR());
}

TEST_F(ModemLineFixture, OutputsSwitchAtOnceWhileOpenAndAreStoredWhileClosed) {
    using Switched = std::vector<std::pair<bool, bool>>;
    Port.SetDTR(false);
    EXPECT_EQ(Outputs(), Switched{});
    Port.Open();
    // Each entry is the pair of DTR and RTS. The open switches both together with the stored
    // values: DTR off as set before, RTS on as it is by default.
    EXPECT_EQ(Outputs(), (Switched{{false, true}}));
    Port.SetRTS(false);
    EXPECT_EQ(Outputs(), (Switched{{false, true}, {false, false}}));
    Port.Close();
    Port.SetDTR(true);
    // Neither the close nor a setter on the closed port touches the lines; the stored DTR takes
    // effect with the next open.
    EXPECT_EQ(Outputs().size(), 2u);
    Port.Open();
    EXPECT_EQ(Outputs().back(), std::make_pair(true, false));
}

// ---- a device that hangs up while open

namespace {

TFakeModemLines NoInputs; // never switched on

// A device whose handle can be made to behave as a hung-up terminal does: always ready for reading,
// hung up, and nothing to read. It counts the looks at its modem inputs (those of Lines), one per round
// of the event thread.
class HangingDevice : public rodi::test::TFakeModemDevice {
public:
    HangingDevice(const std::string& Path, std::atomic<int>& Looks, TFakeModemLines& Lines = NoInputs)
        : TFakeModemDevice(Path, Lines), Looks(Looks) {}
    std::optional<TComModemInputs> InputLines() override {
        ++Looks;
        return TFakeModemDevice::InputLines();
    }
    void HangUp() {
        int pair[2];
        // A socket whose peer is closed behaves as needed: it polls as ready and hung up, and a
        // read returns nothing. The peer is closed first, so the handle is in that state from the
        // moment it is swapped.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ::close(pair[1]);
        // Replaces what lies behind the port's descriptor while its number stays the same, so the
        // event thread goes on polling it and notices only the hang-up.
        ASSERT_GE(::dup2(pair[0], Handle()), 0);
        ::close(pair[0]);
    }

private:
    std::atomic<int>& Looks;
};

} // namespace

TEST(ComPort, EventThreadRestsWhileTheDeviceIsHungUp) {
    PseudoTerminal pty;
    PointPortAt(PortNumber, pty.SlavePath());
    std::atomic<int> looks{0};
    HangingDevice* device = nullptr;
    TComPort port([&](uint16_t N) {
        // The port owns the device; the raw pointer kept beside it is good only until the port
        // closes.
        auto made = std::make_unique<HangingDevice>(ComDevicePath(N), looks);
        device = made.get();
        return made;
    });
    port.SetComNumber(PortNumber);
    port.Open();
    device->HangUp();
    const auto start = std::chrono::steady_clock::now();
    looks = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Taken before the elapsed time is measured, so the time covers at least the span of the count
    // and the limit cannot come out too small. For 500 ms it is 2 * (25 + 1) + 10 = 62.
    const int counted = looks;
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // At most two rounds per tick of 20 ms (one that finds the device ready, one that rests); a spinning
    // thread makes thousands.
    EXPECT_LE(counted, 2 * (elapsedMs / 20 + 1) + 10) << "in " << elapsedMs << " ms";
    EXPECT_EQ(port.InCount(), 0);
    port.Close();
    EXPECT_FALSE(port.Active());
}

// ---- the write thread, started only when the device does not take every byte at once

namespace {

// The threads of this process, the test's own included.
size_t ThreadsRunning() {
    // Linux lists one entry per thread in this directory.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The count once threads that were just joined have left the list too. A thread is started and joined
// first, so that a thread that a runtime starts along with the first one (a sanitizer's) counts in.
size_t SettledThreadCount() {
    std::thread([] {}).join();
    size_t count = ThreadsRunning();
    // Two equal counts 10 ms apart are taken as settled; after 200 rounds, about two seconds, the
    // latest count is used as it is.
    for (int round = 0; round < 200; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = ThreadsRunning();
        if (now == count)
            break;
        count = now;
    }
    return count;
}

// The seed shifts the start, so neighbouring blocks differ from their first byte: seed 1 begins 1,
// 132, 12 and seed 2 begins 2, 133, 13. Swapped blocks therefore show.
std::string Pattern(size_t Size, unsigned Seed) {
    std::string s(Size, '\0');
    for (size_t i = 0; i < Size; ++i)
        s[i] = static_cast<char>((i * 131 + Seed) % 251);
    return s;
}

} // namespace

TEST_F(ComPortFixture, WritesTheDeviceTakesAtOnceNeedNoWriteThread) {
    const size_t before = SettledThreadCount();
    Port.Open();
    EXPECT_EQ(ThreadsRunning(), before + 1) << "the event thread alone";
    std::string sent;
    for (int i = 0; i < 20; ++i) {
        const std::string block = "request " + std::to_string(i) + ";";
        Port.WriteData(block);
        sent += block;
        // The caller's write has reached the line by the time WriteData returns.
        EXPECT_EQ(Pty.ReadMaster(block.size(), 5000), block);
    }
    EXPECT_EQ(ThreadsRunning(), before + 1);
    Port.Close();
    // Polled, because the entry of a thread that has ended can stay in the list for a moment.
    EXPECT_TRUE(PumpUntil([&] { return ThreadsRunning() == before; }));
}

TEST_F(ComPortFixture, BytesTheDeviceTakesInPartsKeepTheirOrder) {
    // The far end reads nothing until all is written: the line takes the first block only in parts, the
    // rest waits for the write thread, and every later write queues behind it, also once it has drained.
    Port.SetOutBufSize(10000000);
    // Counted before the open, as the checks below expect exactly the event thread and the write
    // thread on top of it.
    const size_t before = SettledThreadCount();
    Port.Open();
    // The single bytes and the empty block come after large ones on purpose: sent directly, "a"
    // would overtake the 200000 bytes still queued. Together they are 275003 bytes, well within
    // the buffer.
    const std::vector<std::string> writes = {Pattern(200000, 1), "a", Pattern(70000, 2), "bc", "",
                                             Pattern(5000, 3)};
    std::string expected;
    for (const std::string& w : writes) {
        Port.WriteData(w);
        expected += w;
    }
    EXPECT_EQ(ThreadsRunning(), before + 2) << "the write thread is started";
    EXPECT_EQ(Pty.ReadMaster(expected.size(), 20000), expected);
    // Drained, the queue is empty again: a write then goes out from the caller, after what went before.
    Port.WriteData("tail");
    EXPECT_EQ(Pty.ReadMaster(4, 5000), "tail");
    Port.Close();
    EXPECT_TRUE(PumpUntil([&] { return ThreadsRunning() == before; }));
}

// ---- the modem-line tick, only while a line event is listened for

namespace {

struct LineTickFixture : testing::Test {
    LineTickFixture() {
        PointPortAt(PortNumber, Pty.SlavePath());
        Port.SetComNumber(PortNumber);
    }

    // Looks at the inputs during Ms of pumping.
    int LooksDuring(int Ms) {
        const int start = Looks;
        PumpFor(Ms);
        return Looks - start;
    }

    // The most looks there may be in Ms: two rounds per tick of 20 ms (one that finds the device ready,
    // one that rests) and some slack; a spinning thread makes thousands.
    static int MostLooksIn(long Ms) { return static_cast<int>(2 * (Ms / 20 + 1) + 10); }

    void ListenToCts() {
        Port.SetHandler(TComPortEvent::CTSChanged,
                        [this](TComPort* Sender) { CtsSeen.push_back(Sender->CTS()); });
    }

    PseudoTerminal Pty;
    TFakeModemLines Lines;
    std::atomic<int> Looks{0};
    std::vector<bool> CtsSeen; // the handler runs on this thread, while it pumps
    HangingDevice* Device = nullptr;
    // Last member, because its opener uses Looks, Lines and Device, which then outlive the port.
    // Device is set anew with each open and is valid while the port stays open.
    TComPort Port{[this](uint16_t N) {
        auto made = std::make_unique<HangingDevice>(ComDevicePath(N), Looks, Lines);
        Device = made.get();
        return made;
    }};
};

} // namespace

TEST_F(LineTickFixture, TheLinesAreLookedAtOnlyWhileALineHandlerIsSet) {
    // Handlers of other events do not count.
    Port.SetHandler(TComPortEvent::DataReceived, [](TComPort*) {});
    Port.Open();
    // An open port without a line handler has its event thread running, yet does not look at the
    // inputs.
    EXPECT_EQ(LooksDuring(300), 0);

    ListenToCts();
    ASSERT_TRUE(PumpUntil([&] { return Looks >= 3; })) << "the tick did not start";

    Port.SetHandler(TComPortEvent::CTSChanged, nullptr);
    PumpFor(50); // a round under way may still look
    EXPECT_EQ(LooksDuring(300), 0) << "the tick did not stop";
    Lines.Inputs |= TFakeModemLines::CTS;
    PumpFor(100);
    EXPECT_TRUE(CtsSeen.empty());
}

// What counts as a change depends on the state the port compares with: with a handler set
// beforehand it is the state at the open, with one set later the state at that moment.
TEST_F(LineTickFixture, ALineChangeIsRaisedOnceAHandlerIsSet) {
    struct Case {
        const char* Name;
        bool HandlerBeforeOpen;
    };
    for (const Case c : {Case{"handler set while open", false}, Case{"handler set before open", true}}) {
        SCOPED_TRACE(c.Name);
        CtsSeen.clear();
        Lines.Inputs = 0;
        if (c.HandlerBeforeOpen)
            ListenToCts();
        Port.Open();
        // A change while nobody listens is no change for a handler set later.
        Lines.Inputs = TFakeModemLines::CTS;
        // Three ticks of 20 ms, enough for a port that watches the lines to have seen CTS come on.
        PumpFor(60);
        if (!c.HandlerBeforeOpen) {
            ASSERT_TRUE(CtsSeen.empty());
            ListenToCts();
            // No tick need have passed since the handler was set. If the port took its starting
            // state at the first tick, it would find CTS already off and raise nothing.
            Lines.Inputs = 0; // at once: the inputs as the handler was set count
        }
        // Set before the open, the handler sees CTS come on; set later, it sees CTS go off.
        const std::vector<bool> expected = {c.HandlerBeforeOpen};
        ASSERT_TRUE(PumpUntil([&] { return !CtsSeen.empty(); }));
        // Leaves time for a surplus event, which would make the list longer than the one entry
        // expected.
        PumpFor(100);
        EXPECT_EQ(CtsSeen, expected);
        Port.Close();
        // Removed so that the next case starts with nobody listening; the list of seen states and
        // the inputs are reset at the top of the loop.
        Port.SetHandler(TComPortEvent::CTSChanged, nullptr);
    }
}

TEST_F(LineTickFixture, TheTickRestsWhileTheDeviceIsHungUp) {
    ListenToCts();
    Port.Open();
    Device->HangUp();
    const auto start = std::chrono::steady_clock::now();
    const int looks = LooksDuring(500);
    const long elapsedMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    // The lower limit tells a resting tick from a stopped one: the lines are still looked at after
    // the hang-up, only no more often than the tick allows.
    EXPECT_GE(looks, 2) << "the lines were not looked at";
    EXPECT_LE(looks, MostLooksIn(elapsedMs)) << "in " << elapsedMs << " ms";
}
