#pragma once
// A small, independent encoder and cutter for format-97 packets, written apart from the product's
// protocol code on purpose: the simulated module and the tests build and read bytes with it, so a
// fault in the product's packet code shows up as a mismatch instead of being shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rodi::test {

// One packet as it travels: in a request Instruction is the instruction code, in a reply the ACK.
struct SimPacket {
    uint8_t Address = 0;
    uint8_t Sig = 0;
    uint8_t Instruction = 0;
    std::string Data;
    std::string Raw; // the whole packet, prefix to terminator
};

// 0xFF minus the byte sum modulo 256.
uint8_t SimChecksum(std::string_view Bytes);

// "*a", the big-endian length (data + 5), address, SIG, instruction, data, checksum, CR.
std::string BuildSimPacket(uint8_t Address, uint8_t Sig, uint8_t Instruction, std::string_view Data = {});

// Splits Raw when it is exactly one valid packet with an instruction byte; false otherwise.
bool ParseSimPacket(std::string_view Raw, SimPacket& Out);

// Cuts valid packets out of a byte stream. Bytes that cannot begin a valid packet are dropped and
// counted; a packet whose length asks for more bytes than have arrived is waited for.
class SimPacketCutter {
public:
    void Append(std::string_view Bytes);
    // The next valid packet; false when no whole one is there yet.
    bool Next(SimPacket& Out);

    size_t DiscardedBytes() const { return Discarded; }
    size_t PendingBytes() const { return Buffer.size(); }

private:
    void Discard(size_t Count);

    std::string Buffer;
    size_t Discarded = 0;
};

} // namespace rodi::test
