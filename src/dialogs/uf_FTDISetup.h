#pragma once
// TfFTDIdialog: the setup window of the FTDI link. It shows the link's baud rate and nothing else; its
// three buttons carry no captions and do nothing, so only the window's close box ends it, never with OK.
#include <QDialog>
#include <cstdint>

class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace rodi {

class TfFTDIdialog : public QDialog {
    Q_OBJECT
public:
    // Shows the form modally with BaudRate in decimal; true only when it ended with OK. Needs a
    // QApplication, on its thread.
    static bool Execute(uint32_t BaudRate);

    explicit TfFTDIdialog(QWidget* Parent = nullptr);

    void ShowBaudRate(uint32_t BaudRate);

    QWidget* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QWidget* Panel2;
    QGroupBox* GroupBox1;
    QLabel* Label1;
};

} // namespace rodi
