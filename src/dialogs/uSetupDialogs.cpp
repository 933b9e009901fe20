/*
 * Hands out three plain functions that run the settings dialogs, each asking CanShowDialog first
 * and only then letting the dialog class build its window, so a refusal and a cancelled dialog
 * both reach the caller as false.
 */
#include "dialogs/uSetupDialogs.h"

#include "dialogs/uf_FTDISetup.h"
#include "dialogs/uf_SerialSetup.h"
#include "dialogs/uf_TCPSetup.h"
#include "platform/MessageSink.h"

#include <QApplication>
#include <QThread>
#include <string>

namespace rodi {

namespace {

// Whether a widget may be shown here; when not, one message says why.
bool CanShowDialog(const char* Dialog) {
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast also gives null for a plain QCoreApplication, under which Qt cannot create widgets;
    // the thread test below needs the pointer.
    if (!app) {
        ShowMessage(std::string(Dialog) + " cannot be shown: the program has no QApplication");
        return false;
    }
    if (QThread::currentThread() != app->thread()) {
        ShowMessage(std::string(Dialog) + " cannot be shown: not on the thread of the QApplication");
        return false;
    }
    return true;
}

bool RunTcpDialog(const AnsiString& Caption, AnsiString& Host, uint16_t& Port) {
    return CanShowDialog("The TCP settings dialog") && TfTCPIPDialog::Execute(Caption, Host, Port);
}

bool RunSerialDialog(const AnsiString& PortName, TComLineSettings& Settings) {
    return CanShowDialog("The serial port dialog") && TfSerialPortDialog::Execute(PortName, Settings);
}

bool RunFtdiDialog(uint32_t BaudRate) {
    return CanShowDialog("The FTDI link dialog") && TfFTDIdialog::Execute(BaudRate);
}

} // namespace

TSetupDialogRunners InstallSetupDialogs() {
    // The braces fill the runners by position: TCP, serial, FTDI.
    return SetSetupDialogRunners({RunTcpDialog, RunSerialDialog, RunFtdiDialog});
}

} // namespace rodi
