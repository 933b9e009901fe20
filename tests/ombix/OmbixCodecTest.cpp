// The Ombix identification parser and the codecs of the module's data bytes.
#include "ombix/uOmbix.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace rodi::test {
namespace {

struct InfoCase {
    const char* Text;
    bool Result;
    const char* Connection;
    // Here and in Outputs, -1 is expected where no count was read, and 0 where a piece was read
    // but is no number.
    int32_t Inputs;
    int32_t Outputs;
    int32_t Thermometers;
};

// The first line is cut at blanks, and a piece with a slash gives the counts. "8/x" stores 8, then
// 0 for the bad half, and fails. "x/8" fails at the first half, so Outputs is not reached: it
// stays -1, or 3 when "2/3" came before. A text whose module name or version does not fit fails
// before any counts are read.
TEST(OmbixInfo, ParsesNameLineCountsConnectionAndThermometers) {
    const InfoCase cases[] = {
        {"OMBIX 8/8 ETH;F97;V0001.02.03;T2", true, "ETH", 8, 8, 2},
        {"Ombix RS 8/8;F97;V0001.02.03", true, "RS", 8, 8, 0},
        {"ombix 4/2 eth;F97;V0001.02.03", true, "ETH", 4, 2, 0},
        {"OMBIX  16/4  USB RS;F97;V0001.02.03", true, "RS", 16, 4,
         0}, // empty pieces ignored, last token wins
        {"OMBIX ETH;F97;V0001.02.03", false, "ETH", -1, -1, 0},
        {"OMBIX 8/8 ETH\r\nF97\r\nV0001.02.03", false, "", -1, -1, 0}, // no ";": no name line
        {"OMBIX 8/x;F97;V0001.02.03", false, "", 8, 0, 0},
        {"OMBIX x/8;F97;V0001.02.03", false, "", 0, -1, 0},
        {"OMBIX 1/1 2/3;F97;V0001.02.03", true, "", 2, 3, 0},  // the last counts piece decides
        {"OMBIX 2/3 x/1;F97;V0001.02.03", false, "", 0, 3, 0}, // ... also when it fails
        {"OMBIX $10/0x08;F97;V0001.02.03", true, "", 16, 8, 0},
        {"OMBIX -1/2000000000;F97;V0001.02.03", true, "", -1, 2000000000, 0},
        {"TARNIX 8/8 ETH;F97;V0001.02.03;T2", false, "", -1, -1, 0},
        {"OMBIX 8/8;F97;V1.2;T2", false, "", -1, -1, 0},
        {"OMBIX 8/8;F97;V0001.02.03;T", true, "", 8, 8, 0},
        {"OMBIX 8/8;F97;V0001.02.03;T3;t12x", true, "", 8, 8, 12}, // last T line, partial value
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TOmbixInfo info;
        // Connection and Thermometers are filled beforehand because the parser must reset both,
        // even for a text it rejects.
        info.Connection = "stale";
        info.Thermometers = 99;
        EXPECT_EQ(ParseOmbixInfo(c.Text, info), c.Result);
        EXPECT_EQ(info.Connection, c.Connection);
        EXPECT_EQ(info.Inputs, c.Inputs);
        EXPECT_EQ(info.Outputs, c.Outputs);
        EXPECT_EQ(info.Thermometers, c.Thermometers);
        // The original text is kept in full, also when parsing fails.
        EXPECT_EQ(info.Text, c.Text);
    }
}

// The letter V is cut from the version, leading zeros stay, and VersionMajor is the part before
// the first dot. The F line may list several formats separated by commas.
TEST(OmbixInfo, KeepsTheTarnixFields) {
    TOmbixInfo info;
    ASSERT_TRUE(ParseOmbixInfo("Ombix 8/8 ETH;F66,97;V0012.03.04;T1", info));
    EXPECT_EQ(info.Name, "Ombix 8/8 ETH");
    EXPECT_EQ(info.Version, "0012.03.04");
    EXPECT_EQ(info.VersionMajor, "0012");
    EXPECT_TRUE(info.Formats.Contains(97));
    EXPECT_TRUE(info.Formats.Contains(66));
}

// The bytes are read from the end and the bits from the lowest. The last byte, 0x80, sets element
// 7; the byte before it, 0x01, sets element 8. With count -1 an empty array takes its size from
// the data: 2 bytes give 16 elements.
TEST(OmbixIOBits, LastByteCarriesTheFirstEight) {
    TOmbixIOArray states;
    ASSERT_TRUE(DecodeIOBits(Bytes({0x01, 0x80}), states, -1));
    ASSERT_EQ(states.size(), 16u);
    for (size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i], i == 7 || i == 8) << i;
}

