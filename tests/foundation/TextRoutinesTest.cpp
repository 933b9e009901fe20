// Splitting, IPv4 text, module-address text, the constant tables and the units' process-wide state.
#include "console/uStartup.h"
#include "foundation/uDllErrorConsts.h"
#include "foundation/uMiscUtils.h"
#include "foundation/uUtils.h"
#include "foundation/u_ParamSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace rodi {
namespace {

// An absent separator is no failure: "abc" goes whole to the left and the right becomes empty.
// Just the empty source gives false.
TEST(SplitAtFirst, SplitsAtTheFirstSeparatorOnly) {
    const struct {
        std::string Source, Separator;
        bool Ok;
        std::string Left, Right;
    } cases[] = {
        {"COM=1:9600", ":", true, "COM=1", "9600"},
        {"abc", ":", true, "abc", ""},
        {"", ":", false, "", ""},
        {"a::b", ":", true, "a", ":b"},
        {"x=>y", "=>", true, "x", "y"},
        {":x", ":", true, "", "x"},
        {"x:", ":", true, "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.Source + "' at '" + c.Separator + "'");
        // Both outputs start with old text because they must be overwritten even on failure: the
        // empty source returns false and still clears them.
        std::string left = "old", right = "old";
        EXPECT_EQ(SplitAtFirst(c.Source, left, right, c.Separator), c.Ok);
        EXPECT_EQ(left, c.Left);
        EXPECT_EQ(right, c.Right);
    }
}

// Source and output may share one string. If the left part were stored before the right part was
// taken from the source, the first call would lose "b:c".
TEST(SplitAtFirst, AnOutputMayBeTheSourceItself) {
    std::string text = "a:b:c", right;
    ASSERT_TRUE(SplitAtFirst(text, text, right, ":"));
    EXPECT_EQ(text, "a");
    EXPECT_EQ(right, "b:c");

    std::string rest = "a:b:c", left;
    ASSERT_TRUE(SplitAtFirst(rest, left, rest, ":"));
    EXPECT_EQ(left, "a");
    EXPECT_EQ(rest, "b:c");
}

// The parts are converted as integer texts, not as plain decimal digits: "$C0" is hexadecimal 192
// and leading blanks pass, but a trailing blank, an empty part or a value outside 0 to 255 fails.
TEST(IPv4Address, TakesFourIntegerTextsFrom0To255) {
    const struct {
        std::string Text;
        bool Ok;
    } cases[] = {
        {"192.168.1.254", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
        {"$C0.168.1.1", true},   {" 1. 2.3.4", true},  {"1.2.3.256", false},
        {"1.2.3.-1", false},     {"a.b.c.d", false},   {"", false},
        {"1.2.3", false},        {"1.2.3.4.5", false}, {"1..2.3", false},
        {"1.2.3.4 ", false},     {"256.1.1.1", false}, {"1.2.3.", false},
        {".1.2.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsIPv4Address(c.Text), c.Ok) << "'" << c.Text << "'";

    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    // Both hexadecimal prefixes are covered here: "$C0" gives 192 and "x1" gives 1.
    ASSERT_TRUE(ParseIPv4Address("$C0.168.x1.254", b1, b2, b3, b4));
    EXPECT_EQ(b1, 192);
    EXPECT_EQ(b2, 168);
    EXPECT_EQ(b3, 1);
    EXPECT_EQ(b4, 254);
}

TEST(IfThenStr, ChoosesByFlag) {
    EXPECT_EQ(IfThenStr(true, "On", "Off"), "On");
    EXPECT_EQ(IfThenStr(false, "On", "Off"), "Off");
}

// A single character stands for its own code, so "5" is 53 and a lone "#" is 35. After "#" a
// number is read and its low byte kept: 300 - 256 = 44. Negative numbers fail, and so does
// $80000000, which is negative as a 32-bit integer.
TEST(DeviceAddress, ParsesOneCharacterOrANumberAfterHash) {
    const struct {
        std::string Text;
        bool Ok;
        int Address;
    } cases[] = {
        {"A", true, 65},          {"a", true, 97},   {"#65", true, 65},   {"#$41", true, 65},
        {"#0", true, 0},          {"#256", true, 0}, {"#300", true, 44},  {"#305", true, 49},
        {"#", true, 35},          {"5", true, 53},   {"# 7", true, 7},    {"#$7FFFFFFF", true, 255},
        {"##", false, 0},         {"#x", false, 0},  {"12", false, 0},    {"", false, 0},
        {"#12x", false, 0},       {"#-1", false, 0}, {"#-256", false, 0}, {"#$80000000", false, 0},
        {"#$FFFFFFFF", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.Text + "'");
        uint8_t address = 77;
        EXPECT_EQ(ParseDeviceAddress(c.Text, address), c.Ok);
        EXPECT_EQ(address, c.Ok ? c.Address : 77) << "the address is written only on success";
    }
}

// The lenient counterpart of ParseDeviceAddress: a number that breaks off counts up to the break,
// so "#12x" gives 12 where the parser fails. A result of 0 can thus mean "#0" as well as an
// unusable text.
TEST(DeviceAddress, ToByteCountsBrokenNumbersAndGivesZeroForTheRest) {
    const struct {
        std::string Text;
        int Byte;
    } cases[] = {
        {"#$FE", 254}, {"Z", 90},    {"12", 0},  {"", 0},           {"#12x", 12},      {"#abc", 0},
        {"#", 35},     {"#300", 44}, {"#-5", 0}, {"#$80000000", 0}, {"#$FFFFFFFF", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceAddressToByte(c.Text), c.Byte) << "'" << c.Text << "'";
}

TEST(ConstantTables, DllErrorCodesFollowTheirOffsets) {
    // An assertion that stops the test, because the checks below index up to entry 22.
    ASSERT_EQ(DllErrorTable.size(), 23u);
    EXPECT_EQ(DllErrorTable[0].Code, 0x20000001u);
    EXPECT_STREQ(DllErrorTable[0].Message, "Undefined error.");
    EXPECT_EQ(DllErrorTable[8].Code, 0x20000009u);
    EXPECT_EQ(DllErrorTable[9].Code, 0x20000010u) << "the offsets go on with 0x10 after 0x09";
    EXPECT_STREQ(DllErrorTable[13].Message, "Action not successfull.");
    // Entry 16 is the bare base 0x20000000, so the table is not sorted by code. Entries 17 to 22
    // then run from offset 0x65 to 0x6A.
    EXPECT_EQ(DllErrorTable[16].Code, 0x20000000u);
    EXPECT_STREQ(DllErrorTable[16].Message, "FTD Dll was not correctly loaded.");
    EXPECT_EQ(DllErrorTable[17].Code, 0x20000065u);
    EXPECT_EQ(DllErrorTable[22].Code, 0x2000006Au);
    EXPECT_STREQ(DllErrorTable[22].Message, "FTD error - Invalid parameter.");
    // A set drops duplicates, so equal sizes prove that no two records share a code.
    std::set<uint32_t> codes;
    for (const auto& record : DllErrorTable)
        codes.insert(record.Code);
    EXPECT_EQ(codes.size(), DllErrorTable.size());
}

TEST(ConstantTables, ColoursKeepRedInTheLowByte) {
    // The loop below indexes names by the table's size, so a longer table must stop the test here.
    ASSERT_EQ(ColorNameTable.size(), 16u);
    const char* names[] = {"Black",  "Green", "Olive", "Maroon", "Navy", "Purple",  "Teal", "Gray",
                           "Silver", "Red",   "Lime",  "Yellow", "Blue", "Fuchsia", "Aqua", "White"};
    for (size_t i = 0; i < ColorNameTable.size(); ++i)
        EXPECT_STREQ(ColorNameTable[i].Name, names[i]);
    EXPECT_EQ(ColorNameTable[1].Color, 0x008000u);  // Green
    EXPECT_EQ(ColorNameTable[3].Color, 0x000080u);  // Maroon: red
    EXPECT_EQ(ColorNameTable[4].Color, 0x800000u);  // Navy: blue
    EXPECT_EQ(ColorNameTable[8].Color, 0xC0C0C0u);  // Silver
    EXPECT_EQ(ColorNameTable[11].Color, 0x00FFFFu); // Yellow
    EXPECT_EQ(ColorNameTable[15].Color, 0xFFFFFFu); // White
}

// The folder of the running test executable, as the system knows it.
std::string RealProgramDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

TEST(UnitState, StartUpMakesTheLockAndNotesTheProgramDirectory) {
    // The test main has run the unit start-up with the test program's argument 0.
    EXPECT_NE(MiscUtilsLock(), nullptr);
    EXPECT_EQ(ProgramDirectory(), RealProgramDirectory());

    uMiscUtils_Finalization();
    EXPECT_EQ(MiscUtilsLock(), nullptr);
    uMiscUtils_Initialization();
    EXPECT_NE(MiscUtilsLock(), nullptr);

    uUtils_Finalization();
    EXPECT_EQ(ProgramDirectory(), "");
    uUtils_Initialization();
    EXPECT_EQ(ProgramDirectory(), RealProgramDirectory());
}

TEST(UnitState, TheProgramDirectoryIsTheExecutablesWhateverArgumentZeroNames) {
    // A symbolic link to the program in another folder, named by argument 0 as a start through it does.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("rodi-link-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path link = folder / "RodidIdivure";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), link);

    // A program found through the search path has no folder in argument 0; the current directory says
    // nothing about where it lies.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path("/");
    const std::vector<std::string> argumentsZero = {"/opt/rodi/bin/RodidIdivure", "RodidIdivure",
                                                    "./RodidIdivure", link.string(), ""};
    for (const std::string& arg0 : argumentsZero) {
        StopUnits();
        StartUnits({arg0});
        EXPECT_EQ(ProgramDirectory(), RealProgramDirectory()) << "argument 0: " << arg0;
    }
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace rodi
