#pragma once
// The run-time library's exception classes and basic text routines that the system's units share.
// Every exception the system raises derives from Exception and carries its class name, which the
// tool's top-level handler prints.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rodi {

// Byte strings: length-counted, any byte value (zero included).
using AnsiString = std::string;

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
    std::string Message() const { return what(); }
};

#define RODI_DECLARE_EXCEPTION(Name, Base)                                                                   \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        const char* ClassName() const noexcept override { return #Name; }                                    \
    }

// A text that is no valid integer, GUID or Boolean.
RODI_DECLARE_EXCEPTION(EConvertError, Exception);
// "Range check error".
RODI_DECLARE_EXCEPTION(ERangeError, Exception);
// "Floating point division by zero".
RODI_DECLARE_EXCEPTION(EZeroDivide, Exception);
// A variant that is Null or Empty where a value is needed.
RODI_DECLARE_EXCEPTION(EVariantError, Exception);
// An operating-system call failed.
RODI_DECLARE_EXCEPTION(EOSError, Exception);
// A read or write of a standard stream failed ("I/O error N").
RODI_DECLARE_EXCEPTION(EInOutError, Exception);

inline constexpr const char* SRangeError = "Range check error";
inline constexpr const char* SZeroDivide = "Floating point division by zero";

[[noreturn]] void RaiseRangeError();
// "'%s' is not a valid integer value" / GUID / boolean.
[[noreturn]] void RaiseInvalidInteger(const std::string& Text);
[[noreturn]] void RaiseInvalidGuid(const std::string& Text);
[[noreturn]] void RaiseInvalidBoolean(const std::string& Text);

// ---- Integer text ----------------------------------------------------------------------------------------
// Every conversion of text to a number in the system (command line, connection strings, XML attributes)
// follows this one syntax, the run-time's signed 32-bit conversion:
//   1. leading blanks (code 32) are skipped;
//   2. an optional "+" or "-" follows;
//   3. then decimal digits, or a hexadecimal number (0-9, A-F in either case) introduced by "$", "x", "X",
//      "0x" or "0X";
//   4. nothing may follow, not even a blank; an empty text fails;
//   5. decimal values lie within -2147483648..2147483647; a hexadecimal number has at most eight digits and
//      is the 32-bit pattern it spells ("$FFFFFFFF" is -1, "-$1" is -1).

// True when all of Text converts; Value is written only then.
bool TryStrToInt(const AnsiString& Text, int32_t& Value);

// The same conversion, but Value is always written: the number on success; on failure the value of the
// digits read before the first character that breaks the syntax (0 when there were none), without the
// sign and taken as its low 32 bits. Address texts such as "#12x" rely on that partial value.
bool TryStrToIntPartial(const AnsiString& Text, int32_t& Value);

// The number, or EConvertError "'<Text>' is not a valid integer value".
int32_t StrToInt(const AnsiString& Text);

// ---- Boolean text ----------------------------------------------------------------------------------------
// Integer text first (any number but 0 is true, so "-1" is true), then "true" or "false" in any letter case.
bool TryStrToBool(const AnsiString& Text, bool& Value);
// The Boolean, or EConvertError "'<Text>' is not a valid boolean value".
bool StrToBool(const AnsiString& Text);

// ---- Other text routines ---------------------------------------------------------------------------------
// Decimal, with a minus sign when negative, no fill.
AnsiString IntToStr(int64_t Value);
// Letters a-z become A-Z; every other byte stays as it is.
AnsiString UpperCase(std::string_view Text);
// Removes every leading and trailing byte with a code up to 32 (blanks and control characters).
AnsiString Trim(std::string_view Text);

// Splits Text into lines as a string list takes its text: a line ends at CR, at LF or at CR LF; a break at
// the very end starts no further line; two breaks in a row give an empty line; a zero byte ends the text.
std::vector<AnsiString> SplitLines(std::string_view Text);

// The directory part of a file path, up to and including its last "/" (empty when there is none).
AnsiString ExtractFilePath(const AnsiString& FileName);
// FileName made absolute against the current directory (unchanged when it is already absolute or empty).
AnsiString ExpandFileName(const AnsiString& FileName);

} // namespace rodi
