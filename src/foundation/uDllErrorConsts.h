#pragma once
// The libraries' error codes with their texts. Constant data; no operation of the system reads it.
#include <array>
#include <cstdint>

namespace rodi {

struct TDllErrorRecord {
    uint32_t Code;
    const char* Message;
};

// Base of every library error code.
inline constexpr uint32_t DllErrorBase = 0x20000000;
// The FTD error codes are this offset plus the FTDI driver status 1 to 6.
inline constexpr uint32_t DllErrorFtdStatusOffset = 0x64;

extern const std::array<TDllErrorRecord, 23> DllErrorTable;

} // namespace rodi
