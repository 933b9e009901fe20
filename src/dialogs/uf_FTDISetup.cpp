/*
 * Builds and runs a modal window around a single number. Execute creates the form, writes the rate
 * into Label1 before exec starts its event loop, and turns the dialog result into a bool. The
 * constructor stacks two panels: the group with the label above, a row of three blank buttons
 * below.
 */
#include "dialogs/uf_FTDISetup.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace rodi {

namespace {

// A button without caption or action, as wide as a captioned one would be.
QPushButton* BlankButton(const char* Name, QWidget* Parent) {
    auto* button = new QPushButton(Parent);
    button->setObjectName(Name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one.
    button->setAutoDefault(false);
    button->setMinimumWidth(button->fontMetrics().averageCharWidth() * 12);
    return button;
}

} // namespace

bool TfFTDIdialog::Execute(uint32_t BaudRate) {
    TfFTDIdialog form; // freed on every way out
    form.ShowBaudRate(BaudRate);
    const bool confirmed = form.exec() == QDialog::Accepted;
    if (confirmed)
        form.ShowBaudRate(BaudRate);
    return confirmed;
}

TfFTDIdialog::TfFTDIdialog(QWidget* Parent) : QDialog(Parent) {
    setObjectName("fFTDIdialog");
    setWindowTitle("fFTDIdialog");

    // Each control gets a parent, so Qt deletes it with the form; the member pointers own nothing.
    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    GroupBox1 = new QGroupBox("GroupBox1", Panel2);
    GroupBox1->setObjectName("GroupBox1");
    Label1 = new QLabel("Baud rate:", GroupBox1);
    Label1->setObjectName("Label1");
    auto* box = new QVBoxLayout(GroupBox1);
    box->addWidget(Label1);
    box->addStretch();
    auto* client = new QVBoxLayout(Panel2);
    client->setContentsMargins(0, 0, 0, 0);
    client->addWidget(GroupBox1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Button1 = BlankButton("Button1", Panel1);
    Button2 = BlankButton("Button2", Panel1);
    Button3 = BlankButton("Button3", Panel1);
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);

    auto* form = new QVBoxLayout(this);
    // Only Panel2 has a stretch factor, so it takes the extra height and the button row stays at
    // the bottom.
    form->addWidget(Panel2, 1);
    form->addWidget(Panel1);
    // The designed size, grown where the font needs more.
    resize(sizeHint().expandedTo(QSize(315, 258)));
}

void TfFTDIdialog::ShowBaudRate(uint32_t BaudRate) {
    Label1->setText(QString::number(BaudRate));
}

} // namespace rodi
