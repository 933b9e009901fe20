// The process-wide device list and its change event.
#include "DeviceTestSupport.h"

#include "tarnix/uTarnixStackDeviceList.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

// Records every announced list as the identities of its entries.
struct TListRecorder {
    // One entry for each firing. The pointers are there to be compared and hold no reference, so
    // recording a device does not keep it alive.
    std::vector<std::vector<IInterface*>> Firings;
    bool Raise = false;
    TListRecorder* AddDuringFiring = nullptr;

    void Changed(IInterfaceList* Devices) {
        std::vector<IInterface*> entries;
        for (int32_t i = 0; i < Devices->Count(); ++i)
            entries.push_back(Devices->Get(i).get());
        // The list is recorded before the handler may raise, so a raising recorder still counts
        // that firing.
        Firings.push_back(entries);
        // The pointer is cleared as it is taken, so the second recorder is added once and not
        // again in later firings, such as the one when the device is destroyed.
        if (TListRecorder* late = std::exchange(AddDuringFiring, nullptr))
            OnDeviceListChanged()->Add<&TListRecorder::Changed>(late);
        if (Raise)
            throw Exception("handler failed");
    }
};

class DeviceList : public ::testing::Test {
protected:
    // Remembers the recorder so that TearDown can remove it. The event lives longer than the test
    // and would otherwise call a recorder that is gone.
    void Listen(TListRecorder& R) {
        OnDeviceListChanged()->Add<&TListRecorder::Changed>(&R);
        Listening.push_back(&R);
    }
    void TearDown() override {
        for (TListRecorder* r : Listening)
            OnDeviceListChanged()->Remove<&TListRecorder::Changed>(r);
    }
    static IInterface* Id(const TRef<TTestDevice>& Device) { return Identity(Device.get()).get(); }

    // Members, so that they outlive the devices of a test, whose teardown still fires.
    TListRecorder Recorder, Second;
    std::vector<TListRecorder*> Listening;
};

TEST_F(DeviceList, EachCreationAnnouncesTheWholeListInOrderOfCreation) {
    TListRecorder& recorder = Recorder;
    Listen(recorder);
    TRef<TTestDevice> first = NewObject<TTestDevice>(uint8_t(1));
    TRef<TTestDevice> second = NewObject<TTestDevice>(uint8_t(2));
    ASSERT_EQ(recorder.Firings.size(), 2u);
    EXPECT_EQ(recorder.Firings[0], (std::vector<IInterface*>{Id(first)}));
    EXPECT_EQ(recorder.Firings[1], (std::vector<IInterface*>{Id(first), Id(second)}));
}

TEST_F(DeviceList, ADestroyedDeviceLeavesAndTheOthersKeepTheirOrder) {
    TRef<TTestDevice> a = NewObject<TTestDevice>(uint8_t(1));
    TRef<TTestDevice> b = NewObject<TTestDevice>(uint8_t(2));
    TRef<TTestDevice> c = NewObject<TTestDevice>(uint8_t(3));
    TListRecorder& recorder = Recorder;
    // Listening starts after the three creations, so the destruction of b is the only firing
    // recorded.
    Listen(recorder);
    IInterface* aId = Id(a);
    IInterface* cId = Id(c);
    b.Reset();
    ASSERT_EQ(recorder.Firings.size(), 1u);
    EXPECT_EQ(recorder.Firings[0], (std::vector<IInterface*>{aId, cId}));
}

TEST_F(DeviceList, ARaisingHandlerStopsNeitherTheOthersNorTheRegister) {
    TListRecorder &raising = Recorder, &after = Second;
    raising.Raise = true;
    // The raising handler is added first. That the second one records both firings, the last with
    // two entries, shows that the exception neither ended the round nor undid the registration.
    Listen(raising);
    Listen(after);
    TRef<TTestDevice> a = NewObject<TTestDevice>(uint8_t(1));
    TRef<TTestDevice> b = NewObject<TTestDevice>(uint8_t(2));
    ASSERT_EQ(after.Firings.size(), 2u);
    EXPECT_EQ(after.Firings[1].size(), 2u);
    EXPECT_EQ(raising.Firings, after.Firings);
}

