/*
 * Converts GUIDs to and from braced text and draws random ones. Parsing checks the whole shape of
 * the text before GuidOf converts it, and the raising parser goes through the testing one, so both
 * accept the same texts. New GUIDs are 16 bytes of system randomness with the version and variant
 * bits overwritten.
 */
#include "platform/Interfaces.h"

#include "platform/SysUtils.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rodi {

std::string GUIDToString(const TGUID& g) {
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                  g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

namespace {
bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

bool TryStringToGUID(const std::string& Text, TGUID& Guid) {
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}')
        return false;
    for (int i = 1; i < 37; ++i) {
        bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (dash ? Text[i] != '-' : !IsHex(Text[i]))
            return false;
    }
    // GuidOf accepts only an array of exactly 39 chars, and its digit reader throws on a character
    // that is not hexadecimal, so the check above has to come first.
    char s[39];
    Text.copy(s, 38);
    s[38] = 0;
    Guid = GuidOf(s);
    return true;
}

TGUID StringToGUID(const std::string& Text) {
    TGUID g;
    if (!TryStringToGUID(Text, g))
        RaiseInvalidGuid(Text);
    return g;
}

namespace {
// Straight from the system's entropy source: no generator state that a fork or a thread could share, and
// one system call instead of setting up a random device for each identifier.
void FillRandom(void* Buffer, size_t Size) {
    auto* at = static_cast<unsigned char*>(Buffer);
    while (Size > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop advances by what came.
        const ssize_t got = getrandom(at, Size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EOSError(std::string("No random bytes for an identifier: ") + std::strerror(errno));
        }
        at += got;
        Size -= size_t(got);
    }
}
} // namespace

TGUID CreateGUID() {
    uint64_t random[2];
    FillRandom(random, sizeof random);
    const uint64_t hi = random[0];
    uint64_t lo = random[1];
    TGUID g;
    g.D1 = static_cast<uint32_t>(hi >> 32);
    g.D2 = static_cast<uint16_t>(hi >> 16);
    // Keeps 12 random bits below the version digit: 0xABCD becomes 0x4BCD.
    g.D3 = static_cast<uint16_t>((hi & 0x0FFF) | 0x4000);      // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // RFC 4122 variant
    for (int i = 0; i < 8; ++i)
        g.D4[i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    return g;
}

} // namespace rodi
