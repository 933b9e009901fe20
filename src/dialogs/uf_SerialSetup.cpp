/*
 * Lets the user edit a serial line's settings and holds back OK until the set is accepted. Execute
 * fills the controls through ShowSettings, runs the window and reads them back through
 * EditedSettings. Edits lead to SettingsEdited, which rebuilds a full set from the controls,
 * passes it to CheckLineSettings and shows the text of a thrown EComPortError. The combo boxes are
 * the only store of the edited values.
 */
#include "dialogs/uf_SerialSetup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>
#include <iterator>

namespace rodi {

namespace {

// Suggestions only: the rate box is editable, so a rate outside this list can be typed.
constexpr int32_t UsualRates[] = {300,   600,   1200,  2400,   4800,   9600,   14400,
                                  19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Pairs a list caption with the enum value kept as the entry's data; lookups go by that value, not
// by position.
struct TParityChoice {
    const char* Caption;
    TComParity Parity;
};
constexpr TParityChoice ParityChoices[] = {{"None", TComParity::None},
                                           {"Odd", TComParity::Odd},
                                           {"Even", TComParity::Even},
                                           {"Mark", TComParity::Mark},
                                           {"Space", TComParity::Space}};

struct TStopBitsChoice {
    const char* Caption;
    TComStopBits StopBits;
};
constexpr TStopBitsChoice StopBitsChoices[] = {
    {"1", TComStopBits::One}, {"1.5", TComStopBits::OneAndHalf}, {"2", TComStopBits::Two}};

QComboBox* Choice(const char* Name, QWidget* Parent) {
    auto* box = new QComboBox(Parent);
    box->setObjectName(Name);
    // Wide enough for the longest rate, measured in the dialog's own font.
    box->setMinimumWidth(box->fontMetrics().averageCharWidth() * 18);
    return box;
}

// Selects the entry whose data is Value; none when the list lacks it.
void SelectData(QComboBox* Box, int Value) {
    // findData gives -1 for an unknown value, and index -1 clears the selection. SelectedData then
    // returns its Missing value, so an unlisted setting shows as a blank box and not as some other
    // choice.
    Box->setCurrentIndex(Box->findData(Value));
}

// The selected entry's data; Missing when nothing is selected.
int SelectedData(const QComboBox* Box, int Missing) {
    const QVariant data = Box->currentData();
    return data.isValid() ? data.toInt() : Missing;
}

} // namespace

bool TfSerialPortDialog::Execute(const AnsiString& PortName, TComLineSettings& Settings) {
    TfSerialPortDialog form;
    form.setWindowTitle(QString::fromStdString(PortName) + " settings");
    form.ShowSettings(Settings);
    if (form.exec() != QDialog::Accepted)
        return false;
    Settings = form.EditedSettings();
    return true;
}

TfSerialPortDialog::TfSerialPortDialog(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("fSerialPortDialog");

    cbBaudRate = Choice("cbBaudRate", this);
    cbBaudRate->setEditable(true);
    // Without this, pressing Enter after typing a rate would add it to the list.
    cbBaudRate->setInsertPolicy(QComboBox::NoInsert);
    // The validator keeps letters out, but the box can still be empty while editing, which
    // EditedSettings reads as 0. The combo box owns the validator.
    cbBaudRate->lineEdit()->setValidator(new QIntValidator(0, INT32_MAX, cbBaudRate));
    for (int32_t rate : UsualRates)
        cbBaudRate->addItem(QString::number(rate));
    cbDataBits = Choice("cbDataBits", this);
    for (int bits = 5; bits <= 8; ++bits)
        cbDataBits->addItem(QString::number(bits), bits);
    cbParity = Choice("cbParity", this);
    for (const TParityChoice& c : ParityChoices)
        cbParity->addItem(c.Caption, static_cast<int>(c.Parity));
    cbStopBits = Choice("cbStopBits", this);
    for (const TStopBitsChoice& c : StopBitsChoices)
        cbStopBits->addItem(c.Caption, static_cast<int>(c.StopBits));

    lblRefused = new QLabel(this);
    lblRefused->setObjectName("lblRefused");
    lblRefused->setVisible(false);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName("Buttons");
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* box = new QGroupBox("Port settings", this);
    box->setObjectName("gbSettings");
    auto* fields = new QFormLayout(box);
    fields->addRow("&Bits per second:", cbBaudRate);
    fields->addRow("&Data bits:", cbDataBits);
    fields->addRow("&Parity:", cbParity);
    fields->addRow("&Stop bits:", cbStopBits);
    auto* form = new QVBoxLayout(this);
    form->addWidget(box);
    form->addWidget(lblRefused);
    form->addWidget(Buttons);
    // Keeps the window at its size hint, so it grows and shrinks by itself as lblRefused appears
    // and goes.
    form->setSizeConstraint(QLayout::SetFixedSize);

    // Connected only now because filling the lists changes their selection, and SettingsEdited
    // would then use lblRefused and Buttons before they exist. The direct call below sets the
    // first state of both.
    connect(cbBaudRate, &QComboBox::editTextChanged, this, &TfSerialPortDialog::SettingsEdited);
    for (QComboBox* box : {cbDataBits, cbParity, cbStopBits})
        connect(box, &QComboBox::currentIndexChanged, this, &TfSerialPortDialog::SettingsEdited);
    SettingsEdited();
}

void TfSerialPortDialog::ShowSettings(const TComLineSettings& Settings) {
    cbBaudRate->setEditText(QString::number(Settings.BaudRate));
    SelectData(cbDataBits, Settings.DataBits);
    SelectData(cbParity, static_cast<int>(Settings.Parity));
    SelectData(cbStopBits, static_cast<int>(Settings.StopBits));
    // The setters signal one by one, so the checks in between see a mix of old and new values;
    // this last one judges the full set.
    SettingsEdited();
}

TComLineSettings TfSerialPortDialog::EditedSettings() const {
    TComLineSettings settings;
    bool isNumber = false;
    // Reads the text and not the index, since a typed rate such as 31250 has no list entry.
    const int rate = cbBaudRate->currentText().toInt(&isNumber);
    settings.BaudRate = isNumber ? rate : 0;
    settings.DataBits = SelectedData(cbDataBits, 0);
    // Out of the table's range, so that the check names what is missing.
    settings.Parity = static_cast<TComParity>(SelectedData(cbParity, UINT8_MAX));
    settings.StopBits = static_cast<TComStopBits>(SelectedData(cbStopBits, UINT8_MAX));
    return settings;
}

void TfSerialPortDialog::SettingsEdited() {
    QString refusal;
    try {
        CheckLineSettings(EditedSettings());
    } catch (const EComPortError& e) {
        refusal = QString::fromStdString(e.Message());
    }
    // An empty refusal stands for accepted settings; label and OK button both follow it, so they
    // switch together.
    lblRefused->setText(refusal);
    lblRefused->setVisible(!refusal.isEmpty());
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(refusal.isEmpty());
}

} // namespace rodi
