// Change events fired on a reader thread while the caller's thread reads the caches, as when a
// transport's own thread delivers automatic input messages and the replies to unawaited outputs.
#include "OmbixTestFixture.h"

#include <atomic>
#include <thread>

namespace rodi::test {
namespace {

// Each list event must follow exactly the per-item events of its own changes.
void ExpectItemsThenList(const std::vector<std::string>& Log) {
    // Counts the per-item entries since the last list entry. The log "1:01", "3:01", "list:2"
    // passes, because the count has reached 2 when the list entry comes and then starts again at
    // 0. A count left over at the end means items whose list event never followed.
    size_t items = 0;
    for (const std::string& entry : Log) {
        if (entry.rfind("list:", 0) == 0) {
            EXPECT_EQ(entry, "list:" + std::to_string(items));
            items = 0;
        } else {
            ++items;
        }
    }
    EXPECT_EQ(items, 0u);
}

// Sorts item events by the thread they ran on. The counters are atomic because both the reader and
// the caller's thread could run the handler.
class TThreadCheck {
public:
    explicit TThreadCheck(std::thread::id Reader) : Reader(Reader) {}
    void OnItem(IOmbix*, uint16_t, bool, bool) {
        if (std::this_thread::get_id() == Reader)
            ++OnReader;
        else
            ++Elsewhere;
    }
    std::thread::id Reader;
    std::atomic<int> OnReader{0};
    std::atomic<int> Elsewhere{0};
};

TEST_F(OmbixDeviceTest, ChangeEventsFromAReaderThreadWhileTheCachesAreRead) {
    Identify();
    Module.Always(TOmbix::InsSetOutputs, "");
    InputEvents.Listen(Device->GetInputChangedEventer(), Device->GetInputsChangedEventer());
    OutputEvents.Listen(Device->GetOutputChangedEventer(), Device->GetOutputsChangedEventer());

    constexpr int Messages = 300;
    constexpr int Outputs = 150; // unawaited requests, well below the 256 request signatures
    std::atomic<bool> outputsSent{false};
    std::atomic<bool> readerStarted{false};
    std::unique_ptr<TThreadCheck> check;
    std::mutex checkLock;
    std::thread reader([&] {
        {
            // The check is made on the reader thread because it needs that thread's id. Both
            // handlers are in place before readerStarted is set, so the first output cannot go out
            // ahead of them.
            std::lock_guard<std::mutex> g(checkLock);
            check = std::make_unique<TThreadCheck>(std::this_thread::get_id());
            Device->GetInputChangedEventer()->Add<&TThreadCheck::OnItem>(check.get());
            Device->GetOutputChangedEventer()->Add<&TThreadCheck::OnItem>(check.get());
        }
        readerStarted = true;
        for (int i = 0; i < Messages; ++i)
            Arrive(PacketTo(TOmbix::AckInputMessage, Bytes({i & 0xFF}))); // also hands on waiting replies
        // Replies to the last outputs may still wait in the link after the 300 messages. Once all
        // requests are out, the empty arrival hands them on; without it the output cache could lag
        // behind the final check.
        while (!outputsSent)
            std::this_thread::yield();
        Arrive("");
    });
    while (!readerStarted)
        std::this_thread::yield();

    TOmbixIOArray states;
    bool state = false;
    for (int i = 0; i < Outputs; ++i) {
        EXPECT_TRUE(Device->SetOutput(1 + i % 8, i % 3 == 0, 0, false));
        Device->GetInputs(states);
        Device->GetOutputs(states);
        Device->GetInput(1 + i % 8, state);
        Device->GetOutput(1 + i % 8, state);
    }
    outputsSent = true;
    reader.join();

    EXPECT_EQ(Device->GetInputs(states), 8);
    // The last message carries 299 & 0xFF = 43, and the input cache must end on exactly those
    // bits.
    const TOmbixIOArray last = [] {
        TOmbixIOArray s;
        DecodeIOBits(Bytes({(Messages - 1) & 0xFF}), s, -1);
        return s;
    }();
    EXPECT_EQ(states, last);
    EXPECT_EQ(Device->GetOutputs(states), 8);
    // The last request has i = 149: index 149 % 8 = 5, which is position 6, switched off because
    // 149 % 3 is 2.
    EXPECT_EQ(states[(Outputs - 1) % 8], (Outputs - 1) % 3 == 0);

    ExpectItemsThenList(InputEvents.Take());
    ExpectItemsThenList(OutputEvents.Take());
    EXPECT_GT(check->OnReader.load(), 0);
    EXPECT_EQ(check->Elsewhere.load(), 0);
    // The handlers point into check, which dies with this test body while the device lives on in
    // the fixture.
    Device->GetInputChangedEventer()->Remove<&TThreadCheck::OnItem>(check.get());
    Device->GetOutputChangedEventer()->Remove<&TThreadCheck::OnItem>(check.get());
}

} // namespace
} // namespace rodi::test
