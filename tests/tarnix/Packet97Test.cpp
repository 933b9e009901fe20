// Format-97 packets: building, check codes, parsing and cutting out of byte streams.
#include "support/Bytes.h"
#include "tarnix/uTarnix97.h"
#include "tarnix/uTarnixCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace rodi {
namespace {

using test::Bytes;

// Pins down how format-97 packets are built, checked, parsed and cut from a stream, with two
// worked byte strings as the reference. BuildPacket97 makes the bytes, CheckPacket97 names the
// first fault, ParsePacket97 fills a record and ExtractPacket97 takes one packet off the front of
// a buffer. Parsing and cutting go by the length field, which counts address, SIG, instruction,
// data, checksum and terminator, so a whole packet is four bytes longer than that field says. The
// last test joins extracting and checking in a small receive loop.
const std::string RequestExample = Bytes({0x2A, 0x61, 0x00, 0x05, 0x31, 0x02, 0xF3, 0x49, 0x0D});
// The length field is 7: five fixed bytes plus two of data, and 7 + 4 gives the 11 bytes here. The
// nine bytes before the checksum add up to 0x10B, whose low byte 0x0B inverts to 0xF4.
const std::string ReplyExample = Bytes({0x2A, 0x61, 0x00, 0x07, 0x31, 0x02, 0x00, 0x12, 0x34, 0xF4, 0x0D});

// Data that holds everything a naive framer would stumble over.
const std::string TrickyData = std::string("*a\r\0*a\x00\x05\r", 10);

TEST(Packet97, BuildsTheWorkedExamplesByteForByte) {
    EXPECT_EQ(BuildPacket97(0x31, 0x02, 0xF3, ""), RequestExample);
    EXPECT_EQ(BuildPacket97(0x31, 0x02, 0x00, Bytes({0x12, 0x34})), ReplyExample);
    EXPECT_EQ(CheckPacket97(RequestExample), Packet97Valid);
    EXPECT_EQ(CheckPacket97(ReplyExample), Packet97Valid);
}

TEST(Packet97, ChecksumIsTheInvertedByteSum) {
    EXPECT_EQ(TarnixChecksum(""), 0xFF);
    EXPECT_EQ(TarnixChecksum(Bytes({0xFF})), 0x00);
    EXPECT_EQ(TarnixChecksum(Bytes({0x01})), 0xFE);
    // The first seven bytes leave out checksum and terminator: their sum is 0x1B6, and the low
    // byte 0xB6 inverts to 0x49.
    EXPECT_EQ(TarnixChecksum(RequestExample.substr(0, 7)), 0x49);
    EXPECT_EQ(TarnixChecksum(std::string(256, '\x01')), 0xFF) << "the sum is taken modulo 256";
    // 65535 and 0xFF are both -1 modulo 256, so the low byte of the sum is 1 and the expected
    // value is 0xFE.
    EXPECT_EQ(TarnixChecksum(std::string(65535, '\xFF')), 0xFF - (65535 * 0xFF) % 256);
}

// Sizes 250 and 251 straddle the point where the length field spills into its high byte: 250 + 5
// is 0x00FF, 251 + 5 is 0x0100.
TEST(Packet97, RoundTripsDataOfEverySizeUpToTheLimit) {
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{250}, size_t{251}, size_t{4096}, MaxPacket97DataLength}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        // The step 7 is odd, so the pattern runs through all 256 byte values before it repeats;
        // the two largest sizes therefore carry each value, framing bytes and zero included.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7 + 1);
        const std::string packet = BuildPacket97(0xFE, 0x80, 0x11, data);
        // Must be fatal, since the next check indexes into the packet. The high byte of the length
        // field comes first.
        ASSERT_EQ(packet.size(), size + 9);
        EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(packet[2]) << 8 | static_cast<uint8_t>(packet[3])),
                  size + 5);
        EXPECT_EQ(CheckPacket97(packet), Packet97Valid);
        TTarnixFormat97 record;
        ParsePacket97(packet, record);
        EXPECT_EQ(record.Length, size + 5);
        EXPECT_EQ(record.Data, data);
    }
}

TEST(Packet97, RefusesDataThatCannotBeFramed) {
    try {
        BuildPacket97(1, 2, 3, std::string(MaxPacket97DataLength + 1, 'x'));
        // FAIL leaves the test by returning, so it does not land in the catch below.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // Compares the exact class name, so an exception of a derived class would fail here too.
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_NE(e.Message().find("65529"), std::string::npos) << e.Message();
    }
}

TEST(Packet97, DataBytesThatLookLikeFramingChangeNothing) {
    const std::string packet = BuildPacket97(0x05, 0x06, 0x07, TrickyData);
    EXPECT_EQ(CheckPacket97(packet), Packet97Valid);
    TTarnixFormat97 record;
    ParsePacket97(packet, record);
    EXPECT_EQ(record.Data, TrickyData);
    std::string buffer = packet + RequestExample;
    // The data puts a CR at offset 9 and a second "*a" further on. Only the length field, 10 + 5 =
    // 15, leads to the true end at 19 bytes and leaves the following packet whole.
    EXPECT_EQ(ExtractPacket97(buffer, true), packet);
    EXPECT_EQ(buffer, RequestExample);
}

