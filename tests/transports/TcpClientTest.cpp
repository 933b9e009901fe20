// The TCP client transport over loopback connections to peers the tests run themselves: the connection
// string and its keys, open and close with their events, bytes both ways, the peer going away, the
// settings on an open link, the setup dialog's values, and what a failed open leaves behind.
#include "comm/CommTestSupport.h"
#include "comm/uSetupDialogRunners.h"
#include "support/LoopbackListener.h"
#include "transports/uci_ITCPClientInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace rodi;
using rodi::test::AllByteValues;
using rodi::test::LoopbackListener;
using rodi::test::ReceiveUpTo;
using rodi::test::SendAll;
using rodi::test::TLinkEventLog;
using rodi::test::WaitUntil;

namespace {

// Goes through the registry and then asks for the socket interface. The returned reference keeps
// the object alive after the local one is dropped. EXPECT is used because the ASSERT macros need a
// function returning void.
TRef<ISockClientInterface> CreateTcpLink(const std::string& Text) {
    TRef<ICommunicationInterface> link;
    EXPECT_TRUE(CreateCommunicationInterface(Text, link));
    TRef<ISockClientInterface> sock = Supports<ISockClientInterface>(link.get());
    EXPECT_TRUE(sock);
    return sock;
}

// A descriptor of the test's side of a connection, closed at the end of the scope.
struct Peer {
    int Fd = -1;
    explicit Peer(int TheFd) : Fd(TheFd) {}
    ~Peer() {
        // A negative value means that no connection was accepted, or that the test has closed the
        // descriptor itself and set -1. Closing the number again could hit an unrelated descriptor
        // that has reused it.
        if (Fd >= 0)
            close(Fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // The peer's view of a closed connection: end of stream with nothing more to read.
    bool SeesEndOfStream() const { return ReceiveUpTo(Fd, 1, 10000).empty(); }
};

// A link to a listener of the test on 127.0.0.1; the event log is attached right after creation.
struct TcpClientLink : testing::Test {
    // Extra is appended straight after the port number, so it must bring its own leading
    // semicolon, as in ";active=1". Port 0 selects the fixture's listener.
    TRef<ISockClientInterface> MakeLink(const std::string& Extra = "", uint16_t Port = 0) {
        TRef<ISockClientInterface> link = CreateTcpLink("provider=TCP_CLIENT;host=127.0.0.1;port=" +
                                                        std::to_string(Port ? Port : Server.Port()) + Extra);
        // Events raised during creation are not logged. An open caused by ";active=1" is already
        // over when the log is attached.
        Log.Attach(link.get());
        return link;
    }
    int AcceptPeer() { return Server.Accept(10000); }

    // The fixture is built anew for each test, so every test has its own listener and no
    // connection is left waiting from an earlier one.
    LoopbackListener Server;
    TLinkEventLog Log; // declared before the links so that it outlives them
};

// ---- the connection string (never opened) ----

TEST(TcpClientString, CreatedFromTheConsolesConnectionString) {
    TRef<ISockClientInterface> link = CreateTcpLink("provider=TCP_CLIENT;host=10.0.0.1;port=10001");
    ASSERT_TRUE(link);
    EXPECT_TRUE(Supports<ITCPClientInterface>(link.get()));
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(link->GetHost(), "10.0.0.1");
    EXPECT_EQ(link->GetPort(), 10001);
    EXPECT_EQ(link->GetConnectionString(), "provider=TCP_CLIENT;host=10.0.0.1;port=10001");
    EXPECT_EQ(link->GetCaption(), "TCPC 10.0.0.1:10001");
    EXPECT_EQ(link->GetDescription(), "TCPC 10.0.0.1:10001");
    EXPECT_EQ(link->GetLocalPort(), -1) << "no handle while closed";
    EXPECT_TRUE(link->HasSetupDialog());

    // A missing port is no error at creation: it reads as 0 and shows up as such in the caption.
    TRef<ISockClientInterface> noPort = CreateTcpLink("provider=TCP_CLIENT;host=10.0.0.1");
    EXPECT_EQ(noPort->GetPort(), 0);
    EXPECT_EQ(noPort->GetCaption(), "TCPC 10.0.0.1:0");
}

TEST(TcpClientString, KeysRangesAndErrors) {
    struct Case {
        const char* Text;
        const char* Host;
        uint16_t Port;
        int SettingsChanged;
        const char* Error;
    };
    const Case cases[] = {
        {"host=10.0.0.9;port=502", "10.0.0.9", 502, 2, nullptr},
        {"HOST=10.0.0.2;host=10.0.0.3;Port=7", "10.0.0.2", 7, 2, nullptr},
        {"port=$FFFF", "10.0.0.1", 65535, 2, nullptr},
        {"port=0", "10.0.0.1", 0, 2, nullptr},
        {"active=yes;other=1", "10.0.0.1", 10001, 2, nullptr},
        {"port=65536", "10.0.0.1", 10001, 1, "Range check error"},
        {"port=70000", "10.0.0.1", 10001, 1, "Range check error"},
        {"port=-1", "10.0.0.1", 10001, 1, "Range check error"},
        {"port=x", "10.0.0.1", 10001, 1, "'x' is not a valid integer value"},
        {"host=10.0.0.7;port=1x", "10.0.0.7", 10001, 1, "'1x' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TLinkEventLog log; // outlives the link
        // Each case gets a new link, since a refused string can leave part of its values behind.
        TRef<ISockClientInterface> link = CreateTcpLink("provider=TCP_CLIENT;host=10.0.0.1;port=10001");
        log.Attach(link.get());
        try {
            link->SetConnectionString(c.Text);
            // Reached only when nothing was thrown, so a case that expects an error fails here
            // instead of passing unnoticed.
            EXPECT_EQ(c.Error, nullptr);
        } catch (const Exception& e) {
            // An unexpected exception ends the test here with its message, before the null
            // expectation could be compared as a string.
            ASSERT_NE(c.Error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.Error);
        }
        EXPECT_EQ(link->GetHost(), c.Host);
        EXPECT_EQ(link->GetPort(), c.Port);
        EXPECT_EQ(log.Count("settings"), c.SettingsChanged);
        EXPECT_FALSE(link->GetActive());
    }
}

// ---- open, close and bytes ----

TEST_F(TcpClientLink, OpensCarriesEveryByteValueBothWaysAndCloses) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    ASSERT_GE(peer.Fd, 0);
    EXPECT_TRUE(link->GetActive());
    EXPECT_EQ(Log.Events, std::vector<std::string>{"opened"});

    sockaddr_in far{};
    socklen_t size = sizeof far;
    // The port the peer sees as the far end must be the link's local port. It arrives in network
    // byte order, hence the ntohs below.
    ASSERT_EQ(getpeername(peer.Fd, reinterpret_cast<sockaddr*>(&far), &size), 0);
    EXPECT_EQ(link->GetLocalPort(), ntohs(far.sin_port));

    // All 256 values include zero, carriage return and line feed, so text handling or a stop at a
    // zero byte would show in either direction.
    const std::string all = AllByteValues();
    EXPECT_EQ(link->Write(all), 256);
    EXPECT_EQ(ReceiveUpTo(peer.Fd, 256, 10000), all);

    ASSERT_TRUE(SendAll(peer.Fd, all));
    // TCP may deliver the bytes in several pieces, so the test waits until all of them are counted
    // before it reads; an earlier Read could return just the first piece.
    ASSERT_TRUE(WaitUntil([&] { return link->DataAvailable() == 256; }));
    EXPECT_EQ(link->Read(), all);
    EXPECT_EQ(link->DataAvailable(), 0);
    EXPECT_EQ(Log.Count("data"), 0) << "a polling reader gets the bytes, not the receive handler";

    EXPECT_TRUE(link->Close(false));
    EXPECT_FALSE(link->GetActive());
    EXPECT_TRUE(peer.SeesEndOfStream());
    // The second Close succeeds without a second event, as the log compared on the next line
    // shows.
    EXPECT_TRUE(link->Close(false));
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"opened", "closed"}));
    EXPECT_EQ(link->Write("x"), 0) << "nothing is sent on a closed link";
    EXPECT_EQ(link->GetLocalPort(), -1);
}

