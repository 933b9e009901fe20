/*
 * Drives one IPv4 TCP connection through Closed, Connecting and Connected. Open starts the
 * connect; later ProcessEvents calls complete it and then move arrived bytes into Received, from
 * which Receive hands them out. Drop is where the handle gets closed, while ReportError and
 * FailConnection offer an error to OnError and then raise whatever code the handler left nonzero.
 * Handlers run inside these calls and may close the socket, so a new state is stored before its
 * event fires.
 */
#include "platform/ClientSocket.h"

#include "platform/Clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rodi {

namespace {

// Calls Handler when it is set (a copy, so that the handler may replace itself).
void Fire(const TClientSocket::TNotify& Handler) {
    if (TClientSocket::TNotify h = Handler)
        h();
}

// Zero means nothing is ready, and a failed poll counts as that too. The result may hold POLLERR
// or POLLHUP although the caller did not ask for them.
short PollNow(int Fd, short Events) {
    pollfd p{Fd, Events, 0};
    return poll(&p, 1, 0) > 0 ? p.revents : 0;
}

} // namespace

TClientSocket::~TClientSocket() {
    Drop(false);
}

void TClientSocket::CheckInactive() const {
    if (Active())
        throw ESocketError(SCantChangeWhileActive);
}

void TClientSocket::SetHost(const AnsiString& Value) {
    if (Value == Host)
        return;
    CheckInactive();
    Host = Value;
}

void TClientSocket::SetPort(uint16_t Value) {
    if (Value == Port)
        return;
    CheckInactive();
    Port = Value;
}

bool TClientSocket::ResolveHost(const std::optional<TIPv4Bytes>& Address, TIPv4Bytes& Bytes) {
    if (Address) {
        Bytes = *Address;
        return true;
    }
    // Restricting the lookup to AF_INET is what makes the cast to sockaddr_in below valid. Only
    // the first result is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(Host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        // The lookup has error codes of its own that are not errno values, so all but EAI_SYSTEM
        // are reported as EHOSTUNREACH, which strerror can describe.
        ReportError(TSocketErrorKind::Lookup, rc == EAI_SYSTEM ? errno : EHOSTUNREACH);
        return false;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address is already in network order, so it is copied bytewise without conversion; Open
    // copies it back the same way.
    std::memcpy(Bytes.data(), &in->sin_addr.s_addr, Bytes.size());
    freeaddrinfo(found);
    return true;
}

void TClientSocket::Open(const std::optional<TIPv4Bytes>& Address) {
    if (State != TState::Closed)
        return;
    Received.clear();
    TIPv4Bytes bytes{};
    if (!ResolveHost(Address, bytes))
        return;
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0) {
        ReportError(TSocketErrorKind::General, errno);
        return;
    }
    // Every request is one small write that waits for its reply: no coalescing delay.
    const int on = 1;
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    std::memcpy(&to.sin_addr.s_addr, bytes.data(), bytes.size());
    if (connect(Fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        // Saved first because the close inside Drop may overwrite errno.
        const int error = errno;
        Drop(false);
        ReportError(TSocketErrorKind::Connect, error);
        return;
    }
    // Also a connect that completed at once is reported by the next ProcessEvents, as any other.
    State = TState::Connecting;
    Fire(OnConnecting);
}

void TClientSocket::Close() {
    Received.clear();
    Drop(true);
}

// State and Fd are reset before OnDisconnect fires, so the handler sees a closed socket and may
// call Open. Received is left alone, which keeps unread bytes available after the peer's close.
void TClientSocket::Drop(bool Notify) {
    const bool stood = State == TState::Connected;
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
    State = TState::Closed;
    if (stood && Notify)
        Fire(OnDisconnect);
}

void TClientSocket::ReportError(TSocketErrorKind Kind, int ErrorCode) {
    int code = ErrorCode;
    // The handler gets the local code by reference; setting it to 0 suppresses the exception
    // below.
    if (TErrorNotify h = OnError)
        h(Kind, code);
    if (code != 0)
        throw ESocketError("Socket error " + IntToStr(code) + ": " + std::strerror(code));
}

void TClientSocket::FailConnection(TSocketErrorKind Kind, int ErrorCode) {
    Drop(false);
    int code = ErrorCode;
    if (TErrorNotify h = OnError)
        h(Kind, code);
    Fire(OnDisconnect);
    if (code != 0)
        throw ESocketError("Socket error " + IntToStr(code) + ": " + std::strerror(code));
}

void TClientSocket::ProcessEvents(bool NotifyRead) {
    if (State == TState::Connecting)
        FinishConnect();
    else if (State == TState::Connected)
        ReceiveWaiting(NotifyRead);
}

void TClientSocket::FinishConnect() {
    // A refused connect also ends the wait, since poll reports POLLERR unasked. Readiness alone
    // therefore does not mean success; SO_ERROR tells the two apart.
    if (PollNow(Fd, POLLOUT) == 0)
        return;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        Drop(false);
        ReportError(TSocketErrorKind::Connect, error);
        return;
    }
    State = TState::Connected;
    Fire(OnConnect);
}

void TClientSocket::ReceiveWaiting(bool NotifyRead) {
    const size_t before = Received.size();
    bool peerClosed = false;
    int error = 0;
    char chunk[4096];
    // The limit is tested before each read, so the last one can overshoot it: with 1,048,575 bytes
    // taken, another 4,096 may follow. A close or error behind the limit is found by a later poll.
    while (Received.size() - before < ReceiveChunkLimit) {
        const ssize_t n = recv(Fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            Received.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            peerClosed = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            error = errno;
        break;
    }
    // Arrived bytes are announced before a close or error found in the same poll, so the reader
    // gets the peer's last data while the connection still counts as active.
    if (Received.size() > before && NotifyRead)
        Fire(OnRead);
    if (State != TState::Connected) // a read handler closed the socket
        return;
    if (error != 0)
        FailConnection(TSocketErrorKind::Receive, error);
    else if (peerClosed)
        Drop(true);
}

int32_t TClientSocket::Send(const AnsiString& Data) {
    // This poll may complete a pending connect or discover the peer's close, so Active is tested
    // only afterwards.
    ProcessEvents(false);
    if (!Active())
        return 0;
    const uint64_t giveUpAt = GetTickCount64() + SendWaitMs;
    size_t sent = 0;
    while (sent < Data.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = send(Fd, Data.data() + sent, Data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const uint64_t now = GetTickCount64();
            if (now >= giveUpAt)
                break;
            pollfd p{Fd, POLLOUT, 0};
            // Waits only for what is left of the common deadline: after 300 ms of waiting, at most
            // 700 ms remain. The poll result is not needed because the next send shows whether
            // there is room.
            poll(&p, 1, static_cast<int>(giveUpAt - now));
            continue;
        }
        // Raises unless OnError clears the code; only then does the caller get the count of bytes
        // sent before the failure.
        FailConnection(TSocketErrorKind::Send, n < 0 ? errno : EPIPE);
        break;
    }
    return static_cast<int32_t>(sent);
}

AnsiString TClientSocket::Receive() {
    // If this raises a receive error, the bytes already buffered stay in Received, and the next
    // call returns them because a closed socket is no longer polled.
    ProcessEvents(false);
    AnsiString data;
    data.swap(Received);
    return data;
}

int32_t TClientSocket::ReceiveLength() {
    ProcessEvents(false);
    return static_cast<int32_t>(Received.size());
}

int32_t TClientSocket::LocalPort() const {
    if (Fd < 0)
        return -1;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(Fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return -1;
    return ntohs(local.sin_port);
}

} // namespace rodi
