// The FTDI link on the fake driver: open and close, reads and writes, the driver's I/O error, serial
// settings, the connection string and the setup dialog.
#include "FtdiTestSupport.h"

#include "comm/uSetupDialogRunners.h"
#include "comm/uci_ConnectionString.h"
#include "platform/LockHold.h"

namespace rodi::test {
namespace {

using FtdiLink = FtdiFixture;

// Works through one full life of a link and checks both sides of each step: what the owner sees in
// return values and events, and what reaches the fake driver. The call counts matter because a
// repeated Open or Close could look right from outside and still disturb the device.
TEST_F(FtdiLink, OpenAndCloseWithTheirEvents) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    Events.Watch(link.get());
    EXPECT_TRUE(link->Open());
    EXPECT_TRUE(link->GetActive());
    EXPECT_NE(link->GetHandle(), nullptr);
    EXPECT_EQ(Events.OpenedCount, 1);
    EXPECT_EQ(Fake.Calls("FT_ResetDevice"), 1u);
    EXPECT_EQ(Fake.BaudRate(Serial), 115200u) << "the stored rate goes to the driver at every open";
    EXPECT_EQ(Fake.Calls("FT_SetDataCharacteristics"), 0u) << "open sends no data characteristics";

    // A second Open reports false instead of passing as a success, and it must stop before the
    // driver: the FT_OpenEx count stays at the 1 made by the first open.
    EXPECT_FALSE(link->Open()) << "already open";
    EXPECT_EQ(Fake.Calls("FT_OpenEx"), 1u);

