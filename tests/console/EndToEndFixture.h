#pragma once
// The tool against a simulated module at the far end of a real link (a pseudo-terminal for the serial
// port, a loopback connection for TCP). Free of the test framework, so that the tool benchmark drives the
// same links.
#include "sim/SimPacket.h"
#include "sim/SimulatedOmbix.h"
#include "support/LoopbackListener.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rodi::test {

// The tool's connection option for the simulated line, and the port that leads nowhere.
inline constexpr const char* SimulatedPortOption = "/COM=7";
inline constexpr const char* MissingPortOption = "/COM=8";

using ModuleSetup = std::function<void(SimulatedOmbixState&)>;

// Runs Then on a thread of its own once the module has recorded Count requests. Stopped (and joined)
// before the parts Then works on go away, so a link declares it last.
class RequestWatch {
public:
    explicit RequestWatch(const SimulatedOmbix& Module) : Module(Module) {}
    ~RequestWatch() { Stop(); }
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    void Arm(size_t Count, std::function<void()> Then) {
        Stop();
        Stopping = false;
        Fired = false;
        Watcher = std::thread([this, Count, Then = std::move(Then)] {
            while (!Stopping)
                if (Module.WaitForRequests(Count, StopCheckMs)) {
                    Then();
                    Fired = true;
                    return;
                }
        });
    }

    // Stops watching; true when Then has run.
    bool Stop() {
        Stopping = true;
        if (Watcher.joinable())
            Watcher.join();
        return Fired;
    }

private:
    static constexpr int StopCheckMs = 20;

    const SimulatedOmbix& Module;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Fired{false};
    std::thread Watcher;
};

// A simulated module at the far end of one of the tool's links, made anew for each run of the tool so
// that nothing the tool left unread reaches the next run. Each transport has its own kind.
class SimulatedModuleLink {
public:
    virtual ~SimulatedModuleLink() = default;

    // The tool's connection option that reaches the module ("/COM=7").
    virtual std::string ConnectionOption() const = 0;
    // What the tool needs in its environment to reach the module.
    virtual std::map<std::string, std::string> Environment() const = 0;
    // Every request the host wrote, in order. Call it once the host is done.
    virtual std::vector<SimulatedOmbixRequest> RequestsOnceDrained() = 0;
    // The module answers the first Count requests; the next one reaches it, unanswered, and the link
    // breaks the way its transport breaks. Call it before the host runs.
    virtual void BreakAfter(size_t Count) = 0;

    SimulatedOmbix Module;

protected:
    SimulatedModuleLink(const ModuleSetup& Setup, SimulatedOmbixFaults Faults) : Module(Configured(Setup)) {
        Module.SetFaults(std::move(Faults));
    }

    // The module stays silent from request Count + 1 on; the link breaks once that request has arrived.
    void SilenceAfter(size_t Count) {
        SimulatedOmbixFaults f = Module.Faults();
        f.SilentAfter = Count;
        Module.SetFaults(std::move(f));
    }

    // Every request recorded; for a broken link, whose module hears nothing more.
    std::vector<SimulatedOmbixRequest> RequestsRecorded() {
        std::vector<SimulatedOmbixRequest> all = Module.Requests();
        Module.ClearRequests();
        return all;
    }

    // The requests recorded up to the one addressed to Marker, which is dropped with everything after it;
    // waits for the marker at most DrainTimeoutMs and gives whatever arrived when it never comes. A
    // marker written behind the host's bytes shows when the module has read all of them, so nothing is
    // missed by looking early.
    std::vector<SimulatedOmbixRequest> RequestsBeforeMarker() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DrainTimeoutMs);
        for (;;) {
            std::vector<SimulatedOmbixRequest> all = Module.Requests();
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i].Address == MarkerAddress) {
                    all.resize(i);
                    Module.ClearRequests();
                    return all;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return all;
            Module.WaitForRequests(all.size() + 1, static_cast<int>(left.count()));
        }
    }

    // No module answers it, so it leaves nothing behind on the line.
    static constexpr uint8_t MarkerAddress = 253;
    static constexpr int DrainTimeoutMs = 10000;

