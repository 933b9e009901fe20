// Whole runs of the tool as a process against the simulated module, over each of its links (a
// pseudo-terminal for the serial port, a loopback connection for TCP, the fake converter driver). A run cannot be faster than its
// floor, the stack's 50 ms pause before the first poll of each exchange, so the figures are the wall time
// of a run against that floor, the CPU time the tool spends in it and its peak resident set: a run that
// waits without spinning stays close to the floor at a few milliseconds of CPU, whatever the link. A row
// for /bin/true gives the CPU time and resident set of the cheapest process, for reference; every other row
// runs /bin/true once after each of its runs and gives its CPU time as a multiple of that (cpu_per_true),
// so that the ratio compares runs made under the same load. Rows for a process that does nothing but wait
// out the floor (bench/reference/floor_sleeper.c) show what starting a process and waking it from those
// waits costs on the machine itself, the least any run of the tool can take.
#include "console/SimulatedLinks.h"
#include "support/ProcessRunner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace rodi::test;

constexpr double PollPauseMs = 50.0;
// Runs per job and link; the figures are medians over them, as single runs vary with the machine's load.
constexpr int Runs = 60;

// The tool timed: the one built with the benchmark, or another build named by RODI_BENCH_TOOL (to set
// two builds side by side).
std::string ToolPath() {
    const char* other = std::getenv("RODI_BENCH_TOOL");
    return other && *other ? other : RODI_TOOL_PATH;
}

double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    const size_t mid = Values.size() / 2;
    return Values.size() % 2 ? Values[mid] : (Values[mid - 1] + Values[mid]) / 2;
}

// Stands in a job's options for the connection option of the link it runs over.
const std::string LinkOption = "<link>";

struct Job {
    std::string Name;
    std::vector<std::string> Options;
};

const std::vector<Job> Jobs = {
    // Identification and the inputs: two exchanges.
    {"identify_and_read_inputs", {LinkOption}},
    // Two permanent outputs (the second one read back), the exit code from an input: five exchanges.
    {"outputs_read_back", {LinkOption, "/Out1=1", "/Out2=0", "/ErrorCode=In2"}},
    // A typical job: two permanent outputs (the second one read back), a timed one, the exit code from two
    // inputs: six exchanges.
    {"outputs_and_exit_code", {LinkOption, "/Out1=1", "/Out2=0", "/Out3=1:5s", "/ErrorCode=In1,In3"}},
};

// The median CPU time of the floor process per number of exchanges, once its rows have run (they run
// first).
std::map<int, double> FloorCpuMs;

void BM_ToolRun(benchmark::State& state, const SimulatedLinkKind& Kind, const Job& TheJob) {
    std::vector<double> wallMs, cpuMs, trueCpuMs;
    long peakRssKb = 0;
    size_t exchanges = 0;
    for (auto _ : state) {
        // A fresh link per run, as a real port or connection would be for each start.
        const std::unique_ptr<SimulatedModuleLink> line = Kind.Make({}, {});
        std::vector<std::string> options = TheJob.Options;
        std::replace(options.begin(), options.end(), LinkOption, line->ConnectionOption());
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = RunProcess(ToolPath(), options, line->Environment());
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        cpuMs.push_back(run.CpuMs);
        peakRssKb = std::max(peakRssKb, run.PeakRssKb);
        wallMs.push_back(wall.count() * 1000.0);
        // /bin/true right after each run, so that the ratio compares runs made under the same load.
        trueCpuMs.push_back(RunProcess("/bin/true", {}).CpuMs);
        state.SetIterationTime(wall.count());
        exchanges += line->RequestsOnceDrained().size();
        if (!run.Exited || run.ExitStatus != 0 || !run.Stderr.empty()) {
            state.SkipWithError(("the tool run failed: " + run.Stdout + run.Stderr).c_str());
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    const double floorMs = static_cast<double>(exchanges) / runs * PollPauseMs;
    state.counters["exchanges"] = static_cast<double>(exchanges) / runs;
    state.counters["wall_ms"] = Median(wallMs);
    state.counters["floor_ms"] = floorMs;
    state.counters["wall_per_floor"] = Median(wallMs) / floorMs;
    state.counters["cpu_ms"] = Median(cpuMs);
    state.counters["cpu_per_true"] = Median(cpuMs) / Median(trueCpuMs);
    // What the tool spends beyond a process that only waits as long.
    if (const auto floor = FloorCpuMs.find(static_cast<int>(exchanges / runs + 0.5)); floor != FloorCpuMs.end())
        state.counters["cpu_over_floor_ms"] = Median(cpuMs) - floor->second;
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb);
}

// The cheapest run a process can have: the reference for the tool's CPU time and resident set.
void BM_ReferenceTrue(benchmark::State& state) {
    std::vector<double> cpuMs;
    long peakRssKb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = RunProcess("/bin/true", {});
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(wall.count());
        cpuMs.push_back(run.CpuMs);
        peakRssKb = std::max(peakRssKb, run.PeakRssKb);
        if (!run.Exited || run.ExitStatus != 0) {
            state.SkipWithError("/bin/true failed");
            return;
        }
    }
    state.counters["cpu_ms"] = Median(cpuMs);
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb);
}

// A process that only waits out the floor of a run with the given number of exchanges.
void BM_ReferenceFloor(benchmark::State& state, int Exchanges) {
    std::vector<double> wallMs, cpuMs, trueCpuMs;
    long peakRssKb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = RunProcess(RODI_FLOOR_SLEEPER_PATH, {std::to_string(Exchanges)});
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(wall.count());
        wallMs.push_back(wall.count() * 1000.0);
        cpuMs.push_back(run.CpuMs);
        peakRssKb = std::max(peakRssKb, run.PeakRssKb);
        trueCpuMs.push_back(RunProcess("/bin/true", {}).CpuMs);
        if (!run.Exited || run.ExitStatus != 0) {
            state.SkipWithError("the floor process failed");
            return;
        }
    }
    const double floorMs = Exchanges * PollPauseMs;
    state.counters["exchanges"] = Exchanges;
    state.counters["wall_ms"] = Median(wallMs);
    state.counters["floor_ms"] = floorMs;
    state.counters["wall_per_floor"] = Median(wallMs) / floorMs;
    FloorCpuMs[Exchanges] = Median(cpuMs);
    state.counters["cpu_ms"] = Median(cpuMs);
    state.counters["cpu_per_true"] = Median(cpuMs) / Median(trueCpuMs);
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb);
}

} // namespace

int main(int argc, char** argv) {
    const auto timed = [](benchmark::internal::Benchmark* b) {
        b->Iterations(Runs)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("reference/bin_true", BM_ReferenceTrue));
    for (const int exchanges : {2, 5, 6})
        timed(benchmark::RegisterBenchmark(("reference/floor_sleeper/" + std::to_string(exchanges)).c_str(),
                                           [exchanges](benchmark::State& s) { BM_ReferenceFloor(s, exchanges); }));
    const std::vector<SimulatedLinkKind> kinds = SimulatedLinkKinds();
    for (const Job& job : Jobs)
        for (const SimulatedLinkKind& kind : kinds)
            timed(benchmark::RegisterBenchmark((job.Name + "/" + kind.Name).c_str(),
                                               [&kind, &job](benchmark::State& s) { BM_ToolRun(s, kind, job); }));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
