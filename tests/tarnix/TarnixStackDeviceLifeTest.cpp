// The device base's construction forms, its XML attributes, its attachment to a stack and its teardown.
#include "DeviceTestSupport.h"

#include "foundation/NodeTestSupport.h"
#include "foundation/uXmlUtils.h"
#include "tarnix/uTarnixStack.h"
#include "tarnix/uTarnixStackDeviceList.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

// A device class whose own Create(Address) must run from every construction form.
class TRecordingDevice : public TTarnixStackDevice {
    RODI_OBJECT_CLASS(TRecordingDevice)
public:
    using TTarnixStackDevice::Create;
    // The address is noted before the base class runs, so the record shows that this override was
    // reached whatever the base then does with the value.
    void Create(uint8_t Address) override {
        CreatedWith = Address;
        TTarnixStackDevice::Create(Address);
    }
    // Starts at -1, which no uint8_t can give, so an override that never ran is told apart from
    // one called with address 0.
    int CreatedWith = -1;
};

// Counts the devices in the register, as the device list's event reports it.
struct TListWatcher {
    // The handler is bound to this very object, so the destructor has to take it off again; the
    // event would otherwise keep calling a dead watcher.
    TListWatcher() { OnDeviceListChanged()->Add<&TListWatcher::Changed>(this); }
    ~TListWatcher() { OnDeviceListChanged()->Remove<&TListWatcher::Changed>(this); }
    // Appends instead of overwriting: Counts is the history of list sizes, and its last entry is
    // the size after the latest change.
    void Changed(IInterfaceList* Devices) { Counts.push_back(Devices->Count()); }
    std::vector<int32_t> Counts;
};

// Attributes goes into the tag as it stands, so the caller supplies the quotes and any escapes.
// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
TRef<IXMLNode> DeviceElement(TXmlDocument& Doc, const std::string& Attributes) {
    EXPECT_TRUE(Doc.LoadFromString("<root><device " + Attributes + "/></root>"));
    return Doc.DocumentElement()->FindChild("device");
}

TEST(DeviceCreation, ANewDeviceHasItsAddressTheDefaultsAndFreeSlots) {
    TRef<TTestDevice> device = NewObject<TTestDevice>(uint8_t(0x12));
    EXPECT_EQ(device->GetAddress(), 0x12);
    EXPECT_EQ(device->GetName(), "TTestDevice");
    // A GUID in text form has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
    EXPECT_EQ(device->GetGuidText().size(), 38u);
    EXPECT_FALSE(device->GetStack());
    EXPECT_EQ(device->GetFixedSig(), 0);
    EXPECT_EQ(device->GetLastStatus(), TarnixStatusNone);
    EXPECT_EQ(device->GetLastAck(), 0);
    EXPECT_EQ(device->BusySlots(), 0u);
    EXPECT_TRUE(Supports<ITarnixStackDevice>(device));
    EXPECT_TRUE(Supports<INodedInterface>(device));

    // The default timeout is read from what reaches the stack. No answer is scripted, so the
    // request itself fails, but the fake records the packet before it looks for an answer.
    TRef<TFakeTarnixStack> stack = NewObject<TFakeTarnixStack>();
    device->SetStack(stack.get());
    device->RequestNoData(0x10);
    EXPECT_EQ(stack->Sent.back().Timeout, 1000u);
    device->SetStack(nullptr);
}

