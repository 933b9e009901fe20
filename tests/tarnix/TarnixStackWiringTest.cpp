// How the stack is wired: attaching and detaching its link, the parent that must be a link, devices
// joining and leaving through the calls that come back from their SetStack, and sending without waiting.
#include "TarnixStackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace rodi::test::stack {
namespace {

const AnsiString P1 = Packet(0x31, 1, 0, "one");

// Compared as a whole string with the exception's text, so any change of wording in the stack has
// to be repeated here.
constexpr const char* NotOwnedByALink = "ITarnixStack can be owned only by ICommunicationInterface";

// Looks at the attachment from the link's side: whether a receive handler is installed, whatever
// the stack itself reports as its link.
bool HandlerSet(TMemoryLink& Link) {
    return Link.GetOnDataReceived().IsSet();
}

TEST_F(StackTest, TheAttachedLinkDeliversItsArrivalsAndADetachedOneNoLonger) {
    TRecordingDevice& device = AddDevice(0x31);
    EXPECT_TRUE(SameObject(Stack->GetCommunicationInterface().get(), Link.get()));
    Link->Receive(P1);
    EXPECT_EQ(device.Received(), (std::vector<AnsiString>{P1}));

    Stack->SetCommunicationInterface(nullptr);
    EXPECT_FALSE(Stack->GetCommunicationInterface());
    EXPECT_FALSE(HandlerSet(*Link));
    // The same bytes were delivered a moment ago, so a count that stays at 1 can only come from
    // the detaching.
    Link->Receive(P1);
    EXPECT_EQ(device.Received().size(), 1u);
}

TEST_F(StackTest, AttachingTheSameLinkAgainKeepsTheBufferAndAnotherEmptiesIt) {
    // The two bytes only begin a packet, so they stay in the buffer and show whether attaching a
    // link keeps or empties it.
    Stack->ProcessReceived("*a");
    Stack->SetCommunicationInterface(Link.get());
    EXPECT_TRUE(Stack->PendingReceived() == "*a");
    EXPECT_TRUE(HandlerSet(*Link));

    TRef<TMemoryLink> other = NewObject<TMemoryLink>(AnsiString());
    Stack->SetCommunicationInterface(other.get());
    EXPECT_TRUE(Stack->PendingReceived().empty());
    EXPECT_FALSE(HandlerSet(*Link));
    EXPECT_TRUE(HandlerSet(*other));
}

// Uses a stack and link of its own, because the fixture's stack must live until TearDown. The link
// outlives the stack here, so its handler can still be checked after Reset.
TEST_F(StackTest, DestroyingTheStackDetachesItsLink) {
    TRef<TMemoryLink> link = NewObject<TMemoryLink>(AnsiString());
    TRef<TTarnixStack> stack = NewObject<TTarnixStack>();
    stack->SetCommunicationInterface(link.get());
    ASSERT_TRUE(HandlerSet(*link));
    stack.Reset();
    EXPECT_FALSE(HandlerSet(*link));
}

TEST_F(StackTest, ALinkAsParentIsTheAttachedLinkAndNoParentDetaches) {
    TRef<TMemoryLink> parent = NewObject<TMemoryLink>(AnsiString());
    // The fixture has already attached Link, so taking a parent must replace an existing link, not
    // just fill an empty place.
    Stack->SetParent(parent.get());
    EXPECT_TRUE(SameObject(Stack->GetCommunicationInterface().get(), parent.get()));
    EXPECT_GE(parent->IndexOfChild(Stack.get()), 0);

    Stack->SetParent(nullptr);
    EXPECT_FALSE(Stack->GetCommunicationInterface());
    EXPECT_LT(parent->IndexOfChild(Stack.get()), 0);

    // Becoming the link's child goes through the same rule.
    parent->AddChild(Stack.get());
    EXPECT_TRUE(SameObject(Stack->GetCommunicationInterface().get(), parent.get()));
    parent->RemoveChild(Stack.get());
    EXPECT_FALSE(Stack->GetCommunicationInterface());
}

TEST_F(StackTest, AStackCreatedWithALinkAsParentIsAttachedToIt) {
    TRef<TTarnixStack> stack = NewObject<TTarnixStack>(nullptr, static_cast<IInterface*>(Link.get()));
    EXPECT_TRUE(SameObject(stack->GetCommunicationInterface().get(), Link.get()));
    stack->SetParent(nullptr);
}

// The refusal comes after the parent was taken: the exception reaches the caller, yet the node
// already lists the stack as its child and the earlier link is still attached.
TEST_F(StackTest, AParentThatIsNoLinkIsTakenThenRefusedAndTheLinkStays) {
    TRef<TNodedInterface> node = NewObject<TNodedInterface>();
    try {
        Stack->SetParent(node.get());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), NotOwnedByALink);
    }
    EXPECT_GE(node->IndexOfChild(Stack.get()), 0);
    EXPECT_TRUE(SameObject(Stack->GetCommunicationInterface().get(), Link.get()));
    // Link was never the parent here, yet losing the parent detaches it all the same.
    node->RemoveChild(Stack.get()); // no parent: the stack is detached
    EXPECT_FALSE(Stack->GetCommunicationInterface());

    EXPECT_THROW(node->AddChild(Stack.get()), Exception);
    // Gives up the parent again, since a refused one is still taken.
    Stack->SetParent(nullptr);
}

