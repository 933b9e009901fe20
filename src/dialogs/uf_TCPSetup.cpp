/*
 * Lets the user edit a host and a port and hands back the last stored pair. The controls hold what
 * is being typed; StoreFields copies them into the form's own fields on OK or Apply, and Execute
 * passes host and port on to the caller when Applied is set. Edits enable the Apply button, and
 * storing through it disables it again until the next edit.
 */
#include "dialogs/uf_TCPSetup.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace rodi {

namespace {

// The run-time captions.
const char* const SRemote = "Remote";
const char* const SLocal = "Local";
const char* const SHostIP = "Host IP";
const char* const SPort = "Port";
const char* const SLocalPort = "Local port";
const char* const SAutomaticLocalPort = "Automatic local port";
const char* const SOK = "OK";
const char* const SCancel = "Cancel";
const char* const SApply = "Apply";

// A port edit: bounded to the ports a link can use, so no value is ever cut to its low 16 bits.
QSpinBox* PortEdit(const char* Name, QWidget* Parent) {
    auto* edit = new QSpinBox(Parent);
    edit->setObjectName(Name);
    edit->setRange(0, 65535);
    return edit;
}

// A group box holding one edit, named as the form names it.
QGroupBox* BoxAround(const char* Name, const char* Caption, QWidget* Edit, QWidget* Parent) {
    auto* box = new QGroupBox(Caption, Parent);
    box->setObjectName(Name);
    auto* layout = new QVBoxLayout(box);
    // The layout makes the box the parent of Edit, so callers may pass an edit created without
    // one.
    layout->addWidget(Edit);
    return box;
}

// A page of the form: Top across its width, Below at its own width on the left, free room under them.
void LayOutPage(QWidget* Page, QWidget* Top, QWidget* Below) {
    auto* row = new QHBoxLayout;
    row->addWidget(Below);
    row->addStretch();
    auto* page = new QVBoxLayout(Page);
    page->addWidget(Top);
    // Until this call row has no parent; the page's layout takes ownership of it here.
    page->addLayout(row);
    page->addStretch();
}

QPushButton* Button(const char* Name, const char* Caption, QWidget* Parent) {
    auto* button = new QPushButton(Caption, Parent);
    button->setObjectName(Name);
    // No button is pressed by the Enter key: each acts only when clicked.
    button->setAutoDefault(false);
    return button;
}

} // namespace

bool TfTCPIPDialog::Execute(const AnsiString& Caption, AnsiString& Host, uint16_t& Port) {
    TfTCPIPDialog form; // released on every way out
    // Hiding the tab leaves the page and its index in place, so SetCaptions can still address it
    // and StoreFields can still read its edit.
    form.pcPage->setTabVisible(form.pcPage->indexOf(form.tsServer), false);
    form.SetCaptions();
    form.setWindowTitle(QString::fromStdString(Caption));
    form.txtHost->setText(QString::fromStdString(Host));
    form.sePort->setValue(Port);
    // Filling the edits above can fire their change handlers, which enable Apply; it is reset
    // after them so that it starts disabled.
    form.cmdAply->setEnabled(false);
    form.Applied = false;
    // The result of exec is ignored: OK ends the form through close(), which gives Rejected just
    // as Cancel does, so Applied alone tells whether anything was stored.
    form.exec();
    // With port 1000 applied, then 2000 typed and Cancel pressed, the caller gets true and 1000.
    if (form.Applied) {
        Host = form.Host;
        Port = form.Port;
    }
    return form.Applied;
}

