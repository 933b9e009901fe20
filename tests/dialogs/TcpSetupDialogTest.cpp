// The TCP settings dialog as a real Qt dialog, opened through the transports' runner seam and driven
// like a user would: typing into the edits, pressing the buttons, closing the window.
#include "dialogs/DialogTestSupport.h"
#include "dialogs/uf_TCPSetup.h"
#include "foundation/CaseTable.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <vector>

using namespace rodi;
using rodi::test::DialogFixture;
using rodi::test::WhenShown;

namespace {

// The accented letter takes two bytes in UTF-8, so the caption has 14 bytes but 13 characters.
// Read byte by byte, it would give a title of length 14.
const char* const TcpCaption = "Nastavení TCP";

// Replaces the whole text of an edit by typing Text into it.
void Retype(QWidget* Edit, const char* Text) {
    // Clearing matters most for the port's spin box: digits added to the 10001 already there would
    // run past its maximum and be refused.
    QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Edit, Qt::Key_Delete);
    QTest::keyClicks(Edit, Text);
}

struct TcpDialogTest : DialogFixture {
    AnsiString Host = "10.0.0.1";
    uint16_t Port = 10001;
};

TEST_F(TcpDialogTest, OkWithoutEditsGivesBackWhatWasShown) {
    // Starts as true so that the test also fails if the dialog never shows and the step below
    // never runs.
    bool applyEverEnabled = true;
    WhenShown<TfTCPIPDialog>([&](TfTCPIPDialog& form) {
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(TcpCaption));
        EXPECT_EQ(form.windowTitle().size(), 13) << "the caption is read as UTF-8";
        EXPECT_EQ(form.txtHost->text(), "10.0.0.1");
        EXPECT_EQ(form.sePort->value(), 10001);
        EXPECT_EQ(form.pcPage->currentWidget(), form.tsClient);
        EXPECT_EQ(form.pcPage->tabText(form.pcPage->indexOf(form.tsClient)), "Remote");
        EXPECT_EQ(form.pcPage->tabText(form.pcPage->indexOf(form.tsServer)), "Local");
        EXPECT_EQ(form.gbHost->title(), "Host IP");
        EXPECT_EQ(form.gbPort->title(), "Port");
        EXPECT_EQ(form.gbLocPort->title(), "Local port");
        EXPECT_EQ(form.chLocalPort->text(), "Automatic local port");
        EXPECT_EQ(form.cmdOK->text(), "OK");
        EXPECT_EQ(form.cmdCancel->text(), "Cancel");
        EXPECT_EQ(form.cmdAply->text(), "Apply");
        rodi::test::ExpectLaidOutWhole(form);
        rodi::test::SaveScreenshot(form, "tcp-settings");
        // Sampled before the click on OK, which closes the form.
        applyEverEnabled = form.cmdAply->isEnabled();
        QTest::mouseClick(form.cmdOK, Qt::LeftButton);
    });
    // OK counts as confirmed even when nothing was edited, so the result is true although both
    // values stay the same.
    ASSERT_TRUE(RunTcpSetupDialog(TcpCaption, Host, Port));
    EXPECT_FALSE(applyEverEnabled);
    EXPECT_EQ(Host, "10.0.0.1");
    EXPECT_EQ(Port, 10001);
}

// One user action on the form.
struct Step {
    // Steps that type nothing leave Text at its empty default, so they can be written as the
    // action alone.
    enum { TypeHost, TypePort, ClickOK, ClickApply, ClickCancel, CloseBox } Kind;
    const char* Text = "";
};

// A script of user actions with the outcome expected from it. Result tells whether anything was
// stored, by OK or by Apply, and not which button ended the dialog; Host and Port are the values
// the caller is left with.
struct SequenceCase {
    const char* Name;
    std::vector<Step> Steps;
    const char* ApplyAfter; // whether Apply is enabled after each step but the last: E enabled, D disabled
    bool Result;
    const char* Host;
    uint16_t Port;
};

struct TcpDialogSequence : TcpDialogTest, testing::WithParamInterface<SequenceCase> {};