// The first two creations and the removal of a happen unheard. The next announcement shows their
// outcome: b and c, without a.
TEST_F(DeviceList, WithoutHandlersTheRegisterStillChanges) {
    TRef<TTestDevice> a = NewObject<TTestDevice>(uint8_t(1));
    TRef<TTestDevice> b = NewObject<TTestDevice>(uint8_t(2));
    IInterface* bId = Id(b);
    a.Reset();
    TListRecorder& recorder = Recorder;
    Listen(recorder);
    TRef<TTestDevice> c = NewObject<TTestDevice>(uint8_t(3));
    ASSERT_EQ(recorder.Firings.size(), 1u);
    EXPECT_EQ(recorder.Firings[0], (std::vector<IInterface*>{bId, Id(c)}));
}

TEST_F(DeviceList, AHandlerAddedDuringAFiringIsCalledInThatFiring) {
    TListRecorder &first = Recorder, &late = Second;
    first.AddDuringFiring = &late;
    Listen(first);
    // The handler adds this recorder to the event itself, without Listen, so it is noted here for
    // TearDown to remove.
    Listening.push_back(&late);
    TRef<TTestDevice> a = NewObject<TTestDevice>(uint8_t(1));
    EXPECT_EQ(first.Firings.size(), 1u);
    EXPECT_EQ(late.Firings.size(), 1u);
}

TEST_F(DeviceList, AHandlerMayKeepTheListLongerThanTheFiring) {
    struct TKeeper {
        TRef<IInterfaceList> Kept;
        void Changed(IInterfaceList* Devices) { Kept = Devices; }
    } keeper;
    OnDeviceListChanged()->Add<&TKeeper::Changed>(&keeper);
    TRef<TTestDevice> a = NewObject<TTestDevice>(uint8_t(1));
    // Removed before the device goes, because its destruction fires once more and would replace
    // the kept list. The keeper is also a local, which the event must not outlast.
    OnDeviceListChanged()->Remove<&TKeeper::Changed>(&keeper);
    ASSERT_TRUE(keeper.Kept);
    EXPECT_EQ(keeper.Kept->Count(), 1);
    EXPECT_EQ(keeper.Kept->Get(0).get(), Id(a));
}

TEST(DeviceListLifetime, OutsideTheUnitsLifetimeNothingIsRecordedOrFired) {
    TRef<TTestDevice> before = NewObject<TTestDevice>(uint8_t(1));
    // Ending the unit clears both hooks and the event, so there is nothing to call or to add a
    // handler to until it is started again below.
    uTarnixStackDeviceList_Finalization();
    EXPECT_EQ(DeviceCreatedHook, nullptr);
    EXPECT_EQ(DeviceDestroyedHook, nullptr);
    EXPECT_EQ(OnDeviceListChanged(), nullptr);
    // Devices made or destroyed now reach no hook.
    TRef<TTestDevice> during = NewObject<TTestDevice>(uint8_t(2));
    before.Reset();

    // The register starts empty: neither the device made before the end nor the one made in
    // between is in it. Later tests also rely on the unit running again.
    uTarnixStackDeviceList_Initialization();
    TListRecorder recorder;
    OnDeviceListChanged()->Add<&TListRecorder::Changed>(&recorder);
    // Destroying an unregistered device still fires, with the list as it stands, which is why the
    // first recorded firing is empty.
    during.Reset(); // was never registered
    TRef<TTestDevice> after = NewObject<TTestDevice>(uint8_t(3));
    // The recorder is local and the event lives on, so it has to be removed by hand here, without
    // the fixture's TearDown.
    OnDeviceListChanged()->Remove<&TListRecorder::Changed>(&recorder);
    ASSERT_EQ(recorder.Firings.size(), 2u);
    EXPECT_TRUE(recorder.Firings[0].empty());
    EXPECT_EQ(recorder.Firings[1], (std::vector<IInterface*>{Identity(after.get()).get()}));
}

} // namespace
} // namespace rodi::test
