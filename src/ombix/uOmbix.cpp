#include "ombix/uOmbix.h"

#include <algorithm>

namespace rodi {

namespace {

// The pieces of Text between blanks, empty ones included.
std::vector<AnsiString> SplitAtBlanks(const AnsiString& Text) {
    std::vector<AnsiString> pieces;
    size_t start = 0;
    for (;;) {
        const size_t blank = Text.find(' ', start);
        pieces.push_back(Text.substr(start, blank == AnsiString::npos ? AnsiString::npos : blank - start));
        if (blank == AnsiString::npos)
            return pieces;
        start = blank + 1;
    }
}

// Reads "<inputs>/<outputs>" into Info; Outputs is converted only when Inputs was. True when both were.
bool ParseCountsPiece(const AnsiString& Piece, TOmbixInfo& Info) {
    const size_t slash = Piece.find('/');
    return TryStrToIntPartial(Piece.substr(0, slash), Info.Inputs) &&
           TryStrToIntPartial(Piece.substr(slash + 1), Info.Outputs);
}

// Step through the name line: counts and connection token, the last of each winning.
bool ParseNameLine(const AnsiString& NameLine, TOmbixInfo& Info) {
    bool countsOk = false;
    for (const AnsiString& raw : SplitAtBlanks(NameLine)) {
        const AnsiString piece = UpperCase(Trim(raw));
        if (piece.find('/') != AnsiString::npos)
            countsOk = ParseCountsPiece(piece, Info);
        else if (piece == "ETH" || piece == "USB" || piece == "RS")
            Info.Connection = piece;
    }
    return countsOk;
}

bool DecodeName(const AnsiString& Reply, AnsiString& Name) {
    const size_t last = Reply.find_last_not_of('\0');
    Name = last == AnsiString::npos ? AnsiString() : Reply.substr(0, last + 1);
    return Reply.size() == OmbixNameLength;
}

void EncodeName(uint8_t Index, const AnsiString& Text, AnsiString& Data) {
    AnsiString field = Text.substr(0, OmbixNameLength);
    field.resize(OmbixNameLength, '\0');
    Data = EncodeByte(Index) + field;
}

uint8_t ByteAt(const AnsiString& Text, size_t Pos) {
    return static_cast<uint8_t>(Text[Pos]);
}

} // namespace

bool ParseOmbixInfo(const AnsiString& Text, TOmbixInfo& Info) {
    Info.Connection.clear();
    Info.Inputs = -1;
    Info.Outputs = -1;
    Info.Thermometers = 0;

    std::vector<AnsiString> otherLines;
    const bool tarnixOk = ParseTarnixInfo(Text, Info, &otherLines);
    if (!tarnixOk || UpperCase(Info.Name).rfind("OMBIX", 0) != 0)
        return false;

    // Without any ";" there is no name line to read the counts from.
    const size_t semicolon = Text.find(';');
    const bool countsOk =
        ParseNameLine(semicolon == AnsiString::npos ? AnsiString() : Text.substr(0, semicolon), Info);

    for (const AnsiString& line : otherLines)
        if (!line.empty() && (line[0] == 'T' || line[0] == 't'))
            TryStrToIntPartial(line.substr(1), Info.Thermometers);

    return countsOk;
}

bool DecodeIOBits(const AnsiString& Data, TOmbixIOArray& States, int32_t Count) {
    const size_t bitCount = 8 * Data.size();
    if (Count != -1)
        States.resize(static_cast<size_t>(std::max(Count, 0)));
    else if (States.empty())
        States.resize(bitCount);

    const size_t n = std::min(States.size(), bitCount);
    for (size_t i = 0; i < n; ++i)
        States[i] = (ByteAt(Data, Data.size() - 1 - i / 8) >> (i % 8) & 1) != 0;
    return n > 0;
}

uint8_t EncodeOutput(int32_t Number, bool State) {
    return static_cast<uint8_t>((State ? 0x80 : 0x00) | (Number & 0x7F));
}

AnsiString EncodeByte(uint8_t Value) {
    return AnsiString(1, static_cast<char>(Value));
}

uint8_t EncodeCounterRequest(bool Clear, uint8_t Index) {
    return static_cast<uint8_t>((Clear ? 0x80 : 0x00) | (Index & 0x3F));
}

bool ParseCounter(const AnsiString& Reply, uint8_t Index, TOmbixCounterRec& Rec) {
    if (Reply.empty())
        return false;
    Rec.Bits = ByteAt(Reply, 0);
    if (Rec.Bits == 0 || Index == 0)
        return false;
    const size_t width = (Rec.Bits + 7u) / 8u;
    const size_t present = (Reply.size() - 1) / width;
    if (Index > present)
        return false;
    uint32_t value = 0;
    const size_t first = 1 + (Index - 1u) * width;
    for (size_t i = first; i < first + width; ++i)
        value = value << 8 | ByteAt(Reply, i);
    Rec.Value = value;
    return true;
}

bool DecodeCounterMode(const AnsiString& Reply, uint8_t Index, uint8_t& Mode) {
    for (const char c : Reply) {
        const uint8_t b = static_cast<uint8_t>(c);
        if ((b & 0x3F) != Index)
            continue;
        Mode =
            static_cast<uint8_t>(((b & 0x80) ? OmbixCounterModeA : 0) | ((b & 0x40) ? OmbixCounterModeB : 0));
        return true;
    }
    return false;
}

uint8_t EncodeCounterMode(uint8_t Index, uint8_t Mode) {
    const uint8_t wire = static_cast<uint8_t>(((Mode & OmbixCounterModeA) ? 0x80 : 0) |
                                              ((Mode & OmbixCounterModeB) ? 0x40 : 0));
    return static_cast<uint8_t>(wire | (Index & 0x3F));
}

bool ParseTemperature(const AnsiString& Reply, double& Value, int32_t& First) {
    if (Reply.size() != 3)
        return false;
    First = ByteAt(Reply, 0);
    const int16_t tenths = static_cast<int16_t>(ByteAt(Reply, 1) << 8 | ByteAt(Reply, 2));
    Value = tenths / 10.0;
    return true;
}

bool DecodeInputName(const AnsiString& Reply, AnsiString& Name) {
    return DecodeName(Reply, Name);
}

bool DecodeOutputName(const AnsiString& Reply, AnsiString& Name) {
    return DecodeName(Reply, Name);
}

void EncodeInputName(uint8_t Index, const AnsiString& Text, AnsiString& Data) {
    EncodeName(Index, Text, Data);
}

void EncodeOutputName(uint8_t Index, const AnsiString& Text, AnsiString& Data) {
    EncodeName(Index, Text, Data);
}

} // namespace rodi
