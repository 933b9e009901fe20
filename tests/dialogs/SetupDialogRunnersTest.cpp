// The installed runners where no dialog can be shown: without a QApplication, and on a thread other than
// the QApplication's. Each shows nothing, leaves the caller's values alone and says why in one message.
#include "dialogs/DialogTestSupport.h"
#include "support/MessageCapture.h"

#include <thread>

using namespace rodi;
using rodi::test::TMessageCapture;

namespace {

// Calls each kind of runner once and checks that none reported a dialog or touched its values.
void ExpectEveryRunnerRefuses() {
    AnsiString host = "10.0.0.1";
    uint16_t port = 10001;
    EXPECT_FALSE(RunTcpSetupDialog("Nastavení TCP", host, port));
    EXPECT_EQ(host, "10.0.0.1");
    EXPECT_EQ(port, 10001);
    TComLineSettings settings{19200, 7, TComParity::Even, TComStopBits::Two};
    EXPECT_FALSE(RunSerialConfigDialog("COM3", settings));
    EXPECT_EQ(settings.BaudRate, 19200);
    EXPECT_EQ(settings.DataBits, 7);
    EXPECT_EQ(settings.Parity, TComParity::Even);
    EXPECT_EQ(settings.StopBits, TComStopBits::Two);
    EXPECT_FALSE(RunFtdiSetupDialog(115200));
}

void ExpectOneLineEach(const std::vector<std::string>& Messages, const char* Reason) {
    ASSERT_EQ(Messages.size(), 3u);
    for (const std::string& m : Messages) {
        EXPECT_NE(m.find(Reason), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
}

TEST(SetupDialogRunners, WithoutQApplicationEachRefusesWithOneMessage) {
    const TSetupDialogRunners previous = InstallSetupDialogs();
    TMessageCapture capture;
    ExpectEveryRunnerRefuses();
    ExpectOneLineEach(capture.Messages(), "no QApplication");
    SetSetupDialogRunners(previous);
}

TEST(SetupDialogRunners, OffTheApplicationsThreadEachRefusesWithOneMessage) {
    rodi::test::TDialogApp app;
    TMessageCapture capture;
    std::thread other(ExpectEveryRunnerRefuses);
    other.join();
    ExpectOneLineEach(capture.Messages(), "thread");
}

TEST(SetupDialogRunners, InstallReturnsWhatWasInstalledBefore) {
    int calls = 0;
    SetSetupDialogRunners({{}, {}, [&](uint32_t) { return ++calls > 0; }});
    const TSetupDialogRunners before = InstallSetupDialogs();
    ASSERT_TRUE(before.FtdiLink);
    EXPECT_TRUE(before.FtdiLink(9600));
    EXPECT_FALSE(before.TcpSettings);
    SetSetupDialogRunners({});
}

} // namespace
