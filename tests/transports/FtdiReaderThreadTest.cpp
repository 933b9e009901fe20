// The reader thread of an open FTDI link: data received only under the link's lock, taken without
// waiting; announcements of bytes left unread; stopping from another thread and from its own handler.
#include "FtdiTestSupport.h"

#include "platform/LockHold.h"

namespace rodi::test {
namespace {

using FtdiReader = FtdiFixture;

TEST_F(FtdiReader, NoDeliveryWhileAnotherThreadHoldsTheLockThenExactlyOne) {
    const int far = AddConverter();
    AnsiString got;
    TRef<TFTDIDevice> link = OpenReadingInto(got);
    ASSERT_TRUE(link->GetActive());
    {
        TLockHold<ICommunicationInterface> hold(link.get());
        Arrive(far, "held");
        // Long enough for many of the thread's 1 ms retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Events.Data(), 0);
    }
    ASSERT_TRUE(Events.WaitForData(1));
    // A few of the idle polls pass: with everything read they announce nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(Events.Data(), 1);
    ASSERT_TRUE(link->Close(false));
    EXPECT_EQ(got, "held");
}

TEST_F(FtdiReader, BytesLeftUnreadAreAnnouncedAgain) {
    const int far = AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    std::atomic<int> calls{0};
    AnsiString got;
    // The first handler leaves the bytes; the next one reads them.
    Events.OnData = [&](ICommunicationInterface* L) {
        if (calls++ > 0)
            got += L->Read();
    };
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    Arrive(far, "later");
    ASSERT_TRUE(Events.WaitForData(2));
    ASSERT_TRUE(link->Close(false));
    EXPECT_EQ(got, "later");
}

TEST_F(FtdiReader, AModemStatusChangeRaisesDataReceivedWithNothingToRead) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    AnsiString got = "untouched";
    Events.OnData = [&](ICommunicationInterface* L) { got = L->Read(); };
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    Fake.SignalModemStatus(Serial);
    ASSERT_TRUE(Events.WaitForData(1));
    ASSERT_TRUE(link->Close(false));
    EXPECT_EQ(got, "");
}

TEST_F(FtdiReader, CloseFromAnotherThreadEndsTheThreadDuringItsWait) {
    AddConverter();
    for (int round = 0; round < 20; ++round) {
        TRef<TFTDIDevice> link = NewLink();
        ASSERT_TRUE(link->Open());
        EXPECT_EQ(TFTDIDevicecore::Running(), 1);
        std::thread closer([&] { EXPECT_TRUE(link->Close(false)); });
        closer.join();
        EXPECT_EQ(TFTDIDevicecore::Running(), 0);
    }
}

TEST_F(FtdiReader, CloseFromInsideTheHandlerLetsTheThreadEndItself) {
    const int far = AddConverter();
    {
        TRef<TFTDIDevice> link = NewLink();
        std::atomic<bool> closedOnReader{false};
        Events.OnData = [&](ICommunicationInterface* L) {
            L->Read();
            closedOnReader = L->Close(false);
        };
        Events.Watch(link.get());
        ASSERT_TRUE(link->Open());
        Arrive(far, "bye");
        ASSERT_TRUE(Events.WaitForData(1));
        EXPECT_TRUE(TFTDIDevicecore::WaitUntilNoneRuns(10000));
        EXPECT_TRUE(closedOnReader);
        EXPECT_FALSE(link->GetActive());
        EXPECT_EQ(Events.ClosedCount, 1);
        Events.Forget(link.get());
    }
    // A link whose last reference the thread holds is destroyed on the thread itself.
    TRef<TFTDIDevice> link = NewLink();
    Events.OnData = [](ICommunicationInterface* L) { L->Close(false); };
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    link.Reset(); // the reader thread's reference keeps the open link alive
    EXPECT_EQ(TFTDIDevicecore::Running(), 1);
    Arrive(far, "last");
    EXPECT_TRUE(TFTDIDevicecore::WaitUntilNoneRuns(10000));
    EXPECT_EQ(Events.ClosedCount, 2);
    EXPECT_EQ(Fake.Calls("FT_Close"), 2u);
}

TEST_F(FtdiReader, TheShutdownClosesALinkLeftOpen) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    link.Reset(); // as the console leaves it
    EXPECT_EQ(TFTDIDevicecore::Running(), 1);
    TFTDIDevice::CloseAllOpenLinks();
    EXPECT_EQ(TFTDIDevicecore::Running(), 0);
    EXPECT_EQ(Events.ClosedCount, 1);
    EXPECT_EQ(Fake.Calls("FT_Close"), 1u);
}

} // namespace
} // namespace rodi::test
