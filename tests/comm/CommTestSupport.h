#pragma once
// Shared helpers of the link tests: a clock that moves only when the code under test sleeps, a recorder
// of link events, and a serial link on a pseudo-terminal.
#include "comm/uci_ConnectionString.h"
#include "comm/uci_ISerialPortInterface.h"
#include "platform/Clock.h"
#include "support/PseudoTerminal.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace rodi::test {

// Time stands still except while somebody sleeps; installed for the fixture's lifetime.
class TFakeClock : public IClock {
public:
    explicit TFakeClock(uint64_t Start) : Now(Start) { Previous = SetClock(this); }
    ~TFakeClock() override { SetClock(Previous); }
    TFakeClock(const TFakeClock&) = delete;
    TFakeClock& operator=(const TFakeClock&) = delete;

    uint64_t NowMs() override { return Now; }
    void SleepMs(uint32_t Ms) override { Now += Ms; }

private:
    uint64_t Now;
    IClock* Previous = nullptr;
};

// Records every event a link raises, in order, as "name(args)" together with the sender.
struct TLinkEventLog {
    std::vector<std::string> Events;
    std::vector<ICommunicationInterface*> Senders;

    void Opened(ICommunicationInterface* Sender) { Note("opened", Sender); }
    void Closed(ICommunicationInterface* Sender) { Note("closed", Sender); }
    void DataReceived(ICommunicationInterface* Sender) { Note("data", Sender); }
    void SettingsChanged(ICommunicationInterface* Sender) { Note("settings", Sender); }
    void LineChanged(ICommunicationInterface* Sender, int32_t Line, bool State) {
        Note("line(" + std::to_string(Line) + "," + std::to_string(State) + ")", Sender);
    }

    // Attaches to the multicast lists of Link; the log must outlive the link.
    void Attach(ICommunicationInterface* Link) {
        Link->GetOpenedEventer()->Add<&TLinkEventLog::Opened>(this);
        Link->GetClosedEventer()->Add<&TLinkEventLog::Closed>(this);
        Link->GetDataReceivedEventer()->Add<&TLinkEventLog::DataReceived>(this);
        Link->GetSettingsChangedEventer()->Add<&TLinkEventLog::SettingsChanged>(this);
        Link->GetLineChangedEventer()->Add<&TLinkEventLog::LineChanged>(this);
    }
    int Count(const std::string& Name) const {
        int n = 0;
        for (const std::string& e : Events)
            n += e == Name;
        return n;
    }

private:
    void Note(const std::string& Event, ICommunicationInterface* Sender) {
        Events.push_back(Event);
        Senders.push_back(Sender);
    }
};

inline std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

// Polls Done until it holds or about ten seconds passed.
template <class TCondition> bool WaitUntil(TCondition Done, int TimeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// COM port Number becomes the device at Path.
inline void PointComPortAt(uint16_t Number, const std::string& Path) {
    setenv(("RODIDIDIVURE_COM" + std::to_string(Number)).c_str(), Path.c_str(), 1);
}

// A serial link built by the provider registry, on COM port SerialLinkPort, which is a pseudo-terminal.
// The event log is attached before anything else happens on the link.
struct SerialLinkFixture : testing::Test {
    static constexpr uint16_t SerialLinkPort = 7;

    SerialLinkFixture() { PointComPortAt(SerialLinkPort, Pty.SlavePath()); }

    TRef<ISerialPortInterface> MakeLink(const std::string& Extra = "") {
        TRef<ICommunicationInterface> link;
        EXPECT_TRUE(CreateCommunicationInterface(
            "provider=SERIAL_PORT;comport=" + std::to_string(SerialLinkPort) + Extra, link));
        TRef<ISerialPortInterface> serial = Supports<ISerialPortInterface>(link.get());
        EXPECT_TRUE(serial);
        return serial;
    }

    PseudoTerminal Pty;
    TLinkEventLog Log; // declared before the links so that it outlives them
};

} // namespace rodi::test
