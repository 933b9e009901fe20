/*
 * Sends a block in one pass of path lookup, ownership check, socket, datagram and close, keeping
 * nothing between calls; a failed check, socket or send gives false.
 */
#include "platform/MonitorSocket.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rodi {

namespace {

constexpr const char* MonitorName = "TfMainTarnixTerm";

// Only the user's own socket: a symbolic link or another user's socket is not followed.
bool IsOwnSocket(const std::string& Path) {
    struct stat info {};
    // lstat reports on a link itself, so a link fails the S_ISSOCK test even when it points to a
    // socket.
    return ::lstat(Path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

std::string MonitorSocketPath() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && *runtimeDir != '\0')
        return std::string(runtimeDir) + "/" + MonitorName;
    return std::string("/tmp/") + MonitorName + "-" + std::to_string(::geteuid());
}

bool SendToMonitorSocket(uint8_t Direction, const AnsiString& Data) {
    if (Data.empty())
        return false;
    const std::string path = MonitorSocketPath();
    sockaddr_un address{};
    // The path must be shorter than sun_path, which also has to hold the closing zero copied
    // below.
    if (path.size() >= sizeof address.sun_path || !IsOwnSocket(path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Direction and data share one buffer because each sendto makes one datagram; the data "AB"
    // goes out as three bytes.
    std::string block;
    block.reserve(Data.size() + 1);
    block.push_back(static_cast<char>(Direction));
    block += Data;

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    return sent == static_cast<ssize_t>(block.size());
}

} // namespace rodi