TEST(DeviceCreation, EveryFormRunsTheClassesOwnCreateWithAddress) {
    TRef<TRecordingDevice> plain = NewObject<TRecordingDevice>(uint8_t(3));
    EXPECT_EQ(plain->CreatedWith, 3);

    const AnsiString guid = "{0B8E5A3C-1D2F-4E6A-9B7C-8D9E0F1A2B3C}";
    TRef<TRecordingDevice> withGuid = NewObject<TRecordingDevice>(guid, uint8_t(4));
    EXPECT_EQ(withGuid->CreatedWith, 4);
    EXPECT_EQ(withGuid->GetGuidText(), guid);
    EXPECT_EQ(withGuid->GetName(), "TRecordingDevice");
    EXPECT_TRUE(withGuid->GetEnabled());

    // An empty GUID text asks for a new GUID: it has the full length and differs from that of
    // another device.
    TRef<TRecordingDevice> freshGuid = NewObject<TRecordingDevice>(AnsiString(), uint8_t(5));
    EXPECT_EQ(freshGuid->GetGuidText().size(), 38u);
    EXPECT_NE(freshGuid->GetGuidText(), plain->GetGuidText());

    // Without arguments the universal address is used, and CreatedWith shows that it too arrives
    // through the virtual Create(Address).
    TRef<TRecordingDevice> fromNothing = NewObject<TRecordingDevice>();
    EXPECT_EQ(fromNothing->CreatedWith, TarnixUniversalAddress);
    EXPECT_EQ(fromNothing->GetAddress(), TarnixUniversalAddress);
}

TEST(DeviceXml, LoadsAddressAndFixedSigFromItsElement) {
    struct TCase {
        const char* Attributes;
        uint8_t Address;
        uint8_t FixedSig;
    };
    // The address is text with a leading #, decimal unless a $ follows: "#$1F" is 31 and "#12" is
    // 12. A fixed SIG of 261 is 256 + 5, so 5 remains. A missing attribute leaves its default, the
    // universal address or 0.
    const TCase cases[] = {
        {"ADR=\"#$1F\" fixedSIG=\"5\"", 31, 5},
        {"ADR=\"#12\"", 12, 0},
        {"fixedSIG=\"261\"", TarnixUniversalAddress, 5}, // the low 8 bits
        {"", TarnixUniversalAddress, 0},
    };
    for (const TCase& c : cases) {
        TXmlDocument doc;
        TRef<IXMLNode> element = DeviceElement(doc, std::string("name=\"pump\" ") + c.Attributes);
        TRef<TTestDevice> device = NewObject<TTestDevice>(element.get(), nullptr);
        EXPECT_EQ(device->GetAddress(), c.Address) << c.Attributes;
        EXPECT_EQ(device->GetFixedSig(), c.FixedSig) << c.Attributes;
        EXPECT_EQ(device->GetName(), "pump");
    }
}

TEST(DeviceXml, SavesTheAddressAsTwoHexDigitsAndTheFixedSigAsANumber) {
    struct TCase {
        uint8_t Address;
        uint8_t FixedSig;
        const char* Adr;
        const char* Fixed;
    };
    // Address 5 needs the leading zero of "#$05"; the fixed SIG has no padding, and 255 is the
    // largest value it can hold.
    const TCase cases[] = {{5, 0, "#$05", "0"}, {254, 7, "#$FE", "7"}, {0xAB, 255, "#$AB", "255"}};
    for (const TCase& c : cases) {
        TXmlDocument doc;
        // The element brings its own GUID, so the check after saving shows that the device took it
        // over and did not write a new one.
        TRef<IXMLNode> element = DeviceElement(doc, "GUID=\"{0B8E5A3C-1D2F-4E6A-9B7C-8D9E0F1A2B3C}\"");
        TRef<TTestDevice> device = NewObject<TTestDevice>(element.get(), nullptr);
        device->SetAddress(c.Address);
        device->SetFixedSig(c.FixedSig);
        device->SaveToXml();
        EXPECT_EQ(element->GetAttribute("ADR").ToString(), c.Adr);
        EXPECT_EQ(element->GetAttribute("fixedSIG").ToString(), c.Fixed);
        EXPECT_EQ(element->GetAttribute("GUID").ToString(), "{0B8E5A3C-1D2F-4E6A-9B7C-8D9E0F1A2B3C}");

        // What was saved loads back into a new device.
        TXmlDocument copy;
        // An ASSERT, because the next statement goes through the document element and needs a
        // parsed document.
        ASSERT_TRUE(copy.LoadFromString(doc.SaveToString()));
        TRef<TTestDevice> loaded =
            NewObject<TTestDevice>(copy.DocumentElement()->FindChild("device").get(), nullptr);
        EXPECT_EQ(loaded->GetAddress(), c.Address);
        EXPECT_EQ(loaded->GetFixedSig(), c.FixedSig);
    }
}

