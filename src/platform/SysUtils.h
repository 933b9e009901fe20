#pragma once
// The run-time library's exception classes and basic text routines that the system's units share.
// Every exception the system raises derives from Exception and carries its class name, which the
// tool's top-level handler prints.
#include <cstdint>
#include <stdexcept>
#include <string>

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

inline constexpr const char* SRangeError = "Range check error";
inline constexpr const char* SZeroDivide = "Floating point division by zero";

[[noreturn]] void RaiseRangeError();
// "'%s' is not a valid integer value" / GUID / boolean.
[[noreturn]] void RaiseInvalidInteger(const std::string& Text);
[[noreturn]] void RaiseInvalidGuid(const std::string& Text);
[[noreturn]] void RaiseInvalidBoolean(const std::string& Text);

} // namespace rodi
