#pragma once
// Tarnix packet format 97: building, validating, parsing and cutting packets out of a byte stream.
//
// Wire format (n data bytes, n + 9 bytes in all):
//   "*"  "a"  length (2 bytes, big-endian: n + 5)  address  SIG  instruction/ACK  data (n)  checksum  CR
// The checksum covers every byte before it. Packets are framed only by the prefix and the length field:
// there is no escaping, so "*", "a", CR and zero bytes may occur anywhere in the data.
// The routines keep no state and may be called from any thread.
#include "platform/SysUtils.h"

#include <cstddef>
#include <cstdint>

namespace rodi {

inline constexpr uint8_t Packet97Prefix = '*';
inline constexpr uint8_t Packet97Format = 'a'; // 97
inline constexpr uint8_t Packet97Terminator = '\r';
// The length field counts the bytes after it: address, SIG, instruction, data, checksum, terminator.
inline constexpr size_t Packet97LengthOverhead = 5;
// Whole packet size = length field + this.
inline constexpr size_t Packet97FrameOverhead = 4;
// The seven bytes before the data plus the data must fit the 16-bit length and the checksum's 65,535 bytes.
inline constexpr size_t MaxPacket97DataLength = 65528;

// Results of CheckPacket97: 0 for a valid packet, else the first fault found.
enum : uint16_t {
    Packet97Valid = 0,
    Packet97TooShort = 1,     // fewer than 8 bytes
    Packet97BadPrefix = 2,    // byte 0 is not "*"
    Packet97BadFormat = 3,    // byte 1 is not "a"
    Packet97BadSize = 4,      // size is not the length field + 4
    Packet97BadChecksum = 5,  // second-to-last byte is not the checksum of the bytes before it
    Packet97BadTerminator = 6 // last byte is not CR
};

// One parsed packet; a plain value, copied with its data.
struct TTarnixFormat97 {
    uint8_t Prefix = 0;
    uint8_t Format = 0;
    uint16_t Length = 0;
    uint8_t Address = 0;
    uint8_t Sig = 0;
    uint8_t Instruction = 0; // the instruction of a request, the ACK of a reply
    AnsiString Data;
    uint8_t Checksum = 0;
    uint8_t Terminator = 0;
};

// The complete packet. Data longer than MaxPacket97DataLength cannot be framed and raises Exception.
AnsiString BuildPacket97(uint8_t Address, uint8_t Sig, uint8_t Instruction, const AnsiString& Data);

// Packet97Valid, or the code of the first fault; never raises. An 8-byte text with length field 4 and a
// right checksum and CR passes although it has no instruction byte (ParsePacket97 refuses it).
uint16_t CheckPacket97(std::string_view Packet);

// Fills Record from Packet without validating prefix, format, checksum or terminator (CheckPacket97 does
// that). Terminator is set to 0 first; a packet shorter than 9 bytes or than its length field + 4 raises
// Exception "Incorrect PACKET (Tarnix format 97)!" and leaves the other fields as they were.
void ParsePacket97(std::string_view Packet, TTarnixFormat97& Record);

// The size of the whole packet at the front of Buffer, 0 when there is none yet (fewer than 4 bytes, no
// "*a" at the front, or fewer bytes than the length field asks for). What it measures is not validated.
size_t WholePacket97Size(std::string_view Buffer);

// The whole packet at the front of Buffer, or an empty text when there is none yet (Buffer is then left
// unchanged, and the caller waits for more bytes or resynchronises). With Remove the packet also leaves the
// front of Buffer. Never raises; does not validate what it cuts.
AnsiString ExtractPacket97(AnsiString& Buffer, bool Remove);

} // namespace rodi
