// Format-97 packets: cutting, checking and parsing any bytes, and the round trip build -> cut -> parse.
#include "FuzzSupport.h"
#include "tarnix/uTarnix97.h"
#include "tarnix/uTarnixCore.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace rodi::fuzz {
namespace {

// Compares the format-97 functions with a model of the format written out here. FuzzOne uses the
// same bytes three times: as a text to check and parse, as a receive buffer to cut, and as the
// source of fields for a packet that is built, cut and parsed again. The last way reaches valid
// packets that raw bytes seldom form. Throughout, the length field counts what follows it, so a
// packet is that value plus 4 bytes long.
const std::string IncorrectPacket = "Incorrect PACKET (Tarnix format 97)!";

// High byte first, so 01 02 is 258. The caller must have made sure of at least four bytes.
uint16_t LengthField(std::string_view P) {
    return static_cast<uint16_t>(static_cast<uint8_t>(P[2]) << 8 | static_cast<uint8_t>(P[3]));
}

// The check's verdict from the rules of the format, test by test in their order.
uint16_t ExpectedCheck(std::string_view P) {
    // This test comes first because the later ones index the text from both ends. It lets 8 bytes
    // through, one less than a packet without data has.
    if (P.size() < 8)
        return Packet97TooShort;
    if (P[0] != '*')
        return Packet97BadPrefix;
    if (P[1] != 'a')
        return Packet97BadFormat;
    if (P.size() != size_t{LengthField(P)} + 4)
        return Packet97BadSize;
    // The checksum stands second from the end and covers everything before it, prefix and length
    // included.
    if (static_cast<uint8_t>(P[P.size() - 2]) != TarnixChecksum(P.substr(0, P.size() - 2)))
        return Packet97BadChecksum;
    if (P.back() != '\r')
        return Packet97BadTerminator;
    return Packet97Valid;
}

// Parsing any text: it raises only the one exception, and a text it splits gives fields taken from the
// places the format gives them.
void ParseAnything(std::string_view Text) {
    TTarnixFormat97 r;
    // Marker values: after a refusal the address must still hold its marker, while the terminator
    // must have become 0.
    r.Address = 0x5A;
    r.Terminator = 0x77;
    try {
        ParsePacket97(Text, r);
    } catch (const Exception& e) {
        Require(e.what() == IncorrectPacket, "parse raised another message");
        // Size is the only ground for refusal. A wrong prefix, format or checksum must still be
        // split, since the parser goes by position alone.
        Require(Text.size() < 9 || Text.size() < size_t{LengthField(Text)} + 4,
                "parse refused a splittable text");
        Require(r.Terminator == 0 && r.Address == 0x5A, "a refused parse changed the fields");
        return;
    }
    Require(Text.size() >= 9 && Text.size() >= size_t{LengthField(Text)} + 4, "parse split a short text");
    Require(r.Length == LengthField(Text), "length field");
    Require(r.Address == static_cast<uint8_t>(Text[4]) && r.Sig == static_cast<uint8_t>(Text[5]) &&
                r.Instruction == static_cast<uint8_t>(Text[6]),
            "header fields");
    // The five bytes besides data are address, sig, instruction, checksum and terminator. Length 7
    // gives two data bytes at 7 and 8, the checksum at 9 and the terminator at 10. Below 5 the
    // unsigned subtraction would wrap, hence the test.
    const size_t dataLength = r.Length > 5 ? r.Length - 5u : 0u;
    Require(r.Data == Text.substr(7, dataLength), "data bytes");
    Require(r.Checksum == static_cast<uint8_t>(Text[r.Length + 2u]) &&
                r.Terminator == static_cast<uint8_t>(Text[r.Length + 3u]),
            "checksum and terminator");
}

// Cutting any buffer: either nothing and the buffer unchanged, or exactly the packet at its front.
void CutAnything(const AnsiString& Buffer) {
    AnsiString kept = Buffer;
    const AnsiString peeked = ExtractPacket97(kept, false);
    Require(kept == Buffer, "a cut without removal changed the buffer");
    Require(peeked.size() == WholePacket97Size(Buffer), "cut and measure disagree");
    AnsiString taken = Buffer;
    const AnsiString cut = ExtractPacket97(taken, true);
    Require(cut == peeked, "removal changed what is cut");
    if (cut.empty()) {
        Require(taken == Buffer, "an empty cut changed the buffer");
        // Prefix, format and a complete length are enough for a cut; a packet with a bad checksum
        // is cut too and judged afterwards by CheckPacket97.
        const bool whole = Buffer.size() >= 4 && Buffer[0] == '*' && Buffer[1] == 'a' &&
                           Buffer.size() >= size_t{LengthField(Buffer)} + 4;
        Require(!whole, "a whole packet at the front was not cut");
        return;
    }
    Require(cut.size() == size_t{LengthField(Buffer)} + 4 && Buffer.starts_with(cut), "the cut packet");
    Require(cut + taken == Buffer, "removal left other bytes than those behind the packet");
    const uint16_t check = CheckPacket97(cut);
    Require(check == ExpectedCheck(cut), "check code of a cut packet");
    // An 8-byte packet with length 4 can pass the check, but the parser refuses fewer than 9
    // bytes, so it is left out here.
    if (check == Packet97Valid && cut.size() >= 9) {
        TTarnixFormat97 r;
        ParsePacket97(cut, r);
        Require(BuildPacket97(r.Address, r.Sig, r.Instruction, r.Data) == cut, "a valid packet rebuilt");
    }
}

// Build, then cut the packet out from in front of what follows, then parse it: the fields come back.
void RoundTrip(FuzzedDataProvider& In) {
    const auto address = In.ConsumeIntegral<uint8_t>();
    const auto sig = In.ConsumeIntegral<uint8_t>();
    const auto instruction = In.ConsumeIntegral<uint8_t>();
    const AnsiString data = In.ConsumeRandomLengthString(MaxPacket97DataLength);
    const AnsiString behind = In.ConsumeRemainingBytesAsString();

    const AnsiString packet = BuildPacket97(address, sig, instruction, data);
    Require(packet.size() == data.size() + 9, "packet size");
    Require(CheckPacket97(packet) == Packet97Valid, "a built packet is valid");
    // What follows may itself look like the start of a packet; the cut must still take just the
    // first one.
    AnsiString buffer = packet + behind;
    Require(ExtractPacket97(buffer, true) == packet, "the built packet is cut whole");
    Require(buffer == behind, "the bytes behind the packet stay");
    TTarnixFormat97 r;
    ParsePacket97(packet, r);
    Require(r.Prefix == '*' && r.Format == 'a' && r.Length == data.size() + 5 && r.Address == address &&
                r.Sig == sig && r.Instruction == instruction && r.Data == data && r.Terminator == '\r' &&
                r.Checksum == TarnixChecksum(std::string_view(packet).substr(0, packet.size() - 2)),
            "the fields come back");
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    const AnsiString bytes = AsText(Data, Size);
    Require(CheckPacket97(bytes) == ExpectedCheck(bytes), "check code of any text");
    ParseAnything(bytes);
    CutAnything(bytes);
    FuzzedDataProvider in(Data, Size);
    RoundTrip(in);
}

} // namespace rodi::fuzz
