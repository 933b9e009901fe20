// Whole runs of the tool as a process against the simulated module on a pseudo-terminal, or behind the
// fake FTDI converter driver. A run cannot be faster than its floor, the stack's 50 ms pause before the
// first poll of each exchange, so the figures are the wall time of a run against that floor, the CPU time
// the tool spends in it and its peak resident memory: a run that waits without spinning stays close to
// the floor at a few milliseconds of CPU (the converter's reader thread sleeps in its waits).
#include "console/EndToEndFixture.h"
#include "console/SimulatedFtdiLink.h"
#include "support/ProcessRunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using namespace rodi::test;

constexpr double PollPauseMs = 50.0;

// User and system time of all waited-for children so far.
double ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The largest resident set of all waited-for children so far, in MiB.
double ChildrenPeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <class Link> void BM_ToolRun(benchmark::State& state, std::vector<std::string> Options) {
    double wallMs = 0, cpuMs = 0;
    size_t exchanges = 0;
    for (auto _ : state) {
        Link line; // a fresh link per run, as a real port would be for each start
        std::vector<std::string> args = {line.ConnectionOption()};
        args.insert(args.end(), Options.begin(), Options.end());
        const double cpuBefore = ChildrenCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = RunProcess(RODI_TOOL_PATH, args, line.Environment());
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        cpuMs += ChildrenCpuMs() - cpuBefore;
        wallMs += wall.count() * 1000.0;
        state.SetIterationTime(wall.count());
        exchanges += line.RequestsOnceDrained().size();
        if (!run.Exited || run.ExitStatus != 0 || !run.Stderr.empty()) {
            state.SkipWithError(("the tool run failed: " + run.Stdout + run.Stderr).c_str());
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    const double floorMs = static_cast<double>(exchanges) / runs * PollPauseMs;
    state.counters["exchanges"] = static_cast<double>(exchanges) / runs;
    state.counters["wall_ms"] = wallMs / runs;
    state.counters["floor_ms"] = floorMs;
    state.counters["wall_per_floor"] = wallMs / runs / floorMs;
    state.counters["cpu_ms"] = cpuMs / runs;
    state.counters["peak_rss_mib"] = ChildrenPeakRssMiB();
}

constexpr int Runs = 20;

const std::vector<std::string> IdentifyAndReadInputs = {};
// A typical job: two permanent outputs (the second one read back), a timed one, the exit code from two
// inputs: six exchanges.
const std::vector<std::string> OutputsAndExitCode = {"/Out1=1", "/Out2=0", "/Out3=1:5s", "/ErrorCode=In1,In3"};

void BM_SerialRun(benchmark::State& state, std::vector<std::string> Options) {
    BM_ToolRun<SimulatedSerialLine>(state, std::move(Options));
}

void BM_FtdiRun(benchmark::State& state, std::vector<std::string> Options) {
    BM_ToolRun<SimulatedFtdiLink>(state, std::move(Options));
}

#define RODI_TOOL_BENCHMARK(Run, Name, Options)                                                              \
    BENCHMARK_CAPTURE(Run, Name, Options)->Iterations(Runs)->UseManualTime()->Unit(benchmark::kMillisecond)

// Identification and the inputs: two exchanges; the typical job: six.
RODI_TOOL_BENCHMARK(BM_SerialRun, identify_and_read_inputs, IdentifyAndReadInputs);
RODI_TOOL_BENCHMARK(BM_SerialRun, outputs_and_exit_code, OutputsAndExitCode);
RODI_TOOL_BENCHMARK(BM_FtdiRun, identify_and_read_inputs, IdentifyAndReadInputs);
RODI_TOOL_BENCHMARK(BM_FtdiRun, outputs_and_exit_code, OutputsAndExitCode);

} // namespace

BENCHMARK_MAIN();
