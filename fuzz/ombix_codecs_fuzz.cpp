// The Ombix data codecs: every decoder on any reply, and the pairs of encoder and decoder round trip.
#include "FuzzSupport.h"
#include "ombix/uOmbix.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace rodi::fuzz {
namespace {

// Holds the Ombix codecs against a second reading of the same bytes worked out here. FuzzOne
// splits one input into a count, a prior length, an index, flags, a reply and a text, and passes
// them to checks that share no state, so their order does not matter. Bit numbers states from the
// end of the reply: number 0 is the lowest bit of the last byte, so in the bytes 01 80 numbers 7
// and 8 are set.
bool Bit(const AnsiString& Data, size_t Number0) {
    const auto byte = static_cast<uint8_t>(Data[Data.size() - 1 - Number0 / 8]);
    return (byte >> (Number0 % 8) & 1) != 0;
}

// A negative Count keeps the prior length, or gives eight states per byte if there was none. With
// one data byte, Count 12 and Before 10, states 0 to 7 come from the byte, 8 and 9 keep their old
// true, and 10 and 11 are new and false.
void CheckIOBits(const AnsiString& Data, int32_t Count, size_t Before) {
    TOmbixIOArray states(Before, true);
    const bool ok = DecodeIOBits(Data, states, Count);
    const size_t expectedSize = Count >= 0 ? size_t(Count) : (Before == 0 ? 8 * Data.size() : Before);
    Require(states.size() == expectedSize, "the states' length");
    const size_t decoded = std::min(states.size(), 8 * Data.size());
    Require(ok == (decoded > 0), "the result tells whether a state was written");
    for (size_t i = 0; i < states.size(); ++i)
        Require(states[i] == (i < decoded ? Bit(Data, i) : (i < Before)), "state " + std::to_string(i + 1));
}

void CheckCounter(const AnsiString& Reply, uint8_t Index) {
    TOmbixCounterRec rec;
    if (!ParseCounter(Reply, Index, rec)) {
        if (!Reply.empty() && Reply[0] != 0) {
            // Only whole counters count: 12 bits take 2 bytes, so a 6-byte reply holds (6 - 1) / 2
            // = 2 counters and index 3 may be refused.
            const size_t width = (static_cast<uint8_t>(Reply[0]) + 7u) / 8;
            Require(Index == 0 || size_t{Index} > (Reply.size() - 1) / width, "a counter the reply holds");
        }
        return;
    }
    const size_t width = (rec.Bits + 7u) / 8;
    Require(rec.Bits == static_cast<uint8_t>(Reply[0]) && Index >= 1 && 1 + Index * width <= Reply.size(),
            "a counter the reply does not hold");
    // High byte first. A counter wider than four bytes is compared by its low 32 bits, as the
    // shifts push the rest out.
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<uint8_t>(Reply[1 + (Index - 1u) * width + i]);
    Require(rec.Value == value, "the counter's value");
}

void CheckCounterMode(uint8_t Index, uint8_t Flags, const AnsiString& Reply) {
    static const uint8_t modes[] = {OmbixCounterModeNone, OmbixCounterModeA, OmbixCounterModeB,
                                    OmbixCounterModeBoth};
    const uint8_t mode = modes[Flags % 4];
    uint8_t decoded = 0x11;
    const AnsiString one(1, static_cast<char>(EncodeCounterMode(Index, mode)));
    // The index is read back by its low six bits, so 65 is looked up as 1.
    Require(DecodeCounterMode(one, Index & 0x3F, decoded) && decoded == mode, "a counter mode read back");
    decoded = 0x11;
    if (!DecodeCounterMode(Reply, Index, decoded))
        Require(decoded == 0x11, "a mode written without a match");
}

void CheckTemperature(const AnsiString& Reply) {
    double value = -999;
    int32_t first = -999;
    const bool ok = ParseTemperature(Reply, value, first);
    Require(ok == (Reply.size() == 3), "the temperature layout is 3 bytes");
    if (!ok) {
        Require(value == -999 && first == -999, "outputs written for another layout");
        return;
    }
    // The signed 16-bit cast matters below zero: FF 9C is -100 tenths, thus -10.0.
    const auto tenths =
        static_cast<int16_t>(static_cast<uint8_t>(Reply[1]) << 8 | static_cast<uint8_t>(Reply[2]));
    Require(first == static_cast<uint8_t>(Reply[0]) && std::fabs(value - tenths / 10.0) < 1e-9,
            "temperature");
}

void CheckNames(uint8_t Index, const AnsiString& Text) {
    AnsiString data;
    EncodeInputName(Index, Text, data);
    AnsiString outputData;
    EncodeOutputName(Index, Text, outputData);
    Require(data == outputData && data.size() == 1 + OmbixNameLength &&
                static_cast<uint8_t>(data[0]) == Index,
            "the name field");
    // Text beyond the field is cut, and zero bytes at its end do not come back, while zeros inside
    // the name do.
    AnsiString expected = Text.substr(0, OmbixNameLength);
    while (!expected.empty() && expected.back() == '\0')
        expected.pop_back();
    AnsiString name, outputName;
    Require(DecodeInputName(data.substr(1), name) && DecodeOutputName(data.substr(1), outputName) &&
                name == expected && outputName == expected,
            "a name read back");
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    FuzzedDataProvider in(Data, Size);
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(-1, 600);
    const size_t before = in.ConsumeIntegralInRange<size_t>(0, 600);
    const auto index = in.ConsumeIntegral<uint8_t>();
    const auto flags = in.ConsumeIntegral<uint8_t>();
    const AnsiString reply = in.ConsumeRandomLengthString(1000);
    // Takes all that is left, so it has to stay the last value drawn.
    const AnsiString text = in.ConsumeRemainingBytesAsString();

    CheckIOBits(reply, count, before);
    CheckCounter(reply, index);
    CheckCounterMode(index, flags, reply);
    CheckTemperature(reply);
    CheckNames(index, text);
    // No result is compared here; the decoder only has to cope with a reply of any length.
    AnsiString name = "unchanged";
    DecodeInputName(reply, name);
}

} // namespace rodi::fuzz
