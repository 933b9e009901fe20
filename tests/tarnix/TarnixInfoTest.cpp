// The identification record: splitting the text into lines, name, formats, version and the rest.
#include "tarnix/uTarnix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rodi {
namespace {

// Checks how an identification text is taken apart into name, packet formats, version parts and
// remaining lines. Each table row goes through ParseTarnixInfo on a record filled with old values
// by Preset, so a field that still shows its old value was not touched. The two line parsers are
// then called directly with lines that do and do not concern them. FormatsOf turns the format set
// into an ascending list, which makes sets comparable and readable in failure output.
std::vector<int> FormatsOf(const TTarnixFormats& Formats) {
    std::vector<int> list;
    for (int f = TTarnixFormats::First; f <= TTarnixFormats::Last; ++f)
        if (Formats.Contains(f))
            list.push_back(f);
    return list;
}

// A record as it stands before a call, so that "left as it was" can be seen.
TTarnixInfo Preset() {
    TTarnixInfo info;
    info.Name = "old name";
    info.Version = "old";
    info.VersionMajor = "om";
    info.VersionMinor = "on";
    info.VersionBuild = "ob";
    info.Formats.Include(66);
    return info;
}

// The fields from Name on are the state expected after the call, starting from Preset; Ok is the
// expected return value.
struct InfoCase {
    std::string Text;
    bool Ok;
    std::string Name;
    std::vector<int> Formats;
    std::string Version, Major, Minor, Build;
    std::vector<std::string> Rest;
};

// Two lines are too few: the name is cleared and the rest stays old. The version is cut to ten
// characters and sliced by position into 1-4, 6-7 and 9-10, so " 0012.03.04" gives " 001", ".0"
// and ".0". A rest longer or shorter than ten makes the result false, though the parts are still
// stored. A later F or V line replaces an earlier one, and blank lines are not passed on.
const InfoCase InfoCases[] = {
    {"ABC 2;F66,97;V0012.03.04;extra", true, "ABC 2", {66, 97}, "0012.03.04", "0012", "03", "04", {"extra"}},
    {"A;B", false, "", {66}, "old", "om", "on", "ob", {}},
    {"A;F97;V1.2", false, "A", {97}, "1.2", "1.2", "", "", {}},
    {"A;V0012.03.04;f1", true, "A", {}, "0012.03.04", "0012", "03", "04", {}},
    {"A;F65;F97;V0012.03.04", true, "A", {97}, "0012.03.04", "0012", "03", "04", {}},
    {"A;F97;V 0012.03.04", false, "A", {97}, " 0012.03.0", " 001", ".0", ".0", {}},
    {"A;F97;V0012.03.045", false, "A", {97}, "0012.03.04", "0012", "03", "04", {}},
    {"A;F97;;V0012.03.04", true, "A", {97}, "0012.03.04", "0012", "03", "04", {}},
    {"  ABC  ;x;F97;V0012.03.04", true, "ABC", {97}, "0012.03.04", "0012", "03", "04", {"x"}},
    {"ABC\r\nF97\r\nV0012.03.04", true, "ABC", {97}, "0012.03.04", "0012", "03", "04", {}},
    {"A;F97;V0012.03.04;", true, "A", {97}, "0012.03.04", "0012", "03", "04", {}},
    {"A;f65 66;v0012.03.04; q ;\t", true, "A", {65, 66}, "0012.03.04", "0012", "03", "04", {"q"}},
    {"A;F97;V0012.03.04;V0013.01.02", true, "A", {97}, "0013.01.02", "0013", "01", "02", {}},
    {"A;F97;V0012.03.04;V9", false, "A", {97}, "9", "9", "", "", {}},
    // ";" stands for CR LF, so a LF right after it gives an empty line, not one line break.
    {"A;\nB", false, "A", {66}, "old", "om", "on", "ob", {"B"}},
    // A zero byte ends the text.
    {std::string("A;F97;V0012.03.04\0;F65", 22), true, "A", {97}, "0012.03.04", "0012", "03", "04", {}},
    {std::string("A;F97\0;V0012.03.04", 18), false, "", {66}, "old", "om", "on", "ob", {}},
};

TEST(TarnixInfo, ParsesNameFormatsVersionAndRest) {
    for (const InfoCase& c : InfoCases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        TTarnixInfo info = Preset();
        // The stale entry shows that the list is emptied even when parsing fails.
        std::vector<std::string> rest = {"stale"};
        EXPECT_EQ(ParseTarnixInfo(c.Text, info, &rest), c.Ok);
        // The text is kept whole, including what follows a zero byte that ended the parsing.
        EXPECT_EQ(info.Text, c.Text);
        EXPECT_EQ(info.Name, c.Name);
        EXPECT_EQ(FormatsOf(info.Formats), c.Formats);
        EXPECT_EQ(info.Version, c.Version);
        EXPECT_EQ(info.VersionMajor, c.Major);
        EXPECT_EQ(info.VersionMinor, c.Minor);
        EXPECT_EQ(info.VersionBuild, c.Build);
        EXPECT_EQ(rest, c.Rest);

        TTarnixInfo withoutRest = Preset();
        EXPECT_EQ(ParseTarnixInfo(c.Text, withoutRest), c.Ok) << "the rest list is optional";
    }
}

TEST(TarnixInfo, LineParsersLeaveOtherLinesAlone) {
    TTarnixFormats formats;
    formats.Include(65);
    EXPECT_FALSE(ParseFormatLine("X97", formats));
    EXPECT_FALSE(ParseFormatLine("  ", formats));
    EXPECT_EQ(FormatsOf(formats), std::vector<int>{65});
    // A format line replaces the set rather than adding to it: the 65 from above is gone.
    EXPECT_TRUE(ParseFormatLine("  F 66/97 \r", formats));
    EXPECT_EQ(FormatsOf(formats), (std::vector<int>{66, 97}));

    // Distinct start values, so that the joined string below reveals any part that a refused line
    // changed.
    std::string version = "v", major = "ma", minor = "mi", build = "b";
    EXPECT_FALSE(ParseVersionLine("Q0012.03.04", version, major, minor, build));
    EXPECT_EQ(version + major + minor + build, "vmamib");
    EXPECT_TRUE(ParseVersionLine(" v0001.02.03 ", version, major, minor, build));
    EXPECT_EQ(version, "0001.02.03");
    EXPECT_EQ(major + "|" + minor + "|" + build, "0001|02|03");
    // Unlike a line with another letter, a bare "V" is accepted as a version line and overwrites
    // the parts, although the result is false as well.
    EXPECT_FALSE(ParseVersionLine("V", version, major, minor, build));
    EXPECT_EQ(version + major + minor + build, "") << "an empty version rest empties every part";
}

} // namespace
} // namespace rodi