TEST_F(StackTest, AddDeviceMakesTheDeviceAChildOnceAndMovesItFromAnotherStack) {
    EXPECT_FALSE(Stack->AddDevice(nullptr));
    TRef<TRecordingDevice> device = NewObject<TRecordingDevice>(uint8_t{0x31});
    EXPECT_TRUE(Stack->AddDevice(device.get()));
    EXPECT_TRUE(SameObject(device->GetStack().get(), Stack.get()));
    EXPECT_GE(Stack->IndexOfChild(device.get()), 0);
    EXPECT_FALSE(Stack->AddDevice(device.get())) << "already a child";
    EXPECT_EQ(Stack->ChildCount(), 1);

    TRef<TTarnixStack> other = NewObject<TTarnixStack>();
    EXPECT_TRUE(other->AddDevice(device.get()));
    EXPECT_TRUE(SameObject(device->GetStack().get(), other.get()));
    EXPECT_LT(Stack->IndexOfChild(device.get()), 0);
    EXPECT_GE(other->IndexOfChild(device.get()), 0);
    // This device is not in Devices, so TearDown would not detach it; the test must break the
    // cycle between device and stack itself.
    device->SetStack(nullptr);
}

// The result says nothing about success: RemoveDevice makes the device leave through its SetStack,
// which calls RemoveDevice again. That inner call takes the child out, and the outer one then
// finds nothing left to remove.
TEST_F(StackTest, RemoveDeviceCalledDirectlyDetachesTheDeviceAndReturnsFalse) {
    EXPECT_FALSE(Stack->RemoveDevice(nullptr));
    TRef<TRecordingDevice> device = NewObject<TRecordingDevice>(uint8_t{0x31});
    device->SetStack(Stack.get());
    ASSERT_GE(Stack->IndexOfChild(device.get()), 0);

    EXPECT_FALSE(Stack->RemoveDevice(device.get())) << "the nested call removed it";
    EXPECT_FALSE(device->GetStack());
    EXPECT_LT(Stack->IndexOfChild(device.get()), 0);
    EXPECT_FALSE(Stack->RemoveDevice(device.get()));

    // A device on another stack is left there.
    TRef<TTarnixStack> other = NewObject<TTarnixStack>();
    device->SetStack(other.get());
    EXPECT_FALSE(Stack->RemoveDevice(device.get()));
    EXPECT_TRUE(SameObject(device->GetStack().get(), other.get()));
    device->SetStack(nullptr);
}

TEST_F(StackTest, GetDeviceTellsDevicesFromOtherChildrenAndIndexesOutOfRange) {
    AddDevice(0x31);
    // Index 0 is now a device, index 1 a child that is none, and 2 is the first index out of
    // range.
    Stack->AddChild(NewObject<TNodedInterface>().get());
    TRef<ITarnixStackDevice> device;
    EXPECT_TRUE(Stack->GetDevice(0, device));
    EXPECT_EQ(device->GetAddress(), 0x31);
    EXPECT_FALSE(Stack->GetDevice(1, device));
    EXPECT_FALSE(device) << "emptied for a child that is no device";
    // Filled again, because the previous call emptied it and an untouched null would look the same
    // as an emptied one.
    device = Devices[0].get();
    EXPECT_FALSE(Stack->GetDevice(2, device));
    EXPECT_FALSE(Stack->GetDevice(-1, device));
    EXPECT_TRUE(device) << "left as it was";
}

TEST_F(StackTest, SendWritesThePacketOnAnyAttachedLinkOpenOrClosed) {
    const AnsiString expected = Packet(0x31, 2, 0x20, "data");
    EXPECT_TRUE(Stack->Send(0x31, 2, 0x20, "data"));
    Link->Close(false);
    EXPECT_TRUE(Stack->Send(0x31, 2, 0x20, "data"));
    EXPECT_EQ(Link->Writes(), (std::vector<AnsiString>{expected, expected}));

    Stack->SetCommunicationInterface(nullptr);
    EXPECT_FALSE(Stack->Send(0x31, 2, 0x20, "data"));
    EXPECT_EQ(Link->Writes().size(), 2u);
}

TEST_F(StackTest, SendDoesNotWaitForTheLinkLock) {
    Link->LinkLock();
    // Holds Send's result, not just its return, so a Send that gives false also runs into the
    // deadline and fails the check.
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = Stack->Send(0x31, 2, 0x20, ""); });
    // Bounds the wait, so a Send that blocks on the lock fails the test instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sent && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Checked while the lock is still held, and without ending the test on failure: the unlock
    // below must run before the join, or a blocked sender would never finish.
    EXPECT_TRUE(sent);
    Link->LinkUnlock();
    sender.join();
}

} // namespace
} // namespace rodi::test::stack
