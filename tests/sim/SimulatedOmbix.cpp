/*
 * Plays the module's end of a format-97 link, so that tests can talk to it through bytes alone.
 * Received bytes go through Feed, which cuts and records packets; Answer decides whether to reply,
 * Execute works on the module's state, and Decorate adds the configured faults and delays.
 * SimulatedOmbixOnFd drives this from a worker thread that reads a descriptor and writes each
 * reply when it is due. The module's Lock guards its state, faults, record and cutter, and the
 * private helpers expect it to be held already. The runner has a separate QueueLock, never held
 * together with Lock, and the module must outlive its runner.
 */
#include "sim/SimulatedOmbix.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rodi::test {

const char* const DefaultOmbixIdentification = "Ombix 8/8 RS;F97;V0001.02.03;T1";

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint8_t UniversalAddress = 254;
constexpr uint8_t ProtocolErrorAddress = 255;
constexpr size_t NameFieldSize = 21;
constexpr int MaxCounters = 60;
// A counter byte holds the index in its low six bits and flags in the top two. MaxCounters is 60,
// so each valid index fits below the flags.
constexpr uint8_t IndexBits = 0x3F;
constexpr uint8_t FlagBits = 0xC0;
constexpr uint8_t StateBit = 0x80;
constexpr uint8_t NumberBits = 0x7F;
constexpr auto HalfSecond = std::chrono::milliseconds(500);

namespace ins {
constexpr uint8_t WriteMode = 0x10, ReadMode = 0x11;
constexpr uint8_t SetOutputs = 0x20, SetOutputTimed = 0x23, WriteOutputName = 0x2A, WriteInputName = 0x2B;
constexpr uint8_t ReadOutputs = 0x30, ReadInputs = 0x31, ReadOutputName = 0x3A, ReadInputName = 0x3B;
constexpr uint8_t ReadTemperature = 0x51;
constexpr uint8_t ReadCounters = 0x60, WriteCounterMode = 0x6A, ReadCounterMode = 0x6B;
constexpr uint8_t ChangeAddress = 0xE0, WriteByte = 0xE1, WriteText = 0xE2, PlainE3 = 0xE3, PlainE4 = 0xE4;
constexpr uint8_t ChangeAddressByNumbers = 0xEB, WriteFlag = 0xEE;
constexpr uint8_t ReadAddress = 0xF0, ReadByte = 0xF1, ReadText = 0xF2, Identification = 0xF3;
constexpr uint8_t ReadDeviceNumbers = 0xFA, ReadFlag = 0xFE;
} // namespace ins

// The cast matters for bytes from 0x80 up: where char is signed they would otherwise turn into
// negative numbers in comparisons and shifts.
uint8_t Byte(std::string_view Data, size_t Index) {
    return static_cast<uint8_t>(Data[Index]);
}

// Writes the lowest Bytes bytes of Value, highest first, and drops what lies above them: 0x1234
// with 2 gives 12 34, with 1 only 34.
void AppendBigEndian(std::string& Out, uint64_t Value, size_t Bytes) {
    for (size_t i = Bytes; i-- > 0;)
        Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

std::string OneByte(unsigned Value) {
    return std::string(1, static_cast<char>(Value & 0xFF));
}
} // namespace

std::string OmbixIdentification(int Inputs, int Outputs, std::string_view Connection) {
    return "Ombix " + std::to_string(Inputs) + "/" + std::to_string(Outputs) + " " + std::string(Connection) +
           ";F97;V0001.02.03;T1";
}

// Number 1 is the lowest bit of the last byte, and higher numbers move towards the front. With ten
// states of which 1 and 10 are on, the result is 02 01. No states at all still give one zero byte.
std::string EncodeSimIOBits(const std::vector<bool>& States) {
    std::string bytes(std::max<size_t>(1, (States.size() + 7) / 8), '\0');
    for (size_t i = 0; i < States.size(); ++i)
        if (States[i]) {
            char& byte = bytes[bytes.size() - 1 - i / 8];
            byte = static_cast<char>(static_cast<uint8_t>(byte) | 1u << (i % 8));
        }
    return bytes;
}

SimulatedOmbix::SimulatedOmbix(SimulatedOmbixState Initial) : Current(std::move(Initial)) {}

