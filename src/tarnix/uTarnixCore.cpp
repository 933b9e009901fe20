/*
 * Computes a one-byte packet checksum in a single pass.
 */
#include "tarnix/uTarnixCore.h"

namespace rodi {

uint8_t TarnixChecksum(std::string_view Text) {
    uint32_t sum = 0;
    for (const char c : Text)
        sum += static_cast<unsigned char>(c);
    // Bytes 0x2A and 0x61 sum to 0x8B, giving 0x74.
    return static_cast<uint8_t>(~sum);
}

} // namespace rodi