TEST(DeviceXml, TheLastReleaseWritesTheAttributesBack) {
    TXmlDocument doc;
    TRef<IXMLNode> element = DeviceElement(doc, "ADR=\"#1\"");
    TRef<TTestDevice> device = NewObject<TTestDevice>(element.get(), nullptr);
    device->SetAddress(0x42);
    // Drops the only reference, so the device is torn down here. No SaveToXml was called: the new
    // address can reach the element only through the teardown.
    device.Reset();
    EXPECT_EQ(element->GetAttribute("ADR").ToString(), "#$42");
}

TEST(DeviceXml, AStackAsParentBecomesTheDevicesStack) {
    TXmlDocument doc;
    TRef<IXMLNode> element = DeviceElement(doc, "ADR=\"#9\"");
    TRef<TFakeTarnixStack> stack = NewObject<TFakeTarnixStack>();
    // The parent is handed over as a plain IInterface, so the device has to find out for itself
    // that it is a stack.
    TRef<TTestDevice> device = NewObject<TTestDevice>(element.get(), static_cast<IInterface*>(stack.get()));
    EXPECT_TRUE(SameObject(device->GetStack().get(), stack.get()));
    EXPECT_EQ(stack->ChildCount(), 1);
    EXPECT_EQ(stack->IndexOfChild(device.get()), 0);

    // Leaving the stack also ends the parent link, as the child count shows.
    device->SetStack(nullptr);
    EXPECT_EQ(stack->ChildCount(), 0);
    EXPECT_FALSE(device->GetStack());

    // A parent that is no stack only takes the device as its child.
    TRef<TNodedInterface> plainParent = NewObject<TNodedInterface>();
    TRef<TTestDevice> child = NewObject<TTestDevice>(nullptr, static_cast<IInterface*>(plainParent.get()));
    EXPECT_EQ(plainParent->ChildCount(), 1);
    EXPECT_FALSE(child->GetStack());
    // This device has no stack to leave, so the link is undone from the parent's side.
    plainParent->DetachChildren();
}

// A device class with an attribute of its own, read after the base has loaded its element and joined
// its parent and stack: a bad value ends the construction after the join.
class TDeviceWithOwnAttribute : public TTarnixStackDevice {
    RODI_OBJECT_CLASS(TDeviceWithOwnAttribute)
public:
    using TTarnixStackDevice::Create;
    void Create(IXMLNode* XmlNode, IInterface* Parent) override {
        TTarnixStackDevice::Create(XmlNode, Parent);
        AnsiString channel;
        // Without the attribute Channel stays 0. Text that is no number makes StrToInt throw
        // EConvertError out of Create, when the base part is already complete.
        if (TryReadXmlAttribute(XmlNode, channel, "channel"))
            Channel = StrToInt(channel);
    }
    int32_t Channel = 0;
};

