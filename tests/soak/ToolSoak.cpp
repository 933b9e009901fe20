// Soak run: many consecutive runs of the real executable against the simulated module, each with a fault
// of the module and command-line arguments drawn from a seeded random mix. Every run must end in time,
// with the exit status, output and module state that its fault gives.
//
//   tool_soak [--runs N] [--seed S] [--link serial|tcp|ftdi]
//
// The seed is printed first; the same seed gives the same runs. Exit status 0 when every run matched.
#include "console/SimulatedLinks.h"
#include "support/ProcessRunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <strings.h>
#include <string>
#include <vector>

namespace rodi::test {
namespace {

using Random = std::mt19937;

int Below(Random& R, int N) {
    return std::uniform_int_distribution<int>(0, N - 1)(R);
}

// How a run ends, by the step at which its fault stops it.
enum class Outcome {
    Listed,           // the inputs are listed and the exit code carries them
    NoData,           // the identification fails twice
    NoInputs,         // the outputs are set, then reading the inputs fails twice
    RaisedAtIdentify, // an exception nothing handles, during the identification
    RaisedAtInputs,   // the same while the inputs are read
};

struct Scenario {
    const char* Name;
    std::function<SimulatedOmbixFaults(Random&)> Faults;
    Outcome Ends;
    int Weight;                  // how often it is drawn, against the others
    bool OutputsRefused = false; // the module refuses the output requests
    bool LinkBreaks = false;     // the link breaks as the identification is sent
};

constexpr uint8_t SetOutput = 0x20, Identify = 0xF3, ReadInputs = 0x31;

// Bytes that hold no "*", so no packet can begin in them.
std::string Noise(Random& R) {
    std::string noise;
    for (int i = 0, n = 1 + Below(R, 12); i < n; ++i) {
        char c = static_cast<char>(Below(R, 256));
        noise += c == '*' ? '\r' : c;
    }
    return noise;
}

// The front of a packet whose length field asks for more bytes than it has: the reply behind it first
// completes that packet, which fails its check, and the exchange then finds the reply inside it.
std::string TruncatedPacket(Random& R) {
    const std::string whole = BuildSimPacket(1, static_cast<uint8_t>(Below(R, 256)), 0, std::string(3, 'x'));
    return whole.substr(0, 4 + static_cast<size_t>(Below(R, 5)));
}

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> all = {
        {"no fault", [](Random&) { return SimulatedOmbixFaults{}; }, Outcome::Listed, 8},
        {"slow replies within the timeout",
         [](Random& R) { return SimulatedOmbixFaults{.DelayMs = 100 + Below(R, 500)}; }, Outcome::Listed, 4},
        {"line noise in front of every reply",
         [](Random& R) { return SimulatedOmbixFaults{.JunkBeforeReply = Noise(R)}; }, Outcome::Listed, 4},
        {"an automatic message in front of every reply",
         [](Random&) { return SimulatedOmbixFaults{.InputMessageBeforeReply = true}; }, Outcome::Listed, 4},
        {"output requests refused",
         [](Random& R) {
             return SimulatedOmbixFaults{.ErrorAck = static_cast<uint8_t>(1 + Below(R, 5)),
                                         .OnlyFor = {SetOutput}};
         },
         Outcome::Listed, 2, true},
        {"first identification reply late",
         [](Random&) { return SimulatedOmbixFaults{.LateFirstReplyMs = 1500, .OnlyFor = {Identify}}; },
         Outcome::Listed, 1},
        {"first input reply late",
         [](Random&) { return SimulatedOmbixFaults{.LateFirstReplyMs = 1500, .OnlyFor = {ReadInputs}}; },
         Outcome::Listed, 1},
        {"silent module", [](Random&) { return SimulatedOmbixFaults{.Silent = true}; }, Outcome::NoData, 1},
        {"the link breaks as the identification is sent", [](Random&) { return SimulatedOmbixFaults{}; },
         Outcome::NoData, 1, false, true},
        {"identification answered with an error ACK",
         [](Random& R) { return SimulatedOmbixFaults{.ErrorAck = static_cast<uint8_t>(1 + Below(R, 5))}; },
         Outcome::NoData, 1},
        {"replies with a bad checksum", [](Random&) { return SimulatedOmbixFaults{.BadChecksum = true}; },
         Outcome::NoData, 1},
        {"every reply too late", [](Random&) { return SimulatedOmbixFaults{.DelayMs = 1500}; },
         Outcome::NoData, 1},
        {"a stray \"*a\" in front of every reply",
         [](Random&) { return SimulatedOmbixFaults{.JunkBeforeReply = "*a"}; }, Outcome::Listed, 2},
        {"a truncated packet in front of every reply",
         [](Random& R) { return SimulatedOmbixFaults{.JunkBeforeReply = TruncatedPacket(R)}; },
         Outcome::Listed, 2},
        {"inputs answered with an error ACK",
         [](Random& R) {
             return SimulatedOmbixFaults{.ErrorAck = static_cast<uint8_t>(1 + Below(R, 5)),
                                         .OnlyFor = {ReadInputs}};
         },
         Outcome::NoInputs, 1},
        {"inputs with a bad checksum",
         [](Random&) { return SimulatedOmbixFaults{.BadChecksum = true, .OnlyFor = {ReadInputs}}; },
         Outcome::NoInputs, 1},
        {"inputs never answered",
         [](Random&) { return SimulatedOmbixFaults{.Silent = true, .OnlyFor = {ReadInputs}}; },
         Outcome::NoInputs, 1},
        {"address 255 in front of the identification reply",
         [](Random&) { return SimulatedOmbixFaults{.Address255BeforeReply = true, .OnlyFor = {Identify}}; },
         Outcome::RaisedAtIdentify, 1},
        {"address 255 in front of the input reply",
         [](Random&) { return SimulatedOmbixFaults{.Address255BeforeReply = true, .OnlyFor = {ReadInputs}}; },
         Outcome::RaisedAtInputs, 1},
    };
    return all;
}

const Scenario& Draw(Random& R) {
    int total = 0;
    for (const Scenario& s : Scenarios())
        total += s.Weight;
    int pick = Below(R, total);
    for (const Scenario& s : Scenarios()) {
        if (pick < s.Weight)
            return s;
        pick -= s.Weight;
    }
    return Scenarios().front();
}

// The module has 8 inputs and 8 outputs; numbers 0 and 9 lie outside them.
constexpr int ModuleIO = 8;

struct OutputOption {
    int Number;
    bool On;
};

// One run: what is asked of the tool and how the module stands before it.
struct RunPlan {
    const Scenario* What = nullptr;
    SimulatedOmbixFaults Faults;
    bool Logging = true;
    std::string NologOption = "/nolog"; // how /nolog is written when it is given
    std::vector<OutputOption> Outputs;
    std::vector<int> ErrorCodeInputs;
    std::vector<bool> Inputs;

