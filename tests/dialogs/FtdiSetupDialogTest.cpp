// The FTDI link's setup window as a real Qt dialog: it shows the baud rate, its buttons do nothing, and
// only the close box ends it, never with OK.
#include "dialogs/DialogTestSupport.h"
#include "dialogs/uf_FTDISetup.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace rodi;
using rodi::test::DialogFixture;
using rodi::test::WhenShown;

namespace {

using FtdiDialogTest = DialogFixture;

// The baud rate handed to RunFtdiSetupDialog must come back as the text of Label1. The dialog can
// only return false, so the test has to show that it outlives its buttons and ends when closed.
TEST_F(FtdiDialogTest, ShowsTheBaudRateAndEndsOnlyThroughTheCloseBox) {
    bool stillOpenAfterButtons = false;
    // Only starts a polling timer, so it must stand before the call that blocks in the dialog.
    WhenShown<TfFTDIdialog>([&](TfFTDIdialog& form) {
        EXPECT_EQ(form.objectName(), "fFTDIdialog");
        EXPECT_EQ(form.windowTitle(), "fFTDIdialog");
        EXPECT_EQ(form.GroupBox1->title(), "GroupBox1");
        EXPECT_EQ(form.Label1->text(), "115200");
        EXPECT_GE(form.width(), 315);
        EXPECT_GE(form.height(), 258);
        rodi::test::ExpectLaidOutWhole(form);
        rodi::test::SaveScreenshot(form, "ftdi-link");
        for (QPushButton* button : {form.Button1, form.Button2, form.Button3}) {
            EXPECT_TRUE(button->text().isEmpty());
            EXPECT_TRUE(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QTest::keyClick(&form, Qt::Key_Return);
        // Read before close() hides the form; the check itself waits until the runner has
        // returned.
        stillOpenAfterButtons = form.isVisible();
        form.close();
    });
    EXPECT_FALSE(RunFtdiSetupDialog(115200));
    EXPECT_TRUE(stillOpenAfterButtons);
}

TEST_F(FtdiDialogTest, BaudRateInDecimal) {
    // 4000000000 lies above 2147483647, the largest signed 32-bit value, so a conversion through
    // int would show a negative number here.
    for (uint32_t baud : {0u, 9600u, 4000000000u}) {
        TfFTDIdialog form;
        form.ShowBaudRate(baud);
        EXPECT_EQ(form.Label1->text().toStdString(), std::to_string(baud));
    }
}

} // namespace