TEST(OmbixIOBits, LengthRules) {
    TOmbixIOArray states(4, true);
    // Empty data is refused and the array keeps its contents.
    EXPECT_FALSE(DecodeIOBits("", states, -1));
    EXPECT_EQ(states, TOmbixIOArray(4, true));

    // A short array takes only its own elements, from the last byte.
    ASSERT_TRUE(DecodeIOBits(Bytes({0xFF, 0x05}), states, -1));
    // 0x05 has bits 0 and 2 set, which gives elements 0 and 2. The 0xFF before it would start at
    // element 8 and is not used.
    EXPECT_EQ(states, (TOmbixIOArray{true, false, true, false}));

    // A longer array keeps the elements the data do not reach.
    TOmbixIOArray longer(12, true);
    ASSERT_TRUE(DecodeIOBits(Bytes({0x02}), longer, -1));
    // 0x02 sets element 1 and clears the other seven of the first eight; the last four stay true.
    EXPECT_EQ(longer,
              (TOmbixIOArray{false, true, false, false, false, false, false, false, true, true, true, true}));

    // An explicit count resizes first.
    TOmbixIOArray sized;
    ASSERT_TRUE(DecodeIOBits(Bytes({0xFF}), sized, 3));
    EXPECT_EQ(sized, TOmbixIOArray(3, true));
    // Growing from 3 to 10 with one data byte fills eight elements; the two beyond the data are
    // false.
    ASSERT_TRUE(DecodeIOBits(Bytes({0xFF}), sized, 10));
    EXPECT_EQ(sized, (TOmbixIOArray{true, true, true, true, true, true, true, true, false, false}));
}

// The top bit carries the on state or the flag, with the number below it. An output number has 7
// bits, so 130 becomes 2 and 0x80 + 2 gives 0x82. Counter numbers have 6 bits, which leaves bits 7
// and 6 for the mode: A sets 0x80, B sets 0x40, and Both sets the two.
TEST(OmbixEncodings, OutputCounterRequestAndCounterModeBytes) {
    EXPECT_EQ(EncodeOutput(3, true), 0x83);
    EXPECT_EQ(EncodeOutput(3, false), 0x03);
    EXPECT_EQ(EncodeOutput(130, true), 0x82); // the number keeps its low 7 bits
    EXPECT_EQ(EncodeByte(0), AnsiString(1, '\0'));
    EXPECT_EQ(EncodeByte(0xA5), Bytes({0xA5}));
    EXPECT_EQ(EncodeCounterRequest(true, 5), 0x85);
    EXPECT_EQ(EncodeCounterRequest(false, 0), 0x00);
    EXPECT_EQ(EncodeCounterRequest(false, 0xFF), 0x3F); // bit 6 stays clear
    EXPECT_EQ(EncodeCounterMode(5, OmbixCounterModeA), 0x85);
    EXPECT_EQ(EncodeCounterMode(5, OmbixCounterModeB), 0x45);
    EXPECT_EQ(EncodeCounterMode(5, OmbixCounterModeBoth), 0xC5);
    EXPECT_EQ(EncodeCounterMode(5, OmbixCounterModeNone), 0x05);
}

// The low 6 bits of a byte name the counter and the top two its mode. 0x01 belongs to counter 1
// and is passed over in the search for 5. Encoding the decoded mode must give the same wire byte
// again.
TEST(OmbixCounterModes, DecodeCrossesTheWireBitsBack) {
    struct {
        int Wire;
        uint8_t Code;
    } const cases[] = {{0x45, OmbixCounterModeB},
                       {0x85, OmbixCounterModeA},
                       {0xC5, OmbixCounterModeBoth},
                       {0x05, OmbixCounterModeNone}};
    for (const auto& c : cases) {
        uint8_t mode = 0x11;
        ASSERT_TRUE(DecodeCounterMode(Bytes({0x01, c.Wire}), 5, mode));
        EXPECT_EQ(mode, c.Code) << c.Wire;
        EXPECT_EQ(EncodeCounterMode(5, c.Code), c.Wire);
    }
    uint8_t mode = 0x11;
    ASSERT_TRUE(DecodeCounterMode(Bytes({0x85, 0x45}), 5, mode)); // the first byte for an index wins
    EXPECT_EQ(mode, OmbixCounterModeA);
    mode = 0x11;
    // These bytes belong to counters 4 and 6, so nothing matches 5 and the mode keeps 0x11.
    EXPECT_FALSE(DecodeCounterMode(Bytes({0x84, 0x46}), 5, mode));
    // Both bytes carry number 0. Cutting 64 down to 6 bits would also give 0 and match wrongly, so
    // the index must be compared whole.
    EXPECT_FALSE(DecodeCounterMode(Bytes({0x00, 0x40}), 64, mode)); // above 63 never matches
    EXPECT_EQ(mode, 0x11);
}

