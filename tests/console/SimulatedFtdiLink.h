#pragma once
// The simulated module behind a fake FTDI converter: the tool, run with the fake driver library on its
// library path, opens the converter by serial number and the fake connects it to a Unix socket that this
// link listens on. A relay passes the bytes between that connection and the module's end of a socket pair,
// so that once the tool is done a marker written behind its bytes shows that the module read them all.
#include "EndToEndFixture.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace rodi::test {

inline constexpr const char* SimulatedFtdiSerial = "FT12AB";

// The directory of the fake driver library (a variant: "full", or the name of the entry point it lacks).
inline std::string FakeFtdiDirectory(const std::string& Variant = "full") {
    return std::string(RODI_FAKE_FTDI_DIR) + "/" + Variant;
}

class SimulatedFtdiLink : public SimulatedModuleLink {
public:
    // Force: what the fake's RODI_FAKE_FTDI_FORCE receives ("FT_Write=4@2"); empty for none.
    explicit SimulatedFtdiLink(const ModuleSetup& Setup = {}, SimulatedOmbixFaults Faults = {},
                               std::string Force = {})
        : SimulatedModuleLink(Setup, std::move(Faults)), Force(std::move(Force)) {
        char dir[] = "/tmp/rodi-ftdi-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed");
        Directory = dir;
        SocketPath = Directory + "/converter";
        ListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        SocketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(ListenFd, 4) != 0)
            throw std::runtime_error("cannot listen on " + SocketPath);
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0 || pipe(Wake) != 0)
            throw std::runtime_error("socketpair failed");
        Runner = std::make_unique<SimulatedOmbixOnFd>(Module, Pair[0]);
        Relay = std::thread([this] { RunRelay(); });
    }

    ~SimulatedFtdiLink() override {
        Break.Stop();
        StopRelay();
        Runner.reset();
        for (int fd : {Pair[0], Pair[1], Wake[0], Wake[1], ListenFd})
            if (fd >= 0)
                close(fd);
        unlink(SocketPath.c_str());
        rmdir(Directory.c_str());
    }

    std::string ConnectionOption() const override { return std::string("/USB=") + SimulatedFtdiSerial; }

    std::map<std::string, std::string> Environment() const override {
        std::map<std::string, std::string> env = {
            {"LD_LIBRARY_PATH", FakeFtdiDirectory()},
            {"RODI_FAKE_FTDI_CONVERTERS", std::string(SimulatedFtdiSerial) + "=" + SocketPath},
        };
        if (!Force.empty())
            env["RODI_FAKE_FTDI_FORCE"] = Force;
        if (Breaks)
            env["RODI_FAKE_FTDI_HANGUP_STATUS"] = std::to_string(IoErrorStatus);
        return env;
    }

    std::vector<SimulatedOmbixRequest> RequestsOnceDrained() override {
        Break.Stop();
        StopRelay();
        WriteAll(Pair[1], BuildSimPacket(MarkerAddress, 0, 0));
        return RequestsBeforeMarker();
    }

    // The relay hangs up on the tool's converter, whose driver returns an I/O error from then on.
    void BreakAfter(size_t Count) override {
        SilenceAfter(Count);
        Breaks = true;
        Break.Arm(Count + 1, [this] {
            std::lock_guard<std::mutex> g(HostLock);
            if (Host >= 0)
                shutdown(Host, SHUT_RDWR);
        });
    }

private:
    static constexpr int IoErrorStatus = 4;

    static void WriteAll(int Fd, const std::string& Bytes) {
        for (size_t done = 0; done < Bytes.size();) {
            const ssize_t n = send(Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    // Ends the relay once the tool's connection has ended: the tool has exited when this is called, so
    // a connection it made is waiting or ends soon; one it never made is not waited for.
    void StopRelay() {
        if (!Relay.joinable())
            return;
        Draining = true;
        const char stop = 0;
        [[maybe_unused]] ssize_t n = write(Wake[1], &stop, 1);
        Relay.join();
    }

    void SetHost(int Fd) {
        std::lock_guard<std::mutex> g(HostLock);
        Host = Fd;
    }

    void RunRelay() {
        int host = -1;
        for (;;) {
            pollfd fds[3] = {{Wake[0], POLLIN, 0}, {host < 0 ? ListenFd : host, POLLIN, 0}, {Pair[1], POLLIN, 0}};
            const bool draining = Draining;
            if (poll(fds, 3, draining ? 0 : -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (host < 0) {
                    host = accept(ListenFd, nullptr, nullptr);
                    SetHost(host);
                    continue;
                }
                char buf[4096];
                const ssize_t n = read(host, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // the tool closed its converter
                WriteAll(Pair[1], std::string(buf, static_cast<size_t>(n)));
                continue;
            }
            if (fds[2].revents & POLLIN) {
                char buf[4096];
                const ssize_t n = read(Pair[1], buf, sizeof buf);
                if (n > 0 && host >= 0)
                    WriteAll(host, std::string(buf, static_cast<size_t>(n)));
                continue;
            }
            if (draining && host < 0)
                break; // the tool never connected
            if (draining && host >= 0) {
                // The tool has exited: its connection ends at once; wait for that end.
                pollfd end = {host, POLLIN, 0};
                poll(&end, 1, DrainTimeoutMs);
                continue;
            }
        }
        SetHost(-1);
        if (host >= 0)
            close(host);
    }

    std::string Force;
    std::string Directory;
    std::string SocketPath;
    int ListenFd = -1;
    int Pair[2] = {-1, -1};
    int Wake[2] = {-1, -1};
    std::atomic<bool> Draining{false};
    bool Breaks = false;
    std::mutex HostLock;
    int Host = -1; // the tool's connection while the relay serves it
    std::unique_ptr<SimulatedOmbixOnFd> Runner;
    std::thread Relay;
    RequestWatch Break{Module}; // last: it works on the others
};

} // namespace rodi::test
