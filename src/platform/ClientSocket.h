#pragma once
// A non-blocking TCP client socket (IPv4) whose events reach its owner on the owner's own thread: nothing
// happens behind the owner's back. Every state change is found by ProcessEvents, which polls the socket
// without waiting and raises the events from inside that call; Send, Receive and ReceiveLength run the
// same poll first, so that a caller always sees what has arrived.
//
// The socket keeps what it received in a buffer of its own. Bytes that arrived before the peer closed stay
// readable after the disconnect, until they are read or the next Open starts a new connection.
#include "platform/SysUtils.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace rodi {

// "Can't change value while socket is active", and errors that an error handler left standing.
RODI_DECLARE_EXCEPTION(ESocketError, Exception);

inline constexpr const char* SCantChangeWhileActive = "Can't change value while socket is active";

enum class TSocketErrorKind : uint8_t { General, Lookup, Connect, Send, Receive };

using TIPv4Bytes = std::array<uint8_t, 4>;

class TClientSocket {
public:
    using TNotify = std::function<void()>;
    // ErrorCode is the system's error number; a handler that sets it to 0 keeps the socket from raising
    // ESocketError for it.
    using TErrorNotify = std::function<void(TSocketErrorKind Kind, int& ErrorCode)>;

    // How long Send waits in all for room in the send buffer before it gives up on the rest.
    static constexpr int SendWaitMs = 1000;
    // Bytes taken off the connection by one poll at most, so that a flooding peer cannot hold the owner.
    static constexpr size_t ReceiveChunkLimit = 1 << 20;

    TClientSocket() = default;
    // Drops the connection without raising any event.
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    TNotify OnConnecting; // the connect has started
    TNotify OnConnect;    // the connection stands; Active from now on
    TNotify OnDisconnect; // a connection that stood has ended (closed here, by the peer, or by an error)
    TNotify OnRead;       // new bytes arrived (only from ProcessEvents(true))
    TErrorNotify OnError; // lookup, connect, send or receive failed

    // Host and remote port; a different value while Active raises ESocketError SCantChangeWhileActive.
    const AnsiString& GetHost() const { return Host; }
    void SetHost(const AnsiString& Value);
    uint16_t GetPort() const { return Port; }
    void SetPort(uint16_t Value);

    // Starts the connect: to Address when given, otherwise to Host looked up by name (IPv4; the lookup
    // blocks). Nothing when a connection stands or is being made. Received bytes of an earlier connection
    // are dropped. Failures reach OnError; the socket is then closed again.
    void Open(const std::optional<TIPv4Bytes>& Address);
    // Ends a standing connection (OnDisconnect, at once) or abandons a connect in progress (no event).
    // Received bytes are dropped. Nothing when closed.
    void Close();

    // True from the connect event to the disconnect event.
    bool Active() const { return State == TState::Connected; }
    // A connect is in progress.
    bool Connecting() const { return State == TState::Connecting; }

    // Polls the socket without waiting and raises what it finds: the outcome of a connect, arrived bytes
    // (OnRead only when NotifyRead), the peer's close, errors.
    void ProcessEvents(bool NotifyRead);

    // Sends all of Data, waiting at most SendWaitMs in all for room; returns the bytes sent (0 when not
    // Active). A send error ends the connection (OnError, then OnDisconnect).
    int32_t Send(const AnsiString& Data);
    // Everything received so far, taken out of the buffer.
    AnsiString Receive();
    // The number of received bytes waiting.
    int32_t ReceiveLength();

    // The local port of the current handle, -1 when there is none.
    int32_t LocalPort() const;

private:
    enum class TState : uint8_t { Closed, Connecting, Connected };

    void CheckInactive() const;
    bool ResolveHost(const std::optional<TIPv4Bytes>& Address, TIPv4Bytes& Bytes);
    void FinishConnect();
    void ReceiveWaiting(bool NotifyRead);
    // Closes the handle; OnDisconnect when a connection stood.
    void Drop(bool Notify);
    // OnError, then ESocketError unless the handler cleared the code.
    void ReportError(TSocketErrorKind Kind, int ErrorCode);
    // Closes after an error on a standing connection: OnError and OnDisconnect, then the exception if the
    // error was left standing.
    void FailConnection(TSocketErrorKind Kind, int ErrorCode);

    AnsiString Host;
    uint16_t Port = 0;
    int Fd = -1;
    TState State = TState::Closed;
    AnsiString Received;
};

} // namespace rodi
