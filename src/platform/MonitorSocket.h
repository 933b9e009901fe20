#pragma once
// The traffic monitor's way to the terminal program: the program binds a Unix datagram socket of a fixed
// name in the user's runtime directory, and every block goes to it as one datagram.
#include "platform/SysUtils.h"

#include <cstdint>
#include <string>

namespace rodi {

// $XDG_RUNTIME_DIR/TfMainTarnixTerm, or /tmp/TfMainTarnixTerm-<effective uid> when that variable is unset.
std::string MonitorSocketPath();

// Sends the Direction byte followed by Data as one datagram, when Data is not empty and the path names a
// socket that belongs to the effective user (the traffic goes to no other user). Never waits: a block the
// receiver cannot take at once is dropped. The path is looked up anew on every call, since the terminal
// program may come and go. Returns whether the block was handed over.
bool SendToMonitorSocket(uint8_t Direction, const AnsiString& Data);

} // namespace rodi
