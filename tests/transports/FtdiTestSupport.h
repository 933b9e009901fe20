#pragma once
// In-process tests of the FTDI link: the fake driver library loaded by path through the binding's own
// loader, its control functions looked up in it, and converters whose far end is a socket the test holds
// (raw bytes) or the simulated module.
#include "../fakeftdi/FakeFtdi.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageSink.h"
#include "sim/SimulatedOmbix.h"
#include "support/MessageCapture.h"
#include "transports/uci_FTDIcore.h"
#include "transports/uci_FTDIdirect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rodi::test {

inline std::string FakeFtdiLibrary(const std::string& Variant = "full") {
    return std::string(RODI_FAKE_FTDI_DIR) + "/" + Variant + "/libftd2xx.so";
}

// The fake's control functions, looked up in the loaded library.
struct FakeFtdiControl {
    decltype(&FakeFtdi_Reset) Reset = nullptr;
    decltype(&FakeFtdi_AddConverter) AddConverter = nullptr;
    decltype(&FakeFtdi_ForceStatus) ForceStatus = nullptr;
    decltype(&FakeFtdi_SetReadBehaviour) SetReadBehaviour = nullptr;
    decltype(&FakeFtdi_Calls) Calls = nullptr;
    decltype(&FakeFtdi_BaudRate) BaudRate = nullptr;
    decltype(&FakeFtdi_DataCharacteristics) DataCharacteristics = nullptr;
    decltype(&FakeFtdi_Lines) Lines = nullptr;
    decltype(&FakeFtdi_Queued) Queued = nullptr;
    decltype(&FakeFtdi_SignalModemStatus) SignalModemStatus = nullptr;
    decltype(&FakeFtdi_Received) Received = nullptr;
    decltype(&FakeFtdi_WaitReceived) WaitReceived = nullptr;

    template <class F> static void Find(F& Fn, const char* Name) {
        Fn = reinterpret_cast<F>(DynamicLibrarySymbol(FtdiLibrary, Name));
        if (!Fn)
            throw std::runtime_error(std::string("the fake driver lacks ") + Name);
    }
    void FindAll() {
        Find(Reset, "FakeFtdi_Reset");
        Find(AddConverter, "FakeFtdi_AddConverter");
        Find(ForceStatus, "FakeFtdi_ForceStatus");
        Find(SetReadBehaviour, "FakeFtdi_SetReadBehaviour");
        Find(Calls, "FakeFtdi_Calls");
        Find(BaudRate, "FakeFtdi_BaudRate");
        Find(DataCharacteristics, "FakeFtdi_DataCharacteristics");
        Find(Lines, "FakeFtdi_Lines");
        Find(Queued, "FakeFtdi_Queued");
        Find(SignalModemStatus, "FakeFtdi_SignalModemStatus");
        Find(Received, "FakeFtdi_Received");
        Find(WaitReceived, "FakeFtdi_WaitReceived");
    }
};

// Counts the link's events and what each data-received handler read; waits for counts with generous bounds.
class LinkEvents {
public:
    void Watch(ICommunicationInterface* Link) {
        Link->SetOnDataReceived(MakeMethod<&LinkEvents::DataReceived>(this));
        Link->SetOnOpened(MakeMethod<&LinkEvents::Opened>(this));
        Link->SetOnClosed(MakeMethod<&LinkEvents::Closed>(this));
        Link->GetSettingsChangedEventer()->Add<&LinkEvents::SettingsChanged>(this);
    }
    void Forget(ICommunicationInterface* Link) {
        Link->SetOnDataReceived({});
        Link->SetOnOpened({});
        Link->SetOnClosed({});
        Link->GetSettingsChangedEventer()->Remove<&LinkEvents::SettingsChanged>(this);
    }

    // Runs in the data-received handler on the reader thread; by default it reads everything.
    std::function<void(ICommunicationInterface*)> OnData = [](ICommunicationInterface* L) { L->Read(); };

    bool WaitForData(int Count, int TimeoutMs = 10000) {
        std::unique_lock<std::mutex> g(Lock);
        return Changed.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] { return DataCount >= Count; });
    }
    int Data() {
        std::lock_guard<std::mutex> g(Lock);
        return DataCount;
    }

    std::atomic<int> OpenedCount{0};
    std::atomic<int> ClosedCount{0};
    std::atomic<int> SettingsCount{0};

private:
    void DataReceived(ICommunicationInterface* Sender) {
        if (OnData)
            OnData(Sender);
        std::lock_guard<std::mutex> g(Lock);
        ++DataCount;
        Changed.notify_all();
    }
    void Opened(ICommunicationInterface*) { ++OpenedCount; }
    void Closed(ICommunicationInterface*) { ++ClosedCount; }
    void SettingsChanged(ICommunicationInterface*) { ++SettingsCount; }

    std::mutex Lock;
    std::condition_variable Changed;
    int DataCount = 0;
};


// The fake driver loaded for one test, with converters whose far ends the test holds.
class FtdiFixture : public ::testing::Test {
protected:
    static constexpr const char* Serial = "FT12AB";

    void SetUp() override { LoadVariant("full"); }

    void TearDown() override {
        Module.reset();
        TFTDIDevice::CloseAllOpenLinks();
        if (FtdiLibrary)
            Fake.Reset();
        UnloadFtdiLibrary();
        for (int fd : FarEnds)
            close(fd);
    }

    void LoadVariant(const std::string& Variant) {
        UnloadFtdiLibrary();
        LoadFtdiLibrary(FakeFtdiLibrary(Variant));
        ASSERT_NE(FtdiLibrary, nullptr);
        Fake.FindAll();
    }

    // A converter whose far end is a socket; returns the test's end of it.
    int AddConverter(const char* Name = Serial) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair failed");
        Fake.AddConverter(Name, pair[1]);
        close(pair[1]);
        FarEnds.push_back(pair[0]);
        return pair[0];
    }

    // A converter with the simulated module at its far end.
    void AddModuleConverter(SimulatedOmbixState State = {}) {
        const int fd = AddConverter();
        Sim = std::make_unique<SimulatedOmbix>(std::move(State));
        Module = std::make_unique<SimulatedOmbixOnFd>(*Sim, fd);
    }

    // Bytes from the far end, and the wait until the converter holds them.
    void Arrive(int Fd, const std::string& Bytes, const char* Name = Serial) {
        const uint32_t before = Fake.Received(Name);
        ASSERT_EQ(send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(Bytes.size()));
        ASSERT_TRUE(Fake.WaitReceived(Name, before + static_cast<uint32_t>(Bytes.size()), 10000));
    }

    // An open link whose data-received handler appends what it reads to Got.
    TRef<TFTDIDevice> OpenReadingInto(AnsiString& Got) {
        TRef<TFTDIDevice> link = NewLink();
        Events.OnData = [&Got](ICommunicationInterface* L) { Got += L->Read(); };
        Events.Watch(link.get());
        EXPECT_TRUE(link->Open());
        return link;
    }

    static TRef<TFTDIDevice> NewLink(const std::string& ConnectionString = std::string("serial_number=") + Serial) {
        return NewObject<TFTDIDevice>(AnsiString(ConnectionString));
    }

    FakeFtdiControl Fake;
    LinkEvents Events; // outlives every link, which the tear-down closes
    std::vector<int> FarEnds;
    std::unique_ptr<SimulatedOmbix> Sim;
    std::unique_ptr<SimulatedOmbixOnFd> Module;
};

} // namespace rodi::test
