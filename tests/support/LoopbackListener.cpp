#include "support/LoopbackListener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace rodi::test {

namespace {

sockaddr_in Loopback(uint16_t Port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Port 0 lets the system pick a free port; getsockname then writes the real address over a, and
// Port gets its number in host byte order.
int BoundSocket(uint16_t& Port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    Port = ntohs(a.sin_port);
    return fd;
}

} // namespace

LoopbackListener::LoopbackListener(int Backlog) {
    ListenFd = BoundSocket(BoundPort);
    if (listen(ListenFd, Backlog) != 0)
        throw std::runtime_error("cannot listen on a loopback socket");
}

LoopbackListener::~LoopbackListener() {
    close(ListenFd);
}

int LoopbackListener::Accept(int TimeoutMs) {
    pollfd p{ListenFd, POLLIN, 0};
    if (poll(&p, 1, TimeoutMs) <= 0)
        return -1;
    // On Linux an accepted socket does not inherit the listener's flags, so they are asked for
    // here.
    return accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

uint16_t RefusedLoopbackPort() {
    uint16_t port = 0;
    close(BoundSocket(port));
    return port;
}

int ConnectLoopback(uint16_t Port, bool Wait) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (Wait ? 0 : SOCK_NONBLOCK), 0);
    const sockaddr_in a = Loopback(Port);
    // A non-blocking connect normally reports EINPROGRESS, so without Wait the descriptor may come
    // back before the connection stands.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && (Wait || errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int Fd, const std::string& Bytes) {
    for (size_t done = 0; done < Bytes.size();) {
        const ssize_t n = send(Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        // A full send buffer gives EAGAIN on a non-blocking descriptor: wait up to 100 ms for
        // room, then try the rest again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{Fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReceiveUpTo(int Fd, size_t Count, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::string got;
    char buf[65536];
    while (got.size() < Count) {
        // Counted anew each round, so bytes that trickle in do not extend the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{Fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        // Never takes bytes beyond Count: for 70000, a first read of 65536 leaves at most 4464 for
        // the next.
        const ssize_t n = recv(Fd, buf, std::min(sizeof buf, Count - got.size()), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

} // namespace rodi::test