// Only "1" and "true", in upper or lower case, open the link. "yes" and "0" leave it closed, and
// neither counts as an error.
TEST_F(TcpClientLink, ActiveKeyOpensDuringCreation) {
    struct Case {
        const char* Active;
        bool Opens;
    };
    const Case cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"yes", false}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Active);
        TRef<ISockClientInterface> link = MakeLink(std::string(";active=") + c.Active);
        EXPECT_EQ(link->GetActive(), c.Opens);
        // A link that should stay closed is checked without waiting, while one that opened gets
        // time for its connection to arrive.
        Peer peer(Server.Accept(c.Opens ? 10000 : 0));
        EXPECT_EQ(peer.Fd >= 0, c.Opens);
    }
}

// A string without an active key keeps the link in its state, which for an open link means a new
// connection even if the host is unchanged. The first peer sees its stream end and the second is
// accepted on the same port. With "active=0" the link closes and stays closed, so both events end
// at two.
TEST_F(TcpClientLink, ANewStringReopensAnOpenLinkUnlessItSaysOtherwise) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer first(AcceptPeer());
    link->SetConnectionString("host=127.0.0.1");
    EXPECT_TRUE(link->GetActive());
    Peer second(AcceptPeer());
    EXPECT_GE(second.Fd, 0);
    EXPECT_TRUE(first.SeesEndOfStream());
    link->SetConnectionString("active=0");
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(Log.Count("opened"), 2);
    EXPECT_EQ(Log.Count("closed"), 2);
}

