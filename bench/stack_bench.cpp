// The stack's receive path on valid packets and on hostile junk (headers with long length fields), fed in
// small reads, at two stream sizes so that linear growth shows as equal throughput; and the duration of
// an exchange with a peer that answers at once.
#include "comm/uci_ICommunicationInterface.h"
#include "console/uStartup.h"
#include "tarnix/uTarnixStack.h"
#include "tarnix/uTarnixStackDevice.h"

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

namespace {

using namespace rodi;

constexpr uint8_t Module = 0x31;

// Packets for the device, some replies and some automatic messages, with 0 to 40 data bytes.
AnsiString ValidPackets(size_t Bytes) {
    std::mt19937 random(1);
    AnsiString stream;
    while (stream.size() < Bytes) {
        AnsiString data(random() % 41, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        stream += BuildPacket97(Module, static_cast<uint8_t>(random()), random() % 2 ? 0x00 : 0x0D, data);
    }
    return stream;
}

// Headers with length fields of 32 KiB and more, a few bytes apart: each becomes a whole candidate only
// far behind, fails the check and resynchronises a few bytes further on.
AnsiString HostileJunk(size_t Bytes) {
    std::mt19937 random(2);
    AnsiString stream;
    while (stream.size() < Bytes) {
        stream += "*a";
        stream += static_cast<char>(0x80 | random());
        stream += static_cast<char>(random());
        for (int i = random() % 8; i > 0; --i)
            stream += static_cast<char>('b' + random() % 20);
    }
    return stream;
}

std::vector<AnsiString> InReads(const AnsiString& Stream, size_t ReadSize) {
    std::vector<AnsiString> reads;
    for (size_t at = 0; at < Stream.size(); at += ReadSize)
        reads.push_back(Stream.substr(at, ReadSize));
    return reads;
}

void FeedStack(benchmark::State& State, const AnsiString& Stream) {
    const std::vector<AnsiString> reads = InReads(Stream, static_cast<size_t>(State.range(1)));
    TRef<TTarnixStackDevice> device = NewObject<TTarnixStackDevice>(Module);
    for (auto _ : State) {
        State.PauseTiming();
        TRef<TTarnixStack> stack = NewObject<TTarnixStack>();
        device->SetStack(stack.get());
        State.ResumeTiming();
        for (const AnsiString& read : reads)
            stack->ProcessReceived(read);
        State.PauseTiming();
        device->SetStack(nullptr);
        State.ResumeTiming();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Stream.size()));
}

void BM_ReceiveValidPackets(benchmark::State& State) {
    FeedStack(State, ValidPackets(static_cast<size_t>(State.range(0))));
}
void BM_ReceiveHostileJunk(benchmark::State& State) {
    FeedStack(State, HostileJunk(static_cast<size_t>(State.range(0))));
}

// Stream size, read size.
void StreamSizes(benchmark::internal::Benchmark* B) {
    B->Args({1 << 20, 64})->Args({10 << 20, 64})->Args({10 << 20, 4096})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ReceiveValidPackets)->Apply(StreamSizes);
BENCHMARK(BM_ReceiveHostileJunk)->Apply(StreamSizes);

// A peer that has its reply ready as soon as the request is written.
class TAnsweringLink : public TCommunicationInterface {
    RODI_OBJECT_CLASS(TAnsweringLink)
public:
    using TCommunicationInterface::Create;
    bool GetActive() override { return true; }
    int32_t Write(const AnsiString& Data) override {
        TTarnixFormat97 request;
        ParsePacket97(Data, request);
        Waiting = BuildPacket97(request.Address, request.Sig, 0x00, "ok");
        return static_cast<int32_t>(Data.size());
    }
    AnsiString Read() override { return std::exchange(Waiting, AnsiString()); }
    int32_t DataAvailable() override { return static_cast<int32_t>(Waiting.size()); }
    AnsiString GetCaption() override { return "ANSWERING"; }

private:
    AnsiString Waiting;
};

void BM_ExchangeWithAnImmediatePeer(benchmark::State& State) {
    TRef<TAnsweringLink> link = NewObject<TAnsweringLink>(AnsiString());
    TRef<TTarnixStack> stack = NewObject<TTarnixStack>();
    stack->SetCommunicationInterface(link.get());
    AnsiString answer;
    for (auto _ : State)
        if (!stack->SendAndWait(Module, 1, 0x20, "", answer, 1000))
            State.SkipWithError("no reply");
    stack->SetCommunicationInterface(nullptr);
}
BENCHMARK(BM_ExchangeWithAnImmediatePeer)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    rodi::StartUnits({argc > 0 ? argv[0] : "stack_bench"});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rodi::StopUnits();
    return 0;
}