// Bytes may end in the middle of a packet; the cutter keeps the rest for the next call. Several
// packets in one call are answered in order. The replies are returned rather than sent, each with
// the delay its sender has to observe.
std::vector<SimWrite> SimulatedOmbix::Feed(std::string_view Bytes) {
    std::vector<SimWrite> writes;
    {
        std::lock_guard<std::mutex> g(Lock);
        Cutter.Append(Bytes);
        SimPacket p;
        while (Cutter.Next(p)) {
            // Recorded before Answer decides anything, so requests for other addresses and
            // requests met with silence also show up in Requests and count in WaitForRequests.
            Record.push_back({p.Address, p.Sig, p.Instruction, p.Data, p.Raw, Clock::now()});
            for (SimWrite& w : Answer(p))
                writes.push_back(std::move(w));
        }
    }
    Recorded.notify_all();
    return writes;
}

bool SimulatedOmbix::IsForMe(uint8_t Address) const {
    return Address == Current.Address || Address == UniversalAddress;
}

std::vector<SimWrite> SimulatedOmbix::Answer(const SimPacket& Request) {
    if (!IsForMe(Request.Address))
        return {};
    // With SilentAfter at 2, the first two requests addressed to the module after SetFaults get
    // through and the third and later ones are ignored without touching the state. This holds for
    // all instructions, whatever OnlyFor says.
    if (ActiveFaults.SilentAfter && ++HeardSinceFaults > *ActiveFaults.SilentAfter)
        return {};
    // An empty OnlyFor means that the faults apply to every instruction.
    const bool faulty = ActiveFaults.OnlyFor.empty() || ActiveFaults.OnlyFor.count(Request.Instruction) != 0;
    if (faulty && ActiveFaults.Silent)
        return {};
    // The reply comes from the address the request reached, also when it changes the address.
    const uint8_t from = Current.Address;
    // A forced error takes the place of Execute, so the refused request changes nothing in the
    // module.
    const Reply r = faulty && ActiveFaults.ErrorAck ? Reply{*ActiveFaults.ErrorAck, {}, true}
                                                    : Execute(Request.Instruction, Request.Data);
    if (!r.Answer)
        return {};
    SimWrite w{std::chrono::milliseconds(0), BuildSimPacket(from, Request.Sig, r.Ack, r.Data)};
    // Requests outside OnlyFor skip Decorate, so they do not use up the one late reply either.
    if (!faulty)
        return {std::move(w)};
    return Decorate(Request, std::move(w));
}

std::vector<SimWrite> SimulatedOmbix::Decorate(const SimPacket& Request, SimWrite W) {
    const SimulatedOmbixFaults& f = ActiveFaults;
    // The checksum is the last byte but one, before the closing CR. Adding one makes it wrong for
    // whatever the packet holds.
    if (f.BadChecksum)
        W.Bytes[W.Bytes.size() - 2] = static_cast<char>(Byte(W.Bytes, W.Bytes.size() - 2) + 1);
    std::string front = f.JunkBeforeReply;
    // Built before InputsOnceLate is applied below, so this packet shows the old inputs even when
    // it is sent after the reply.
    const std::string address255 =
        BuildSimPacket(ProtocolErrorAddress, 0, sim_ack::InputMessage, EncodeSimIOBits(Current.Inputs));
    if (f.Address255BeforeReply)
        front += address255;
    if (f.InputMessageBeforeReply)
        front += BuildSimPacket(Current.Address, Request.Sig, sim_ack::InputMessage,
                                EncodeSimIOBits(Current.Inputs));
    W.Bytes.insert(0, front);
    // With DelayMs 50 and LateFirstReplyMs 300, the first decorated reply leaves after 350 ms and
    // the following ones after 50 ms.
    W.Delay = std::chrono::milliseconds(f.DelayMs + (LateReplyPending ? f.LateFirstReplyMs : 0));
    // The late reply has already been encoded from the old inputs. Only requests after it see the
    // new ones, so a test can tell a stale answer from a fresh one.
    if (LateReplyPending && !f.InputsOnceLate.empty())
        Current.Inputs = f.InputsOnceLate;
    LateReplyPending = false;
    std::vector<SimWrite> writes = {std::move(W)};
    // It has the same delay as the reply; Queue keeps equal due times in order, so it follows the
    // reply directly.
    if (f.Address255AfterReply)
        writes.push_back({writes.front().Delay, address255});
    return writes;
}

