#pragma once
// The Tarnix packet checksum.
#include <cstdint>
#include <string_view>

namespace rodi {

// 0xFF minus the sum of all bytes of Text modulo 256 (the sum with its eight bits inverted); 0xFF for an
// empty text. A packet's checksum covers at most 65,535 bytes.
uint8_t TarnixChecksum(std::string_view Text);

} // namespace rodi