// Open on an open link answers true and does nothing else: the listener sees no second connection
// and the log no second event.
TEST_F(TcpClientLink, OpenOnAnOpenLinkMakesNoNewConnection) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    EXPECT_TRUE(link->Open());
    // The wait is short because it is expected to run out; -1 means that nobody connected.
    EXPECT_EQ(Server.Accept(200), -1);
    EXPECT_EQ(Log.Count("opened"), 1);
}

TEST_F(TcpClientLink, CloseOnALinkNeverOpenedRaisesNothing) {
    TRef<ISockClientInterface> link = MakeLink();
    EXPECT_TRUE(link->Close(true));
    EXPECT_TRUE(Log.Events.empty());
}

TEST_F(TcpClientLink, DestroyingAnOpenLinkClosesItOnce) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    // This drops the last reference, so the link is destroyed here while the log and the peer
    // still exist to record the close.
    link = nullptr;
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"opened", "closed"}));
    EXPECT_TRUE(peer.SeesEndOfStream());
}

// Disabling closes the connection, but enabling merely permits an open again; the owner has to
// call Open itself.
TEST_F(TcpClientLink, LinkDisabledClosesAndEnabledDoesNotOpen) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    link->SetLinkEnabled(false);
    EXPECT_FALSE(link->GetActive());
    EXPECT_FALSE(link->GetLinkEnabled());
    link->SetLinkEnabled(true);
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"opened", "closed"}));
}

// ---- the monitor sees both directions, also without a connection ----

struct MonitorRecord {
    std::string Data;
    uint8_t Direction;
};
// RecordMonitor is a plain function without an object of its own, so its records are kept here. A
// test that uses them clears them first.
std::vector<MonitorRecord> MonitorRecords;

// The first parameter is the object pointer of the event, which is null here because the function
// needs none.
void RecordMonitor(void*, ICommunicationInterface*, const AnsiString& Data, uint8_t Direction) {
    MonitorRecords.push_back({Data, Direction});
}

// The monitor is told what was attempted, not what was transferred. The read is recorded with
// direction 2 and no data, the write with direction 1 and the full "abc", although Write returns
// 0.
TEST_F(TcpClientLink, ReadAndWriteWithoutAConnectionStillReachTheMonitor) {
    TRef<ISockClientInterface> link = MakeLink();
    MonitorRecords.clear();
    ActiveMonitor = TCiMonitorEvent(nullptr, &RecordMonitor);
    EXPECT_EQ(link->Read(), "");
    EXPECT_EQ(link->Write("abc"), 0);
    // The monitor is taken off before the checks, so a failing ASSERT cannot leave it installed
    // for later tests.
    ActiveMonitor = {};
    ASSERT_EQ(MonitorRecords.size(), 2u);
    EXPECT_EQ(MonitorRecords[0].Direction, 2);
    EXPECT_EQ(MonitorRecords[0].Data, "");
    EXPECT_EQ(MonitorRecords[1].Direction, 1);
    EXPECT_EQ(MonitorRecords[1].Data, "abc");
}

// ---- the peer going away ----

