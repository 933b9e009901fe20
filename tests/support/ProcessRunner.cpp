#include "support/ProcessRunner.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rodi::test {

namespace {

// The current environment with Env's entries added or replaced, as "name=value" texts.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& Env) {
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [k, v] : Env)
        environment[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : environment)
        entries.push_back(k + "=" + v);
    return entries;
}

} // namespace

ProcessResult RunProcess(const std::string& Path, const std::vector<std::string>& Args,
                         const std::map<std::string, std::string>& Env, int TimeoutMs) {
    ProcessResult r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return r;
    // Everything the child needs is made before the fork: the child only moves its output onto the pipes
    // and starts the program. So it runs no allocation, whose lock another thread of the test may hold at
    // the fork. (A fork rather than a spawn: a spawned child shares the test's memory until it starts the
    // program, and the system then counts the test's resident set as the child's peak.)
    const std::vector<std::string> entries = ChildEnvironment(Env);
    std::vector<char*> envp;
    for (const std::string& e : entries)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Path.c_str()));
    for (auto& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(Path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.Stdout : r.Stderr).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    r.CpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    r.PeakRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        r.Exited = true;
        r.ExitStatus = WEXITSTATUS(status);
    }
    return r;
}

} // namespace rodi::test
