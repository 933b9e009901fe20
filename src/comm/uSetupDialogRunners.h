#pragma once
// The transports' settings dialogs live in a library of their own, so that a console program never pulls
// in a GUI toolkit. A program that wants dialogs installs their runners once at start-up; with none
// installed, a transport's ShowSetupDialog shows nothing and returns false, as if the dialog had been
// closed by its close box.
#include "platform/ComDevice.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>

namespace rodi {

// TCP settings: shows Caption, Host and Port; true when the user applied values, which are then written
// to Host and Port (both untouched otherwise).
using TTcpSetupDialogRunner = std::function<bool(const AnsiString& Caption, AnsiString& Host, uint16_t& Port)>;
// Serial port configuration of the port named PortName: Settings holds what is shown; on true it holds
// what the user confirmed (untouched otherwise).
using TSerialConfigDialogRunner = std::function<bool(const AnsiString& PortName, TComLineSettings& Settings)>;
// FTDI link: shows the baud rate; true only when the dialog ended with OK.
using TFtdiSetupDialogRunner = std::function<bool(uint32_t BaudRate)>;

struct TSetupDialogRunners {
    TTcpSetupDialogRunner TcpSettings;
    TSerialConfigDialogRunner SerialConfig;
    TFtdiSetupDialogRunner FtdiLink;
};

// Installs Runners (an empty member means none of that kind) and returns the ones installed before.
TSetupDialogRunners SetSetupDialogRunners(TSetupDialogRunners Runners);

// Each runs the installed runner of its kind, or shows nothing and returns false when there is none.
bool RunTcpSetupDialog(const AnsiString& Caption, AnsiString& Host, uint16_t& Port);
bool RunSerialConfigDialog(const AnsiString& PortName, TComLineSettings& Settings);
bool RunFtdiSetupDialog(uint32_t BaudRate);

} // namespace rodi