    EXPECT_TRUE(link->Close(false));
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(Events.ClosedCount, 1);
    // Running is static, so it is asked of the thread class and not of this link. Zero right after
    // Close means Close does not return while its reader is still counted.
    EXPECT_EQ(TFTDIDevicecore::Running(), 0) << "the reader thread ended with the link";
    // Closing twice is allowed and returns true, but the closed event belongs to the change of
    // state, so its count stays at 1.
    EXPECT_TRUE(link->Close(false)) << "closing a closed link";
    EXPECT_EQ(Events.ClosedCount, 1);
}

TEST_F(FtdiLink, OpensThatFailLeaveTheLinkClosed) {
    AddConverter();
    struct Case {
        const char* Name;
        std::string ConnectionString;
        uint32_t OpenExCalls;
    };
    // The two cases fail at different depths. Without a serial number the link gives up before it
    // calls the driver, so 0 calls are expected; with an unknown one the driver is asked once and
    // refuses.
    for (const Case& c : {Case{"no serial number", "", 0}, Case{"unknown serial number", "serial_number=NOSUCH", 1}}) {
        SCOPED_TRACE(c.Name);
        // The fake's counters run on through the whole test, so each case compares with the count
        // taken at its own start.
        const uint32_t before = Fake.Calls("FT_OpenEx");
        TRef<TFTDIDevice> link = NewObject<TFTDIDevice>(AnsiString(c.ConnectionString));
        EXPECT_FALSE(link->Open());
        EXPECT_EQ(link->GetHandle(), nullptr);
        EXPECT_EQ(Fake.Calls("FT_OpenEx") - before, c.OpenExCalls);
    }
    EXPECT_EQ(TFTDIDevicecore::Running(), 0);
}

TEST_F(FtdiLink, AnIoErrorOfAnyCallClosesTheLink) {
    const int far = AddConverter();
    struct Case {
        const char* Function;
        std::function<void(TFTDIDevice&)> Operation; // on an open link
    };
    // Each operation also checks what its caller gets when the driver fails: 0 bytes, an empty
    // string, or the old setting. After the failed change to 19200 the link still reports 115200,
    // so a stored value never runs ahead of the device.
    const std::vector<Case> cases = {
        {"FT_Write", [](TFTDIDevice& L) { EXPECT_EQ(L.Write("abc"), 0); }},
        {"FT_GetQueueStatus", [](TFTDIDevice& L) { EXPECT_EQ(L.DataAvailable(), 0); }},
        {"FT_Read", [](TFTDIDevice& L) { EXPECT_EQ(L.Read(), ""); }},
        {"FT_SetBaudRate", [](TFTDIDevice& L) { L.SetBaudRate(19200); EXPECT_EQ(L.GetBaudRate(), 115200u); }},
        {"FT_SetRts", [](TFTDIDevice& L) { L.SetRTS(true); EXPECT_FALSE(L.GetRTS()); }},
        {"FT_Purge", [](TFTDIDevice& L) { L.PurgeRX(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Function);
        TRef<TFTDIDevice> link = NewLink();
        // The open has to come before the status is forced. It sends the baud rate itself, so an
        // FT_SetBaudRate error set earlier would hit the open and not the operation under test.
        ASSERT_TRUE(link->Open());
        {
            // The reader thread's own queue queries stay out while the forced status waits.
            TLockHold<ICommunicationInterface> hold(link.get());
            // Bytes are queued first so that FT_Read has something to fetch; the empty result then
            // comes from the error and not from an empty queue.
            if (std::string(c.Function) == "FT_Read")
                Arrive(far, "queued");
            Fake.ForceStatus(c.Function, FT_IO_ERROR, 0);
            c.Operation(*link);
        }
        EXPECT_FALSE(link->GetActive());
        EXPECT_EQ(link->GetHandle(), nullptr);
        EXPECT_EQ(TFTDIDevicecore::Running(), 0);
    }
}

// Here the I/O error strikes inside Open, after the device has been opened but before success is
// announced. The opened event must stay away, or a listener would act on a link that is already
// closed again.
TEST_F(FtdiLink, AnIoErrorOfTheOpensBaudRateMakesTheOpenFail) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    Events.Watch(link.get());
    Fake.ForceStatus("FT_SetBaudRate", FT_IO_ERROR, 0);
    EXPECT_FALSE(link->Open()) << "the link is closed at the end of the open";
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(Events.OpenedCount, 0);
    EXPECT_EQ(TFTDIDevicecore::Running(), 0);
}

TEST_F(FtdiLink, OtherFailuresKeepTheLinkOpen) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    ASSERT_TRUE(link->Open());
    // Status 3 differs from FT_IO_ERROR, and that difference decides the outcome: the call fails
    // and the setting keeps its old value, but the link stays active.
    Fake.ForceStatus("FT_Write", 3, 0);
    EXPECT_EQ(link->Write("abc"), 0);
    Fake.ForceStatus("FT_SetDtr", 3, 0);
    link->SetDTR(true);
    EXPECT_FALSE(link->GetDTR());
    EXPECT_TRUE(link->GetActive());
    // The same SetDTR call now succeeds, so a forced status serves one call only. With DTR and RTS
    // both raised the fake reports 3 for its lines.
    link->SetDTR(true);
    link->SetRTS(true);
    EXPECT_EQ(Fake.Lines(Serial), 3u);
}

TEST_F(FtdiLink, ReadTakesNoMoreThanTheDriverPlacedAndAnnouncesTheRest) {
    const int far = AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    ASSERT_TRUE(link->Open());
    struct Case {
        const char* Name;
        uint32_t MaxBytes;
        uint32_t ExtraReported;
        std::string Expected;
    };
    // Ten bytes are queued in both cases. In the first the driver places 3 of them, so Read
    // returns "012". In the second it places all ten but reports 5 more, and Read must cut its
    // result to ten instead of handing out bytes that were never filled in.
    for (const Case& c : {Case{"short read", 3, 0, "012"}, Case{"a count above the buffer", 0, 5, "0123456789"}}) {
        SCOPED_TRACE(c.Name);
        Fake.SetReadBehaviour(Serial, c.MaxBytes, c.ExtraReported);
        {
            TLockHold<ICommunicationInterface> hold(link.get()); // no delivery by the reader thread meanwhile
            Arrive(far, "0123456789");
            EXPECT_EQ(link->Read(), c.Expected);
        }
        // The short read can leave "3456789" in the queue. Without the purge and the reset, the
        // second case would start with these bytes and the first case's limit.
        Fake.SetReadBehaviour(Serial, 0, 0);
        link->PurgeRX();
    }
}

TEST_F(FtdiLink, ReadAndWriteOnAClosedLinkReachNeitherDriverNorMonitor) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    int monitored = 0;
    // The monitor event takes a method bound to an object, so the count is reached through a
    // pointer to the test's local variable.
    struct Counter {
        int* Count;
        void Block(ICommunicationInterface*, const AnsiString&, uint8_t) { ++*Count; }
    } counter{&monitored};
    const TCiMonitorEvent before = ActiveMonitor;
    ActiveMonitor = MakeMethod<&Counter::Block>(&counter);
    EXPECT_EQ(link->Read(), "");
    EXPECT_EQ(link->Write("abc"), 0);
    EXPECT_EQ(link->DataAvailable(), 0);
    EXPECT_EQ(monitored, 0);
    ASSERT_TRUE(link->Open());
    {
        // With the reader thread held off, the one monitored block can only come from this Read.
        // The count goes from 0 to 1 although no byte arrived, so the monitor depends on the link
        // being open and not on data.
        TLockHold<ICommunicationInterface> hold(link.get());
        EXPECT_EQ(link->Read(), "");
        EXPECT_EQ(monitored, 1) << "an empty read of an open link is monitored";
    }
    // ActiveMonitor is shared by all links and now holds the address of the local counter, so the
    // earlier handler is put back before that object goes out of scope.
    ActiveMonitor = before;
    EXPECT_EQ(Fake.Calls("FT_Write"), 0u);
}

