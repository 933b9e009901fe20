// The serial port configuration dialog as a real Qt dialog, reached through the COM-port transport's
// ShowSetupDialog on a pseudo-terminal port, open and closed.
#include "comm/CommTestSupport.h"
#include "dialogs/DialogTestSupport.h"
#include "dialogs/uf_SerialSetup.h"
#include "foundation/CaseTable.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <termios.h>

using namespace rodi;
using rodi::test::WhenShown;

namespace {

// The link fixture is the base and the application a member, so MakeLink, Log and Pty are ready
// before the QApplication starts and are still there when it goes. WhenShown parents its timer to
// the application instance, so the application must exist before any test body runs.
struct SerialDialogTest : rodi::test::SerialLinkFixture {
    rodi::test::TDialogApp App;

    // An open or closed link at 19200 baud, 7 data bits, odd parity, two stop bits, its events logged.
    TRef<ISerialPortInterface> Link(bool Open) {
        TRef<ISerialPortInterface> link = MakeLink(";baudrate=19200;databits=7;parity=Odd;stopbits=Two");
        if (Open) {
            EXPECT_TRUE(link->Open());
        }
        // Attached after Open, so that opening leaves no entry: the tests can then compare the
        // whole log with a single "settings", or expect it to be empty.
        Log.Attach(link.get());
        return link;
    }

    // The line's speed and its character format, as far as a pseudo-terminal keeps the format.
    void ExpectLineAt(speed_t Speed, tcflag_t Format) const {
        termios t{};
        ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), Speed);
        // Compares only the format bits that the pseudo-terminal keeps; a bit it drops would fail
        // however the link had set it. Bits missing from Format are checked too: with CS8 |
        // PARENB, a leftover PARODD or CSTOPB fails if the terminal keeps that bit.
        const tcflag_t checked = (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB) & rodi::test::FormatFlagsKept();
        EXPECT_EQ(t.c_cflag & checked, Format & checked);
    }
};

QPushButton* OkButton(TfSerialPortDialog& Form) {
    return Form.Buttons->button(QDialogButtonBox::Ok);
}

void Choose(QComboBox* Box, const char* Caption) {
    // findText gives -1 for a caption that is not in the list. The ASSERT leaves only this helper,
    // so the calling step goes on with the old choice; the recorded failure then makes WhenShown
    // close a dialog that is still open.
    const int index = Box->findText(Caption);
    ASSERT_GE(index, 0) << Caption;
    Box->setCurrentIndex(index);
}

void TypeRate(TfSerialPortDialog& Form, const char* Rate) {
    QLineEdit* edit = Form.cbBaudRate->lineEdit();
    // Selecting and deleting first makes the typed text the whole rate instead of an addition to
    // 19200. With an empty Rate the edit stays blank, which is what the NoRate case needs.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, Rate);
}

// Shows what the link holds, takes 57600 baud, 8 data bits, even parity, one stop bit, and OK.
void ExpectShownThenConfirmNewSettings(TfSerialPortDialog& Form) {
    EXPECT_EQ(Form.windowTitle(), "COM7 settings");
    EXPECT_EQ(Form.cbBaudRate->currentText(), "19200");
    EXPECT_EQ(Form.cbDataBits->currentText(), "7");
    EXPECT_EQ(Form.cbParity->currentText(), "Odd");
    EXPECT_EQ(Form.cbStopBits->currentText(), "2");
    EXPECT_TRUE(OkButton(Form)->isEnabled());
    TypeRate(Form, "57600");
    Choose(Form.cbDataBits, "8");
    Choose(Form.cbParity, "Even");
    Choose(Form.cbStopBits, "1");
    // Ends the modal loop, so every look at the form has to come before this click.
    QTest::mouseClick(OkButton(Form), Qt::LeftButton);
}

// Parity and stop bits are compared as the link's own numbers, not as the dialog's captions. In
// these tests Odd reads back as 1 and Even as 2, one stop bit as 0 and two stop bits as 2.
void ExpectLinkSettings(ISerialPortInterface* Link, uint32_t Baud, int DataBits, int Parity, int StopBits) {
    EXPECT_EQ(Link->GetBaudRate(), Baud);
    EXPECT_EQ(Link->GetDataBits(), DataBits);
    EXPECT_EQ(Link->GetParity(), Parity);
    EXPECT_EQ(Link->GetStopBits(), StopBits);
}

TEST_F(SerialDialogTest, OpenPortTakesTheConfirmedSettingsAtOnce) {
    TRef<ISerialPortInterface> link = Link(true);
    WhenShown<TfSerialPortDialog>([&](TfSerialPortDialog& form) {
        rodi::test::ExpectLaidOutWhole(form);
        rodi::test::SaveScreenshot(form, "serial-port");
        ExpectShownThenConfirmNewSettings(form);
    });
    ASSERT_TRUE(link->ShowSetupDialog());
    // The whole log is compared, so a second "settings" or any other logged event during the
    // change fails the test as well.
    EXPECT_EQ(Log.Events, std::vector<std::string>{"settings"});
    ExpectLinkSettings(link.get(), 57600, 8, 2, 0);
    // Read from the terminal itself, without reopening the link: this shows that the new settings
    // reached the line and not just the link's fields.
    ExpectLineAt(B57600, CS8 | PARENB);
    EXPECT_TRUE(link->GetActive());
}

TEST_F(SerialDialogTest, ClosedPortStoresTheConfirmedSettingsForTheNextOpen) {
    TRef<ISerialPortInterface> link = Link(false);
    WhenShown<TfSerialPortDialog>(ExpectShownThenConfirmNewSettings);
    ASSERT_TRUE(link->ShowSetupDialog());
    EXPECT_EQ(Log.Events, std::vector<std::string>{"settings"});
    ExpectLinkSettings(link.get(), 57600, 8, 2, 0);
    EXPECT_FALSE(link->GetActive());
    // Only now is there a line to check. The settings were stored while the port was closed, and
    // this Open has to apply them rather than the 19200 baud the link was created with.
    ASSERT_TRUE(link->Open());
    ExpectLineAt(B57600, CS8 | PARENB);
}