SimulatedOmbix::Reply SimulatedOmbix::Execute(uint8_t Instruction, std::string_view Data) {
    switch (Instruction) {
    case ins::SetOutputs:
    case ins::SetOutputTimed:
    case ins::ReadOutputs:
    case ins::ReadInputs:
        return ExecuteIO(Instruction, Data);
    case ins::WriteMode:
    case ins::ReadMode:
    case ins::WriteOutputName:
    case ins::WriteInputName:
    case ins::ReadOutputName:
    case ins::ReadInputName:
    case ins::ReadTemperature:
        return ExecuteNamesModeTemperature(Instruction, Data);
    case ins::ReadCounters:
    case ins::WriteCounterMode:
    case ins::ReadCounterMode:
        return ExecuteCounters(Instruction, Data);
    default:
        return ExecuteCommon(Instruction, Data);
    }
}

SimulatedOmbix::Reply SimulatedOmbix::ExecuteIO(uint8_t Instruction, std::string_view Data) {
    // No timer ends the pulses. They are settled whenever someone looks, so this has to come
    // before outputs are read or set.
    SettleTimedOutputs();
    switch (Instruction) {
    case ins::SetOutputs:
        return SetOutputBytes(Data);
    case ins::SetOutputTimed:
        return SetTimedOutput(Data);
    case ins::ReadOutputs:
        return {sim_ack::Ok, EncodeSimIOBits(Current.Outputs)};
    default:
        return {sim_ack::Ok, EncodeSimIOBits(Current.Inputs)};
    }
}

// Each byte names an output in its low seven bits and gives the state in the top bit: 0x83
// switches output 3 on, 0x03 switches it off. An empty request is accepted and changes nothing.
SimulatedOmbix::Reply SimulatedOmbix::SetOutputBytes(std::string_view Bytes) {
    // All or nothing: one output number the module lacks refuses the whole request.
    for (char c : Bytes) {
        const unsigned n = static_cast<uint8_t>(c) & NumberBits;
        if (n < 1 || n > Current.Outputs.size())
            return {sim_ack::BadData, {}};
    }
    for (char c : Bytes) {
        const int n = static_cast<uint8_t>(c) & NumberBits;
        Current.Outputs[n - 1] = (static_cast<uint8_t>(c) & StateBit) != 0;
        // A new setting cancels a pulse still running on that output; otherwise the old pulse
        // would later overturn it.
        std::erase_if(Timed, [n](const TimedOutput& t) { return t.Number == n; });
    }
    return {sim_ack::Ok, {}};
}

// The first byte is the time in half seconds, the second an output byte as in SetOutputBytes. 04
// 82 switches output 2 on and, two seconds later, off. A time of zero sets the output for good.
SimulatedOmbix::Reply SimulatedOmbix::SetTimedOutput(std::string_view Data) {
    if (Data.size() != 2)
        return {sim_ack::BadData, {}};
    // Goes first because it checks the number used as an index below and removes an older pulse,
    // which leaves at most one per output.
    Reply r = SetOutputBytes(Data.substr(1));
    const uint8_t halfSeconds = Byte(Data, 0);
    if (r.Ack == sim_ack::Ok && halfSeconds != 0) {
        // A pulse: after the time the output takes the opposite state.
        const int n = Byte(Data, 1) & NumberBits;
        Timed.push_back({n, !Current.Outputs[n - 1], Clock::now() + halfSeconds * HalfSecond});
    }
    return r;
}

// Applies the pulses whose time has come and forgets them. It is const so that State can call it,
// although it changes Current and Timed. The index needs no check here: SetOutputBytes admits only
// existing outputs, and Modify drops pulses of removed ones.
void SimulatedOmbix::SettleTimedOutputs() const {
    const auto now = Clock::now();
    std::erase_if(Timed, [&](const TimedOutput& t) {
        if (t.At > now)
            return false;
        Current.Outputs[t.Number - 1] = t.StateAfter;
        return true;
    });
}