TEST_F(FtdiLink, DataCharacteristicsChangeOnlyWhileTheLinkIsOpen) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    Events.Watch(link.get());
    // The count is taken after Watch, so the checks below measure just what SetDataBits raises.
    const int settingsBefore = Events.SettingsCount;
    link->SetDataBits(7);
    EXPECT_EQ(link->GetDataBits(), 8);
    EXPECT_EQ(Events.SettingsCount, settingsBefore + 1) << "raised also when the value was refused";

    ASSERT_TRUE(link->Open());
    link->SetDataBits(7);
    link->SetStopBits(2);
    link->SetParity(2);
    EXPECT_EQ(link->GetDataBits(), 7);
    EXPECT_EQ(link->GetStopBits(), 2);
    EXPECT_EQ(link->GetParity(), 2);
    // The fake packs the three values into one number, data bits from bit 16 upwards: 7, 2 and 2
    // give 0x70202. All three setters must therefore have kept what the earlier ones sent.
    EXPECT_EQ(Fake.DataCharacteristics(Serial), 7 << 16 | 2 << 8 | 2);
    link->SetDataBits(5);
    EXPECT_EQ(link->GetDataBits(), 7) << "a value the driver refuses is put back";

    const uint32_t calls = Fake.Calls("FT_SetDataCharacteristics");
    ASSERT_TRUE(link->Close(false));
    // The reopened link makes no further FT_SetDataCharacteristics call, in contrast to the baud
    // rate, which every open sends.
    ASSERT_TRUE(link->Open());
    EXPECT_EQ(Fake.Calls("FT_SetDataCharacteristics"), calls) << "open does not send them again";
}

TEST_F(FtdiLink, TheBaudRateIsStoredWhileClosedAndSentAtTheNextOpen) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    link->SetBaudRate(9600);
    EXPECT_EQ(link->GetBaudRate(), 9600u);
    // The character time follows the stored rate at once, without an open: 10000 / 9600 is about
    // 1.04.
    EXPECT_DOUBLE_EQ(link->GetCharTime(), 10000.0 / 9600);
    EXPECT_EQ(Fake.Calls("FT_SetBaudRate"), 0u);
    ASSERT_TRUE(link->Open());
    EXPECT_EQ(Fake.BaudRate(Serial), 9600u);
}