    std::vector<std::string> Args(const std::string& ConnectionOption) const {
        std::vector<std::string> args{ConnectionOption};
        if (!Logging)
            args.push_back(NologOption);
        for (const OutputOption& o : Outputs)
            args.push_back("/Out" + std::to_string(o.Number) + "=" + (o.On ? "1" : "off"));
        if (!ErrorCodeInputs.empty()) {
            std::string list = "/ErrorCode=";
            for (size_t i = 0; i < ErrorCodeInputs.size(); ++i)
                list += (i ? ",In" : "In") + std::to_string(ErrorCodeInputs[i]);
            args.push_back(list);
        }
        return args;
    }
};

RunPlan Plan(Random& R) {
    RunPlan p;
    p.What = &Draw(R);
    p.Faults = p.What->Faults(R);
    p.Logging = Below(R, 4) != 0;
    if (Below(R, 2) == 0)
        p.NologOption = "-NOLOG";
    for (int i = 0, n = Below(R, 4); i < n; ++i)
        p.Outputs.push_back({Below(R, 12) == 0 ? 9 * Below(R, 2) : 1 + Below(R, ModuleIO), Below(R, 2) == 0});
    for (int i = 0, n = Below(R, 5); i < n; ++i)
        p.ErrorCodeInputs.push_back(Below(R, 12) == 0 ? 9 * Below(R, 2) : 1 + Below(R, ModuleIO));
    for (int i = 0; i < ModuleIO; ++i)
        p.Inputs.push_back(Below(R, 2) == 0);
    return p;
}

struct Expected {
    std::string Stdout;
    int Status = 0;
    bool Raises = false;
    std::vector<bool> OutputsAfter;
};

// A run that its fault stops: the line it ends with and its status.
void EndsEarly(Outcome Ends, std::string& Out, Expected& E) {
    const bool raised = Ends == Outcome::RaisedAtIdentify || Ends == Outcome::RaisedAtInputs;
    E.Raises = raised;
    E.Status = raised ? 1 : 255;
    if (Ends == Outcome::NoData)
        Out += "Could not read data from Ombix!\n";
    if (Ends == Outcome::NoInputs)
        Out += "Could not read inputs from Ombix!\n";
}

Expected Expect(const RunPlan& P) {
    Expected e;
    e.OutputsAfter.assign(ModuleIO, false);
    std::string out = Established();
    const Outcome ends = P.What->Ends;
    const bool identified = ends != Outcome::NoData && ends != Outcome::RaisedAtIdentify;
    if (identified) {
        for (const OutputOption& o : P.Outputs) {
            if (o.Number < 1 || o.Number > ModuleIO)
                out += "The output number " + std::to_string(o.Number) + " is out of range!\n";
            else if (!P.What->OutputsRefused)
                e.OutputsAfter[static_cast<size_t>(o.Number - 1)] = o.On;
        }
    }
    if (ends != Outcome::Listed) {
        EndsEarly(ends, out, e);
    } else {
        out += InputLines(P.Inputs);
        for (size_t j = 0; j < P.ErrorCodeInputs.size(); ++j) {
            const int n = P.ErrorCodeInputs[j];
            if (n < 1 || n > ModuleIO)
                out += "The input number " + std::to_string(n) + " is out of range!\n";
            else if (P.Inputs[static_cast<size_t>(n - 1)])
                e.Status |= 1 << j;
        }
    }
    e.Stdout = P.Logging ? out : "";
    return e;
}

using LinkFactory = std::function<std::unique_ptr<SimulatedModuleLink>(const ModuleSetup&, SimulatedOmbixFaults)>;

// The factory of the link kind named Name, in any letter case; empty when there is none.
LinkFactory FindLink(const std::string& Name) {
    for (const SimulatedLinkKind& kind : SimulatedLinkKinds())
        if (strcasecmp(kind.Name.c_str(), Name.c_str()) == 0)
            return kind.Make;
    return {};
}

// A run ends within this however its fault plays out (two tries of 1 s each and the start).
constexpr auto RunDeadline = std::chrono::seconds(10);

std::string Quoted(const std::vector<std::string>& Args) {
    std::string text;
    for (const std::string& a : Args)
        text += " [" + a + "]";
    return text;
}

// Runs the tool once against a new module on a link of the factory's kind, with Args := its arguments;
// "" when everything matched, else what did not.
std::string RunOnce(const LinkFactory& MakeLink, const RunPlan& P, std::vector<std::string>& Args) {
    const std::vector<bool> inputs = P.Inputs;
    const std::unique_ptr<SimulatedModuleLink> link =
        MakeLink([inputs](SimulatedOmbixState& s) { s.Inputs = inputs; }, P.Faults);
    if (P.What->LinkBreaks)
        link->BreakAfter(0);
    std::map<std::string, std::string> env = link->Environment();
    const Expected want = Expect(P);
    if (want.Raises)
        env["ASAN_OPTIONS"] = "detect_leaks=0"; // such an end does not take the run's objects apart
    const auto started = std::chrono::steady_clock::now();
    Args = P.Args(link->ConnectionOption());
    const ProcessResult r = RunProcess(RODI_TOOL_PATH, Args, env,
                                       static_cast<int>(std::chrono::milliseconds(RunDeadline).count()));
    const auto took = std::chrono::steady_clock::now() - started;
    link->RequestsOnceDrained();

    std::string wrong;
    if (!r.Exited || took > RunDeadline)
        return "did not end in time (or was killed)";
    if (r.ExitStatus != want.Status)
        wrong +=
            " status " + std::to_string(r.ExitStatus) + ", expected " + std::to_string(want.Status) + ";";
    if (r.Stdout != want.Stdout)
        wrong += " stdout [" + r.Stdout + "], expected [" + want.Stdout + "];";
    const bool reportOk =
        want.Raises ? IsUnhandledReport("Exception", "RCV packet ADR=$FF !", r.Stderr) : r.Stderr.empty();
    if (!reportOk)
        wrong += " stderr [" + r.Stderr + "];";
    if (link->Module.Outputs() != want.OutputsAfter)
        wrong += " the module's outputs differ;";
    return wrong;
}

struct Options {
    int Runs = 1000;
    uint32_t Seed = std::random_device{}();
    std::string Link = "serial";
};

bool ReadOptions(int Argc, char** Argv, Options& O) {
    for (int i = 1; i + 1 < Argc; i += 2) {
        const std::string key = Argv[i], value = Argv[i + 1];
        if (key == "--runs")
            O.Runs = std::atoi(value.c_str());
        else if (key == "--seed")
            O.Seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "--link")
            O.Link = value;
        else
            return false;
    }
    return Argc % 2 == 1 && O.Runs > 0 && FindLink(O.Link) != nullptr;
}

} // namespace
} // namespace rodi::test