SimulatedOmbix::Reply SimulatedOmbix::StoreByte(std::string_view Data, uint8_t& Field) {
    if (Data.size() != 1)
        return {sim_ack::BadData, {}};
    Field = Byte(Data, 0);
    return {sim_ack::Ok, {}};
}

SimulatedOmbix::Reply SimulatedOmbix::ExecuteNamesModeTemperature(uint8_t Instruction,
                                                                  std::string_view Data) {
    const bool output = Instruction == ins::WriteOutputName || Instruction == ins::ReadOutputName;
    std::map<int, std::string>& names = output ? Current.OutputNames : Current.InputNames;
    switch (Instruction) {
    case ins::WriteMode:
        return StoreByte(Data, Current.Mode);
    case ins::ReadMode:
        return {sim_ack::Ok, OneByte(Current.Mode)};
    case ins::WriteOutputName:
    case ins::WriteInputName:
        // The output or input number and a name field of exactly 21 bytes, 22 in all; a shorter
        // name has to arrive padded. The field is stored and read back with its padding.
        if (Data.size() != 1 + NameFieldSize)
            return {sim_ack::BadData, {}};
        names[Byte(Data, 0)] = std::string(Data.substr(1));
        return {sim_ack::Ok, {}};
    case ins::ReadOutputName:
    case ins::ReadInputName: {
        if (Data.size() != 1)
            return {sim_ack::BadData, {}};
        const auto it = names.find(Byte(Data, 0));
        // A name that was never written reads as a field of zero bytes, not as an error.
        return {sim_ack::Ok, it != names.end() ? it->second : std::string(NameFieldSize, '\0')};
    }
    default: { // temperature: [the requested byte][tenths, signed, high byte first]
        if (Data.size() != 1)
            return {sim_ack::BadData, {}};
        std::string reply(Data);
        // The cast keeps the two's complement form of temperatures below zero: -55 tenths become
        // FF C9.
        AppendBigEndian(reply, static_cast<uint16_t>(Current.TemperatureTenths), 2);
        return {sim_ack::Ok, reply};
    }
    }
}

int SimulatedOmbix::CounterCount() const {
    return std::min(static_cast<int>(Current.Inputs.size()), MaxCounters);
}

// The reply starts with the counter width in bits, then gives each value in as many whole bytes as
// that needs. At 14 bits a value takes two bytes and wraps at 16384, so a stored 16386 is sent as
// 2. Counters without an entry read as zero.
std::string SimulatedOmbix::CounterValues(int First, int Last) const {
    const size_t width = (Current.CounterWidthBits + 7u) / 8u;
    // Shifting a 64-bit value by 64 is undefined, so full width gets its mask separately.
    const uint64_t mask = Current.CounterWidthBits >= 64 ? ~0ull : (1ull << Current.CounterWidthBits) - 1;
    std::string out = OneByte(Current.CounterWidthBits);
    for (int n = First; n <= Last; ++n) {
        const auto it = Current.Counters.find(n);
        AppendBigEndian(out, (it != Current.Counters.end() ? it->second : 0u) & mask, width);
    }
    return out;
}

SimulatedOmbix::Reply SimulatedOmbix::ExecuteCounters(uint8_t Instruction, std::string_view Data) {
    if (!Current.CountersSupported)
        return {sim_ack::Unsupported, {}};
    if (Data.size() != 1)
        return {sim_ack::BadData, {}};
    const int count = CounterCount();
    const uint8_t b = Byte(Data, 0);
    // Reading modes takes the whole byte as the index, so 0x81 is refused there as too large. The
    // other two instructions strip the top two bits, which carry flags.
    const int index = Instruction == ins::ReadCounterMode ? b : b & IndexBits;
    const int first = index == 0 ? 1 : index;
    const int last = index == 0 ? count : index;
    // Index 0 stands for all counters when reading, but a mode can be written to one counter only.
    if (index > count || (index == 0 && Instruction == ins::WriteCounterMode))
        return {sim_ack::BadData, {}};
    switch (Instruction) {
    case ins::ReadCounters: {
        // The values are encoded before the top bit of the request clears them: 0x83 returns
        // counter 3 and then resets it, 0x80 does so for all.
        Reply r{sim_ack::Ok, CounterValues(first, last)};
        if ((b & StateBit) != 0)
            for (int n = first; n <= last; ++n)
                Current.Counters.erase(n);
        return r;
    }
    case ins::WriteCounterMode:
        Current.CounterFlags[index] = b & FlagBits;
        return {sim_ack::Ok, {}};
    default: {
        std::string modes;
        // Each mode byte joins the stored flags with the counter's number: flags 0x40 on counter 5
        // give 0x45.
        for (int n = first; n <= last; ++n)
            modes += OneByte(Current.CounterFlags[n] | static_cast<unsigned>(n));
        return {sim_ack::Ok, modes};
    }
    }
}

