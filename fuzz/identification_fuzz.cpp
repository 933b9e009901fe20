// The identification records of Tarnix and Ombix modules from any text.
#include "FuzzSupport.h"
#include "ombix/uOmbix.h"
#include "tarnix/uTarnix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rodi::fuzz {
namespace {

// Leaves Text out, because CheckTarnix compares records read from two different spellings of the
// same input.
bool SameTarnixFields(const TTarnixInfo& A, const TTarnixInfo& B) {
    return A.Name == B.Name && A.Version == B.Version && A.VersionMajor == B.VersionMajor &&
           A.VersionMinor == B.VersionMinor && A.VersionBuild == B.VersionBuild && A.Formats == B.Formats;
}

void CheckTarnix(const AnsiString& Text) {
    TTarnixInfo info;
    // The seeded line would pass the line checks below, so a parser that kept it is caught only
    // where rest is compared with restAgain, which starts empty.
    std::vector<AnsiString> rest{"left over"};
    const bool ok = ParseTarnixInfo(Text, info, &rest);
    Require(info.Text == Text, "the whole text is kept");
    // These bounds hold for a failed parse too; only a successful one has to fill Version
    // completely.
    Require(info.Version.size() <= TarnixVersionLength &&
                info.VersionMajor.size() <= TarnixVersionMajorLength &&
                info.VersionMinor.size() <= TarnixVersionMinorLength &&
                info.VersionBuild.size() <= TarnixVersionBuildLength,
            "a version field beyond its capacity");
    Require(!ok || info.Version.size() == TarnixVersionLength, "success without a complete version");
    for (int f = TTarnixFormats::First; f <= TTarnixFormats::Last; ++f)
        Require(!info.Formats.Contains(f) || f == 65 || f == 66 || f == 97, "a format that is never put in");
    for (const AnsiString& line : rest) {
        Require(!line.empty() && line == Trim(line), "a handed-back line is empty or not trimmed");
        // Require ends the run on an empty line, so there is a first character to read here.
        const char c = line[0];
        Require(c != 'F' && c != 'f' && c != 'V' && c != 'v', "a format or version line handed back");
    }

    // Line breaks in place of the separators read the same.
    AnsiString broken;
    // One ';' becomes two characters, so "A;B" turns into "A\r\nB", and the result must not change
    // for it.
    for (char c : Text)
        broken += c == ';' ? AnsiString("\r\n") : AnsiString(1, c);
    TTarnixInfo again;
    std::vector<AnsiString> restAgain;
    Require(ParseTarnixInfo(broken, again, &restAgain) == ok && SameTarnixFields(info, again) &&
                restAgain == rest,
            "line breaks read otherwise than ';'");
}

void CheckOmbix(const AnsiString& Text) {
    TOmbixInfo ombix;
    const bool ok = ParseOmbixInfo(Text, ombix);
    TTarnixInfo tarnix;
    const bool tarnixOk = ParseTarnixInfo(Text, tarnix);
    // The second half is an implication: text accepted as Ombix must also be accepted as Tarnix,
    // while Tarnix text may be refused as Ombix.
    Require(ombix.Text == Text && (!ok || tarnixOk), "the Ombix record rests on the Tarnix one");
    // Checked whatever ok says, so refused text must still leave the same Tarnix fields in both
    // records.
    Require(SameTarnixFields(ombix, tarnix), "the Ombix record's Tarnix fields");
    Require(!ok || UpperCase(ombix.Name).starts_with("OMBIX"), "an Ombix record of another module");
    // An empty token passes even on success, and a failed parse is held to the same four values.
    Require(ombix.Connection.empty() || ombix.Connection == "ETH" || ombix.Connection == "USB" ||
                ombix.Connection == "RS",
            "an unknown connection token");
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    const AnsiString text = AsText(Data, Size);
    CheckTarnix(text);
    CheckOmbix(text);
}

} // namespace rodi::fuzz
