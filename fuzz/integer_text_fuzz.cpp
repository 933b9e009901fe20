// The integer text conversion, held against the syntax written out once more here, and the routines
// built on it (module addresses, dotted addresses) against each other.
#include "FuzzSupport.h"
#include "foundation/uMiscUtils.h"
#include "foundation/uUtils.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rodi::fuzz {
namespace {

int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// Blanks, a sign, then decimal digits or "$", "x", "X", "0x", "0X" and at most eight hexadecimal digits,
// and nothing after them.
std::optional<int32_t> ExpectedValue(std::string_view T) {
    // Only spaces are skipped, so a leading tab is refused later as a non-digit. Empty or
    // all-blank text ends here, which also makes T[i] valid below.
    size_t i = T.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return std::nullopt;
    const bool negative = T[i] == '-';
    // One sign at most is taken: in "+-5" the '-' stays among the digits and is refused. A sign
    // alone leaves no digits.
    if (T[i] == '+' || T[i] == '-')
        ++i;
    std::string_view digits = T.substr(i);
    bool hex = false;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        hex = true;
        digits.remove_prefix(2);
    } else if (digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X')) {
        hex = true;
        digits.remove_prefix(1);
    }
    // Eight hexadecimal digits fill 32 bits exactly, so the cast below loses nothing. Leading
    // zeros count towards the eight, whereas decimal text may have any number of them.
    if (digits.empty() || (hex && digits.size() > 8))
        return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        const int d = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + d;
        // The limit is one above INT32_MAX so that "-2147483648" gets through; the sign is applied
        // later. Stopping here also keeps a long run of digits from overflowing the 64-bit value.
        if (!hex && value > int64_t{2147483648})
            return std::nullopt;
    }
    if (hex) {
        // Hexadecimal text gives a bit pattern, so "$FFFFFFFF" is -1. Negating as unsigned wraps
        // without overflow: "-$1" is -1 as well.
        const auto bits = static_cast<uint32_t>(value);
        return static_cast<int32_t>(negative ? 0u - bits : bits);
    }
    value = negative ? -value : value;
    // Only the positive 2147483648 can still be out of range here.
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

void CheckConversion(const AnsiString& Text) {
    const std::optional<int32_t> expected = ExpectedValue(Text);
    // The marker shows whether a failed conversion wrote to its output.
    int32_t value = 0x5A5A5A5A;
    const bool ok = TryStrToInt(Text, value);
    Require(ok == expected.has_value(), "accepted other text than the syntax allows: '" + Text + "'");
    Require(ok ? value == *expected : value == 0x5A5A5A5A, "the value, or a value written on failure");
    int32_t partial = 0;
    // The partial form's output is compared only on success.
    Require(TryStrToIntPartial(Text, partial) == ok && (!ok || partial == value), "the partial form");
    try {
        // Both outcomes are held against ok: returning for refused text fails here, and throwing
        // for accepted text fails in the handler. Fail aborts rather than throws, so it cannot
        // land there.
        Require(StrToInt(Text) == value && ok, "StrToInt of text that does not convert");
    } catch (const EConvertError& e) {
        // The message is a C string: a zero byte in the text ends it there.
        const std::string message = "'" + Text + "' is not a valid integer value";
        Require(!ok && e.what() == message.substr(0, message.find('\0')), "StrToInt's error");
    }
}

void CheckAddresses(const AnsiString& Text) {
    uint8_t address = 0;
    if (ParseDeviceAddress(Text, address))
        Require(DeviceAddressToByte(Text) == address, "the two address readings disagree");
    uint8_t b[4] = {};
    if (ParseIPv4Address(Text, b[0], b[1], b[2], b[3])) {
        // The bytes are written out in plain decimal and must parse to the same four, whatever
        // form the input had.
        const AnsiString again =
            IntToStr(b[0]) + "." + IntToStr(b[1]) + "." + IntToStr(b[2]) + "." + IntToStr(b[3]);
        uint8_t c[4] = {};
        Require(ParseIPv4Address(again, c[0], c[1], c[2], c[3]) && b[0] == c[0] && b[1] == c[1] &&
                    b[2] == c[2] && b[3] == c[3] && IsIPv4Address(Text),
                "a dotted address read back");
    }
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    const AnsiString text = AsText(Data, Size);
    CheckConversion(text);
    CheckAddresses(text);
}

} // namespace rodi::fuzz