SimulatedOmbix::Reply SimulatedOmbix::ExecuteCommon(uint8_t Instruction, std::string_view Data) {
    SimulatedOmbixState& s = Current;
    switch (Instruction) {
    case ins::Identification:
        return {sim_ack::Ok, s.Identification};
    case ins::ReadAddress:
        return {sim_ack::Ok, OneByte(s.Address) + OneByte(s.SpeedIndex)};
    case ins::ChangeAddress:
        if (Data.size() < 2)
            return {sim_ack::BadData, {}};
        s.Address = Byte(Data, 0);
        s.SpeedIndex = Byte(Data, 1);
        return {sim_ack::Ok, {}};
    case ins::ChangeAddressByNumbers: {
        // The new address, then both identifying words, high byte first: 05 12 34 00 07 gives
        // address 5 to the module with words 0x1234 and 0x0007. In the others the false third
        // member of the reply makes Answer stay silent.
        if (Data.size() != 5)
            return {sim_ack::BadData, {}};
        // Sent to every module: only the one whose numbers match takes the address and answers.
        const bool mine = (Byte(Data, 1) << 8 | Byte(Data, 2)) == s.Word1 &&
                          (Byte(Data, 3) << 8 | Byte(Data, 4)) == s.Word2;
        if (mine)
            s.Address = Byte(Data, 0);
        return {sim_ack::Ok, {}, mine};
    }
    case ins::WriteByte:
        return StoreByte(Data, s.ByteValue);
    case ins::ReadByte:
        return {sim_ack::Ok, OneByte(s.ByteValue)};
    case ins::WriteText:
        // A zero byte, the text, and a closing zero byte when the text is short.
        if (Data.empty() || Data[0] != '\0')
            return {sim_ack::BadData, {}};
        s.Text = std::string(Data.substr(1));
        // Removes one closing zero only, so 00 'a' 'b' 00 and 00 'a' 'b' both store "ab".
        if (!s.Text.empty() && s.Text.back() == '\0')
            s.Text.pop_back();
        return {sim_ack::Ok, {}};
    case ins::ReadText:
        return {sim_ack::Ok, s.Text};
    case ins::WriteFlag:
        if (Data.size() != 1)
            return {sim_ack::BadData, {}};
        s.Flag = Data[0] != '\0';
        return {sim_ack::Ok, {}};
    case ins::ReadFlag:
        return {sim_ack::Ok, OneByte(s.Flag ? 1 : 0)};
    case ins::ReadDeviceNumbers: {
        std::string numbers;
        AppendBigEndian(numbers, s.Word1, 2);
        AppendBigEndian(numbers, s.Word2, 2);
        AppendBigEndian(numbers, s.DeviceNumber, 4);
        return {sim_ack::Ok, numbers};
    }
    case ins::PlainE3:
    case ins::PlainE4:
        return {sim_ack::Ok, {}};
    default:
        return {sim_ack::Unsupported, {}};
    }
}

std::string SimulatedOmbix::InputMessage(uint8_t Sig) const {
    std::lock_guard<std::mutex> g(Lock);
    return BuildSimPacket(Current.Address, Sig, sim_ack::InputMessage, EncodeSimIOBits(Current.Inputs));
}

SimulatedOmbixState SimulatedOmbix::State() const {
    std::lock_guard<std::mutex> g(Lock);
    SettleTimedOutputs();
    return Current;
}

