#pragma once
// The stateless half of the Ombix I/O module: its identification record and the codecs between the data
// bytes of the module's instructions and values. Every routine is a pure function of its arguments.
//
// Inputs, outputs and counters are numbered from 1; arrays hold number n at position n - 1. A byte
// string is the data part of one packet, byte 0 first.
#include "platform/SysUtils.h"
#include "tarnix/uTarnix.h"

#include <cstdint>
#include <vector>

namespace rodi {

// The Tarnix identification plus what the module's name line and its T line tell.
struct TOmbixInfo : TTarnixInfo {
    AnsiString Connection; // "ETH", "USB" or "RS"; empty when the name line names none
    int32_t Inputs = -1;   // -1: not read
    int32_t Outputs = -1;  // -1: not read
    int32_t Thermometers = 0;
};

// Element i is the state of input or output i + 1, true = on.
using TOmbixIOArray = std::vector<bool>;
// Element i is counter i + 1.
using TOmbixCounterArray = std::vector<uint32_t>;

struct TOmbixCounterRec {
    uint8_t Bits = 0; // counter width as the reply states it
    uint32_t Value = 0;
};

// Counter-mode codes, as the device class exchanges them with the two counter-mode codecs. On the wire
// flag A travels in bit 7 and flag B in bit 6, so the codes' bits are crossed with the wire's.
inline constexpr uint8_t OmbixCounterModeNone = 0x00;
inline constexpr uint8_t OmbixCounterModeA = 0x40;
inline constexpr uint8_t OmbixCounterModeB = 0x80;
inline constexpr uint8_t OmbixCounterModeBoth = 0xC0;

// Length of the name field of one input or output.
inline constexpr size_t OmbixNameLength = 21;

// Fills Info from an identification text. True when the text is a Tarnix identification whose name
// begins with "OMBIX" (any case) and its name line (the text before the first ";") holds a piece
// "<inputs>/<outputs>" whose two numbers convert. A further line "T<n>" gives the thermometers.
// Info is filled as far as the parse went, also on a false result.
bool ParseOmbixInfo(const AnsiString& Text, TOmbixInfo& Info);

// Decodes the bit field of an I/O reply: the last data byte carries I/O 1 to 8 (bit 0 = I/O 1), the byte
// before it 9 to 16, and so on. Count >= 0 resizes States to Count first; Count = -1 keeps its length,
// except that an empty States receives 8 elements per data byte. Elements beyond the data keep their
// values. True when at least one element was written.
bool DecodeIOBits(const AnsiString& Data, TOmbixIOArray& States, int32_t Count);

// The output byte: state in bit 7, the output number's low 7 bits in bits 0 to 6.
uint8_t EncodeOutput(int32_t Number, bool State);

// The one-byte string holding Value.
AnsiString EncodeByte(uint8_t Value);

// The counter request byte: clear flag in bit 7, the index's low 6 bits (0 = all counters).
uint8_t EncodeCounterRequest(bool Clear, uint8_t Index);

// Reads counter Index (1-based) from a counter reply: byte 0 the width in bits, then the counters in
// order, ceil(width / 8) bytes each, most significant first (of a wider counter the low 32 bits stay).
// False for an empty reply, a width of 0, or an Index the reply does not hold whole.
bool ParseCounter(const AnsiString& Reply, uint8_t Index, TOmbixCounterRec& Rec);

// Finds the first byte of a counter-mode reply whose bits 0 to 5 equal Index and turns its two flag bits
// into a counter-mode code. False, Mode unchanged, when no byte matches.
bool DecodeCounterMode(const AnsiString& Reply, uint8_t Index, uint8_t& Mode);

// The counter-mode byte: the code's flags placed as on the wire, the index's low 6 bits.
uint8_t EncodeCounterMode(uint8_t Index, uint8_t Mode);

// A temperature reply is exactly 3 bytes: First := byte 0, then a signed 16-bit value in tenths, most
// significant byte first. Any other length: false, both outputs unchanged.
bool ParseTemperature(const AnsiString& Reply, double& Value, int32_t& First);

// Name := Reply without its trailing zero bytes; true when Reply is a whole 21-byte name field.
bool DecodeInputName(const AnsiString& Reply, AnsiString& Name);
bool DecodeOutputName(const AnsiString& Reply, AnsiString& Name);

// Data := the byte Index, then Text cut or zero-padded to 21 bytes.
void EncodeInputName(uint8_t Index, const AnsiString& Text, AnsiString& Data);
void EncodeOutputName(uint8_t Index, const AnsiString& Text, AnsiString& Data);

} // namespace rodi