int main(int argc, char** argv) {
    using namespace rodi::test;
    Options o;
    if (!ReadOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--seed S] [--link serial|tcp|ftdi]\n", argv[0]);
        return 2;
    }
    std::printf("soak: %d runs over the %s link, seed %u\n", o.Runs, o.Link.c_str(), o.Seed);
    std::fflush(stdout);
    const LinkFactory makeLink = FindLink(o.Link);
    Random random(o.Seed);
    std::map<std::string, int> drawn;
    int failures = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 1; run <= o.Runs; ++run) {
        const RunPlan plan = Plan(random);
        ++drawn[plan.What->Name];
        std::vector<std::string> args;
        const std::string wrong = RunOnce(makeLink, plan, args);
        if (!wrong.empty()) {
            ++failures;
            std::printf("run %d (%s), args%s:%s\n", run, plan.What->Name, Quoted(args).c_str(),
                        wrong.c_str());
            std::fflush(stdout);
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    for (const auto& [name, count] : drawn)
        std::printf("  %4d  %s\n", count, name.c_str());
    std::printf("soak: %d of %d runs as expected in %lld s (seed %u)\n", o.Runs - failures, o.Runs,
                static_cast<long long>(seconds), o.Seed);
    return failures == 0 ? 0 : 1;
}
