// The COM-port transport through a real pseudo-terminal pair: construction from connection strings, the
// port key and caption, open and close with their events, bytes both ways, the line settings, purges,
// exclusive use of a port, the request/reply exchange and the teardown.
#include "comm/CommTestSupport.h"
#include "comm/uSetupDialogRunners.h"
#include "comm/uci_ISerialPortInterface.h"
#include "foundation/CaseTable.h"
#include "support/MessageCapture.h"
#include "platform/MessagePump.h"
#include "platform/XmlNode.h"
#include "support/FakeModemDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <termios.h>
#include <thread>

using namespace rodi;
using rodi::test::AllByteValues;
using rodi::test::FakeModemDeviceOpener;
using rodi::test::PointComPortAt;
using rodi::test::PseudoTerminal;
using rodi::test::TFakeModemLines;
using rodi::test::TLinkEventLog;
using rodi::test::WaitUntil;

namespace {

// Drives the serial transport against a pseudo-terminal whose far end the test holds.
// Connection-string tests need no port; the others make a link on SerialLinkPort, open it, and
// compare what the link reports with what the far end or the line attributes show. Link events are
// recorded in an event log, which has to outlive the link or be detached from it, since a link can
// still raise events while it is destroyed. Events that come from the port are delivered only
// while the creating thread pumps, so those tests use PumpUntil where the others merely wait.
struct SerialPortFixture : rodi::test::SerialLinkFixture {
    // Reads the attributes through the test's own descriptor. They belong to the terminal device
    // and not to one descriptor, so they show what the link has set on it.
    termios Line() const {
        termios t{};
        EXPECT_EQ(tcgetattr(Pty.SlaveFd(), &t), 0);
        return t;
    }
};

// ---- construction and the connection string (no port needed) ----

TEST(SerialPort, CreatedFromTheConsolesConnectionString) {
    // Declared before the link so that it is destroyed after it; the link keeps its handlers in
    // this log until it goes.
    TLinkEventLog log;
    TRef<ICommunicationInterface> link;
    ASSERT_TRUE(CreateCommunicationInterface("provider=SERIAL_PORT;comport=3;baudrate=9600", link));
    TRef<ISerialPortInterface> serial = Supports<ISerialPortInterface>(link.get());
    ASSERT_TRUE(serial);
    EXPECT_EQ(link->GetCaption(), "COM3");
    EXPECT_EQ(link->GetDescription(), "COM3");
    EXPECT_EQ(serial->GetBaudRate(), 9600u);
    EXPECT_EQ(serial->GetDataBits(), 8);
    EXPECT_EQ(serial->GetParity(), 0);
    EXPECT_EQ(serial->GetStopBits(), 0);
    EXPECT_TRUE(serial->GetDTR());
    EXPECT_TRUE(serial->GetRTS());
    EXPECT_EQ(serial->GetInBufSize(), 10000000);
    EXPECT_EQ(serial->GetOutBufSize(), 10000000);
    // True is written as -1, and comport comes last; the port tests below rely on that position.
    EXPECT_EQ(link->GetConnectionString(),
              "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;comport=3");
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(link->GetCharTime(), 0.0);
    serial->SetBaudRate(115200);
    EXPECT_EQ(link->GetCharTime(), 0.0) << "this transport keeps no character time";
    EXPECT_TRUE(link->HasSetupDialog());

    log.Attach(link.get());
    // This test installs no dialog runner, so nothing is confirmed and no settings event follows,
    // although HasSetupDialog answers true.
    EXPECT_FALSE(link->ShowSetupDialog());
    EXPECT_TRUE(log.Events.empty());
}

TEST(SerialPort, CaptionBeforeAndAfterTheFirstConnectionString) {
    TRef<TSerialPortInterface> link = NewObject<TSerialPortInterface>(AnsiString());
    EXPECT_EQ(link->GetCaption(), "");
    EXPECT_EQ(link->GetConnectionString(),
              "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;comport=0");
    // The string names no port and comport stays 0, yet the caption changes: it is set when a
    // connection string is applied, not worked out from the port on each call.
    link->SetConnectionString("baudrate=1200");
    EXPECT_EQ(link->GetCaption(), "COM unknown");
}

TEST(SerialPort, PortKeyAndWholeComText) {
    struct Case {
        const char* Text;
        const char* Port; // the comport the link writes afterwards
        const char* Caption;
        // Null when the string is accepted, otherwise the exact text of the exception.
        const char* Error;
    };
    // The short form counts only when it is the whole text: "COM7" sets port 7, but
    // "COM7;baudrate=19200" leaves the port alone. A number may be hexadecimal ($10 is 16), the
    // first of two comport keys wins, and 65535 is the highest port. "COMx" is passed over in
    // silence, while "COM-1" is read as a number and fails the range check.
    const Case cases[] = {
        {"COM7", "7", "COM7", nullptr},
        {"com12", "12", "COM12", nullptr},
        {"comport=$10", "16", "COM16", nullptr},
        {"COMPORT=9;comport=5", "9", "COM9", nullptr},
        {"comport=0", "0", "COM unknown", nullptr},
        {"COM7;baudrate=19200", "3", "COM3", nullptr},
        {"COMx", "3", "COM3", nullptr},
        {"comport=65535", "65535", "COM65535", nullptr},
        {"comport=65536", "3", "COM3", "Range check error"},
        {"comport=-1", "3", "COM3", "Range check error"},
        {"comport=x", "3", "COM3", "'x' is not a valid integer value"},
        {"COM-1", "3", "COM3", "Range check error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TRef<ICommunicationInterface> link;
        // Each case starts from port 3, so a "3" in the table means that the string left the port
        // as it was.
        ASSERT_TRUE(CreateCommunicationInterface("provider=SERIAL_PORT;comport=3", link));
        try {
            link->SetConnectionString(c.Text);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.Error, nullptr);
        } catch (const Exception& e) {
            ASSERT_NE(c.Error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.Error);
        }
        const std::string text = link->GetConnectionString();
        // Since comport is written last, the text from the last semicolon on is the whole entry,
        // for example ";comport=16" for "$10".
        EXPECT_EQ(text.substr(text.rfind(';')), std::string(";comport=") + c.Port);
        EXPECT_EQ(link->GetCaption(), c.Caption);
    }
    TRef<ISerialPortInterface> link;
    // The constructor follows the same rule as SetConnectionString: the rate is taken, the leading
    // "COM7" is not, and the caption shows that no port is set.
    ASSERT_TRUE(Supports(NewObject<TSerialPortInterface>(AnsiString("COM7;baudrate=19200")).get(), link));
    EXPECT_EQ(link->GetBaudRate(), 19200u);
    EXPECT_EQ(link->GetCaption(), "COM unknown");
}

TEST(SerialPort, SettingsChangedOncePerSetterOnceInTheCoreAndOnceAtTheEnd) {
    struct Case {
        const char* Text;
        int Count;
    };
    // Each of the four line settings raises one event, then the core and the end add one each,
    // which makes 6. The dtr and rts keys add none, so the second row also gives 6. With comport
    // alone only the last two remain, and a rate that does not convert stops everything before the
    // first event.
    const Case cases[] = {
        {"baudrate=19200;databits=7;stopbits=Two;parity=Even", 6},
        {"baudrate=19200;databits=7;stopbits=Two;parity=Even;dtr=0;rts=0", 6},
        {"comport=4", 2},
        {"baudrate=x", 0},
    };
    for (const Case& c : cases) {
        TRef<ICommunicationInterface> link;
        ASSERT_TRUE(CreateCommunicationInterface("provider=SERIAL_PORT", link));
        TLinkEventLog log;
        // Attached after the link is created, so the events of its first connection string are not
        // counted.
        link->GetSettingsChangedEventer()->Add<&TLinkEventLog::SettingsChanged>(&log);
        // The "baudrate=x" row throws EConvertError, which is swallowed so that its count can
        // still be checked. An exception of another type leaves the test and fails it.
        try {
            link->SetConnectionString(c.Text);
        } catch (const EConvertError&) {
        }
        EXPECT_EQ(log.Count("settings"), c.Count) << c.Text;
        // The log was declared after the link and is destroyed first, so its handler has to come
        // off here.
        link->GetSettingsChangedEventer()->Remove<&TLinkEventLog::SettingsChanged>(&log);
    }
}

TEST(SerialPort, BuiltFromXmlAndWritesItsConnectionStringAtTheEnd) {
    TXmlDocument doc;
    TRef<IXMLNode> element = doc.DocumentElement("link");
    element->SetAttribute("connectionstring", TVariant("comport=4;baudrate=2400"));
    {
        TRef<TSerialPortInterface> link = NewObject<TSerialPortInterface>(element.get(), nullptr);
        EXPECT_EQ(link->GetCaption(), "COM4");
        EXPECT_EQ(link->GetBaudRate(), 2400u);
        // The attribute is overwritten while the link lives, so the text found after this scope
        // can only have been written by the link as it was destroyed.
        element->SetAttribute("connectionstring", TVariant(""));
    }
    EXPECT_EQ(element->GetAttribute("connectionstring").ToString(),
              "baudrate=2400;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;comport=4");
}

// ---- open and close ----

TEST_F(SerialPortFixture, OpenFailsQuietlyWithoutAPort) {
    // Gives the second port number a device path that cannot be opened. The loop thus covers both
    // a link with no port set and a port whose device is missing.
    PointComPortAt(SerialLinkPort + 1, "/nonexistent/tty-of-nobody");
    for (const std::string& port : std::vector<std::string>{"0", std::to_string(SerialLinkPort + 1)}) {
        TRef<ICommunicationInterface> link;
        ASSERT_TRUE(CreateCommunicationInterface("provider=SERIAL_PORT;comport=" + port, link));
        TLinkEventLog log;
        log.Attach(link.get());
        // Starts as true so that the check below also fails if Open throws before it returns a
        // value.
        bool opened = true;
        EXPECT_NO_THROW(opened = link->Open()) << port;
        EXPECT_FALSE(opened) << port;
        EXPECT_FALSE(link->GetActive());
        EXPECT_EQ(log.Events, std::vector<std::string>{"settings"}) << "Open re-applies the baud rate";
        link.Reset(); // before the log goes
    }
}

TEST_F(SerialPortFixture, OpenAndCloseRaiseTheirEventsExactlyOnce) {
    TRef<ISerialPortInterface> link = MakeLink();
    Log.Attach(link.get());
    ASSERT_TRUE(link->Open());
    EXPECT_TRUE(link->GetActive());
    EXPECT_TRUE(link->Open()) << "already open";
    EXPECT_EQ(Log.Count("opened"), 1);
    // The result tells whether there was something to close, so the second call returns false and
    // raises no event.
    EXPECT_TRUE(link->Close(false));
    EXPECT_FALSE(link->GetActive());
    EXPECT_FALSE(link->Close(false)) << "nothing to close";
    EXPECT_EQ(Log.Count("closed"), 1);

    link->SetLinkEnabled(true);
    EXPECT_TRUE(link->GetLinkEnabled());
    EXPECT_FALSE(link->GetActive()) << "enabling does not open";
    link->SetActive(true);
    EXPECT_TRUE(link->GetActive());
    link->SetLinkEnabled(false);
    EXPECT_FALSE(link->GetActive()) << "disabling closes";
    // The opens came from Open and SetActive, the closes from Close and SetLinkEnabled(false). The
    // repeated Open and the repeated Close added nothing.
    EXPECT_EQ(Log.Count("opened"), 2);
    EXPECT_EQ(Log.Count("closed"), 2);
    for (ICommunicationInterface* sender : Log.Senders)
        EXPECT_EQ(sender, static_cast<ICommunicationInterface*>(link.get()));
}

TEST_F(SerialPortFixture, ActiveKeyOpensAfterTheSettings) {
    TRef<ISerialPortInterface> link = MakeLink();
    Log.Attach(link.get());
    // One string both sets the rate and opens the link. The speed read back from the line shows
    // that the open already used the new rate.
    link->SetConnectionString("baudrate=19200;active=true");
    EXPECT_TRUE(link->GetActive());
    const termios t = Line();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    // baud rate, the core's event, Open's re-applied rate, the open, the final event
    EXPECT_EQ(Log.Events,
              (std::vector<std::string>{"settings", "settings", "settings", "opened", "settings"}));
}

TEST_F(SerialPortFixture, DestroyingAnOpenLinkClosesItOnceAndFreesThePort) {
    TRef<ISerialPortInterface> link = MakeLink();
    Log.Attach(link.get());
    ASSERT_TRUE(link->Open());
    // Drops the only reference while the port is open, so the destructor has to close it. The log
    // belongs to the fixture and is still there to record that event.
    link.Reset();
    EXPECT_EQ(Log.Count("closed"), 1);
    TRef<ISerialPortInterface> again = MakeLink();
    EXPECT_TRUE(again->Open()) << "the port was given back";
}

TEST_F(SerialPortFixture, APortIsOpenedByOneLinkAtATime) {
    TRef<ISerialPortInterface> first = MakeLink();
    TRef<ISerialPortInterface> second = MakeLink();
    ASSERT_TRUE(first->Open());
    // The log listens to the second link alone, so the first link's open cannot be mistaken for an
    // event of the refused one.
    Log.Attach(second.get());
    EXPECT_FALSE(second->Open());
    EXPECT_EQ(Log.Count("opened"), 0);
    first->Close(false);
    EXPECT_TRUE(second->Open());
}

// ---- data ----

TEST_F(SerialPortFixture, BytesWrittenReachTheFarEndExactly) {
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    // Covers the control characters that a terminal in its usual mode would translate or act on,
    // such as carriage return or Ctrl-C, and ends in zeros, which text handling might cut off.
    const std::string data = AllByteValues() + std::string(3, '\0');
    EXPECT_EQ(link->Write(data), static_cast<int32_t>(data.size()));
    EXPECT_EQ(link->Write(""), 0);
    EXPECT_EQ(Pty.ReadMaster(data.size(), 10000), data);
    EXPECT_EQ(Pty.ReadMaster(1, 200), "") << "nothing more";
}

TEST_F(SerialPortFixture, BytesFromTheFarEndAreCountedAndRead) {
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    EXPECT_EQ(link->Read(), "");
    const std::string data = std::string(2, '\0') + AllByteValues();
    Pty.WriteMaster(data);
    // The bytes may arrive in pieces. Waiting for the full count lets the single Read below return
    // them all.
    ASSERT_TRUE(WaitUntil([&] { return link->DataAvailable() == static_cast<int32_t>(data.size()); }));
    EXPECT_EQ(link->Read(), data);
    EXPECT_EQ(link->DataAvailable(), 0);
    EXPECT_EQ(link->Read(), "");
}

TEST_F(SerialPortFixture, WritingToAClosedLinkRaisesTheComponentsWriteError) {
    TRef<ISerialPortInterface> link = MakeLink();
    try {
        link->Write("12345");
        FAIL() << "no error";
    } catch (const Exception& e) {
        // Finding the text at position 0 makes this a test of the beginning only; whatever follows
        // the prefix is left open. The 5 is the length of "12345".
        EXPECT_EQ(std::string(e.what()).rfind("Write data error [requested: 5, free: 0]", 0), 0u) << e.what();
    }
    EXPECT_TRUE(link->TryLock()) << "the lock was released";
    link->Unlock();
    // Only Write raises an error on a closed link. Reading gives nothing, the inputs read as off,
    // and the purges return without effect.
    EXPECT_EQ(link->Read(), "");
    EXPECT_EQ(link->DataAvailable(), 0);
    EXPECT_FALSE(link->GetCTS());
    EXPECT_FALSE(link->GetDSR());
    EXPECT_NO_THROW(link->PurgeRX());
    EXPECT_NO_THROW(link->PurgeTX());
}

TEST_F(SerialPortFixture, DataReceivedReachesTheLinksHandlersWhileTheCreatorPumps) {
    TRef<ISerialPortInterface> link = MakeLink();
    Log.Attach(link.get());
    ASSERT_TRUE(link->Open());
    Pty.WriteMaster("x");
    // The event is delivered on this thread, which made the link, and only while it pumps. A plain
    // wait here would never see it.
    EXPECT_TRUE(rodi::test::PumpUntil([&] { return Log.Count("data") > 0; }));
    EXPECT_EQ(Log.Senders.back(), static_cast<ICommunicationInterface*>(link.get()));
    EXPECT_EQ(link->Read(), "x") << "the handler reads nothing itself";
}

// Ends the process when a test has not reached its end within the bound: a deadlock would otherwise
// hold the test until the runner gives up, without saying where.
class TDeadlockWatch {
public:
    // What is kept as a pointer and printed from the watcher thread, so the text must outlive the
    // watch; a string literal does.
    explicit TDeadlockWatch(const char* What, std::chrono::seconds Bound = std::chrono::seconds(60))
        : Watcher([this, What, Bound] {
              std::unique_lock l(Lock);
              // Returns false only if Done is still unset when the bound runs out; a wake-up
              // without Done goes back to waiting.
              if (!Changed.wait_for(l, Bound, [this] { return Done; })) {
                  std::fprintf(stderr, "deadlock: %s\n", What);
                  std::abort();
              }
          }) {}
    // Done is changed under the lock so that the watcher cannot test it, miss the change and then
    // sleep through the notification. The join has to come before the members the thread uses are
    // destroyed.
    ~TDeadlockWatch() {
        {
            std::lock_guard l(Lock);
            Done = true;
        }
        Changed.notify_all();
        Watcher.join();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    // Must stay the last member: the thread starts as soon as this is constructed and at once uses
    // the lock, the condition and the flag above it.
    std::thread Watcher;
};

// The creator runs a data-received handler that needs the link's lock, while another thread closes the
// link holding that lock and waits for the event thread: the event thread gives up on its delivery after
// the delivery time-out, so the close ends, and the handler then gets the lock.
TEST_F(SerialPortFixture, ACloseFromAnotherThreadDuringADeliveredEventEndsAndTheHandlerThenReads) {
    // Declared first and so destroyed last, which keeps the teardown of the link under watch as
    // well.
    TDeadlockWatch watch("a close from another thread during a delivered data-received event");
    TRef<ISerialPortInterface> link = MakeLink(); // made here, on the thread that pumps
    struct THandler {
        ISerialPortInterface* Link;
        // Opened by the handler. The closer waits for it, so the close starts while an event is
        // being delivered and not before.
        std::latch Entered{1};
        // Opened by the closer once it owns the link's lock. It holds the handler back until then,
        // so the handler's Read is certain to find the lock taken.
        std::latch CloserHoldsTheLock{1};
        std::atomic<int> Calls{0};
        std::atomic<bool> Returned{false};
        // Starts with a text that Read cannot return here, so an empty value at the end proves
        // that the read took place.
        AnsiString ReadInside = "not read";
        void DataReceived(ICommunicationInterface*) {
            // Only the first call goes through the handshake. A latch may be opened just once, and
            // counting it below zero is undefined; later calls are merely counted.
            if (++Calls > 1)
                return;
            Entered.count_down();
            CloserHoldsTheLock.wait();
            ReadInside = Link->Read(); // waits for the link's lock until the close has ended
            Returned = true;
        }
    } handler{link.get()};
    link->GetDataReceivedEventer()->Add<&THandler::DataReceived>(&handler);
    ASSERT_TRUE(link->Open());

    // Ordinary variables suffice here: the closer writes them, and this thread looks at them only
    // after the join.
    bool closeResult = false;
    std::chrono::steady_clock::duration closeTook{};
    std::thread closer([&] {
        handler.Entered.wait();
        link->Lock(); // a close holds the link's lock throughout; here it is taken a step earlier
        handler.CloserHoldsTheLock.count_down();
        // The clock starts after the handshake, so it measures the close alone and not the wait
        // for the first event.
        const auto start = std::chrono::steady_clock::now();
        closeResult = link->Close(false);
        closeTook = std::chrono::steady_clock::now() - start;
        link->Unlock();
    });
    Pty.WriteMaster("x");
    EXPECT_TRUE(rodi::test::PumpUntil([&] { return handler.Returned.load(); }, 30000));
    // Had no event arrived, the closer would still be waiting for Entered and this join would not
    // return; the watch then ends the process.
    closer.join();

    EXPECT_TRUE(closeResult);
    EXPECT_FALSE(link->GetActive());
    EXPECT_LT(closeTook, std::chrono::seconds(20)) << "bounded by the delivery time-out of 2 s";
    EXPECT_EQ(handler.ReadInside, "") << "the handler read the closed link";
    // Nothing is left running: no event thread reports bytes any more.
    Pty.WriteMaster("y");
    rodi::test::PumpFor(200);
    EXPECT_EQ(handler.Calls, 1);
    link->GetDataReceivedEventer()->Remove<&THandler::DataReceived>(&handler);
}

TEST_F(SerialPortFixture, ReceivePurgeDiscardsWhatWaits) {
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    // The first round purges through the serial interface, the second through ClearRX of the
    // general one. Both wait for all five bytes first, because bytes that arrived after the purge
    // would be counted again.
    for (bool throughClear : {false, true}) {
        Pty.WriteMaster("stale");
        ASSERT_TRUE(WaitUntil([&] { return link->DataAvailable() == 5; }));
        if (throughClear)
            static_cast<ICommunicationInterface*>(link.get())->ClearRX();
        else
            link->PurgeRX();
        EXPECT_EQ(link->DataAvailable(), 0);
    }
}

TEST_F(SerialPortFixture, TransmitPurgeDropsWhatWasNotSent) {
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    // Far more than the pseudo-terminal buffers while nobody reads its far end.
    const std::string bulk(4 * 1024 * 1024, 'b');
    // This has to return although nobody reads the far end, so the link must queue what the
    // terminal does not take.
    link->Write(bulk);
    link->PurgeTX();
    // Marks the end of the stream. The bulk holds nothing but "b", so this text cannot turn up
    // inside it.
    link->Write("end");
    std::string arrived;
    // Collects up to 65536 bytes at a time until the marker has arrived. Bytes that were already
    // in the terminal when the purge ran still come through, which is why the check below asks for
    // less than the bulk and not for the marker alone.
    ASSERT_TRUE(WaitUntil([&] {
        arrived += Pty.ReadMaster(1 << 16, 50);
        return arrived.ends_with("end");
    }));
    EXPECT_LT(arrived.size(), bulk.size()) << "the purge dropped what was still queued";
}

// Tells WriteAndCollect whether to go on: 1 while the reply has fewer than four bytes, as for
// "pon", and 0 once "pong" is complete.
uint16_t UntilFourBytes(const AnsiString& Reply) {
    return Reply.size() < 4;
}

TEST_F(SerialPortFixture, WriteAndCollectClearsStaleInputAndCollectsTheReply) {
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Pty.WriteMaster("stale");
    // The stale bytes must be waiting before the request goes out; arriving later, they would be
    // taken for part of the reply.
    ASSERT_TRUE(WaitUntil([&] { return link->DataAvailable() == 5; }));
    std::string request;
    // The far end needs its own thread because WriteAndCollect holds this one until the reply is
    // complete. It answers only after reading the whole request, so "pong" cannot be cleared along
    // with the stale input.
    std::thread farEnd([&] {
        request = Pty.ReadMaster(4, 10000);
        Pty.WriteMaster("pong");
    });
    const std::string reply = link->WriteAndCollect("ping", 10000, &UntilFourBytes);
    farEnd.join();
    EXPECT_EQ(request, "ping");
    EXPECT_EQ(reply, "pong");
}

// ---- modem lines ----

// The transport on a component whose devices have modem inputs that the test sets.
class TModemLineSerialPort : public TSerialPortInterface {
    RODI_OBJECT_CLASS(TModemLineSerialPort)
public:
    using TSerialPortInterface::Create;
    // The lines are stored before the inherited Create runs, since PortDeviceOpener dereferences
    // them and a connection string can open the port. The using declaration above keeps the
    // inherited overload visible, which this one would otherwise hide.
    void Create(TFakeModemLines* Lines, const AnsiString& ConnectionString) {
        ModemLines = Lines;
        Create(ConnectionString);
    }

protected:
    TComDeviceOpener PortDeviceOpener() override { return FakeModemDeviceOpener(*ModemLines); }

private:
    // Not owned, and null until Create has run. The tests declare the lines before the link so
    // that they outlive it.
    TFakeModemLines* ModemLines = nullptr;
};

TEST_F(SerialPortFixture, EachModemInputChangeReachesTheLinkAsItsLineNumberWithThePresentState) {
    TFakeModemLines lines;
    TRef<TModemLineSerialPort> link =
        NewObject<TModemLineSerialPort>(&lines, AnsiString("comport=" + std::to_string(SerialLinkPort)));
    Log.Attach(link.get());
    ASSERT_TRUE(link->Open());
    struct TInput {
        unsigned Bit;
        int32_t Line;
    };
    // Pairs each input bit with the line number the link reports for it. The numbers are not
    // consecutive: no input in this table reports 2.
    const TInput inputs[] = {{TFakeModemLines::RLSD, 0},
                             {TFakeModemLines::CTS, 1},
                             {TFakeModemLines::DSR, 3},
                             {TFakeModemLines::RING, 4}};
    std::vector<std::string> expected;
    for (const TInput& input : inputs) {
        for (bool state : {true, false}) {
            // A bool is printed as 1 or 0, so CTS going on and off gives "line(1,1)" and then
            // "line(1,0)".
            const std::string event =
                "line(" + std::to_string(input.Line) + "," + std::to_string(state) + ")";
            if (state)
                lines.Inputs |= input.Bit;
            else
                lines.Inputs &= ~input.Bit;
            // Each event is awaited before the next change. The lines are looked at from time to
            // time, so an input switched on and off between two looks would go unnoticed.
            EXPECT_TRUE(rodi::test::PumpUntil([&] { return Log.Count(event) == 1; })) << event;
            expected.push_back(event);
        }
    }
    // Leaves time for a surplus event to arrive before the list is compared exactly.
    rodi::test::PumpFor(100);
    std::vector<std::string> lineEvents;
    for (const std::string& e : Log.Events)
        if (e.starts_with("line("))
            lineEvents.push_back(e);
    EXPECT_EQ(lineEvents, expected);

    // The inputs the serial interface offers read the same lines.
    lines.Inputs = TFakeModemLines::CTS;
    // The assignment replaces all the inputs, so exactly one is on in each pair of checks, and
    // mixing up the two lines would show.
    EXPECT_TRUE(link->GetCTS());
    EXPECT_FALSE(link->GetDSR());
    lines.Inputs = TFakeModemLines::DSR;
    EXPECT_FALSE(link->GetCTS());
    EXPECT_TRUE(link->GetDSR());
}

TEST_F(SerialPortFixture, ModemLinesAreWatchedOnlyOnceSomeoneListensForTheLinksLineChanges) {
    TFakeModemLines lines;
    TRef<TModemLineSerialPort> link =
        NewObject<TModemLineSerialPort>(&lines, AnsiString("comport=" + std::to_string(SerialLinkPort)));
    ASSERT_TRUE(link->Open());
    // Opening may itself look at the lines, so the count is taken afterwards and only its growth
    // matters.
    const unsigned afterOpen = lines.Looks;
    rodi::test::PumpFor(200); // ten ticks of the line check, had it been running
    EXPECT_EQ(lines.Looks, afterOpen) << "nobody listens, so the lines are not looked at";

    std::vector<std::pair<int32_t, bool>> seen;
    struct TListener {
        std::vector<std::pair<int32_t, bool>>* Seen;
        void Changed(ICommunicationInterface*, int32_t Line, bool State) { Seen->emplace_back(Line, State); }
    } listener{&seen};
    // Setting the handler on a link that is already open is enough to start the watch; no second
    // Open is needed.
    link->SetOnLineChanged(MakeMethod<&TListener::Changed>(&listener));
    lines.Inputs |= TFakeModemLines::CTS;
    EXPECT_TRUE(rodi::test::PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, bool>>{{1, true}}));
    // The listener was declared after the link and is destroyed before it, so the handler is
    // removed while both still exist.
    link->SetOnLineChanged({});
    link->Close(true);
}

// ---- line settings ----

TEST_F(SerialPortFixture, SettingsReachTheLineAtOpenAndWhileOpen) {
    struct Case {
        const char* Text;
        speed_t Speed;
        tcflag_t Format; // size, parity and stop-bit flags
    };
    // Mark and space parity both need CMSPAR, and PARODD then tells them apart: set for mark,
    // clear for space. There is no separate flag for 1.5 stop bits; it shares CSTOPB with two, and
    // the table pairs it with 5 data bits.
    const Case cases[] = {
        {"baudrate=19200;databits=7;parity=Odd;stopbits=Two", B19200, CS7 | PARENB | PARODD | CSTOPB},
        {"baudrate=115200;databits=8;parity=None;stopbits=One", B115200, CS8},
        {"baudrate=1200;databits=6;parity=Mark;stopbits=2", B1200, CS6 | PARENB | PARODD | CMSPAR | CSTOPB},
        {"baudrate=300;databits=5;parity=space;stopbits=1.5", B300, CS5 | PARENB | CMSPAR | CSTOPB},
    };
    // Flags outside this mask are removed from both sides of the comparison below, so a format
    // flag that the terminal does not keep cannot fail the test.
    const tcflag_t kept = rodi::test::FormatFlagsKept();
    const tcflag_t checked = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    // The same rows run in both orders: settings stored first and applied by Open, then settings
    // applied to a line already in use.
    for (bool whileOpen : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Text) + (whileOpen ? " while open" : " at open"));
            TRef<ISerialPortInterface> link = MakeLink();
            if (whileOpen) {
                ASSERT_TRUE(link->Open());
            }
            link->SetConnectionString(c.Text);
            if (!whileOpen) {
                ASSERT_TRUE(link->Open());
            }
            const termios t = Line();
            EXPECT_EQ(cfgetospeed(&t), c.Speed);
            EXPECT_EQ(t.c_cflag & checked & kept, c.Format & checked & kept);
        }
    }
}