TEST_F(TcpClientLink, PeerClosingInTheMiddleOfAReplyLeavesItsBytesReadable) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    ASSERT_EQ(link->Write("request"), 7);
    ASSERT_EQ(ReceiveUpTo(peer.Fd, 7, 10000), "request");
    const std::string half = "*a\x0A\x01\x02";
    ASSERT_TRUE(SendAll(peer.Fd, half));
    // The peer closes by hand in the middle of the test, so Fd is set to -1 to keep the destructor
    // from closing the same number again.
    close(peer.Fd);
    peer.Fd = -1;

    // The link finds out about the peer's close while it is polled, so DataAvailable is called for
    // its effect and its result is ignored until the link turns inactive.
    ASSERT_TRUE(WaitUntil([&] {
        link->DataAvailable();
        return !link->GetActive();
    }));
    EXPECT_EQ(Log.Count("closed"), 1);
    // The five bytes of the half reply were taken in before the end of the stream was noticed.
    // They must outlive the connection, so that the caller can still see how far the reply got.
    EXPECT_EQ(link->DataAvailable(), static_cast<int32_t>(half.size()));
    EXPECT_EQ(link->Read(), half);
    EXPECT_EQ(link->Read(), "");
    EXPECT_EQ(link->Write("more"), 0);
    // The connection has already ended by itself, so this Close has nothing to do and must not
    // raise a second closed event.
    EXPECT_TRUE(link->Close(false));
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"opened", "closed"}));
}

TEST_F(TcpClientLink, PeerResettingTheConnectionEndsItWithOneClosedEvent) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    // A close with unread bytes and a zero linger time resets the connection.
    ASSERT_EQ(link->Write("unread"), 6);
    // Makes sure that the bytes have reached the peer before it closes. MSG_PEEK leaves them in
    // the buffer, as the reset depends on unread data, and MSG_DONTWAIT leaves the waiting to
    // WaitUntil.
    ASSERT_TRUE(WaitUntil([&] {
        int waiting = 0;
        return recv(peer.Fd, &waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT) > 0;
    }));
    const linger reset{1, 0};
    setsockopt(peer.Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(peer.Fd);
    peer.Fd = -1;
    // Either call may be the first to meet the reset, so both are repeated until the link gives
    // up. However many attempts that takes, the log must hold one closed event.
    ASSERT_TRUE(WaitUntil([&] {
        link->Write("x");
        link->DataAvailable();
        return !link->GetActive();
    }));
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"opened", "closed"}));
    EXPECT_EQ(link->Read(), "");
}

// ---- writes ----

TEST_F(TcpClientLink, WriteReturnsTheBytesActuallySent) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());

    // A peer that keeps reading gets all of a write much larger than the socket's buffers.
    std::string big(4 << 20, '\0');
    // The pattern moves on by one with every 256 bytes: position 0 holds 0 and position 256 holds
    // 1, since 1792 + 1 leaves 1 in a byte. A lost or repeated block of 256 bytes therefore shows
    // in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 256);
    std::string received;
    // The peer reads on a thread of its own, because Write can only finish these 4 MiB while
    // somebody empties the buffers at the other end.
    std::thread reader([&] { received = ReceiveUpTo(peer.Fd, big.size(), 20000); });
    EXPECT_EQ(link->Write(big), static_cast<int32_t>(big.size()));
    // The join comes before the comparison, as the thread writes to received until it ends.
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure does not print both strings of 4 MiB.
    EXPECT_TRUE(received == big);

    // A peer that stops reading takes only what fits; the rest is not counted as sent.
    const std::string huge(64 << 20, 'h');
    // Nobody reads after the join, so the 64 MiB cannot all leave. Write has to come back with the
    // part it sent, and the link stays open because a slow peer is not a lost one.
    const int32_t sent = link->Write(huge);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(huge.size()));
    EXPECT_TRUE(link->GetActive());
}

// ---- host and port ----

