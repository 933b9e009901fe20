#pragma once
// The console behind standard output: whole lines, each flushed at once, and the text colour.
// Everything the tool prints goes through Console(), so that tests can put a recording console in place.
#include "platform/SysUtils.h"

#include <cstdint>

namespace rodi {

// Text attributes as the tool names them: bits 0-2 blue, green, red of the text, bit 3 bright.
inline constexpr uint16_t ConsoleAttrGreen = 2;     // green text
inline constexpr uint16_t ConsoleAttrLightGrey = 7; // light grey text, the usual console colour

class IConsole {
public:
    virtual ~IConsole() = default;
    // Writes Line and a line break and flushes both; raises EInOutError when the write fails.
    virtual void WriteLine(const AnsiString& Line) = 0;
    // Changes the colour of the text written from now on; has no effect where colour is not shown.
    virtual void SetTextAttribute(uint16_t Attribute) = 0;
};

// The console in use: the standard-output console unless SetConsole put another in place.
IConsole& Console();

// Puts Replacement in place (nullptr restores the standard-output console) and returns the one it replaces.
// The caller keeps ownership of Replacement and restores the previous console before it goes away.
IConsole* SetConsole(IConsole* Replacement);

} // namespace rodi