TEST_F(SerialPortFixture, DataBitsOutsideFiveToEightFailWhenTheLineIsSetUp) {
    // 4 and 9 lie just outside the accepted range, 0 and 255 are the ends of what the type can
    // hold.
    for (uint8_t bits : {0, 4, 9, 255}) {
        SCOPED_TRACE(static_cast<int>(bits));
        TRef<ISerialPortInterface> link = MakeLink();
        TLinkEventLog log;
        log.Attach(link.get());
        // A closed link stores the count unchecked. It is refused only when Open sets up the line,
        // and then by returning false, not by an exception.
        link->SetDataBits(bits);
        EXPECT_EQ(link->GetDataBits(), bits) << "stored while closed";
        EXPECT_FALSE(link->Open());
        EXPECT_EQ(log.Count("opened"), 0);

        link->SetDataBits(8);
        ASSERT_TRUE(link->Open());
        // Drops the events raised so far, so that the settings count below covers the two refused
        // changes alone.
        log.Events.clear();
        // On an open link the setter applies the count to the line at once, so the refusal comes
        // out of the call itself.
        EXPECT_THROW(link->SetDataBits(bits), EComPortError);
        try {
            link->SetConnectionString("databits=" + std::to_string(bits));
            ADD_FAILURE() << "no error";
        } catch (const EComPortError& e) {
            EXPECT_EQ(std::string(e.what()), "Data bits not supported: " + std::to_string(bits))
                << "the error names the count that was asked for";
        }
        // The last accepted count stays in force after both refusals, and the port stays open.
        EXPECT_EQ(link->GetDataBits(), 8);
        EXPECT_EQ(log.Count("settings"), 0) << "a refused setting raises no settings change";
        EXPECT_TRUE(link->GetActive());
        link.Reset(); // before the log goes
    }
}

