#pragma once
// Tarnix module-address text and the program's directory.
//
// Address text: one character stands for its character code ("1" is 49); "#" followed by integer text
// stands for that number modulo 256 ("#49", "#$31" and "#305" are all 49). A negative number after "#"
// (also "#$80000000" and above, which read as negative) is no address.
#include "platform/SysUtils.h"

#include <cstdint>

namespace rodi {

// True and Address set for valid address text; false, Address untouched, otherwise. The one-character
// test comes first, so "#" alone is 35.
bool ParseDeviceAddress(const AnsiString& Text, uint8_t& Address);

// The lenient form for stored attributes: "#" with the number's value modulo 256, where a number that
// breaks off early counts with the digits read before it ("#12x" is 12, "#abc" is 0); one character its
// code; a negative number and any other text 0.
uint8_t DeviceAddressToByte(const AnsiString& Text);

// The directory of the running program, with its final "/"; empty outside the unit's lifetime, and when
// the system cannot tell where the executable lies.
const AnsiString& ProgramDirectory();
// Notes the directory part of the running executable's full path, as the system reports it (symbolic
// links resolved), whatever argument 0 says.
void uUtils_Initialization();
void uUtils_Finalization();

} // namespace rodi
