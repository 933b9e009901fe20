#pragma once
// The identification record common to Tarnix modules and its parser.
//
// An identification text is a list of fields separated by ";" or line breaks: the device type name first,
// then a format line ("F" and the packet formats spoken) and a version line ("V" and NNNN.NN.NN) among
// further fields of the device family's own, which the parser hands back to its caller.
#include "platform/SysUtils.h"

#include <cstdint>
#include <vector>

namespace rodi {

// A set of packet formats, the numbers 65 to 97.
class TTarnixFormats {
public:
    static constexpr int First = 65;
    static constexpr int Last = 97;

    void Include(int Format) {
        if (Format >= First && Format <= Last)
            Bits |= uint64_t{1} << (Format - First);
    }
    bool Contains(int Format) const {
        return Format >= First && Format <= Last && (Bits >> (Format - First) & 1);
    }
    bool Empty() const { return Bits == 0; }
    void Clear() { Bits = 0; }
    bool operator==(const TTarnixFormats&) const = default;

private:
    uint64_t Bits = 0;
};

// Capacities of the version fields; the parser cuts longer values to them.
inline constexpr size_t TarnixVersionLength = 10;
inline constexpr size_t TarnixVersionMajorLength = 4;
inline constexpr size_t TarnixVersionMinorLength = 2;
inline constexpr size_t TarnixVersionBuildLength = 2;

struct TTarnixInfo {
    AnsiString Text;         // the whole identification text as given
    AnsiString Name;         // the first line, trimmed
    AnsiString Version;      // the version line without its letter, at most 10 characters
    AnsiString VersionMajor; // characters 1-4 of the version
    AnsiString VersionMinor; // characters 6-7
    AnsiString VersionBuild; // characters 9-10
    TTarnixFormats Formats;  // only 65, 66 and 97 are ever put in
};

// Fills Info from Text. The text is split into lines (every ";" counts as a line break; a zero byte ends
// the text). Text is always set and Name emptied; with fewer than three lines nothing more happens.
// Otherwise Name is line 1 trimmed, and each further non-empty trimmed line is a format line (first
// character F or f), a version line (V or v) or, when Rest is given, appended to Rest (which is emptied
// first). A later format or version line replaces an earlier one. The version fields and Formats are not
// reset before. True when both a format line and a complete version line were read; never raises.
bool ParseTarnixInfo(const AnsiString& Text, TTarnixInfo& Info, std::vector<AnsiString>* Rest = nullptr);

// A trimmed line beginning with F or f: Formats := {65, 66, 97 for each of "65", "66", "97" found anywhere
// in the line}, true (also when none is found). Any other line: false, Formats unchanged.
bool ParseFormatLine(const AnsiString& Line, TTarnixFormats& Formats);

// A trimmed line beginning with V or v: the rest after that letter gives Version (its first 10 characters)
// and Major, Minor, Build by position (characters 1-4, 6-7, 9-10, shorter or empty past its end); true when
// the rest has exactly 10 characters. Any other line: false, the fields unchanged.
bool ParseVersionLine(const AnsiString& Line, AnsiString& Version, AnsiString& Major, AnsiString& Minor,
                      AnsiString& Build);

} // namespace rodi
