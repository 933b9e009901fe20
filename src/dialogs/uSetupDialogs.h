#pragma once
// The one call a program that wants the transports' settings dialogs makes at start-up. The dialogs are
// Qt widgets: they show only while a QApplication exists and only on its thread; elsewhere a dialog
// shows nothing, reports why in one message and returns false.
#include "comm/uSetupDialogRunners.h"

namespace rodi {

// Installs the runners of the TCP settings, serial port configuration and FTDI link dialogs; returns
// the runners installed before.
TSetupDialogRunners InstallSetupDialogs();

} // namespace rodi