TfTCPIPDialog::TfTCPIPDialog(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("fTCPIPDialog");
    setWindowTitle("Configuration");
    // Must come first, as ConnectHandlers needs the controls to exist; connecting afterwards also
    // keeps the set-up from running the handlers.
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

void TfTCPIPDialog::CreateControls() {
    pcPage = new QTabWidget(this);
    pcPage->setObjectName("pcPage");

    // Created without a parent; addTab below hands the page to the tab widget, which then owns it.
    tsClient = new QWidget;
    tsClient->setObjectName("tsClient");
    txtHost = new QLineEdit;
    txtHost->setObjectName("txtHost");
    // Room for a long host name, measured in the dialog's own font.
    txtHost->setMinimumWidth(txtHost->fontMetrics().averageCharWidth() * 40);
    gbHost = BoxAround("gbHost", " Host ", txtHost, tsClient);
    sePort = PortEdit("sePort", nullptr);
    gbPort = BoxAround("gbPort", " Port ", sePort, tsClient);
    LayOutPage(tsClient, gbHost, gbPort);

    tsServer = new QWidget;
    tsServer->setObjectName("tsServer");
    chLocalPort = new QCheckBox("Automatic local port", tsServer);
    chLocalPort->setObjectName("chLocalPort");
    chLocalPort->setVisible(false);
    seListenPort = PortEdit("seListenPort", nullptr);
    gbLocPort = BoxAround("gbLocPort", " Local port ", seListenPort, tsServer);
    LayOutPage(tsServer, chLocalPort, gbLocPort);

    pcPage->addTab(tsClient, "Remote");
    pcPage->addTab(tsServer, "Local");
    pcPage->setCurrentWidget(tsClient);

    pBottom = new QWidget(this);
    pBottom->setObjectName("pBottom");
    cmdOK = Button("cmdOK", "OK", pBottom);
    cmdCancel = Button("cmdCancel", "Cancel", pBottom);
    cmdAply = Button("cmdAply", "Apply", pBottom);
    cmdAply->setEnabled(false);
    auto* buttons = new QHBoxLayout(pBottom);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdAply);

    auto* form = new QVBoxLayout(this);
    form->addWidget(pcPage);
    form->addWidget(pBottom);
    // A dialog border: the size follows the contents and the font, the user cannot drag it.
    form->setSizeConstraint(QLayout::SetFixedSize);
}

void TfTCPIPDialog::ConnectHandlers() {
    connect(cmdOK, &QPushButton::clicked, this, &TfTCPIPDialog::cmdOKClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfTCPIPDialog::cmdCancelClick);
    connect(cmdAply, &QPushButton::clicked, this, &TfTCPIPDialog::cmdAplyClick);
    connect(txtHost, &QLineEdit::textChanged, this, &TfTCPIPDialog::txtHostChange);
    connect(sePort, &QSpinBox::valueChanged, this, &TfTCPIPDialog::sePortChange);
    connect(seListenPort, &QSpinBox::valueChanged, this, &TfTCPIPDialog::seListenPortChange);
    connect(chLocalPort, &QCheckBox::clicked, this, &TfTCPIPDialog::chLocalPortClick);
}

// Replaces the captions given in CreateControls, for example " Host " by "Host IP"; a form built
// without this call keeps the first ones. Tabs are found through their pages, so their order does
// not matter.
void TfTCPIPDialog::SetCaptions() {
    pcPage->setTabText(pcPage->indexOf(tsClient), SRemote);
    pcPage->setTabText(pcPage->indexOf(tsServer), SLocal);
    gbHost->setTitle(SHostIP);
    gbPort->setTitle(SPort);
    gbLocPort->setTitle(SLocalPort);
    chLocalPort->setText(SAutomaticLocalPort);
    cmdOK->setText(SOK);
    cmdCancel->setText(SCancel);
    cmdAply->setText(SApply);
}

void TfTCPIPDialog::StoreFields() {
    Host = txtHost->text().toStdString();
    Port = static_cast<uint16_t>(sePort->value());
    // A checked box stores 0 whatever the edit holds: 5000 left in the disabled edit still gives
    // 0.
    LocalPort = chLocalPort->isChecked() ? 0 : static_cast<uint16_t>(seListenPort->value());
}

void TfTCPIPDialog::FormCreate() {
    Applied = false;
}

void TfTCPIPDialog::cmdOKClick() {
    Applied = true;
    StoreFields();
    close();
}

// Stores as OK does but leaves the window open. Nothing resets Applied afterwards, so a later
// Cancel does not take the stored values back.
void TfTCPIPDialog::cmdAplyClick() {
    Applied = true;
    StoreFields();
    cmdAply->setEnabled(false);
}

// Leaves Applied and the stored fields alone; only edits made since the last Apply are dropped.
void TfTCPIPDialog::cmdCancelClick() {
    close();
}

void TfTCPIPDialog::txtHostChange() {
    cmdAply->setEnabled(true);
}

void TfTCPIPDialog::sePortChange() {
    cmdAply->setEnabled(true);
}

void TfTCPIPDialog::seListenPortChange() {
    cmdAply->setEnabled(true);
}

// Bound to clicked, which setChecked does not emit, so code that sets the box itself must also set
// the state of the edit.
void TfTCPIPDialog::chLocalPortClick() {
    seListenPort->setEnabled(!chLocalPort->isChecked());
}

} // namespace rodi
