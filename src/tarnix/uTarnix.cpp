#include "tarnix/uTarnix.h"

namespace rodi {

namespace {

// The first character of a non-empty line, upper-cased: what kind of line it is.
char LineKind(const AnsiString& Line) {
    return UpperCase(std::string_view(Line).substr(0, 1))[0];
}

// The trimmed line when it begins with Kind (an upper-case letter) in either case, else an empty text.
AnsiString TrimmedLineOf(const AnsiString& Line, char Kind) {
    AnsiString trimmed = Trim(Line);
    if (trimmed.empty() || LineKind(trimmed) != Kind)
        return {};
    return trimmed;
}

// Characters From to From + Count - 1 (1-based) of Text, shorter or empty past its end.
AnsiString CopyChars(const AnsiString& Text, size_t From, size_t Count) {
    return From - 1 < Text.size() ? Text.substr(From - 1, Count) : AnsiString();
}

// Every ";" stands for a CR LF line break.
std::vector<AnsiString> SplitInfoLines(const AnsiString& Text) {
    AnsiString text;
    text.reserve(Text.size() + 16);
    for (const char c : Text) {
        if (c == ';')
            text += "\r\n";
        else
            text += c;
    }
    return SplitLines(text);
}

} // namespace

bool ParseFormatLine(const AnsiString& Line, TTarnixFormats& Formats) {
    const AnsiString line = TrimmedLineOf(Line, 'F');
    if (line.empty())
        return false;
    Formats.Clear();
    for (const int format : {65, 66, 97})
        if (line.find(IntToStr(format)) != AnsiString::npos)
            Formats.Include(format);
    return true;
}

bool ParseVersionLine(const AnsiString& Line, AnsiString& Version, AnsiString& Major, AnsiString& Minor,
                      AnsiString& Build) {
    const AnsiString line = TrimmedLineOf(Line, 'V');
    if (line.empty())
        return false;
    const AnsiString rest = line.substr(1);
    Version = CopyChars(rest, 1, TarnixVersionLength);
    Major = CopyChars(rest, 1, TarnixVersionMajorLength);
    Minor = CopyChars(rest, 6, TarnixVersionMinorLength);
    Build = CopyChars(rest, 9, TarnixVersionBuildLength);
    return rest.size() == TarnixVersionLength;
}

bool ParseTarnixInfo(const AnsiString& Text, TTarnixInfo& Info, std::vector<AnsiString>* Rest) {
    Info.Text = Text;
    Info.Name.clear();
    const std::vector<AnsiString> lines = SplitInfoLines(Text);
    if (Rest)
        Rest->clear();
    if (lines.size() < 3)
        return false;
    Info.Name = Trim(lines[0]);
    bool formatLine = false;
    bool versionLine = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const AnsiString line = Trim(lines[i]);
        if (line.empty())
            continue;
        const char kind = LineKind(line);
        if (kind == 'F')
            formatLine = ParseFormatLine(line, Info.Formats);
        else if (kind == 'V')
            versionLine =
                ParseVersionLine(line, Info.Version, Info.VersionMajor, Info.VersionMinor, Info.VersionBuild);
        else if (Rest)
            Rest->push_back(line);
    }
    return formatLine && versionLine;
}

} // namespace rodi