// Change runs with Lock held, so it must not call this object's public methods: the mutex is not
// recursive and the thread would block on itself. Expired pulses are settled first, so Change sees
// the outputs as they are now.
void SimulatedOmbix::Modify(const std::function<void(SimulatedOmbixState&)>& Change) {
    std::lock_guard<std::mutex> g(Lock);
    SettleTimedOutputs();
    Change(Current);
    // Pulses of outputs that no longer exist cannot run out.
    std::erase_if(
        Timed, [this](const TimedOutput& t) { return t.Number > static_cast<int>(Current.Outputs.size()); });
}

void SimulatedOmbix::SetInput(int Number, bool On) {
    Modify([&](SimulatedOmbixState& s) {
        // The exception passes out through Modify, which releases the lock, and the inputs stay as
        // they were.
        if (Number < 1 || Number > static_cast<int>(s.Inputs.size()))
            throw std::out_of_range("no such input");
        s.Inputs[Number - 1] = On;
    });
}

void SimulatedOmbix::SetInputs(std::vector<bool> States) {
    Modify([&](SimulatedOmbixState& s) { s.Inputs = std::move(States); });
}

std::vector<bool> SimulatedOmbix::Inputs() const {
    return State().Inputs;
}

std::vector<bool> SimulatedOmbix::Outputs() const {
    return State().Outputs;
}

// Number 0 wraps to a huge index, so it raises out_of_range just as a number past the end does.
bool SimulatedOmbix::Output(int Number) const {
    return Outputs().at(static_cast<size_t>(Number - 1));
}

// Replaces all faults at once and starts their counting anew: the late reply is due again, and
// SilentAfter counts from zero.
void SimulatedOmbix::SetFaults(SimulatedOmbixFaults Faults) {
    std::lock_guard<std::mutex> g(Lock);
    ActiveFaults = std::move(Faults);
    LateReplyPending = ActiveFaults.LateFirstReplyMs > 0;
    HeardSinceFaults = 0;
}

SimulatedOmbixFaults SimulatedOmbix::Faults() const {
    std::lock_guard<std::mutex> g(Lock);
    return ActiveFaults;
}

std::vector<SimulatedOmbixRequest> SimulatedOmbix::Requests() const {
    std::lock_guard<std::mutex> g(Lock);
    return Record;
}

// Counts from the last ClearRequests and returns at once when enough requests are already there.
// False means the time ran out.
bool SimulatedOmbix::WaitForRequests(size_t Count, int TimeoutMs) const {
    std::unique_lock<std::mutex> g(Lock);
    return Recorded.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] { return Record.size() >= Count; });
}

void SimulatedOmbix::ClearRequests() {
    std::lock_guard<std::mutex> g(Lock);
    Record.clear();
}

size_t SimulatedOmbix::DiscardedBytes() const {
    std::lock_guard<std::mutex> g(Lock);
    return Cutter.DiscardedBytes();
}

// ---- runner on a file descriptor ----

namespace {
// Writes all of Bytes; a socket whose peer has gone must not raise SIGPIPE, so sockets go through send().
void WriteAll(int Fd, const std::string& Bytes) {
    // A write may take only part of the bytes, so the loop goes on from what was accepted.
    size_t done = 0;
    while (done < Bytes.size()) {
        ssize_t n = send(Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(Fd, Bytes.data() + done, Bytes.size() - done);
        // A full non-blocking descriptor is waited for in steps of 100 ms and then tried again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{Fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the far end is gone; the test sees the missing bytes
        done += static_cast<size_t>(n);
    }
}
} // namespace

// The worker starts last because Run polls WakeFd from its first round. The descriptor Fd stays
// the caller's: the destructor closes only WakeFd.
SimulatedOmbixOnFd::SimulatedOmbixOnFd(SimulatedOmbix& TheModule, int TheFd) : Module(TheModule), Fd(TheFd) {
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeFd < 0)
        throw std::runtime_error("eventfd failed");
    Worker = std::thread([this] { Run(); });
}

SimulatedOmbixOnFd::~SimulatedOmbixOnFd() {
    {
        // The order matters: the flag is set, the wake ends a poll that may have no time limit,
        // and WakeFd is closed only after the worker has stopped using it. Writes not yet due are
        // dropped.
        std::lock_guard<std::mutex> g(QueueLock);
        Stopping = true;
    }
    Wake();
    Worker.join();
    close(WakeFd);
}

