// The run-time text routines: the one integer-text syntax, Boolean text and the small helpers.
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace rodi {
namespace {

// Runs tables of inputs through the text routines and compares results, error messages and the
// values left behind on failure. Each integer text goes through three functions that must agree on
// what is valid: one also yields a partial value, one leaves its output alone on failure, and one
// throws. The remaining tests cover Boolean text, trimming, line splitting and file paths.
struct IntCase {
    std::string Text;
    bool Ok;
    int32_t Value; // the number, or the partial value on failure
};

// Hex digits fill a 32-bit pattern, so $FFFFFFFF is -1 and a minus sign turns it into 1. Eight
// digits are the limit, leading zeros included: $000000001 fails at the ninth with 0 read so far.
// A decimal that grows too large keeps the digits before the one that overflowed, so 2147483648
// leaves 214748364.
const IntCase IntCases[] = {
    {"0", true, 0},
    {"123", true, 123},
    {"007", true, 7},
    {"-123", true, -123},
    {"+7", true, 7},
    {"   42", true, 42},
    {"2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"$FF", true, 255},
    {"$ff", true, 255},
    {"x1F", true, 31},
    {"X1f", true, 31},
    {"0x10", true, 16},
    {"0X10", true, 16},
    {"-$10", true, -16},
    {"+x10", true, 16},
    {"$FFFFFFFF", true, -1},
    {"$80000000", true, INT32_MIN},
    {"-$FFFFFFFF", true, 1},
    {"$0000000A", true, 10},
    // Failures, with the value of the digits read before the break (sign not applied).
    {"", false, 0},
    {" ", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"0x", false, 0},
    {"abc", false, 0},
    {"++1", false, 0},
    {"\t5", false, 0},
    {"12x", false, 12},
    {"-12x", false, 12},
    {"12 ", false, 12},
    {"1 2", false, 1},
    {"$1G", false, 1},
    {"1.5", false, 1},
    {"2147483648", false, 214748364},
    {"-2147483649", false, 214748364},
    {"$123456789", false, 0x12345678},
    {"$000000001", false, 0},
};

TEST(IntegerText, ConvertsOneSyntaxAndYieldsThePartialValue) {
    for (const IntCase& c : IntCases) {
        SCOPED_TRACE("text '" + c.Text + "'");
        // No row expects 999, so a partial value that was never written shows up, on failure too.
        int32_t partial = 999;
        EXPECT_EQ(TryStrToIntPartial(c.Text, partial), c.Ok);
        EXPECT_EQ(partial, c.Value);

        int32_t value = 999;
        EXPECT_EQ(TryStrToInt(c.Text, value), c.Ok);
        EXPECT_EQ(value, c.Ok ? c.Value : 999) << "TryStrToInt writes its value only on success";

        if (c.Ok)
            EXPECT_EQ(StrToInt(c.Text), c.Value);
        else
            EXPECT_THROW(StrToInt(c.Text), EConvertError);
    }
}

TEST(IntegerText, StrToIntNamesTheTextInItsError) {
    try {
        StrToInt("12a");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), "EConvertError");
        EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
    }
}

TEST(BooleanText, ReadsANumberFirstThenTrueOrFalse) {
    // Any number other than 0 is true. Leading blanks are accepted before a number but not before
    // a word, so " true" fails.
    const struct {
        std::string Text;
        bool Ok;
        bool Value;
    } cases[] = {
        {"1", true, true},    {"-1", true, true},   {"0", true, false},      {"$10", true, true},
        {"true", true, true}, {"TRUE", true, true}, {"False", true, false},  {"fAlSe", true, false},
        {"on", false, false}, {"", false, false},   {" true", false, false}, {"yes", false, false},
        {"1x", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.Text + "'");
        // Starts as the opposite of the expected value, so a missing write is noticed.
        bool value = !c.Value;
        EXPECT_EQ(TryStrToBool(c.Text, value), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
            EXPECT_EQ(StrToBool(c.Text), c.Value);
        }
    }
    try {
        StrToBool("on");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'on' is not a valid boolean value");
    }
}

TEST(TextHelpers, TrimUpperCaseAndIntToStrWorkOnBytes) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    // The explicit length keeps the final zero byte in the text; bytes 01, 20 and 00 all count as
    // blanks.
    EXPECT_EQ(Trim(std::string("\x01x\x20\0", 4)), "x");
    EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0") << "bytes above 127 are no blanks";
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(UpperCase("abc-XYZ_09\xE4"), "ABC-XYZ_09\xE4");
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-5), "-5");
    EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

TEST(TextHelpers, SplitLinesFollowsTheStringListRule) {
    using Lines = std::vector<std::string>;
    // CR LF is one break, a lone CR or LF is one too, and a break at the end adds no empty line. A
    // zero byte ends the text: of the seven bytes in "a\nb\0c\nd" only a and b remain.
    const struct {
        std::string Text;
        Lines Expected;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r b", {"a", "", " b"}},
        {"\n", {""}},
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {std::string("\0a", 2), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        EXPECT_EQ(SplitLines(c.Text), c.Expected);
    }
}

TEST(TextHelpers, FilePathsKeepTheirDirectoryWithItsSlash) {
    EXPECT_EQ(ExtractFilePath("/usr/bin/tool"), "/usr/bin/");
    EXPECT_EQ(ExtractFilePath("tool"), "");
    const std::string expanded = ExpandFileName("sub/../bin/tool");
    // Stops here on an empty result, since front() needs a character.
    ASSERT_FALSE(expanded.empty());
    EXPECT_EQ(expanded.front(), '/');
    // "/bin/tool" has 9 characters; the part before it depends on the current directory.
    EXPECT_EQ(expanded.substr(expanded.size() - 9), "/bin/tool");
    EXPECT_EQ(expanded.find(".."), std::string::npos);
    EXPECT_EQ(ExpandFileName("/a/b"), "/a/b");
}

} // namespace
} // namespace rodi
