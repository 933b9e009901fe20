// The driver binding: a library loaded by path through the binding's loader, a missing library and
// libraries that lack one entry point.
#include "FtdiTestSupport.h"

#include <functional>

namespace rodi::test {
namespace {

// Every wrapper, called with harmless arguments.
std::vector<std::pair<const char*, std::function<FT_STATUS()>>> EveryWrapper() {
    // The lambdas capture only h by value; these statics are used in place, so the pointers handed
    // to the wrappers stay valid after this function has returned.
    static char buffer[4];
    static uint32_t count = 0;
    static FT_HANDLE handle = nullptr;
    // Not null on purpose: FT_ResetDevice answers FT_STATUS_NOT_LOADED for a null handle even with
    // a driver loaded, so a null here could not show that the library is missing.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    return {
        {"FT_Write", [=] { return FT_Write(h, buffer, 1, &count); }},
        {"FT_Close", [=] { return FT_Close(h); }},
        {"FT_Read", [=] { return FT_Read(h, buffer, 1, &count); }},
        {"FT_SetBaudRate", [=] { return FT_SetBaudRate(h, 9600); }},
        {"FT_SetDataCharacteristics", [=] { return FT_SetDataCharacteristics(h, 8, 0, 0); }},
        {"FT_ResetDevice", [=] { return FT_ResetDevice(h); }},
        {"FT_SetDtr", [=] { return FT_SetDtr(h); }},
        {"FT_ClrDtr", [=] { return FT_ClrDtr(h); }},
        {"FT_SetRts", [=] { return FT_SetRts(h); }},
        {"FT_ClrRts", [=] { return FT_ClrRts(h); }},
        {"FT_Purge", [=] { return FT_Purge(h, 1); }},
        {"FT_GetQueueStatus", [=] { return FT_GetQueueStatus(h, &count); }},
        {"FT_OpenEx", [=] { return FT_OpenEx("X", 1, &handle); }},
        {"FT_SetEventNotification", [=] { return FT_SetEventNotification(h, 3, nullptr); }},
        {"FT_EraseEE", [=] { return FT_EraseEE(h); }},
    };
}

// A plain TEST, because the fixture's set-up would load the full fake driver first.
TEST(FtdiBinding, WithoutTheLibraryEveryWrapperAnswersNotLoaded) {
    TMessageCapture sink;
    LoadFtdiLibrary("/nonexistent/rodi-no-such-dir/libftd2xx.so");
    EXPECT_EQ(FtdiLibrary, nullptr);
    EXPECT_EQ(FtdiMissingProcs, "");
    for (const auto& [name, call] : EveryWrapper())
        EXPECT_EQ(call(), FT_STATUS_NOT_LOADED) << name;

    TRef<TFTDIDevice> link = NewObject<TFTDIDevice>(AnsiString("serial_number=FT12AB"));
    EXPECT_FALSE(link->Open());
    EXPECT_EQ(link->GetHandle(), nullptr);
    // Without a driver the setter changes nothing: 7 is asked for and 8 stays.
    link->SetDataBits(7);
    EXPECT_EQ(link->GetDataBits(), 8);
    EXPECT_TRUE(sink.Messages().empty()) << "a missing library is never reported";
}

// Each failed lookup adds its name and a carriage return, so a name looked up three times, as
// FT_ListDevices is, appears three times.
TEST_F(FtdiFixture, TheMissingEntryPointsAreNamedInLookUpOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"full", ""},
        {"FT_EE_Program", "FT_EE_Program\r"},
        {"FT_ListDevices", "FT_ListDevices\rFT_ListDevices\rFT_ListDevices\r"},
        {"FT_SetEventNotification", "FT_SetEventNotification\r"},
    };
    for (const auto& [variant, missing] : cases) {
        LoadVariant(variant);
        EXPECT_EQ(FtdiMissingProcs, missing) << variant;
    }
    // The pointers in Fake lead into the released library from here on; the tear-down calls
    // Fake.Reset only while FtdiLibrary is set.
    UnloadFtdiLibrary();
    EXPECT_EQ(FtdiMissingProcs, "") << "cleared when the library goes";
    EXPECT_EQ(FT_Purge(reinterpret_cast<FT_HANDLE>(1), 1), FT_STATUS_NOT_LOADED) << "no call into a released library";
}

// The full driver is loaded here, so the status comes from the wrapper itself, and the driver's
// call count of 0 confirms it.
TEST_F(FtdiFixture, ResetWithHandleZeroNeverReachesTheDriver) {
    EXPECT_EQ(FT_ResetDevice(nullptr), FT_STATUS_NOT_LOADED);
    EXPECT_EQ(Fake.Calls("FT_ResetDevice"), 0u);
}

TEST_F(FtdiFixture, ALibraryWithoutOnlyEraseProgramStillDrivesALink) {
    // Comes before AddConverter, which registers the converter with whichever library is loaded at
    // that moment.
    LoadVariant("FT_EE_Program");
    const int far = AddConverter();
    TRef<TFTDIDevice> link = NewLink();
    Events.Watch(link.get());
    ASSERT_TRUE(link->Open());
    Arrive(far, "abc");
    ASSERT_TRUE(Events.WaitForData(1));
    EXPECT_EQ(link->Write("xyz"), 3);
    EXPECT_TRUE(link->Close(false));
}

TEST_F(FtdiFixture, WithoutEventNotificationTheLinkOpensAndPollsForData) {
    LoadVariant("FT_SetEventNotification");
    // Set up before the link opens, so that it catches the one message raised on the way.
    TMessageCapture sink;
    const int far = AddConverter();
    AnsiString got;
    TRef<TFTDIDevice> link = OpenReadingInto(got);
    ASSERT_TRUE(link->GetActive());
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{"65535"});
    Arrive(far, "polled");
    ASSERT_TRUE(Events.WaitForData(1)) << "the 100 ms poll finds the bytes";
    EXPECT_TRUE(link->Close(false));
    // The handler appends to got on the reader thread, so it is compared only after Close has
    // ended that thread.
    EXPECT_EQ(got, "polled");
}

} // namespace
} // namespace rodi::test
