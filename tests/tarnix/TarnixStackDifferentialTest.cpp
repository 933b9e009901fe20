// The stack's receive path against a plain rendering of its algorithm, on random streams full of what
// makes resynchronisation hard: junk, invalid packets, headers with long length fields, floods of small
// packets, protocol errors, reads of every size. Both must deliver the same packets, raise the same
// exceptions and keep the same bytes after every call.
#include "ReferenceReceiver.h"
#include "TarnixStackTestSupport.h"
#include "support/FakeClock.h"
#include "tarnix/uTarnixCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace rodi::test::stack {
namespace {

// Random streams of the troublesome kinds of input.
class TStreamMaker {
public:
    explicit TStreamMaker(uint32_t Seed) : Random(Seed) {}

    AnsiString Stream(size_t AtLeast) {
        AnsiString stream;
        while (stream.size() < AtLeast)
            stream += Segment();
        return stream;
    }

    // Mostly small reads, now and then big ones, rarely one that overflows the buffer by itself.
    size_t ReadSize() {
        const int kind = Below(100);
        if (kind < 70)
            return 1 + Below(64);
        if (kind < 90)
            return 65 + Below(2000);
        if (kind < 97)
            return 2000 + Below(30000);
        if (kind < 99) // longer than a packet can be
            return 30000 + Below(60000);
        return 100000 + Below(40000);
    }

    bool OneIn(int N) { return Below(N) == 0; }

private:
    int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); }

    // Bytes that often are the framing characters.
    char AnyByte() {
        static const char framing[] = {'*', 'a', '\r', '\0'};
        return Below(3) == 0 ? framing[Below(4)] : static_cast<char>(Below(256));
    }
    AnsiString Bytes(size_t Count) {
        AnsiString s;
        for (size_t i = 0; i < Count; ++i)
            s += AnyByte();
        return s;
    }
    AnsiString ValidPacket() {
        static const uint8_t addresses[] = {0x31, 0x32, 0xFE, 0x31, 0x32, 0xFE, 0x31, 0xFF};
        const size_t length = OneIn(300)  ? static_cast<size_t>(10000 + Below(55529))
                              : OneIn(10) ? static_cast<size_t>(Below(400))
                                          : static_cast<size_t>(Below(24));
        return Packet(addresses[Below(8)], static_cast<uint8_t>(Below(256)), static_cast<uint8_t>(Below(256)),
                      Bytes(length));
    }

    AnsiString Segment() {
        const int kind = Below(100);
        if (kind < 40)
            return ValidPacket();
        if (kind < 55) { // a packet with one byte changed, or cut short
            AnsiString p = ValidPacket();
            if (OneIn(3))
                return p.substr(0, static_cast<size_t>(Below(static_cast<int>(p.size()))));
            p[static_cast<size_t>(Below(static_cast<int>(p.size())))] = AnyByte();
            return p;
        }
        if (kind < 72)
            return Bytes(1 + static_cast<size_t>(Below(40)));
        if (kind < 90) { // a header with a length field of any size, often a long one
            AnsiString header("*a", 2);
            header += static_cast<char>(OneIn(2) ? 0xFF : Below(256));
            header += static_cast<char>(Below(256));
            return header + Bytes(static_cast<size_t>(Below(12)));
        }
        if (kind < 97) { // the 8-byte text that passes the check and cannot be parsed
            AnsiString text("*a\x00\x04", 4);
            text += static_cast<char>(Below(256));
            text += static_cast<char>(Below(256));
            text += static_cast<char>(TarnixChecksum(text));
            return text + '\r';
        }
        AnsiString flood; // enough small packets for the 1000-packet rule
        for (int i = 0, n = 990 + Below(30); i < n; ++i)
            flood += Packet(0x31, static_cast<uint8_t>(i), 0);
        return flood;
    }

    std::mt19937 Random;
};

class ReceiveDifferential : public StackTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReceiveDifferential, TheStackDoesWhatThePlainAlgorithmDoes) {
    TStreamMaker maker(GetParam());
    const AnsiString stream = maker.Stream(700000);
    TRecordingDevice& device = AddDevice(TarnixUniversalAddress);
    std::vector<AnsiString> delivered;
    device.OnPacket = [&delivered](const TTarnixFormat97& Packet) { delivered.push_back(Wire(Packet)); };
    TReferenceReceiver reference;

