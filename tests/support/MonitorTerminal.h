#pragma once
// The traffic monitor's terminal program as a test plays it: its datagram socket, bound in a runtime
// directory of the test's own.
#include <string>
#include <vector>

namespace rodi::test {

class MonitorTerminal {
public:
    MonitorTerminal();
    ~MonitorTerminal();
    MonitorTerminal(const MonitorTerminal&) = delete;
    MonitorTerminal& operator=(const MonitorTerminal&) = delete;

    // The directory to hand over as XDG_RUNTIME_DIR.
    const std::string& RuntimeDir() const { return Dir; }
    // Every datagram that waits now, in arrival order.
    std::vector<std::string> Blocks();
    // The terminal program goes away: the socket is closed and its name removed.
    void Unbind();

private:
    std::string Dir;
    int Fd = -1;
};

} // namespace rodi::test