// Apply stores the fields while the dialog stays open, and OK stores them and closes it. Cancel
// and the close box drop only what was typed since the last store, so after an Apply they still
// give true and the applied values.
TEST_P(TcpDialogSequence, ResultAndValuesFollowTheLastStore) {
    const SequenceCase& c = GetParam();
    std::string applyStates;
    WhenShown<TfTCPIPDialog>([&](TfTCPIPDialog& form) {
        for (const Step& step : c.Steps) {
            switch (step.Kind) {
            case Step::TypeHost:
                Retype(form.txtHost, step.Text);
                break;
            case Step::TypePort:
                Retype(form.sePort, step.Text);
                break;
            case Step::ClickOK:
                QTest::mouseClick(form.cmdOK, Qt::LeftButton);
                break;
            case Step::ClickApply:
                QTest::mouseClick(form.cmdAply, Qt::LeftButton);
                break;
            case Step::ClickCancel:
                QTest::mouseClick(form.cmdCancel, Qt::LeftButton);
                break;
            case Step::CloseBox:
                form.close();
                break;
            }
            // The step that closes the form adds no letter, so a script of four steps gives three.
            // Typing 5000, Apply, typing 6000, Cancel gives E, D, E and leaves port 5000.
            if (form.isVisible())
                applyStates += form.cmdAply->isEnabled() ? 'E' : 'D';
        }
    });
    EXPECT_EQ(RunTcpSetupDialog(TcpCaption, Host, Port), c.Result);
    EXPECT_EQ(applyStates, c.ApplyAfter);
    EXPECT_EQ(Host, c.Host);
    EXPECT_EQ(Port, c.Port);
}

using S = Step;
// Every script has to end with a step that closes the form, or the runner would not return. In
// DisabledApplyStoresNothing the click on Apply has no effect, so the later Cancel gives false.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpDialogSequence,
    testing::Values(
        SequenceCase{"EditHostThenCancel", {{S::TypeHost, "10.0.0.2"}, {S::ClickCancel}}, "E", false, "10.0.0.1",
                     10001},
        SequenceCase{"EditHostThenCloseBox", {{S::TypeHost, "10.0.0.2"}, {S::CloseBox}}, "E", false, "10.0.0.1",
                     10001},
        SequenceCase{"CancelWithoutEdits", {{S::ClickCancel}}, "", false, "10.0.0.1", 10001},
        SequenceCase{"EditBothThenOK",
                     {{S::TypeHost, "module.local"}, {S::TypePort, "502"}, {S::ClickOK}},
                     "EE",
                     true,
                     "module.local",
                     502},
        SequenceCase{"ApplyThenEditThenCancelKeepsTheApplied",
                     {{S::TypePort, "5000"}, {S::ClickApply}, {S::TypePort, "6000"}, {S::ClickCancel}},
                     "EDE",
                     true,
                     "10.0.0.1",
                     5000},
        SequenceCase{"ApplyThenEditThenCloseBoxKeepsTheApplied",
                     {{S::TypeHost, "10.0.0.9"}, {S::ClickApply}, {S::TypeHost, "10.0.0.7"}, {S::CloseBox}},
                     "EDE",
                     true,
                     "10.0.0.9",
                     10001},
        SequenceCase{"ApplyThenEditThenOKTakesTheLatest",
                     {{S::TypePort, "5000"}, {S::ClickApply}, {S::TypePort, "6000"}, {S::ClickOK}},
                     "EDE",
                     true,
                     "10.0.0.1",
                     6000},
        SequenceCase{"DisabledApplyStoresNothing", {{S::ClickApply}, {S::ClickCancel}}, "D", false, "10.0.0.1", 10001}),
    rodi::test::CaseName());

struct PortTypingCase {
    const char* Name;
    const char* Typed;
    uint16_t Port; // what the dialog hands back
};

struct TcpPortBounds : TcpDialogTest, testing::WithParamInterface<PortTypingCase> {};