// The 8-byte text: length field 4, address, SIG, a right checksum and CR, but no instruction byte.
std::string EightByteText() {
    std::string text = Bytes({0x2A, 0x61, 0x00, 0x04, 0x31, 0x02});
    // The six bytes so far add up to 0xC2, giving 0x3D. The CR is appended afterwards because the
    // sum does not cover the terminator.
    text += static_cast<char>(TarnixChecksum(text));
    return text + "\r";
}

TEST(Packet97, CheckReportsTheFirstFault) {
    // Packet is taken by value, so each case damages its own copy and calls can be nested for two
    // faults at once.
    auto with = [](std::string Packet, size_t At, int Value) {
        Packet[At] = static_cast<char>(Value);
        return Packet;
    };
    const std::string& ok = RequestExample;
    // The cases with two faults fix the order of the checks: at least 8 bytes, prefix, format,
    // size, checksum, terminator. Setting byte 2 to 1, for example, makes the length field 0x0105,
    // which asks for 265 bytes, and also upsets the sum; the size is what gets reported.
    // Reordering the checks would change the codes that callers see.
    const struct {
        const char* What;
        std::string Packet;
        uint16_t Code;
    } cases[] = {
        {"empty", "", Packet97TooShort},
        {"seven bytes", ok.substr(0, 7), Packet97TooShort},
        {"length field 3, seven bytes", Bytes({0x2A, 0x61, 0x00, 0x03, 1, 2, 3}), Packet97TooShort},
        {"prefix", with(ok, 0, '+'), Packet97BadPrefix},
        {"prefix before format", with(with(ok, 0, '+'), 1, 'b'), Packet97BadPrefix},
        {"format", with(ok, 1, 'b'), Packet97BadFormat},
        {"one byte longer", ok + "\r", Packet97BadSize},
        {"one byte shorter", ok.substr(0, 8), Packet97BadSize},
        {"length field too big", with(ok, 2, 1), Packet97BadSize},
        {"checksum and terminator", with(with(ok, 7, 0x48), 8, 0x0A), Packet97BadChecksum},
        {"terminator", with(ok, 8, 0x0A), Packet97BadTerminator},
        {"changed data byte", with(ReplyExample, 8, 0x35), Packet97BadChecksum},
        {"eight-byte packet", EightByteText(), Packet97Valid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPacket97(c.Packet), c.Code) << c.What;
}

TEST(Packet97, ParsesEveryField) {
    TTarnixFormat97 record;
    // Text beyond the length the packet claims is ignored, so a caller may pass a longer buffer.
    ParsePacket97(ReplyExample + "trailing bytes", record);
    EXPECT_EQ(record.Prefix, 0x2A);
    EXPECT_EQ(record.Format, 0x61);
    EXPECT_EQ(record.Length, 7);
    EXPECT_EQ(record.Address, 0x31);
    EXPECT_EQ(record.Sig, 0x02);
    EXPECT_EQ(record.Instruction, 0x00);
    EXPECT_EQ(record.Data, Bytes({0x12, 0x34}));
    EXPECT_EQ(record.Checksum, 0xF4);
    EXPECT_EQ(record.Terminator, 0x0D);

    ParsePacket97(RequestExample, record); // the same record again: no data left over
    EXPECT_EQ(record.Instruction, 0xF3);
    EXPECT_EQ(record.Data, "");
    EXPECT_EQ(record.Checksum, 0x49);

    // A length field below 5: no data, checksum and terminator where the length field puts them.
    ParsePacket97(Bytes({0x2A, 0x61, 0x00, 0x04, 0x31, 0x02, 0xAA, 0x0D, 0xEE}), record);
    // Length 4 puts the checksum at offset 6, where the instruction is read as well, hence 0xAA in
    // both. The right sum would be 0x3D: parsing copies the checksum without verifying it, which
    // is the job of CheckPacket97.
    EXPECT_EQ(record.Instruction, 0xAA);
    EXPECT_EQ(record.Data, "");
    EXPECT_EQ(record.Checksum, 0xAA);
    EXPECT_EQ(record.Terminator, 0x0D);
}

TEST(Packet97, ParseRefusesTextsTooShortForTheirFrame) {
    // The first text passes CheckPacket97 and is still refused here, so a valid code alone does
    // not guarantee that parsing succeeds. The last one claims 0x0100 + 4 = 260 bytes but has 9.
    const std::string cases[] = {EightByteText(), ReplyExample.substr(0, 10), "",
                                 Bytes({0x2A, 0x61, 0x01, 0x00, 0, 0, 0, 0, 0})};
    for (const std::string& text : cases) {
        TTarnixFormat97 record;
        // Fills the record first, to show what a refused call leaves behind: a zero Terminator
        // beside the previous packet's fields. After the exception a reused record must not be
        // read as the new packet.
        ParsePacket97(ReplyExample, record);
        try {
            ParsePacket97(text, record);
            ADD_FAILURE() << "no exception for " << testing::PrintToString(text);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Incorrect PACKET (Tarnix format 97)!");
        }
        EXPECT_EQ(record.Terminator, 0) << "cleared before the test";
        EXPECT_EQ(record.Length, 7) << "the other fields stay";
        EXPECT_EQ(record.Data, Bytes({0x12, 0x34}));
    }
}

TEST(Packet97, ExtractWaitsForAWholePacketAtTheFront) {
    const std::string notYet[] = {
        "",
        "*",
        "*a",
        "*a\x00",
        "x" + RequestExample, // junk in front: the caller resynchronises
        "*b" + RequestExample.substr(2),
        RequestExample.substr(0, 8), // one byte missing
        Bytes({0x2A, 0x61, 0x00, 0x07, 0x31}),
    };
    for (const std::string& text : notYet) {
        // Works on a copy so that the buffer can be compared with the original: an empty result
        // must not consume anything.
        std::string buffer = text;
        EXPECT_EQ(ExtractPacket97(buffer, true), "") << testing::PrintToString(text);
        EXPECT_EQ(buffer, text);
    }
}

TEST(Packet97, ExtractCutsExactlyOnePacket) {
    // One whole packet followed by the first five bytes of another, which have to survive the cut
    // and be completed by a later append.
    std::string buffer = RequestExample + ReplyExample.substr(0, 5);
    EXPECT_EQ(ExtractPacket97(buffer, false), RequestExample);
    EXPECT_EQ(buffer, RequestExample + ReplyExample.substr(0, 5)) << "without Remove the buffer stays";
    EXPECT_EQ(ExtractPacket97(buffer, true), RequestExample);
    EXPECT_EQ(buffer, ReplyExample.substr(0, 5));
    EXPECT_EQ(ExtractPacket97(buffer, true), "");
    buffer += ReplyExample.substr(5);
    EXPECT_EQ(ExtractPacket97(buffer, true), ReplyExample);
    EXPECT_EQ(buffer, "");

    // A length field below 4 cuts fewer than 8 bytes, which the check refuses.
    buffer = Bytes({0x2A, 0x61, 0x00, 0x02, 1, 2, 3});
    // Length 2 means 2 + 4 = 6 bytes. Extracting does not judge the packet, so the caller has to
    // run the check on what it gets.
    const std::string cut = ExtractPacket97(buffer, true);
    EXPECT_EQ(cut, Bytes({0x2A, 0x61, 0x00, 0x02, 1, 2}));
    EXPECT_EQ(CheckPacket97(cut), Packet97TooShort);
    EXPECT_EQ(buffer, Bytes({3}));

    buffer = EightByteText();
    EXPECT_EQ(ExtractPacket97(buffer, true), EightByteText());
}

// A receiver fed in uneven pieces: it cuts what is whole, drops leading bytes that cannot begin a packet,
// and keeps the valid packets.
TEST(Packet97, CutsPacketsOutOfAStreamWithJunkAndSplitPackets) {
    std::vector<std::string> sent;
    std::string stream = "junk\r\n";
    for (int i = 0; i < 40; ++i) {
        // Odd rounds carry data with framing bytes inside, even rounds a run of i letters,
        // starting with no data at all for i = 0.
        sent.push_back(BuildPacket97(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3),
                                     static_cast<uint8_t>(i % 5), i % 2 ? TrickyData : std::string(i, 'd')));
        stream += sent.back();
        if (i % 7 == 0)
            stream += "\x01\x02garbage\r"; // no "*" in it
    }
    std::vector<std::string> received;
    std::string buffer;
    // The sizes repeat in a cycle of 92 bytes, so packet boundaries fall at changing places within
    // the pieces.
    const size_t pieceSizes[] = {1, 3, 17, 2, 64, 5};
    for (size_t at = 0, n = 0; at < stream.size(); ++n) {
        const size_t piece = std::min(pieceSizes[n % std::size(pieceSizes)], stream.size() - at);
        buffer += stream.substr(at, piece);
        at += piece;
        // One piece may complete several packets, so this runs until the buffer can only wait.
        // Each other pass takes bytes off the front, which guarantees an end.
        for (;;) {
            const std::string packet = ExtractPacket97(buffer, true);
            if (!packet.empty()) {
                if (CheckPacket97(packet) == Packet97Valid)
                    received.push_back(packet);
                continue;
            }
            // Nothing whole at the front: wait while it may still become a packet, else drop the bytes
            // before the next "*".
            const bool mayBecomePacket =
                buffer.empty() || (buffer[0] == '*' && (buffer.size() == 1 || buffer[1] == 'a'));
            // A lone "*" has to wait as well, because its "a" may come with the next piece.
            if (mayBecomePacket)
                break;
            // The search starts at 1 so that at least one byte goes. From 0 it would find a "*"
            // already at the front, erase nothing and loop forever.
            const size_t star = buffer.find('*', 1);
            buffer.erase(0, star == std::string::npos ? buffer.size() : star);
        }
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(buffer, "");
}

} // namespace
} // namespace rodi
