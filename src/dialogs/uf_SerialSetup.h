#pragma once
// TfSerialPortDialog: the configuration window of a serial port without flow control: baud rate (one of
// the usual rates or any other typed in), data bits, parity and stop bits. Settings the port cannot
// carry are refused in the window itself, with the reason, so OK only ever confirms a whole working set.
#include "platform/ComDevice.h"
#include "platform/SysUtils.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QWidget;

namespace rodi {

class TfSerialPortDialog : public QDialog {
    Q_OBJECT
public:
    // Shows the form modally for the port PortName with Settings. True when confirmed with OK; Settings
    // then holds the confirmed ones, and stays untouched otherwise. Needs a QApplication, on its thread.
    static bool Execute(const AnsiString& PortName, TComLineSettings& Settings);

    explicit TfSerialPortDialog(QWidget* Parent = nullptr);

    void ShowSettings(const TComLineSettings& Settings);
    // What the controls hold now; a rate that is no number reads as 0, a choice that none of the lists
    // holds as 0 data bits.
    TComLineSettings EditedSettings() const;

    QComboBox* cbBaudRate;
    QComboBox* cbDataBits;
    QComboBox* cbParity;
    QComboBox* cbStopBits;
    QLabel* lblRefused; // why the port would refuse the settings; hidden while it takes them
    QDialogButtonBox* Buttons;

public slots:
    // Checks the edited settings: OK is enabled exactly when the port can carry them.
    void SettingsEdited();
};

} // namespace rodi
