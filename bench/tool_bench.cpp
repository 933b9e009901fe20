// Whole runs of the tool as a process against the simulated module, over each of its links (a
// pseudo-terminal for the serial port, a loopback connection for TCP, the fake converter driver). A run
// cannot be faster than its floor, the stack's 50 ms pause before the first poll of each exchange, so the
// figures are the wall time of a run against that floor, the CPU time the tool spends in it and its peak
// resident set: a run that waits without spinning stays close to the floor at a few milliseconds of CPU,
// whatever the link.
//
// References, timed the same way:
// - /bin/true, the cheapest process. Every other row also runs it once after each of its runs and gives
//   its CPU time as a multiple of that (cpu_per_true), so that the ratio compares runs made under the same
//   load.
// - A process that does nothing but wait out the floor (bench/reference/floor_sleeper.c): what starting a
//   process and waking it from those waits costs on the machine itself. The tool's rows give the CPU they
//   spend beyond it (cpu_over_floor_ms).
// - A process that does only the exchanges of a job over TCP (bench/reference/minimal_exchanges.c), with
//   the very requests the tool wrote: the least a run of that job can cost.
#include "console/SimulatedLinks.h"
#include "support/ProcessRunner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The figures of one row: each run timed, then /bin/true once under the same load.
class TimedRuns {
public:
    // Times one run; false (and the row skipped with Failure) when it did not end as it should.
    bool Run(benchmark::State& State, const std::string& Path, const std::vector<std::string>& Args,
             const std::map<std::string, std::string>& Env = {}) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult run = RunProcess(Path, Args, Env);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        State.SetIterationTime(wall.count());
        WallMs.push_back(wall.count() * 1000.0);
        CpuMs.push_back(run.CpuMs);
        PeakRssKb = std::max(PeakRssKb, run.PeakRssKb);
        TrueCpuMs.push_back(RunProcess("/bin/true", {}).CpuMs);
        if (!run.Exited || run.ExitStatus != 0 || !run.Stderr.empty()) {
            State.SkipWithError((Path + " failed: " + run.Stdout + run.Stderr).c_str());
            return false;
        }
        return true;
    }

    void Report(benchmark::State& State, double Exchanges) const {
        const double floorMs = Exchanges * PollPauseMs;
        State.counters["exchanges"] = Exchanges;
        State.counters["wall_ms"] = Median(WallMs);
        State.counters["floor_ms"] = floorMs;
        State.counters["wall_per_floor"] = Median(WallMs) / floorMs;
        State.counters["cpu_ms"] = Median(CpuMs);
        State.counters["cpu_per_true"] = Median(CpuMs) / Median(TrueCpuMs);
        State.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb);
        if (const auto floor = FloorCpuMs.find(static_cast<int>(Exchanges + 0.5)); floor != FloorCpuMs.end())
            State.counters["cpu_over_floor_ms"] = Median(CpuMs) - floor->second;
    }

    double MedianCpuMs() const { return Median(CpuMs); }

private:
    std::vector<double> WallMs, CpuMs, TrueCpuMs;
    long PeakRssKb = 0;
};

std::vector<std::string> WithLink(const Job& TheJob, const SimulatedModuleLink& Line) {
    std::vector<std::string> options = TheJob.Options;
    std::replace(options.begin(), options.end(), LinkOption, Line.ConnectionOption());
    return options;
}

void BM_ToolRun(benchmark::State& state, const SimulatedLinkKind& Kind, const Job& TheJob) {
    TimedRuns runs;
    size_t exchanges = 0;
    for (auto _ : state) {
        // A fresh link per run, as a real port or connection would be for each start.
        const std::unique_ptr<SimulatedModuleLink> line = Kind.Make({}, {});
        if (!runs.Run(state, ToolPath(), WithLink(TheJob, *line), line->Environment()))
            return;
        exchanges += line->RequestsOnceDrained().size();
    }
    runs.Report(state, static_cast<double>(exchanges) / static_cast<double>(state.iterations()));
}

// The cheapest run a process can have.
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
    TimedRuns runs;
    for (auto _ : state)
        if (!runs.Run(state, RODI_FLOOR_SLEEPER_PATH, {std::to_string(Exchanges)}))
            return;
    runs.Report(state, Exchanges);
    FloorCpuMs[Exchanges] = runs.MedianCpuMs();
}

std::string Hex(const std::string& Bytes) {
    std::string text;
    for (const unsigned char b : Bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// A process that makes the exchanges of one tool run over TCP and nothing else: the requests are those
// the tool wrote in a run of the job, and it prints as many lines as the tool did.
void BM_ReferenceMinimal(benchmark::State& state, const Job& TheJob) {
    std::vector<std::string> requests;
    std::string lines;
    {
        SimulatedTcpLink line;
        const ProcessResult recorded = RunProcess(ToolPath(), WithLink(TheJob, line));
        if (!recorded.Exited || recorded.ExitStatus != 0) {
            state.SkipWithError(("the tool run failed: " + recorded.Stdout + recorded.Stderr).c_str());
            return;
        }
        for (const SimulatedOmbixRequest& request : line.RequestsOnceDrained())
            requests.push_back(Hex(request.Raw));
        // The minimal process prints the connection line itself.
        lines = std::to_string(std::count(recorded.Stdout.begin(), recorded.Stdout.end(), '\n') - 1);
    }
    TimedRuns runs;
    for (auto _ : state) {
        SimulatedTcpLink line;
        const std::string option = line.ConnectionOption();
        std::vector<std::string> args = {option.substr(option.rfind(':') + 1), lines};
        args.insert(args.end(), requests.begin(), requests.end());
        if (!runs.Run(state, RODI_MINIMAL_EXCHANGES_PATH, args))
            return;
    }
    runs.Report(state, static_cast<double>(requests.size()));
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
    for (const Job& job : Jobs)
        timed(benchmark::RegisterBenchmark(("reference/minimal_exchanges/" + job.Name).c_str(),
                                           [&job](benchmark::State& s) { BM_ReferenceMinimal(s, job); }));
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