// The first byte gives the width in bits, and the values follow with the high byte first, counted
// from 1. With 0x10 each value takes 2 bytes: 00 05 is 5, 01 00 is 256, and a third would lie
// beyond the data.
TEST(OmbixCounters, ParseCounterWidths) {
    TOmbixCounterRec rec;
    const AnsiString reply = Bytes({0x10, 0x00, 0x05, 0x01, 0x00});
    ASSERT_TRUE(ParseCounter(reply, 1, rec));
    EXPECT_EQ(rec.Bits, 16);
    EXPECT_EQ(rec.Value, 5u);
    ASSERT_TRUE(ParseCounter(reply, 2, rec));
    EXPECT_EQ(rec.Value, 256u);
    EXPECT_FALSE(ParseCounter(reply, 3, rec));

    EXPECT_FALSE(ParseCounter("", 1, rec));
    // A width of 0 bits is refused, even though bytes follow.
    EXPECT_FALSE(ParseCounter(Bytes({0x00, 0x01, 0x02}), 1, rec));
    ASSERT_TRUE(ParseCounter(Bytes({0x09, 0x01, 0x02, 0x00, 0x07}), 2, rec)); // 9 bits take 2 bytes
    EXPECT_EQ(rec.Value, 7u);
    const AnsiString wide24 = Bytes({0x18, 0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(ParseCounter(wide24, 1, rec));
    EXPECT_EQ(rec.Value, 0x010203u);
    // After the first 3-byte value a single byte is left, too few for a second.
    EXPECT_FALSE(ParseCounter(wide24, 2, rec));
    ASSERT_TRUE(
        ParseCounter(Bytes({0x28, 0xAA, 0x01, 0x02, 0x03, 0x04}), 1, rec)); // 40 bits: the low 32 stay
    EXPECT_EQ(rec.Value, 0x01020304u);
}

// The first byte is returned as a plain number up to 255; the other two form a signed 16-bit
// value, high byte first, in tenths: 0xFF38 is -200, so -20.0.
TEST(OmbixTemperature, ThreeBytesInTenths) {
    struct {
        AnsiString Reply;
        int32_t First;
        double Value;
    } const cases[] = {{Bytes({0x01, 0xFF, 0x38}), 1, -20.0},
                       {Bytes({0x01, 0x00, 0xFA}), 1, 25.0},
                       {Bytes({0x00, 0x80, 0x00}), 0, -3276.8},
                       {Bytes({0xFF, 0x7F, 0xFF}), 255, 3276.7}};
    for (const auto& c : cases) {
        double value = 0;
        int32_t first = -1;
        ASSERT_TRUE(ParseTemperature(c.Reply, value, first));
        EXPECT_EQ(first, c.First);
        EXPECT_DOUBLE_EQ(value, c.Value);
    }
    double value = 1.5;
    int32_t first = 7;
    // The reply must be exactly 3 bytes long. A shorter or longer one fails and leaves both
    // outputs as they were.
    EXPECT_FALSE(ParseTemperature(Bytes({0x01, 0x00}), value, first));
    EXPECT_FALSE(ParseTemperature(Bytes({0x01, 0x00, 0xFA, 0x00}), value, first));
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(first, 7);
}

// The result tells whether the field had its full 21 bytes, as with 5 characters and 16 zeros. The
// name is delivered either way: the 20-byte field fails and still gives "3Lamp", and 22 bytes come
// back uncut.
TEST(OmbixNames, DecodeStripsTrailingZerosAndWantsAWholeField) {
    AnsiString name;
    EXPECT_TRUE(DecodeInputName(AnsiString("7Door") + AnsiString(16, '\0'), name));
    EXPECT_EQ(name, "7Door");
    EXPECT_TRUE(DecodeOutputName(AnsiString(21, '\0'), name));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(DecodeInputName(AnsiString("3Lamp") + AnsiString(15, '\0'), name)); // 20 bytes
    EXPECT_EQ(name, "3Lamp");
    EXPECT_FALSE(DecodeOutputName(AnsiString(22, 'x'), name));
    EXPECT_EQ(name, AnsiString(22, 'x'));
}

// The data are one number byte followed by a 21-byte name, 22 bytes in all. "5Door" is filled up
// with 16 zeros; the 30-character name is cut after K, which is 10 digits and 11 letters.
TEST(OmbixNames, EncodeCutsOrPadsTo21Bytes) {
    AnsiString data;
    EncodeInputName(3, "5Door", data);
    EXPECT_EQ(data, Bytes({0x03}) + "5Door" + AnsiString(16, '\0'));
    EncodeOutputName(9, AnsiString("0123456789") + "ABCDEFGHIJKLMNOPQRST", data);
    EXPECT_EQ(data, Bytes({0x09}) + "0123456789ABCDEFGHIJK");
    EncodeInputName(1, "", data);
    EXPECT_EQ(data, Bytes({0x01}) + AnsiString(21, '\0'));
}

} // namespace
} // namespace rodi::test
