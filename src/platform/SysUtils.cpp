/*
 * Holds the shared text routines, with one integer parser at the centre. ConvertIntText returns a
 * success flag together with a bit pattern, and the public integer functions differ only in what
 * they do with a failure: leave Value alone, store the partial number or throw. The Boolean
 * functions try that same parser before they look for the words.
 */
#include "platform/SysUtils.h"

#include <filesystem>
#include <system_error>

namespace rodi {

void RaiseRangeError() {
    throw ERangeError(SRangeError);
}
void RaiseInvalidInteger(const std::string& Text) {
    throw EConvertError("'" + Text + "' is not a valid integer value");
}
void RaiseInvalidGuid(const std::string& Text) {
    throw EConvertError("'" + Text + "' is not a valid GUID value");
}
void RaiseInvalidBoolean(const std::string& Text) {
    throw EConvertError("'" + Text + "' is not a valid boolean value");
}

namespace {

struct IntTextResult {
    bool Ok;
    uint32_t Bits; // the value's 32-bit pattern; on failure the unsigned partial value
};

int DigitValue(char C, bool Hex) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (Hex && C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (Hex && C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// Traced for "-2147483648": the sign raises the decimal limit by one, the digits give the bits
// 80000000, and negating them in unsigned arithmetic gives the same pattern, the smallest int32_t.
IntTextResult ConvertIntText(std::string_view S) {
    size_t i = 0;
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    const uint64_t base = hex ? 16 : 10;
    const uint64_t decimalLimit = negative ? 2147483648u : 2147483647u;
    uint64_t value = 0;
    // Leading zeros count towards the eight hexadecimal digits, so "$000000001" fails.
    size_t digits = 0;
    // "2147483648" stops at its last digit, which would pass the limit, and fails with the partial
    // value 214748364. The 64-bit value cannot overflow, because it fits in 32 bits before each
    // multiplication.
    for (; i < S.size(); ++i) {
        const int d = DigitValue(S[i], hex);
        if (d < 0)
            break;
        // A digit that would leave the 32-bit range breaks the syntax like any other character.
        if (hex ? digits == 8 : value * base + static_cast<uint64_t>(d) > decimalLimit)
            break;
        value = value * base + static_cast<uint64_t>(d);
        ++digits;
    }
    const auto bits = static_cast<uint32_t>(value);
    // A prefix alone, such as "$" or "0x", has no digits and fails.
    if (i < S.size() || digits == 0)
        return {false, bits};
    return {true, negative ? 0u - bits : bits};
}

} // namespace

bool TryStrToInt(const AnsiString& Text, int32_t& Value) {
    const IntTextResult r = ConvertIntText(Text);
    if (r.Ok)
        Value = static_cast<int32_t>(r.Bits);
    return r.Ok;
}

bool TryStrToIntPartial(const AnsiString& Text, int32_t& Value) {
    const IntTextResult r = ConvertIntText(Text);
    Value = static_cast<int32_t>(r.Bits);
    return r.Ok;
}

int32_t StrToInt(const AnsiString& Text) {
    int32_t value = 0;
    if (!TryStrToInt(Text, value))
        RaiseInvalidInteger(Text);
    return value;
}

bool TryStrToBool(const AnsiString& Text, bool& Value) {
    int32_t number = 0;
    if (TryStrToInt(Text, number)) {
        Value = number != 0;
        return true;
    }
    // Only the integer form skips leading blanks: " 1" is true, while " true" fails.
    const AnsiString upper = UpperCase(Text);
    if (upper == "TRUE" || upper == "FALSE") {
        Value = upper == "TRUE";
        return true;
    }
    return false;
}

bool StrToBool(const AnsiString& Text) {
    bool value = false;
    if (!TryStrToBool(Text, value))
        RaiseInvalidBoolean(Text);
    return value;
}

AnsiString IntToStr(int64_t Value) {
    return std::to_string(Value);
}

AnsiString UpperCase(std::string_view Text) {
    AnsiString result(Text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

AnsiString Trim(std::string_view Text) {
    // Without the cast, bytes from 128 up would be negative where char is signed and would count
    // as blank.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t first = 0;
    size_t last = Text.size();
    while (first < last && isBlank(Text[first]))
        ++first;
    while (last > first && isBlank(Text[last - 1]))
        --last;
    return AnsiString(Text.substr(first, last - first));
}

std::vector<AnsiString> SplitLines(std::string_view Text) {
    std::vector<AnsiString> lines;
    size_t i = 0;
    while (i < Text.size() && Text[i] != '\0') {
        const size_t start = i;
        while (i < Text.size() && Text[i] != '\0' && Text[i] != '\r' && Text[i] != '\n')
            ++i;
        lines.emplace_back(Text.substr(start, i - start));
        // The CR and LF tests run one after the other, so CR LF is one break: "a\r\n\nb" gives
        // "a", an empty line and "b".
        if (i < Text.size() && Text[i] == '\r')
            ++i;
        if (i < Text.size() && Text[i] == '\n')
            ++i;
    }
    return lines;
}

AnsiString ExtractFilePath(const AnsiString& FileName) {
    const size_t slash = FileName.rfind('/');
    return slash == AnsiString::npos ? AnsiString() : FileName.substr(0, slash + 1);
}

AnsiString ExpandFileName(const AnsiString& FileName) {
    if (FileName.empty())
        return FileName;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(FileName, error);
    // Dot segments are folded in the text alone, without reading links: "/a/b/../c" becomes
    // "/a/c". If the absolute path cannot be formed, the name comes back unchanged.
    return error ? FileName : absolute.lexically_normal().string();
}

} // namespace rodi
