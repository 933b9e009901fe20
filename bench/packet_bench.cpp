// Format-97 packet costs: each step for a typical 11-byte reply, and cutting packets out of a 1 MB stream.
#include "tarnix/uTarnix97.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace rodi;

const std::string TwoDataBytes("\x12\x34", 2);

std::string TypicalPacket() {
    return BuildPacket97(0x31, 0x02, 0x00, TwoDataBytes);
}

void BM_Build(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildPacket97(0x31, 0x02, 0x00, TwoDataBytes));
}
BENCHMARK(BM_Build);

void BM_Cut(benchmark::State& state) {
    const std::string packet = TypicalPacket();
    std::string buffer;
    for (auto _ : state) {
        buffer.assign(packet);
        benchmark::DoNotOptimize(ExtractPacket97(buffer, true));
    }
}
BENCHMARK(BM_Cut);

void BM_Check(benchmark::State& state) {
    const std::string packet = TypicalPacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet.data());
        benchmark::DoNotOptimize(CheckPacket97(packet));
    }
}
BENCHMARK(BM_Check);

void BM_Parse(benchmark::State& state) {
    const std::string packet = TypicalPacket();
    TTarnixFormat97 record;
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet.data());
        ParsePacket97(packet, record);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_Parse);

// A 1 MB stream of packets with 0 to 31 data bytes, arriving in reads of Arg bytes as a receiver gets
// them: each read is appended to the buffer and every whole packet is cut from its front.
void BM_CutStream1MB(benchmark::State& state) {
    std::string stream;
    for (int i = 0; stream.size() < (1 << 20); ++i)
        stream +=
            BuildPacket97(static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0x0D, std::string(i % 32, '*'));
    const size_t readSize = static_cast<size_t>(state.range(0));
    size_t packets = 0;
    for (auto _ : state) {
        std::string buffer;
        packets = 0;
        for (size_t at = 0; at < stream.size(); at += readSize) {
            buffer.append(stream, at, readSize);
            while (!ExtractPacket97(buffer, true).empty())
                ++packets;
        }
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets"] = static_cast<double>(packets);
}
BENCHMARK(BM_CutStream1MB)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
