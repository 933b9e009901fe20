#pragma once
// A simulated Ombix I/O module for end-to-end tests. The core is transport-free: it consumes the
// bytes a host sent and returns the bytes to write back (each with a delay); SimulatedOmbixOnFd
// attaches it to a file descriptor (a pseudo-terminal side, a connected socket).
#include "sim/SimPacket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rodi::test {

// Identification text of a module with the given counts, one thermometer and format 97.
std::string OmbixIdentification(int Inputs, int Outputs, std::string_view Connection = "RS");
// The default: "Ombix 8/8 RS;F97;V0001.02.03;T1".
extern const char* const DefaultOmbixIdentification;

// I/O states as the module sends them: the last byte holds numbers 1 to 8 (bit 0 = number 1), the
// byte before it 9 to 16, and so on; at least one byte.
std::string EncodeSimIOBits(const std::vector<bool>& States);

namespace sim_ack {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t BadData = 0x01;      // request data of the wrong length or out of range
constexpr uint8_t Unsupported = 0x02;  // unknown instruction, or counters switched off
constexpr uint8_t InputMessage = 0x0D; // automatic message carrying the input states
} // namespace sim_ack

// Everything the module remembers. Numbering from 1 as on the wire: input n is Inputs[n - 1].
struct SimulatedOmbixState {
    uint8_t Address = 1;
    std::string Identification = DefaultOmbixIdentification;
    std::vector<bool> Inputs = std::vector<bool>(8);
    std::vector<bool> Outputs = std::vector<bool>(8);
    uint8_t Mode = 0;
    int16_t TemperatureTenths = 215;
    bool CountersSupported = true; // false: counter instructions are refused with ACK 2
    uint8_t CounterWidthBits = 32;
    std::map<int, uint32_t> Counters{};       // counter n; missing means 0; min(inputs, 60) counters exist
    std::map<int, uint8_t> CounterFlags{};    // counter n; flag A in bit 7, flag B in bit 6
    std::map<int, std::string> InputNames{};  // 21-byte name fields by index
    std::map<int, std::string> OutputNames{}; // 21-byte name fields by index
    uint8_t SpeedIndex = 6;
    uint8_t ByteValue = 0;
    std::string Text{};
    bool Flag = false;
    uint16_t Word1 = 0x1234;
    uint16_t Word2 = 0x5678;
    uint32_t DeviceNumber = 1;
};

// Misbehaviour, settable at any time; the fields combine.
struct SimulatedOmbixFaults {
    bool Silent = false;                  // record requests but never answer
    int DelayMs = 0;                      // every reply this much later
    std::optional<uint8_t> ErrorAck{};    // answer with this ACK and no data, without acting
    std::string JunkBeforeReply{};        // written in front of each reply
    bool InputMessageBeforeReply = false; // 0x0D message with the request's SIG, same write as the reply
    int LateFirstReplyMs = 0;             // the first reply after SetFaults comes this much later
    bool BadChecksum = false;             // the reply's checksum byte is off by one
    bool Address255BeforeReply = false;   // 0x0D message from address 255, same write as the reply
    bool Address255AfterReply = false;    // the same message on its own, written right after the reply
    std::vector<bool> InputsOnceLate{};   // non-empty: the inputs change to these once the late first
                                          // reply is on its way, so that it carries states no later one does
    std::optional<size_t> SilentAfter{};  // the requests after this many (since SetFaults) go unanswered
    std::set<uint8_t> OnlyFor{};          // instructions the faults apply to; empty: all
};

// One received packet, whatever its address.
struct SimulatedOmbixRequest {
    uint8_t Address = 0;
    uint8_t Sig = 0;
    uint8_t Instruction = 0;
    std::string Data;
    std::string Raw;
    std::chrono::steady_clock::time_point Time;
};

// Bytes to write, Delay after the request that caused them arrived.
struct SimWrite {
    std::chrono::milliseconds Delay{0};
    std::string Bytes;
};

class SimulatedOmbix {
public:
    explicit SimulatedOmbix(SimulatedOmbixState Initial = {});

