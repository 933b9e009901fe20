/*
 * Builds, checks and cuts out packets framed by a prefix, a length, a checksum and a terminator.
 * BuildSimPacket and ParseSimPacket mirror each other, so a change to the layout must be made in
 * both. SimPacketCutter collects a byte stream that arrives in pieces of any size; Next is called
 * until it returns false, and finds its way back to a packet start after noise. Bytes skipped on
 * the way are counted in Discarded.
 */
#include "sim/SimPacket.h"

namespace rodi::test {

namespace {
constexpr char Prefix = '*';
constexpr char Format = 'a';
constexpr char Terminator = '\r';
constexpr size_t HeaderSize = 7;  // prefix, format, two length bytes, address, SIG, instruction
constexpr size_t TrailerSize = 2; // checksum, terminator
// The length field counts only the bytes behind itself, that is from this offset on.
constexpr size_t LengthFieldEnd = 4;

uint8_t ByteAt(std::string_view Bytes, size_t Index) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed.
    return static_cast<uint8_t>(Bytes[Index]);
}

// Total size of the packet announced at the front of Bytes (which holds at least four bytes).
size_t AnnouncedSize(std::string_view Bytes) {
    return (static_cast<size_t>(ByteAt(Bytes, 2)) << 8 | ByteAt(Bytes, 3)) + LengthFieldEnd;
}
} // namespace

uint8_t SimChecksum(std::string_view Bytes) {
    uint8_t sum = 0;
    for (char c : Bytes)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    // The sum wraps at 256, so the covered bytes plus their checksum add up to 0xFF.
    return static_cast<uint8_t>(0xFF - sum);
}

std::string BuildSimPacket(uint8_t Address, uint8_t Sig, uint8_t Instruction, std::string_view Data) {
    // Three data bytes give 3 + 7 + 2 - 4 = 8, for a packet of 12 bytes. The field has 16 bits, so
    // Data can be at most 65530 bytes long.
    const size_t length = Data.size() + HeaderSize + TrailerSize - LengthFieldEnd;
    std::string p;
    p.reserve(Data.size() + HeaderSize + TrailerSize);
    p += Prefix;
    p += Format;
    p += static_cast<char>((length >> 8) & 0xFF);
    p += static_cast<char>(length & 0xFF);
    p += static_cast<char>(Address);
    p += static_cast<char>(Sig);
    p += static_cast<char>(Instruction);
    p.append(Data);
    // Runs before the checksum and terminator are added, so it covers everything from the prefix
    // to the last data byte.
    p += static_cast<char>(SimChecksum(p));
    p += Terminator;
    return p;
}

bool ParseSimPacket(std::string_view Raw, SimPacket& Out) {
    // The size is tested first because the later checks index into Raw.
    if (Raw.size() < HeaderSize + TrailerSize || Raw[0] != Prefix || Raw[1] != Format)
        return false;
    if (AnnouncedSize(Raw) != Raw.size() || Raw.back() != Terminator)
        return false;
    if (SimChecksum(Raw.substr(0, Raw.size() - TrailerSize)) != ByteAt(Raw, Raw.size() - TrailerSize))
        return false;
    // Out is written only after every check has passed, so a rejected packet leaves it unchanged.
    Out.Address = ByteAt(Raw, 4);
    Out.Sig = ByteAt(Raw, 5);
    Out.Instruction = ByteAt(Raw, 6);
    Out.Data.assign(Raw.substr(HeaderSize, Raw.size() - HeaderSize - TrailerSize));
    Out.Raw.assign(Raw);
    return true;
}

void SimPacketCutter::Append(std::string_view Bytes) {
    Buffer.append(Bytes);
}

void SimPacketCutter::Discard(size_t Count) {
    Buffer.erase(0, Count);
    Discarded += Count;
}

bool SimPacketCutter::Next(SimPacket& Out) {
    for (;;) {
        const size_t start = Buffer.find("*a");
        if (start == std::string::npos) {
            // A lone '*' at the very end may still become the front of a packet.
            Discard(!Buffer.empty() && Buffer.back() == Prefix ? Buffer.size() - 1 : Buffer.size());
            return false;
        }
        Discard(start);
        if (Buffer.size() < LengthFieldEnd)
            return false;
        const size_t size = AnnouncedSize(Buffer);
        // An announced size below 9 cannot be a packet, so it is not waited for and falls through
        // to the resynchronising step.
        if (size >= HeaderSize + TrailerSize && Buffer.size() < size)
            return false;
        // On failure only one byte is dropped, not the announced size, since a real packet may
        // begin inside that span.
        if (size >= HeaderSize + TrailerSize &&
            ParseSimPacket(std::string_view(Buffer).substr(0, size), Out)) {
            // Erased directly and not through Discard, so accepted packets do not count as
            // discarded.
            Buffer.erase(0, size);
            return true;
        }
        // Not a packet after all: look for the next prefix behind this one.
        Discard(1);
    }
}

} // namespace rodi::test