TEST_F(TcpClientLink, HostAndPortOnAnOpenLinkChangeOnlyToTheSameValue) {
    TRef<ISockClientInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    const uint16_t port = Server.Port();
    struct Case {
        const char* Name;
        std::function<void()> Change;
        bool Raises;
    };
    // Setting the present value is accepted on an open link and even raises the settings event. A
    // different one throws and raises none. The cast keeps port + 1 within 16 bits; at 65535 it
    // gives 0, which is still another port.
    const Case cases[] = {
        {"the same host", [&] { link->SetHost("127.0.0.1"); }, false},
        {"the same port", [&] { link->SetPort(port); }, false},
        {"another host", [&] { link->SetHost("127.0.0.2"); }, true},
        {"another port", [&] { link->SetPort(static_cast<uint16_t>(port + 1)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int before = Log.Count("settings");
        if (c.Raises) {
            try {
                c.Change();
                // Reached only if the change went through without an exception, which would leave
                // host or port out of step with the live connection.
                ADD_FAILURE() << "no error";
            } catch (const ESocketError& e) {
                EXPECT_STREQ(e.what(), "Can't change value while socket is active");
            }
        } else {
            EXPECT_NO_THROW(c.Change());
        }
        EXPECT_EQ(Log.Count("settings") - before, c.Raises ? 0 : 1);
        EXPECT_EQ(link->GetHost(), "127.0.0.1");
        EXPECT_EQ(link->GetPort(), port);
        EXPECT_TRUE(link->GetActive());
    }
    // Once the link is closed, the host that was refused above is accepted, and the caption
    // follows it at once.
    link->Close(false);
    link->SetHost("127.0.0.2");
    EXPECT_EQ(link->GetCaption(), "TCPC 127.0.0.2:" + std::to_string(port));
}

TEST_F(TcpClientLink, DottedHostsAreReadAsIntegerTextAndNamesAreLookedUp) {
    // Hexadecimal parts, which the C library would refuse, and a name.
    for (const char* host : {"$7F.0.0.1", "127.0.0.$01", "0x7F.0.0.001", "localhost"}) {
        SCOPED_TRACE(host);
        TRef<ISockClientInterface> link = MakeLink();
        link->SetHost(host);
        EXPECT_TRUE(link->Open());
        // If the open failed, no connection can come, so the accept does not wait for one.
        Peer peer(Server.Accept(link->GetActive() ? 10000 : 0));
        EXPECT_GE(peer.Fd, 0);
    }
}

// ---- failed opens ----

TEST_F(TcpClientLink, RefusedOpenLeavesNothingBehindAndTheNextOpenStartsClean) {
    // Nothing accepts connections on this port, so the connect is turned down instead of running
    // into the timeout.
    TRef<ISockClientInterface> link = MakeLink("", rodi::test::RefusedLoopbackPort());
    EXPECT_FALSE(link->Open());
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(link->GetLocalPort(), -1);
    EXPECT_EQ(link->Read(), "");
    // A failed open raises neither opened nor closed: listeners hear of a connection only once it
    // exists.
    EXPECT_TRUE(Log.Events.empty());

    // The same link is used again, so a socket or state left over from the refused attempt would
    // spoil this open. The port may be changed because the link is closed, which logs "settings"
    // ahead of "opened".
    link->SetPort(Server.Port());
    EXPECT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"settings", "opened"}));
}

TEST_F(TcpClientLink, SilentPeerEndsTheWaitAfterItsTimeAndTheHalfMadeConnectionIsClosed) {
    // Backlog 0 and one connection left unaccepted: the next connect hangs.
    LoopbackListener silent(0);
    Peer filler(rodi::test::ConnectLoopback(silent.Port()));
    // Unlike filler, this connection is not checked, as it may or may not complete. Both
    // descriptors stay open until the end of the test, so the queue is still full when the link
    // tries to connect.
    Peer spare(rodi::test::ConnectLoopback(silent.Port(), false));
    ASSERT_GE(filler.Fd, 0);

    TRef<ISockClientInterface> link = MakeLink("", silent.Port());
    // The steady clock is used because a change of the system time must not alter the measured
    // wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link->Open());
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait is counted on the millisecond tick, which may have begun up to a millisecond early.
    EXPECT_GE(waited, std::chrono::milliseconds(TTCPClientInterface::OpenTimeoutMs - 1));
    // The upper limit is wide so that a busy machine does not fail the test; it only has to tell
    // the link's own timeout from a connect that hangs.
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(link->GetLocalPort(), -1) << "the connect that ran out of time is abandoned";
    EXPECT_TRUE(Log.Events.empty());

    // The abandoned connect must not hold the link back: the same object connects to a listener
    // that answers, and its log shows just the new port and the one open.
    link->SetPort(Server.Port());
    EXPECT_TRUE(link->Open());
    Peer peer(AcceptPeer());
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"settings", "opened"}));
}

// ---- the setup dialog ----

struct DialogCall {
    // Holds the values as they were when the runner was called, before it put its answers in their
    // place.
    std::string Caption;
    std::string Host;
    uint16_t Port = 0;
};

