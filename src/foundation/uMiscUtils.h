#pragma once
// Small stateless text routines the subsystems share: splitting at a separator, dotted IPv4 text,
// choosing one of two texts.
#include "platform/SysUtils.h"

#include <cstdint>
#include <mutex>

namespace rodi {

// Splits Source at the first occurrence of Separator (one or more characters). Left gets what stands
// before it, Right everything after it (further separators included). Without an occurrence Left is all of
// Source and Right is empty. An empty Source gives false with both outputs empty, otherwise true.
// Left or Right may be the very variable passed as Source.
bool SplitAtFirst(const AnsiString& Source, AnsiString& Left, AnsiString& Right, const AnsiString& Separator);

// Four integer texts (each 0-255) separated by "."; B1..B4 get their low eight bits in order and carry
// meaning only when the result is true. Each part follows the integer-text syntax, so "$C0.168.1.1" passes
// while a trailing blank fails.
bool ParseIPv4Address(const AnsiString& Text, uint8_t& B1, uint8_t& B2, uint8_t& B3, uint8_t& B4);
bool IsIPv4Address(const AnsiString& Text);

inline AnsiString IfThenStr(bool Flag, const AnsiString& TrueText, const AnsiString& FalseText) {
    return Flag ? TrueText : FalseText;
}

// The unit's process-wide lock: created by uMiscUtils_Initialization, deleted by uMiscUtils_Finalization,
// null outside that span.
std::recursive_mutex* MiscUtilsLock();
void uMiscUtils_Initialization();
void uMiscUtils_Finalization();

} // namespace rodi