void SimulatedOmbixOnFd::Send(std::string Bytes) {
    std::vector<SimWrite> w;
    w.push_back({std::chrono::milliseconds(0), std::move(Bytes)});
    Queue(std::move(w), Clock::now());
    Wake();
}

void SimulatedOmbixOnFd::SendInputMessage() {
    Send(Module.InputMessage());
}

// HungUp is never reset, so a call made after the hang-up returns true at once.
bool SimulatedOmbixOnFd::WaitForHangUp(int TimeoutMs) {
    std::unique_lock<std::mutex> g(QueueLock);
    return HangUp.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return HungUp; });
}

void SimulatedOmbixOnFd::Wake() {
    const uint64_t one = 1;
    // The eventfd adds up the wakes, so several before the worker's next read cost it only one
    // round.
    [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
}

// Keeps Queued sorted by due time. upper_bound places a new write behind those due at the same
// moment, so packets with equal delays leave in the order they were queued, while a delayed reply
// can be overtaken by a later one without delay.
void SimulatedOmbixOnFd::Queue(std::vector<SimWrite> Writes, Clock::time_point From) {
    std::lock_guard<std::mutex> g(QueueLock);
    for (SimWrite& w : Writes) {
        Pending p{From + w.Delay, std::move(w.Bytes)};
        auto at = std::upper_bound(Queued.begin(), Queued.end(), p.Due,
                                   [](Clock::time_point t, const Pending& q) { return t < q.Due; });
        Queued.insert(at, std::move(p));
    }
}

void SimulatedOmbixOnFd::WriteDue() {
    // Due writes are moved out under the lock and written after it is released, so a peer that
    // reads slowly does not block Send or WaitForHangUp.
    std::vector<Pending> due;
    {
        std::lock_guard<std::mutex> g(QueueLock);
        const auto now = Clock::now();
        auto end = std::find_if(Queued.begin(), Queued.end(), [&](const Pending& p) { return p.Due > now; });
        due.assign(std::make_move_iterator(Queued.begin()), std::make_move_iterator(end));
        Queued.erase(Queued.begin(), end);
    }
    for (const Pending& p : due)
        WriteAll(Fd, p.Bytes);
}

int SimulatedOmbixOnFd::MillisecondsToNextDue() {
    std::lock_guard<std::mutex> g(QueueLock);
    // poll takes -1 as no time limit: with nothing queued, only Wake or activity on the descriptor
    // ends the wait.
    if (Queued.empty())
        return -1;
    // Rounded up, since 0.4 ms cut down to 0 would make the worker spin until the write is due. An
    // overdue write gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Queued.front().Due - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

bool SimulatedOmbixOnFd::ReadAndFeed() {
    char buf[4096];
    const ssize_t n = read(Fd, buf, sizeof buf);
    if (n > 0) {
        // Delays count from the arrival of the bytes, so the time Feed takes is not added to them.
        const auto arrived = Clock::now();
        Queue(Module.Feed(std::string_view(buf, static_cast<size_t>(n))), arrived);
        return true;
    }
    // An interrupted or empty read keeps the connection; end of file and other errors count as a
    // hang-up.
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// Each round sends what is due before it works out how long to sleep. Stopping is checked at the
// top, so a wake from the destructor ends the loop in the next round.
void SimulatedOmbixOnFd::Run() {
    bool readable = true; // until the far end hangs up
    for (;;) {
        {
            std::lock_guard<std::mutex> g(QueueLock);
            if (Stopping)
                return;
        }
        WriteDue();
        // poll skips a negative descriptor. After a hang-up this keeps the loop from waking
        // endlessly on the dead end, while queued writes and the stop signal are still served.
        pollfd fds[2] = {{WakeFd, POLLIN, 0}, {readable ? Fd : -1, POLLIN, 0}};
        if (poll(fds, 2, MillisecondsToNextDue()) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(WakeFd, &count, sizeof count);
        }
        // A hang-up is read as well, because bytes sent before it may still be waiting; the read
        // that finds nothing more ends reading.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            readable = ReadAndFeed();
            if (!readable) {
                std::lock_guard<std::mutex> g(QueueLock);
                HungUp = true;
                HangUp.notify_all();
            }
        }
    }
}

} // namespace rodi::test
