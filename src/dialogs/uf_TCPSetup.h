#pragma once
// TfTCPIPDialog: the modal settings window of the TCP client link, for its host and remote port. The form
// also holds a page for a local (listening) port; Execute hides that page and never hands its value back.
#include "platform/SysUtils.h"

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace rodi {

class TfTCPIPDialog : public QDialog {
    Q_OBJECT
public:
    // Shows the form modally with Caption, Host and Port. True when OK or Apply was pressed at least
    // once; Host and Port then receive the values stored by the last of them, and stay untouched
    // otherwise. Needs a QApplication, on its thread.
    static bool Execute(const AnsiString& Caption, AnsiString& Host, uint16_t& Port);

    explicit TfTCPIPDialog(QWidget* Parent = nullptr);

    // The run-time captions of the pages, group boxes, check box and buttons.
    void SetCaptions();
    // Takes the edits' values into Host, Port and LocalPort.
    void StoreFields();

    bool Applied = false;
    AnsiString Host;
    uint16_t Port = 0;
    uint16_t LocalPort = 0; // 0 for automatic; never read

    QTabWidget* pcPage;
    QWidget* tsClient;
    QGroupBox* gbHost;
    QLineEdit* txtHost;
    QGroupBox* gbPort;
    QSpinBox* sePort;
    QWidget* tsServer;
    QGroupBox* gbLocPort;
    QSpinBox* seListenPort;
    QCheckBox* chLocalPort;
    QWidget* pBottom;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QPushButton* cmdAply;

public slots:
    void FormCreate();
    void cmdOKClick();
    void cmdAplyClick();
    void cmdCancelClick();
    void txtHostChange();
    void sePortChange();
    void seListenPortChange();
    void chLocalPortClick();

private:
    void CreateControls();
    void ConnectHandlers();
};

} // namespace rodi