struct EndCase {
    const char* Name;
    bool Open;
    bool CloseBox; // else Cancel
};

struct SerialDialogEnd : SerialDialogTest, testing::WithParamInterface<EndCase> {};

// Three of the four settings are edited before the dialog is abandoned, so a dialog that wrote its
// edits straight through to the link would show up in the getters or in the log. The port must
// also stay open or closed, as it was before.
TEST_P(SerialDialogEnd, CancelOrCloseBoxChangesNothing) {
    const EndCase& c = GetParam();
    TRef<ISerialPortInterface> link = Link(c.Open);
    WhenShown<TfSerialPortDialog>([&](TfSerialPortDialog& form) {
        TypeRate(form, "115200");
        Choose(form.cbDataBits, "8");
        Choose(form.cbParity, "None");
        if (c.CloseBox)
            form.close();
        else
            QTest::mouseClick(form.Buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_FALSE(link->ShowSetupDialog());
    EXPECT_TRUE(Log.Events.empty());
    ExpectLinkSettings(link.get(), 19200, 7, 1, 2);
    EXPECT_EQ(link->GetActive(), c.Open);
}

// Both states of the port are crossed with both ways of abandoning the dialog.
INSTANTIATE_TEST_SUITE_P(Cases, SerialDialogEnd,
                         testing::Values(EndCase{"OpenCancel", true, false}, EndCase{"OpenCloseBox", true, true},
                                         EndCase{"ClosedCancel", false, false},
                                         EndCase{"ClosedCloseBox", false, true}),
                         rodi::test::CaseName());

// One set of choices and its verdict. Parity is not part of it and stays Odd, as the link was
// created. Taken serves both as the expected state of OK and as the expected result of
// ShowSetupDialog.
struct ChoiceCase {
    const char* Name;
    const char* Rate;
    const char* DataBits;
    const char* StopBits;
    bool Taken;
    const char* Reason; // part of the refusal shown
};

struct SerialDialogChoice : SerialDialogTest, testing::WithParamInterface<ChoiceCase> {};

// What the port cannot carry cannot be confirmed: OK is disabled and the reason is shown. What it can
// carry, including a rate outside the list, is confirmed and reaches the open line.
TEST_P(SerialDialogChoice, RefusedInTheDialogOrTakenWhole) {
    const ChoiceCase& c = GetParam();
    TRef<ISerialPortInterface> link = Link(true);
    WhenShown<TfSerialPortDialog>([&](TfSerialPortDialog& form) {
        TypeRate(form, c.Rate);
        Choose(form.cbDataBits, c.DataBits);
        Choose(form.cbStopBits, c.StopBits);
        // Checked after all three choices, since the verdict depends on the combination: 1.5 stop
        // bits are taken with 5 data bits but refused with 6 or 8.
        EXPECT_EQ(OkButton(form)->isEnabled(), c.Taken);
        EXPECT_EQ(form.lblRefused->isVisible(), !c.Taken);
        // Taken cases give an empty Reason, which any text contains; for them the visibility check
        // above is the one that counts.
        EXPECT_TRUE(form.lblRefused->text().contains(c.Reason)) << form.lblRefused->text().toStdString();
        if (!c.Taken) {
            rodi::test::SaveScreenshot(form, std::string("serial-port-refused-") + c.Name);
            // Tries both ways to confirm, the mouse on the disabled button and Return in the rate
            // box. If either ended the dialog, the visibility check below would fail.
            QTest::mouseClick(OkButton(form), Qt::LeftButton);
            QTest::keyClick(form.cbBaudRate, Qt::Key_Return);
            EXPECT_TRUE(form.isVisible()) << "a refused set cannot be confirmed";
            // A refused set leaves the dialog open, and ShowSetupDialog would never return without
            // this.
            form.close();
        } else {
            QTest::mouseClick(OkButton(form), Qt::LeftButton);
        }
    });
    EXPECT_EQ(link->ShowSetupDialog(), c.Taken);
    if (c.Taken) {
        EXPECT_EQ(Log.Count("settings"), 1);
        // Converted only on this branch: the NoRate case has an empty Rate, on which std::stoul
        // throws.
        EXPECT_EQ(link->GetBaudRate(), static_cast<uint32_t>(std::stoul(c.Rate)));
        EXPECT_EQ(link->GetDataBits(), std::stoi(c.DataBits));
    } else {
        EXPECT_TRUE(Log.Events.empty());
        ExpectLinkSettings(link.get(), 19200, 7, 1, 2);
    }
}

// The refusals cover 1.5 stop bits with more than 5 data bits, and a rate that is zero or blank.
// 31250 stands for a rate that has to be typed because the list does not offer it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialDialogChoice,
    testing::Values(ChoiceCase{"OneAndHalfStopBitsWithEightDataBits", "9600", "8", "1.5", false, "5 data bits"},
                    ChoiceCase{"OneAndHalfStopBitsWithSixDataBits", "9600", "6", "1.5", false, "5 data bits"},
                    ChoiceCase{"RateZero", "0", "8", "1", false, "Baud rate"},
                    ChoiceCase{"NoRate", "", "8", "1", false, "Baud rate"},
                    ChoiceCase{"OneAndHalfStopBitsWithFiveDataBits", "9600", "5", "1.5", true, ""},
                    ChoiceCase{"RateOutsideTheList", "31250", "8", "2", true, ""}),
    rodi::test::CaseName());

} // namespace
