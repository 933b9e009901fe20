// The transports' ShowSetupDialog with the real dialogs installed: what a user confirms reaches the link,
// and what a user abandons leaves it as it was.
#include "comm/CommTestSupport.h"
#include "dialogs/DialogTestSupport.h"
#include "dialogs/uf_FTDISetup.h"
#include "dialogs/uf_TCPSetup.h"
#include "transports/uci_FTDIdirect.h"
#include "transports/uci_ITCPClientInterface.h"

#include <QLabel>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace rodi;
using rodi::test::WhenShown;

namespace {

// The base brings up the QApplication before the log and the links exist, and takes it down after
// them. Each test opens a dialog through its link's own ShowSetupDialog, so the path from the link
// to the dialog and back is covered.
struct TransportDialogTest : rodi::test::DialogFixture {
    rodi::test::TLinkEventLog Log; // declared before the links so that it outlives them

    // A TCP link that is never opened: the dialog needs no peer.
    TRef<ISockClientInterface> TcpLink() {
        TRef<ICommunicationInterface> link;
        EXPECT_TRUE(CreateCommunicationInterface("provider=TCP_CLIENT;host=10.0.0.1;port=10001", link));
        // Attached through the general interface before the link is narrowed to its TCP one, so
        // that the log already listens when a dialog changes the settings.
        Log.Attach(link.get());
        return Supports<ISockClientInterface>(link.get());
    }

    // A converter link that is never opened: the dialog only shows its baud rate.
    TRef<IFTDISerialPortInterface> FtdiLink() {
        TRef<ICommunicationInterface> link;
        EXPECT_TRUE(CreateCommunicationInterface("provider=FTD_USB;serial_number=FT12AB;baudrate=57600", link));
        Log.Attach(link.get());
        return Supports<IFTDISerialPortInterface>(link.get());
    }
};

void Retype(QWidget* Edit, const char* Text) {
    QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Edit, Qt::Key_Delete);
    QTest::keyClicks(Edit, Text);
}

TEST_F(TransportDialogTest, TcpLinkTakesTheHostAndPortTheUserConfirmed) {
    TRef<ISockClientInterface> link = TcpLink();
    WhenShown<TfTCPIPDialog>([](TfTCPIPDialog& form) {
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Nastavení TCP"));
        EXPECT_EQ(form.txtHost->text(), "10.0.0.1");
        EXPECT_EQ(form.sePort->value(), 10001);
        Retype(form.txtHost, "127.0.0.1");
        // Types into the line edit inside the spin box, found by its type, while the host is a
        // line edit of its own.
        Retype(form.sePort->findChild<QLineEdit*>(), "5000");
        QTest::mouseClick(form.cmdOK, Qt::LeftButton);
    });
    ASSERT_TRUE(link->ShowSetupDialog());
    EXPECT_EQ(link->GetHost(), "127.0.0.1");
    EXPECT_EQ(link->GetPort(), 5000);
    // The caption carries both the host and the port, so it has to follow the change as well.
    EXPECT_EQ(link->GetCaption(), "TCPC 127.0.0.1:5000");
    EXPECT_EQ(Log.Count("settings"), 1);
    EXPECT_FALSE(link->GetActive()) << "the dialog does not open the link";
}

TEST_F(TransportDialogTest, TcpLinkKeepsItsSettingsWhenTheUserCancels) {
    TRef<ISockClientInterface> link = TcpLink();
    WhenShown<TfTCPIPDialog>([](TfTCPIPDialog& form) {
        Retype(form.txtHost, "127.0.0.1");
        // Apply was not pressed, so nothing had been stored when Cancel ended the dialog. After an
        // Apply, the dialog would report success even on Cancel.
        QTest::mouseClick(form.cmdCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(link->ShowSetupDialog());
    EXPECT_EQ(link->GetHost(), "10.0.0.1");
    EXPECT_EQ(link->GetPort(), 10001);
    EXPECT_EQ(Log.Count("settings"), 0);
}

TEST_F(TransportDialogTest, FtdiLinkShowsItsBaudRateAndChangesNothing) {
    TRef<IFTDISerialPortInterface> link = FtdiLink();
    WhenShown<TfFTDIdialog>([](TfFTDIdialog& form) {
        EXPECT_EQ(form.Label1->text(), "57600");
        for (QPushButton* button : {form.Button1, form.Button2, form.Button3})
            QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(form.isVisible()) << "no button ends the dialog";
        form.close();
    });
    // False is the normal end here: the dialog has nothing to confirm, so the link must neither
    // change its rate nor report new settings.
    EXPECT_FALSE(link->ShowSetupDialog());
    EXPECT_EQ(link->GetBaudRate(), 57600u);
    EXPECT_EQ(Log.Count("settings"), 0);
}

} // namespace