// ---- the configuration dialog, through a runner of the test's own ----

// Installs a serial configuration runner while it lives that notes what it was shown, writes Confirmed
// into the settings and returns Answer.
struct TSerialRunnerScope {
    TSerialRunnerScope(bool Answer, TComLineSettings Confirmed) {
        TSetupDialogRunners runners;
        // The lambda holds a pointer to this scope and notes its findings there, which is one
        // reason why the scope cannot be copied. Answer and Confirmed are held by value.
        runners.SerialConfig = [this, Answer, Confirmed](const AnsiString& Port, TComLineSettings& S) {
            ++Calls;
            ShownPort = Port;
            Shown = S;
            // Written even when Answer is false, so the cancelled cases show that the link ignores
            // the edited settings and does not merely get them back unchanged.
            S = Confirmed;
            return Answer;
        };
        // Setting new runners hands back the ones in force, which the destructor puts back. A copy
        // of the scope would put them back twice.
        Previous = SetSetupDialogRunners(runners);
    }
    ~TSerialRunnerScope() { SetSetupDialogRunners(Previous); }
    TSerialRunnerScope(const TSerialRunnerScope&) = delete;
    TSerialRunnerScope& operator=(const TSerialRunnerScope&) = delete;

    int Calls = 0;
    AnsiString ShownPort;
    TComLineSettings Shown;
    TSetupDialogRunners Previous;
};

