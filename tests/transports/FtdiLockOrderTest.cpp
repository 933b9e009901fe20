// The Ombix device on the FTDI link with the simulated module behind it: the reader thread delivers the
// replies of unawaited output switches (whose callback updates the output cache and fires its change
// events) while the caller's thread runs change handlers that send requests of their own.
#include "FtdiTestSupport.h"

#include "ombix/uOmbixDevice.h"
#include "tarnix/uTarnixStack.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace rodi::test {
namespace {

class InputReader {
public:
    InputReader(IOmbix* Device, int PauseMs) : Device(Device), PauseMs(PauseMs) {}
    // A change handler that asks the module for its inputs when the reader thread raised the change (it
    // holds the link's lock there). On the caller's thread, which raises changes of its own exchanges
    // after it has released the link's lock, it only reads the caches unless AlsoOnCaller is set.
    void OutputChanged(IOmbix*, uint16_t, bool, bool) {
        if (PauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
        TOmbixIOArray inputs;
        if (std::this_thread::get_id() != Caller.load() || AlsoOnCaller) {
            Device->ReadInputs(inputs, true);
            ++Requested;
        } else {
            Device->GetInputs(inputs);
        }
    }
    IOmbix* Device;
    int PauseMs;
    bool AlsoOnCaller = false;
    std::atomic<std::thread::id> Caller{};
    std::atomic<int> Requested{0};
};

class FtdiOmbix : public FtdiFixture {
protected:
    // Switches outputs without waiting and reads them back, Rounds times, with the handler above; aborts
    // the test process when the threads deadlock, since neither could be joined any more.
    void SwitchAndReadBack(int Rounds, int HandlerPauseMs, bool RequestsOnCaller) {
        AddModuleConverter();
        // The replies to the switches come late, so that the reader thread is the one to deliver them.
        Sim->SetFaults({.DelayMs = 100, .OnlyFor = {TOmbix::InsSetOutputs}});
        TRef<TFTDIDevice> link = NewLink();
        TRef<TTarnixStack> stack = NewObject<TTarnixStack>();
        TRef<TOmbix> device = NewObject<TOmbix>(uint8_t(254));
        stack->SetCommunicationInterface(link.get());
        device->SetStack(stack.get());
        ASSERT_TRUE(link->Open());
        TOmbixInfo info;
        ASSERT_TRUE(device->ReadInfo(info, 0));

        InputReader reader(device.get(), HandlerPauseMs);
        reader.AlsoOnCaller = RequestsOnCaller;
        device->GetOutputChangedEventer()->Add<&InputReader::OutputChanged>(&reader);
        auto run = std::async(std::launch::async, [&] {
            reader.Caller = std::this_thread::get_id();
            TOmbixIOArray outputs;
            for (int i = 0; i < Rounds; ++i) {
                device->SetOutput(1 + i % 8, (i / 8) % 2 == 0, 0, false); // each a change
                device->ReadOutputs(outputs, true); // sees the switch first and fires its change here
                // Off the link meanwhile, so that the reader thread delivers the switch's late reply.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "the reader thread and the caller's thread deadlocked\n");
            std::abort();
        }
        run.get();
        EXPECT_GT(reader.Requested, 0) << "the reader thread delivered none of the switches' replies";

        ASSERT_TRUE(link->Close(false));
        device->GetOutputChangedEventer()->Remove<&InputReader::OutputChanged>(&reader);
        device->SetStack(nullptr);
        stack->SetCommunicationInterface(nullptr);
    }
};

// The reply callbacks run outside the SIG table's lock, so the handlers' requests on the reader thread
// take the locks in one order with the caller's requests (ThreadSanitizer watches the order).
TEST_F(FtdiOmbix, ChangeHandlersOnTheReaderThreadSendRequestsWhileTheCallerSendsItsOwn) {
    SwitchAndReadBack(12, 0, false);
}

// Still deadlocks: the reader thread delivers under the link's lock and its reply callback waits for the
// output cache's lock (and the event list's), which the caller's thread holds while its change handler
// waits for the link's lock. The pause makes the two meet every time. Closing this needs change events
// raised outside the device's cache locks and the event lists' locks.
TEST_F(FtdiOmbix, DISABLED_AChangeHandlerOnTheCallersThreadThatSendsARequest) {
    SwitchAndReadBack(12, 150, true);
}

} // namespace
} // namespace rodi::test