    size_t calls = 0, exceptions = 0;
    for (size_t at = 0; at < stream.size(); ++calls) {
        const AnsiString block = maker.OneIn(50) ? AnsiString() : stream.substr(at, maker.ReadSize());
        at += block.size();
        // The link has data waiting, or not, for the 1000-packet rule.
        const bool waiting = maker.OneIn(2);
        if (waiting && Link->Pending() == 0)
            Link->Queue("w");
        if (!waiting)
            Link->Read();

        const AnsiString expectedRaise = reference.Process(block, waiting);
        AnsiString raised;
        try {
            Stack->ProcessReceived(block);
        } catch (const Exception& e) {
            raised = e.what();
        }
        exceptions += raised.empty() ? 0 : 1;
        ASSERT_EQ(raised, expectedRaise) << "call " << calls;
        ASSERT_EQ(delivered.size(), reference.Delivered.size()) << "call " << calls;
        ASSERT_TRUE(Stack->PendingReceived() == reference.Rx) << "call " << calls;
    }
    EXPECT_EQ(delivered, reference.Delivered);
    // The streams exercise what they are meant to.
    EXPECT_GT(exceptions, 10u);
    EXPECT_GT(delivered.size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReceiveDifferential, ::testing::Range(1u, 9u));

// The exchange against the receive path: a reply behind random leftovers, arriving in random pieces. The
// exchange must take the reply in the poll whose read lets the receive path deliver it, and hand the
// devices what the receive path delivers besides, keeping the same bytes.
class ExchangeDifferential : public StackTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    TFakeClock Clock;
};

TEST_P(ExchangeDifferential, TheReplyIsTakenWhereTheReceivePathDeliversItAndTheRestGoesAsThere) {
    constexpr uint8_t Module = 0x40; // an address the streams never use
    constexpr uint8_t Sig = 7;
    const AnsiString reply = Packet(Module, Sig, 0, "reply");
    TStreamMaker maker(GetParam());
    TRecordingDevice& device = AddDevice(TarnixUniversalAddress);
    size_t compared = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const AnsiString arrived = maker.Stream(200) + reply;
        std::vector<AnsiString> reads;
        for (size_t at = 0; at < arrived.size();) {
            reads.push_back(arrived.substr(at, maker.ReadSize()));
            at += reads.back().size();
        }

        // The receive path on the same reads, up to the one after which it delivers the reply.
        TRef<TTarnixStack> reference = NewObject<TTarnixStack>();
        TRef<TRecordingDevice> referenceDevice = NewObject<TRecordingDevice>(TarnixUniversalAddress);
        referenceDevice->SetStack(reference.get());
        size_t readsToReply = 0;
        bool raised = false;
        for (const AnsiString& read : reads) {
            ++readsToReply;
            try {
                reference->ProcessReceived(read);
            } catch (const Exception&) {
                raised = true;
            }
            const std::vector<AnsiString> got = referenceDevice->Received();
            if (std::find(got.begin(), got.end(), reply) != got.end())
                break;
        }
        std::vector<AnsiString> expected = referenceDevice->Received();
        const AnsiString expectedPending(reference->PendingReceived());
        referenceDevice->SetStack(nullptr);
        const auto replyAt = std::find(expected.begin(), expected.end(), reply);
        // Protocol errors end a receive call early, and a valid packet may cover the reply's bytes: such
        // rounds have no single answer to compare with.
        if (raised || replyAt == expected.end())
            continue;
        expected.erase(replyAt);

        std::vector<TArrival> arrivals;
        for (size_t i = 0; i < readsToReply; ++i)
            arrivals.push_back({reads[i], i == 0 ? 0u : 1u});
        const std::vector<AnsiString> before = device.Received();
        const size_t sleepsBefore = Clock.Sleeps().size();
        Link->SetResponder([&](const AnsiString&) { return std::exchange(arrivals, {}); });
        AnsiString answer;
        ASSERT_TRUE(Stack->SendAndWait(Module, Sig, 0x20, "", answer, 0x7FFFFFFF));
        ASSERT_EQ(answer, reply);
        const std::vector<uint32_t> sleeps = Clock.Sleeps();
        const auto polls = std::count(sleeps.begin() + static_cast<std::ptrdiff_t>(sleepsBefore),
                                      sleeps.end(), TTarnixStack::PollPauseMs);
        ASSERT_EQ(static_cast<size_t>(polls), readsToReply) << "the reply was taken in another poll";
        const std::vector<AnsiString> after = device.Received();
        ASSERT_EQ(
            std::vector<AnsiString>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
            expected);
        ASSERT_TRUE(Stack->PendingReceived() == expectedPending);
        Stack->SetCommunicationInterface(nullptr); // a fresh receive buffer for the next round
        Stack->SetCommunicationInterface(Link.get());
        ++compared;
    }
    EXPECT_GT(compared, 100u) << "the streams exercise what they are meant to";
}

INSTANTIATE_TEST_SUITE_P(Seeds, ExchangeDifferential, ::testing::Range(1u, 5u));

} // namespace
} // namespace rodi::test::stack