struct SetupDialogCase {
    const char* Name;
    bool Open;
    bool Answer;
    TComLineSettings Confirmed;
    bool Applied; // what ShowSetupDialog returns, and whether Confirmed is now the link's
};

struct SerialSetupDialog : SerialPortFixture, testing::WithParamInterface<SetupDialogCase> {};

TEST_P(SerialSetupDialog, ConfirmedSettingsAreTakenWholeOrNotAtAll) {
    const SetupDialogCase& c = GetParam();
    // Collects the messages shown from here on, so that a refusal can be counted below.
    rodi::test::TMessageCapture messages;
    TSerialRunnerScope runner(c.Answer, c.Confirmed);
    // These settings differ from both Taken and Refused in every field, so a set that was taken
    // only in part shows up in one of the checks below.
    TRef<ISerialPortInterface> link = MakeLink(";baudrate=19200;databits=7;parity=Odd;stopbits=Two");
    if (c.Open) {
        ASSERT_TRUE(link->Open());
    }
    // Attached after creation and opening, so the log holds only what the dialog causes.
    Log.Attach(link.get());

    EXPECT_EQ(link->ShowSetupDialog(), c.Applied);
    EXPECT_EQ(runner.Calls, 1);
    EXPECT_EQ(runner.ShownPort, "COM7");
    EXPECT_EQ(runner.Shown.BaudRate, 19200);
    EXPECT_EQ(runner.Shown.DataBits, 7);
    EXPECT_EQ(runner.Shown.Parity, TComParity::Odd);
    EXPECT_EQ(runner.Shown.StopBits, TComStopBits::Two);

    // If nothing was applied, the link must still have what the runner was shown, and the lines
    // above have just checked that against the starting settings.
    const TComLineSettings now = c.Applied ? c.Confirmed : runner.Shown;
    EXPECT_EQ(link->GetBaudRate(), static_cast<uint32_t>(now.BaudRate));
    EXPECT_EQ(link->GetDataBits(), now.DataBits);
    EXPECT_EQ(link->GetParity(), static_cast<TParityCode>(now.Parity));
    EXPECT_EQ(link->GetStopBits(), static_cast<TStopBitsCode>(now.StopBits));
    // A confirmed set raises one event as a whole, unlike a connection string, which raises one
    // for each line setting.
    EXPECT_EQ(Log.Events, c.Applied ? std::vector<std::string>{"settings"} : std::vector<std::string>{});
    // Only a confirmed set that the link turned down calls for a message; a cancelled dialog ends
    // without one.
    const bool refused = c.Answer && !c.Applied;
    EXPECT_EQ(messages.Messages().size(), refused ? 1u : 0u) << "a refusal says why, once";
    EXPECT_EQ(link->GetActive(), c.Open);
    if (c.Open) {
        const termios t = Line();
        // For the refused set the old speed must still be on the line, although its rate of 38400
        // would have been accepted by itself.
        EXPECT_EQ(cfgetospeed(&t), c.Applied ? static_cast<speed_t>(B38400) : static_cast<speed_t>(B19200));
    }
}