TEST(DeviceXml, AFailingLoadLeavesTheDeviceNeitherInTheDeviceListNorInTheStack) {
    // Declared first, so it is subscribed before any device is made and is still there when they
    // go.
    TListWatcher watcher;
    // The real stack rather than the fake, since the last part of the test needs its
    // ProcessReceived.
    TRef<TTarnixStack> stack = NewObject<TTarnixStack>();
    TDescentLog joins;
    joins.Watch(stack.get(), "stack");

    // The base's own load fails before the device joins anything.
    TXmlDocument doc;
    TRef<IXMLNode> element = DeviceElement(doc, "name=\"pump\" ADR=\"#9\" fixedSIG=\"abc\"");
    EXPECT_THROW(NewObject<TTestDevice>(element.get(), static_cast<IInterface*>(stack.get())), EConvertError);
    EXPECT_TRUE(joins.Take().empty());
    // Guards the call of back() below, which is undefined on an empty vector.
    ASSERT_FALSE(watcher.Counts.empty());
    EXPECT_EQ(watcher.Counts.back(), 0);
    // What the device never finished loading is not written back.
    EXPECT_EQ(element->GetAttribute("fixedSIG").ToString(), "abc");
    // The element came without a GUID, so one found here would mean that a save had taken place.
    EXPECT_FALSE(element->HasAttribute("GUID"));

    // A load that fails after the device has joined the stack: the device leaves it again.
    TXmlDocument joinedDoc;
    TRef<IXMLNode> joinedElement = DeviceElement(joinedDoc, "name=\"valve\" ADR=\"#9\" channel=\"abc\"");
    // Forgets the counts of the first load, so that the {1, 0} expected below belongs to the
    // second device alone.
    watcher.Counts.clear();
    EXPECT_THROW(
        NewObject<TDeviceWithOwnAttribute>(joinedElement.get(), static_cast<IInterface*>(stack.get())),
        EConvertError);
    // The joining line proves that the failure came after the join; without it the test would only
    // repeat the first case.
    EXPECT_EQ(joins.Take(), (std::vector<std::string>{"stack +valve1", "stack -valve1"}));
    EXPECT_EQ(stack->ChildCount(), 0);
    EXPECT_EQ(watcher.Counts, (std::vector<int32_t>{1, 0}));
    // The stack holds nothing of the device: a packet for its address reaches no one.
    EXPECT_NO_THROW(stack->ProcessReceived(BuildPacket97(9, 0, 0, "")));
    EXPECT_FALSE(joinedElement->HasAttribute("GUID"));
}

TEST(DeviceStack, SetStackMovesTheDeviceAndIgnoresTheStackItHas) {
    TRef<TTarnixStack> first = NewObject<TTarnixStack>();
    TRef<TTarnixStack> second = NewObject<TTarnixStack>();
    TRef<TTestDevice> device = NewObject<TTestDevice>(uint8_t(1));
    // The name appears in the log lines, after the label of the stack that reports the change.
    device->SetName("D");
    TDescentLog log;
    log.Watch(first.get(), "1");
    log.Watch(second.get(), "2");
    using TLines = std::vector<std::string>;

    device->SetStack(nullptr); // detached already: nothing
    // Take returns only the lines added since the last call, so each step is checked by itself.
    EXPECT_TRUE(log.Take().empty());
    device->SetStack(first.get());
    EXPECT_EQ(log.Take(), TLines{"1 +D1"});
    device->SetStack(first.get()); // the current one: nothing
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(first->ChildCount(), 1);

    device->SetStack(second.get());
    // The order matters: the device leaves the old stack before it joins the new one, so it is
    // never a child of both.
    EXPECT_EQ(log.Take(), (TLines{"1 -D1", "2 +D1"}));
    EXPECT_EQ(first->ChildCount(), 0);
    EXPECT_EQ(second->ChildCount(), 1);
    EXPECT_TRUE(SameObject(device->GetStack().get(), second.get()));

    // The stack's own operations reach the same state from its side.
    EXPECT_TRUE(first->AddDevice(device.get()));
    EXPECT_EQ(log.Take(), (TLines{"2 -D1", "1 +D1"}));
    EXPECT_EQ(second->ChildCount(), 0);
    EXPECT_TRUE(SameObject(device->GetStack().get(), first.get()));
    // False does not mean here that the device stayed: RemoveDevice first has the device drop its
    // stack, which takes the child out, and then finds nothing left to remove. The log and the
    // child count show the real outcome.
    EXPECT_FALSE(first->RemoveDevice(device.get())) << "the device's own SetStack removed it already";
    EXPECT_EQ(log.Take(), TLines{"1 -D1"});
    EXPECT_EQ(first->ChildCount(), 0);
    EXPECT_FALSE(device->GetStack());
}

} // namespace
} // namespace rodi::test