TEST_F(FtdiLink, TheConnectionStringOfAnOpenLinkReopensIt) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    EXPECT_EQ(link->GetConnectionString(),
              "provider=FTD_USB;serial_number=FT12AB;baudrate=115200;databits=8;stopbits=One;parity=None;dtr=0;rts=0");
    EXPECT_EQ(link->GetCaption(), "FT12AB");
    EXPECT_EQ(link->GetDescription(), "");
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    // The new string names the baud rate alone, so the serial number must survive for the reopen
    // to find the same device. The change runs as a close followed by an open, hence one closed
    // event and a second opened event.
    link->SetConnectionString("baudrate=57600");
    EXPECT_TRUE(link->GetActive());
    EXPECT_EQ(Events.ClosedCount, 1);
    EXPECT_EQ(Events.OpenedCount, 2);
    EXPECT_EQ(Fake.Calls("FT_OpenEx"), 2u);
    EXPECT_EQ(Fake.BaudRate(Serial), 57600u);
    EXPECT_EQ(Fake.Calls("FT_SetEventNotification"), 2u) << "each open has its own reader thread";
}

TEST_F(FtdiLink, TheRegistryBuildsTheLinkForFtdUsb) {
    AddConverter();
    TRef<ICommunicationInterface> link;
    // The link is built from its provider key and used through the general interface, the way code
    // that doesn't know the concrete class gets it.
    ASSERT_TRUE(CreateCommunicationInterface("provider=FTD_USB;serial_number=FT12AB;baudrate=9600", link));
    ASSERT_TRUE(Supports<IFTDISerialPortInterface>(link.get()));
    EXPECT_TRUE(link->Open());
    EXPECT_EQ(Fake.BaudRate(Serial), 9600u);
}

TEST_F(FtdiLink, AFailedCloseStillStopsTheReaderThread) {
    const int far = AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    Fake.ForceStatus("FT_Close", 3, 0);
    // The driver's refusal shows only in the return value. The link still becomes inactive and its
    // thread ends, since a reader left behind would go on using a handle the link has given up.
    EXPECT_FALSE(link->Close(false));
    EXPECT_FALSE(link->GetActive());
    EXPECT_EQ(TFTDIDevicecore::Running(), 0);

    ASSERT_TRUE(link->Open());
    EXPECT_EQ(Fake.Calls("FT_SetEventNotification"), 2u) << "the new open registers its own event";
    // No lock is held here, because the delivery by the new reader thread is the very thing being
    // tested. Data arriving proves that the reopened link listens on its new event.
    Arrive(far, "after");
    EXPECT_TRUE(Events.WaitForData(1));
}

TEST_F(FtdiLink, DisablingTheLinkClosesIt) {
    AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    ASSERT_TRUE(link->Open());
    // Enabling a link that is already open changes nothing; only the switch to disabled closes it.
    link->SetLinkEnabled(true);
    EXPECT_TRUE(link->GetActive());
    link->SetLinkEnabled(false);
    EXPECT_FALSE(link->GetActive());
}

TEST_F(FtdiLink, TheSetupDialogShowsTheBaudRate) {
    // No converter is added and the link is never opened: the dialog works on the stored rate, so
    // it needs no device.
    TRef<TFTDIDevice> link = NewLink("serial_number=FT12AB;baudrate=38400");
    Events.Watch(link.get());
    EXPECT_TRUE(link->HasSetupDialog());
    struct Case {
        const char* Name;
        bool Installed;
        bool Ok;
    };
    for (const Case& c : {Case{"no dialog installed", false, false}, Case{"closed by its close box", true, false},
                          Case{"ended with OK", true, true}}) {
        SCOPED_TRACE(c.Name);
        uint32_t shown = 0;
        TSetupDialogRunners runners;
        if (c.Installed)
            runners.FtdiLink = [&](uint32_t Baud) {
                shown = Baud;
                return c.Ok;
            };
        // The runners are shared by the whole program and this one refers to locals of the loop
        // body, so the previous set is kept and put back before the next case.
        const TSetupDialogRunners before = SetSetupDialogRunners(runners);
        const int settings = Events.SettingsCount;
        EXPECT_EQ(link->ShowSetupDialog(), c.Ok);
        // The settings event follows the OK answer, not the showing of the dialog: closing by the
        // close box shows 38400 as well but raises nothing.
        EXPECT_EQ(Events.SettingsCount - settings, c.Ok ? 1 : 0);
        EXPECT_EQ(shown, c.Installed ? 38400u : 0u);
        SetSetupDialogRunners(before);
    }
}

} // namespace
} // namespace rodi::test