constexpr TComLineSettings Taken{38400, 8, TComParity::None, TComStopBits::One};
// The rate alone would do; the stop bits spoil the set.
constexpr TComLineSettings Refused{38400, 8, TComParity::None, TComStopBits::OneAndHalf};

// Crosses a closed and an open link with the three outcomes. The cancelled cases offer the
// acceptable set, so only the answer can be what keeps it from being applied.
INSTANTIATE_TEST_SUITE_P(Cases, SerialSetupDialog,
                         testing::Values(SetupDialogCase{"ClosedConfirmed", false, true, Taken, true},
                                         SetupDialogCase{"OpenConfirmed", true, true, Taken, true},
                                         SetupDialogCase{"ClosedCancelled", false, false, Taken, false},
                                         SetupDialogCase{"OpenCancelled", true, false, Taken, false},
                                         SetupDialogCase{"ClosedRefusedSet", false, true, Refused, false},
                                         SetupDialogCase{"OpenRefusedSet", true, true, Refused, false}),
                         rodi::test::CaseName());

// The runner would confirm an acceptable set, so only the missing port number can keep the dialog
// from running.
TEST(SerialPort, NoSetupDialogWithoutAPortNumber) {
    TSerialRunnerScope runner(true, Taken);
    TLinkEventLog log;
    TRef<TSerialPortInterface> link = NewObject<TSerialPortInterface>(AnsiString("baudrate=1200"));
    log.Attach(link.get());
    EXPECT_FALSE(link->ShowSetupDialog());
    EXPECT_EQ(runner.Calls, 0);
    EXPECT_TRUE(log.Events.empty());
    link.Reset(); // before the log goes
}

} // namespace
