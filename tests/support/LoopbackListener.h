#pragma once
// TCP on the loopback address only: a listener on 127.0.0.1 at a port the system chooses, a port that
// refuses connections, and a plain client connection for hand-made peers.
#include <cstdint>
#include <string>

namespace rodi::test {

class LoopbackListener {
public:
    // Backlog 0 with one connection left unaccepted makes every further connect hang.
    explicit LoopbackListener(int Backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return BoundPort; }
    int Fd() const { return ListenFd; }
    // A connection that is waiting or comes within TimeoutMs (0: only one already waiting); -1 when none.
    // The caller owns the descriptor.
    int Accept(int TimeoutMs);

private:
    int ListenFd = -1;
    uint16_t BoundPort = 0;
};

// A port of 127.0.0.1 that was bound and closed again, so that a connect to it is refused.
uint16_t RefusedLoopbackPort();

// A client connection to 127.0.0.1:Port; without Wait the connect is only started. -1 on failure.
int ConnectLoopback(uint16_t Port, bool Wait = true);

// Writes all of Bytes (no SIGPIPE); false when the peer is gone.
bool SendAll(int Fd, const std::string& Bytes);
// Reads until Count bytes came, the peer closed or TimeoutMs passed; returns what came.
std::string ReceiveUpTo(int Fd, size_t Count, int TimeoutMs);

} // namespace rodi::test
