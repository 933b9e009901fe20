/*
 * Stands in for the receiving end of a Unix datagram socket, in a fresh directory under /tmp. The
 * constructor binds the socket, Blocks drains it without waiting, and Unbind takes it away while
 * the directory stays until destruction.
 */
#include "support/MonitorTerminal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rodi::test {

MonitorTerminal::MonitorTerminal() {
    char pattern[] = "/tmp/rodi-monitor-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a runtime directory");
    Dir = pattern;
    const std::string path = Dir + "/TfMainTarnixTerm";
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("cannot bind the monitor socket: ") + std::strerror(errno));
}

MonitorTerminal::~MonitorTerminal() {
    Unbind();
    std::filesystem::remove_all(Dir);
}

std::vector<std::string> MonitorTerminal::Blocks() {
    std::vector<std::string> blocks;
    std::vector<char> buffer(1 << 17);
    for (;;) {
        // After Unbind this gives -1 at once, so the list is empty. An empty datagram gives 0 and
        // is kept as an empty block.
        const ssize_t n = Fd < 0 ? -1 : recv(Fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            return blocks;
        blocks.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
}

void MonitorTerminal::Unbind() {
    if (Fd < 0)
        return;
    close(Fd);
    // Marks the socket as gone, so the destructor's own Unbind does nothing after a test has
    // called it.
    Fd = -1;
    std::filesystem::remove(Dir + "/TfMainTarnixTerm");
}

} // namespace rodi::test