private:
    static SimulatedOmbixState Configured(const ModuleSetup& Setup) {
        SimulatedOmbixState s;
        if (Setup)
            Setup(s);
        return s;
    }
};

// The module on a pseudo-terminal whose slave the tool opens as its COM port 7.
class SimulatedSerialLine : public SimulatedModuleLink {
public:
    explicit SimulatedSerialLine(const ModuleSetup& Setup = {}, SimulatedOmbixFaults Faults = {})
        : SimulatedModuleLink(Setup, std::move(Faults)),
          Runner(std::make_unique<SimulatedOmbixOnFd>(Module, Pty.MasterFd())) {}

    std::string ConnectionOption() const override { return SimulatedPortOption; }

    // COM7 leads to the module, COM8 nowhere.
    std::map<std::string, std::string> Environment() const override {
        return {{"RODIDIDIVURE_COM7", Pty.SlavePath()},
                {"RODIDIDIVURE_COM8", "/nonexistent/rodi-no-such-serial-port"}};
    }

    std::vector<SimulatedOmbixRequest> RequestsOnceDrained() override {
        if (Break.Stop())
            return RequestsRecorded();
        WriteFromHostSide(BuildSimPacket(MarkerAddress, 0, 0));
        return RequestsBeforeMarker();
    }

    // The far end of the pseudo-terminal closes.
    void BreakAfter(size_t Count) override {
        SilenceAfter(Count);
        Break.Arm(Count + 1, [this] {
            Runner.reset();
            Pty.CloseMaster();
        });
    }

private:
    void WriteFromHostSide(const std::string& Bytes) {
        for (size_t done = 0; done < Bytes.size();) {
            const ssize_t n = write(Pty.SlaveFd(), Bytes.data() + done, Bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    PseudoTerminal Pty;
    std::unique_ptr<SimulatedOmbixOnFd> Runner;
    RequestWatch Break{Module}; // last: it works on the others
};

// The module behind a listener on 127.0.0.1 at a port of the system's choosing. Every connection the tool
// makes is served by the module, also several in turn; a run that never connects is fine too.
class SimulatedTcpLink : public SimulatedModuleLink {
public:
    explicit SimulatedTcpLink(const ModuleSetup& Setup = {}, SimulatedOmbixFaults Faults = {})
        : SimulatedModuleLink(Setup, std::move(Faults)), WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          Acceptor([this] { Serve(); }) {}

    ~SimulatedTcpLink() override {
        Break.Stop();
        {
            std::lock_guard<std::mutex> g(Lock);
            Stopping = true;
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
        Acceptor.join();
        for (Connection& c : Accepted) {
            c.Runner.reset();
            close(c.Fd);
        }
        close(WakeFd);
    }

    std::string ConnectionOption() const override { return "/TCP=127.0.0.1:" + std::to_string(Port()); }
    std::map<std::string, std::string> Environment() const override { return {}; }

    // Once every connection has been hung up by the tool, the module has read all that was sent on it.
    std::vector<SimulatedOmbixRequest> RequestsOnceDrained() override {
        Break.Stop();
        std::lock_guard<std::mutex> g(Lock);
        AcceptWaiting();
        for (Connection& c : Accepted)
            c.Runner->WaitForHangUp(DrainTimeoutMs);
        std::vector<SimulatedOmbixRequest> all = Module.Requests();
        Module.ClearRequests();
        return all;
    }

    uint16_t Port() const { return Listener.Port(); }

    size_t Connections() {
        std::lock_guard<std::mutex> g(Lock);
        AcceptWaiting();
        return Accepted.size();
    }

    // The module closes its connections.
    void BreakAfter(size_t Count) override {
        SilenceAfter(Count);
        Break.Arm(Count + 1, [this] {
            std::lock_guard<std::mutex> g(Lock);
            AcceptWaiting();
            for (const Connection& c : Accepted)
                shutdown(c.Fd, SHUT_RDWR);
        });
    }

private:
    struct Connection {
        int Fd;
        std::unique_ptr<SimulatedOmbixOnFd> Runner;
    };

    void AcceptWaiting() {
        for (int fd; (fd = Listener.Accept(0)) >= 0;)
            Accepted.push_back({fd, std::make_unique<SimulatedOmbixOnFd>(Module, fd)});
    }

    void Serve() {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(Lock);
                if (Stopping)
                    return;
                AcceptWaiting();
            }
            pollfd fds[2] = {{Listener.Fd(), POLLIN, 0}, {WakeFd, POLLIN, 0}};
            poll(fds, 2, -1);
        }
    }

    LoopbackListener Listener;
    int WakeFd;
    std::mutex Lock;
    std::vector<Connection> Accepted;
    bool Stopping = false;
    std::thread Acceptor; // it starts once everything above is in place
    RequestWatch Break{Module};
};

// The links the end-to-end tables run over, each made anew per run of the tool.
struct SimulatedLinkKind {
    std::string Name;
    std::function<std::unique_ptr<SimulatedModuleLink>(const ModuleSetup&, SimulatedOmbixFaults)> Make;
};

// Test reports name a kind by its name.
inline void PrintTo(const SimulatedLinkKind& Kind, std::ostream* Out) {
    *Out << Kind.Name;
}

template <class Link> SimulatedLinkKind LinkKind(std::string Name) {
    return {std::move(Name), [](const ModuleSetup& Setup, SimulatedOmbixFaults Faults) {
                return std::unique_ptr<SimulatedModuleLink>(std::make_unique<Link>(Setup, std::move(Faults)));
            }};
}

// Requests as compact text: the instruction in hex, a colon and the data bytes when there are any,
// requests separated by blanks ("F3 20:83 23:0A03 31").
inline std::string WireText(const std::vector<SimulatedOmbixRequest>& Requests) {
    std::string text;
    char hex[3];
    for (const SimulatedOmbixRequest& r : Requests) {
        if (!text.empty())
            text += ' ';
        std::snprintf(hex, sizeof hex, "%02X", unsigned{r.Instruction});
        text += hex;
        if (!r.Data.empty())
            text += ':';
        for (char c : r.Data) {
            std::snprintf(hex, sizeof hex, "%02X", unsigned{static_cast<uint8_t>(c)});
            text += hex;
        }
    }
    return text;
}

// States from text: "10100000" is input (or output) 1 on, 3 on, the rest off.
inline std::vector<bool> States(std::string_view Bits) {
    std::vector<bool> states;
    for (char c : Bits)
        states.push_back(c == '1');
    return states;
}

// Whether Stderr is the tool's report of an exception of class Class with Message that nothing handled:
// "Exception <class> in module RodidIdivure at <hex address>." and the message, each on a line.
inline bool IsUnhandledReport(const std::string& Class, const std::string& Message,
                              const std::string& Stderr) {
    const std::string head = "Exception " + Class + " in module RodidIdivure at ";
    const std::string tail = ".\n" + Message + "\n";
    if (Stderr.size() <= head.size() + tail.size() || !Stderr.starts_with(head) || !Stderr.ends_with(tail))
        return false;
    const std::string at = Stderr.substr(head.size(), Stderr.size() - head.size() - tail.size());
    return std::all_of(at.begin(), at.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

inline std::string Established() {
    return "Connection established.\n";
}

// The listing of the input states that a logging run prints.
inline std::string InputLines(const std::vector<bool>& Inputs) {
    std::string text;
    for (size_t i = 0; i < Inputs.size(); ++i)
        text += "Ombix Innput" + std::to_string(i + 1) + ": " + (Inputs[i] ? "On" : "Off") + "\n";
    return text;
}

// "/ErrorCode=In1,In2,...,InN".
inline std::string ErrorCodeUpTo(int Count) {
    std::string option = "/ErrorCode=";
    for (int n = 1; n <= Count; ++n)
        option += (n > 1 ? ",In" : "In") + std::to_string(n);
    return option;
}

} // namespace rodi::test