    // Consumes bytes from the host; returns what to write back, one entry per write.
    std::vector<SimWrite> Feed(std::string_view Bytes);
    // An unsolicited automatic message with the current input states.
    std::string InputMessage(uint8_t Sig = 0) const;

    SimulatedOmbixState State() const;
    void Modify(const std::function<void(SimulatedOmbixState&)>& Change);
    void SetInput(int Number, bool On);
    void SetInputs(std::vector<bool> States);
    std::vector<bool> Inputs() const;
    std::vector<bool> Outputs() const;
    bool Output(int Number) const;

    void SetFaults(SimulatedOmbixFaults Faults);
    SimulatedOmbixFaults Faults() const;

    std::vector<SimulatedOmbixRequest> Requests() const;
    // Waits until at least Count requests were recorded; false after TimeoutMs.
    bool WaitForRequests(size_t Count, int TimeoutMs) const;
    void ClearRequests();
    // Received bytes that were no valid packet.
    size_t DiscardedBytes() const;

private:
    struct Reply {
        uint8_t Ack = sim_ack::Ok;
        std::string Data;
        bool Answer = true; // false: the request was heard but is not for this module to answer
    };
    struct TimedOutput {
        int Number;
        bool StateAfter;
        std::chrono::steady_clock::time_point At;
    };

    bool IsForMe(uint8_t Address) const;
    std::vector<SimWrite> Answer(const SimPacket& Request);
    std::vector<SimWrite> Decorate(const SimPacket& Request, SimWrite W);
    Reply Execute(uint8_t Instruction, std::string_view Data);
    Reply ExecuteIO(uint8_t Instruction, std::string_view Data);
    Reply ExecuteNamesModeTemperature(uint8_t Instruction, std::string_view Data);
    Reply ExecuteCounters(uint8_t Instruction, std::string_view Data);
    Reply ExecuteCommon(uint8_t Instruction, std::string_view Data);
    static Reply StoreByte(std::string_view Data, uint8_t& Field);
    Reply SetOutputBytes(std::string_view Bytes);
    Reply SetTimedOutput(std::string_view Data);
    std::string CounterValues(int First, int Last) const;
    int CounterCount() const;
    void SettleTimedOutputs() const;

    mutable std::mutex Lock;
    mutable std::condition_variable Recorded;
    mutable SimulatedOmbixState Current; // mutable: reading settles timed outputs that ran out
    mutable std::vector<TimedOutput> Timed;
    SimulatedOmbixFaults ActiveFaults;
    bool LateReplyPending = false;
    size_t HeardSinceFaults = 0; // requests for this module since SetFaults
    SimPacketCutter Cutter;
    std::vector<SimulatedOmbixRequest> Record;
};

// Runs a simulated module on a file descriptor: a thread polls Fd, feeds what arrives to the module
// and writes the answers when they are due. The descriptor stays the caller's.
class SimulatedOmbixOnFd {
public:
    SimulatedOmbixOnFd(SimulatedOmbix& Module, int Fd);
    ~SimulatedOmbixOnFd();
    SimulatedOmbixOnFd(const SimulatedOmbixOnFd&) = delete;
    SimulatedOmbixOnFd& operator=(const SimulatedOmbixOnFd&) = delete;

    // Writes Bytes now, in order with the answers (for hand-made unsolicited packets).
    void Send(std::string Bytes);
    // Writes an automatic message with the module's current input states.
    void SendInputMessage();
    // Waits until the far end hung up, so that everything it wrote has been fed to the module; false
    // after TimeoutMs.
    bool WaitForHangUp(int TimeoutMs);

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point Due;
        std::string Bytes;
    };

    void Run();
    void Queue(std::vector<SimWrite> Writes, Clock::time_point From);
    void WriteDue();
    int MillisecondsToNextDue();
    bool ReadAndFeed();
    void Wake();

    SimulatedOmbix& Module;
    int Fd;
    int WakeFd = -1;
    std::mutex QueueLock;
    std::vector<Pending> Queued; // ordered by Due, equal times in arrival order
    bool Stopping = false;
    bool HungUp = false;
    std::condition_variable HangUp;
    std::thread Worker;
};

} // namespace rodi::test