// Installs a TCP runner that records what it was shown and answers Result with Host and Port.
class StubTcpDialog {
public:
    StubTcpDialog(bool Result, std::string Host, uint16_t Port) {
        TSetupDialogRunners runners;
        // The answers are captured by copy, since the constructor's parameters are gone when the
        // dialog runs. Calls is reached through this, so the stub must stay where it is while
        // installed.
        runners.TcpSettings = [=, this](const AnsiString& Caption, AnsiString& H, uint16_t& P) {
            Calls.push_back({Caption, H, P});
            // The answers are written even when Result is false. This lets the cancelled case
            // prove that the link drops what a cancelled dialog leaves in its arguments.
            H = Host;
            P = Port;
            return Result;
        };
        Previous = SetSetupDialogRunners(std::move(runners));
    }
    // Puts back the runners found at construction, so stubs have to be removed in the reverse
    // order of their creation.
    ~StubTcpDialog() { SetSetupDialogRunners(std::move(Previous)); }
    // A copy would restore the runners a second time, and the installed lambda would still record
    // into the original.
    StubTcpDialog(const StubTcpDialog&) = delete;
    StubTcpDialog& operator=(const StubTcpDialog&) = delete;

    std::vector<DialogCall> Calls;

private:
    TSetupDialogRunners Previous;
};

TEST_F(TcpClientLink, SetupDialogAppliesWhatTheUserConfirmed) {
    const uint16_t port = Server.Port();
    struct Case {
        const char* Name;
        // An empty value differs from false: without a runner there is no dialog to show, with
        // false it is shown and cancelled.
        std::optional<bool> Runner; // none: no runner installed
        bool Open;                  // the link is open when the dialog runs
        std::string Host;           // what the runner answers
        uint16_t Port;
        bool Result;
        std::string HostAfter;
        uint16_t PortAfter;
        int SettingsChanged;
        const char* Error;
    };
    // The applied case changes host and port together and still raises one settings event, where a
    // connection string raises two. Confirming the present values on an open link passes and
    // raises one as well. Another port on an open link throws out of ShowSetupDialog, so host,
    // port and event count stay as they were.
    const Case cases[] = {
        {"no runner", std::nullopt, false, "", 0, false, "127.0.0.1", port, 0, nullptr},
        {"cancelled", false, false, "10.0.0.1", 10001, false, "127.0.0.1", port, 0, nullptr},
        {"applied", true, false, "10.0.0.1", 10001, true, "10.0.0.1", 10001, 1, nullptr},
        {"applied unchanged to an open link", true, true, "127.0.0.1", port, true, "127.0.0.1", port, 1, nullptr},
        {"another port for an open link",
         true,
         true,
         "127.0.0.1",
         static_cast<uint16_t>(port + 1),
         false,
         "127.0.0.1",
         port,
         0,
         "Can't change value while socket is active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRef<ISockClientInterface> link = MakeLink();
        // Optional because only some cases have a connection; emplace builds the peer in place, as
        // it cannot be copied.
        std::optional<Peer> peer;
        if (c.Open) {
            ASSERT_TRUE(link->Open());
            peer.emplace(AcceptPeer());
        }
        // All cases share the fixture's log, so each measures its own events from here.
        const int before = Log.Count("settings");
        // Declared inside the loop so that the stub is removed at the end of each case and the
        // next one starts with the previous runners.
        std::optional<StubTcpDialog> dialog;
        if (c.Runner)
            dialog.emplace(*c.Runner, c.Host, c.Port);
        // Keeps its false when ShowSetupDialog throws, which is the result the refused port
        // expects.
        bool result = false;
        try {
            result = link->ShowSetupDialog();
            EXPECT_EQ(c.Error, nullptr);
        } catch (const ESocketError& e) {
            ASSERT_NE(c.Error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.Error);
        }
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(link->GetHost(), c.HostAfter);
        EXPECT_EQ(link->GetPort(), c.PortAfter);
        EXPECT_EQ(Log.Count("settings") - before, c.SettingsChanged);
        EXPECT_EQ(link->GetActive(), c.Open) << "the dialog neither opens nor closes the link";
        if (dialog) {
            ASSERT_EQ(dialog->Calls.size(), 1u);
            // The two escaped bytes are the UTF-8 form of the letter í, so the caption is compared
            // as UTF-8 text.
            EXPECT_EQ(dialog->Calls[0].Caption, "Nastaven\xC3\xAD TCP");
            // The dialog must start from the link's present values, whatever the runner answers
            // afterwards.
            EXPECT_EQ(dialog->Calls[0].Host, "127.0.0.1");
            EXPECT_EQ(dialog->Calls[0].Port, port);
        }
    }
}

} // namespace
