/*
 * Packets are written in wire order and read back by fixed offsets, with the length field locating
 * whatever follows the data. For a byte stream the steps fit together as cutting with
 * ExtractPacket97, judging with CheckPacket97 and splitting into fields with ParsePacket97. They
 * do not call one another, so a caller that leaves out the check gets fields whose checksum nobody
 * has compared.
 */
#include "tarnix/uTarnix97.h"

#include "tarnix/uTarnixCore.h"

namespace rodi {

namespace {

constexpr size_t MinCheckedSize = 8; // the size test of CheckPacket97, one below the smallest real packet
constexpr size_t MinParsedSize = 9;  // the fixed part: header, address, SIG, instruction, checksum, CR
constexpr size_t DataOffset = 7;

uint8_t ByteAt(std::string_view Packet, size_t Offset) {
    // Where char is signed, a byte such as 0xFF would otherwise widen to a negative number and
    // spoil comparisons and the length sum.
    return static_cast<uint8_t>(Packet[Offset]);
}

// The length field at offsets 2-3; the caller has made sure that four bytes are there.
size_t LengthField(std::string_view Packet) {
    // High byte first: 0x01 0x2C gives 300.
    return size_t{ByteAt(Packet, 2)} << 8 | ByteAt(Packet, 3);
}

bool BeginsWithHeader(std::string_view Packet) {
    return Packet.size() >= 2 && ByteAt(Packet, 0) == Packet97Prefix && ByteAt(Packet, 1) == Packet97Format;
}

} // namespace

AnsiString BuildPacket97(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data) {
    // At the limit of 65528 the length field is 65533, and the checksum covers 65528 + 7 = 65535
    // bytes.
    if (Data.size() > MaxPacket97DataLength)
        throw Exception(
            "Packet data too long for Tarnix format 97: " + IntToStr(static_cast<int64_t>(Data.size())) +
            " bytes, at most " + IntToStr(MaxPacket97DataLength));
    const size_t length = Data.size() + Packet97LengthOverhead;
    AnsiString packet;
    packet.reserve(length + Packet97FrameOverhead);
    packet += static_cast<char>(Packet97Prefix);
    packet += static_cast<char>(Packet97Format);
    packet += static_cast<char>(length >> 8);
    packet += static_cast<char>(length & 0xFF);
    packet += static_cast<char>(Address);
    packet += static_cast<char>(Sig);
    packet += static_cast<char>(Instruction);
    packet += Data;
    // The checksum is taken over the packet as built so far, so this must come after the data and
    // before the terminator.
    packet += static_cast<char>(TarnixChecksum(packet));
    packet += static_cast<char>(Packet97Terminator);
    return packet;
}

uint16_t CheckPacket97(std::string_view Packet) {
    if (Packet.size() < MinCheckedSize)
        return Packet97TooShort;
    if (ByteAt(Packet, 0) != Packet97Prefix)
        return Packet97BadPrefix;
    if (ByteAt(Packet, 1) != Packet97Format)
        return Packet97BadFormat;
    // The size must match exactly, so bytes of a following packet count as a fault here;
    // ExtractPacket97 cuts them off beforehand.
    if (Packet.size() != LengthField(Packet) + Packet97FrameOverhead)
        return Packet97BadSize;
    const size_t checksumAt = Packet.size() - 2;
    if (ByteAt(Packet, checksumAt) != TarnixChecksum(Packet.substr(0, checksumAt)))
        return Packet97BadChecksum;
    if (ByteAt(Packet, Packet.size() - 1) != Packet97Terminator)
        return Packet97BadTerminator;
    return Packet97Valid;
}

void ParsePacket97(std::string_view Packet, TTarnixFormat97& Record) {
    Record.Terminator = 0;
    // The first test must stay first, since LengthField reads offsets 2 and 3 unconditionally.
    // Surplus bytes after the packet are accepted and ignored.
    if (Packet.size() < MinParsedSize || Packet.size() < LengthField(Packet) + Packet97FrameOverhead)
        throw Exception("Incorrect PACKET (Tarnix format 97)!");
    const size_t length = LengthField(Packet);
    Record.Prefix = ByteAt(Packet, 0);
    Record.Format = ByteAt(Packet, 1);
    Record.Length = static_cast<uint16_t>(length);
    Record.Address = ByteAt(Packet, 4);
    Record.Sig = ByteAt(Packet, 5);
    Record.Instruction = ByteAt(Packet, 6);
    // For a length below 5 the unsigned subtraction would wrap to a huge count, so such lengths,
    // like 5 itself, give empty data.
    if (length > Packet97LengthOverhead)
        Record.Data.assign(Packet.substr(DataOffset, length - Packet97LengthOverhead));
    else
        Record.Data.clear();
    // Offsets count from the packet start: 3 data bytes give length 8, the checksum at offset 10
    // and the terminator at 11, 12 bytes in all.
    Record.Checksum = ByteAt(Packet, length + 2);
    Record.Terminator = ByteAt(Packet, length + 3);
}

size_t WholePacket97Size(std::string_view Buffer) {
    // Four bytes are needed before the length field can be read.
    if (Buffer.size() < Packet97FrameOverhead || !BeginsWithHeader(Buffer))
        return 0;
    const size_t total = LengthField(Buffer) + Packet97FrameOverhead;
    // A whole packet measures at least 4 bytes, so 0 can stand for "none yet" without ambiguity.
    return Buffer.size() >= total ? total : 0;
}

AnsiString ExtractPacket97(AnsiString& Buffer, bool Remove) {
    const size_t size = WholePacket97Size(Buffer);
    if (size == 0)
        return {};
    AnsiString packet = Buffer.substr(0, size);
    if (Remove)
        Buffer.erase(0, size);
    return packet;
}

} // namespace rodi
