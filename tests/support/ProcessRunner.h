#pragma once
// Runs an executable as a child process and collects its stdout, stderr and exit status.
#include <map>
#include <string>
#include <vector>

namespace rodi::test {

struct ProcessResult {
    bool Exited = false; // ended normally (not by a signal)
    int ExitStatus = -1; // 0..255 when Exited
    std::string Stdout;
    std::string Stderr;
    double CpuMs = 0;    // user and system time of the child
    long PeakRssKb = 0;  // the child's largest resident set
};

// Env entries are added to (or replace those of) the current environment.
ProcessResult RunProcess(const std::string& Path, const std::vector<std::string>& Args,
                         const std::map<std::string, std::string>& Env = {}, int TimeoutMs = 20000);

} // namespace rodi::test
