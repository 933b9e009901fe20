#pragma once
// Named colours of the sixteen-colour palette. Constant data; no operation of the system reads it.
#include <array>
#include <cstdint>

namespace rodi {

struct TColorNameRecord {
    const char* Name;
    uint32_t Color; // red in the low byte, then green, then blue; top byte 0
};

extern const std::array<TColorNameRecord, 16> ColorNameTable;

} // namespace rodi