// The port edit takes only ports a link can use: keystrokes past 65535 or below 0 are refused, so the
// dialog never hands back a value cut to its low 16 bits.
TEST_P(TcpPortBounds, TypedPortStaysWithinTheLinksPorts) {
    const PortTypingCase& c = GetParam();
    WhenShown<TfTCPIPDialog>([&](TfTCPIPDialog& form) {
        EXPECT_EQ(form.sePort->minimum(), 0);
        // The range is what makes the spin box refuse a keystroke, so it is checked before the
        // typing that relies on it.
        EXPECT_EQ(form.sePort->maximum(), 65535);
        Retype(form.sePort, c.Typed);
        QTest::mouseClick(form.cmdOK, Qt::LeftButton);
    });
    ASSERT_TRUE(RunTcpSetupDialog(TcpCaption, Host, Port));
    EXPECT_EQ(Port, c.Port);
}

// For 70000 the edit accepts 7, 70, 700 and 7000 and refuses the fifth digit, leaving 7000; cut to
// 16 bits it would have been 4464. For -1 the minus sign is refused and the 1 remains, where a cut
// would give 65535.
INSTANTIATE_TEST_SUITE_P(Cases, TcpPortBounds,
                         testing::Values(PortTypingCase{"Highest", "65535", 65535},
                                         PortTypingCase{"Zero", "0", 0},
                                         PortTypingCase{"PastTheHighestKeepsTheDigitsBefore", "70000", 7000},
                                         PortTypingCase{"MinusSignRefused", "-1", 1}),
                         rodi::test::CaseName());

TEST_F(TcpDialogTest, LocalPageCannotBeReached) {
    WhenShown<TfTCPIPDialog>([&](TfTCPIPDialog& form) {
        // The page is hidden, not removed: indexOf still finds it, and its controls exist and can
        // be checked below.
        const int local = form.pcPage->indexOf(form.tsServer);
        EXPECT_FALSE(form.pcPage->isTabVisible(local));
        EXPECT_TRUE(form.pcPage->isTabVisible(form.pcPage->indexOf(form.tsClient)));
        // Neither a click on the tab bar's free room nor the keyboard switches to the hidden page.
        QTabBar* tabs = form.pcPage->tabBar();
        // Two pixels from the right edge and at half height, beyond the visible tab.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 2, tabs->height() / 2));
        // Ctrl+Tab and Ctrl+Shift+Tab step through a tab widget's pages forwards and backwards, so
        // both directions are tried.
        QTest::keyClick(form.pcPage, Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClick(form.pcPage, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(form.pcPage->currentWidget(), form.tsClient);
        EXPECT_FALSE(form.tsServer->isVisible());
        EXPECT_FALSE(form.seListenPort->isVisible());
        EXPECT_FALSE(form.chLocalPort->isVisible());
        // The attempts to switch pages must not have disturbed the form: OK still hands back the
        // remote host and port unchanged.
        QTest::mouseClick(form.cmdOK, Qt::LeftButton);
    });
    ASSERT_TRUE(RunTcpSetupDialog(TcpCaption, Host, Port));
    EXPECT_EQ(Host, "10.0.0.1");
    EXPECT_EQ(Port, 10001);
}

// The local-port controls behind the hidden page still keep their own rules: ticking automatic disables
// the port edit and stores 0, an edit there enables Apply.
TEST_F(TcpDialogTest, LocalPortControlsBehindTheHiddenPage) {
    // Built directly and never shown, so no runner or WhenShown is needed. The enabled states can
    // still be read, because they do not depend on the form being visible.
    TfTCPIPDialog form;
    form.seListenPort->setValue(4001);
    EXPECT_TRUE(form.cmdAply->isEnabled());
    form.StoreFields();
    EXPECT_EQ(form.LocalPort, 4001);
    form.chLocalPort->setChecked(true);
    // setChecked does not emit clicked, so the handler is called by hand, as a user's click would
    // have it run.
    form.chLocalPortClick();
    EXPECT_FALSE(form.seListenPort->isEnabled());
    form.StoreFields();
    // The 0 replaces the 4001 stored before, so the automatic setting wins over a port entered
    // earlier.
    EXPECT_EQ(form.LocalPort, 0);
    form.chLocalPort->setChecked(false);
    form.chLocalPortClick();
    EXPECT_TRUE(form.seListenPort->isEnabled());
}

} // namespace
