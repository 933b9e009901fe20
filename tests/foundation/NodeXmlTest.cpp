// Nodes bound to elements of real XML documents: loading "name", "enabled" and "GUID", writing them back,
// and what a node whose construction failed leaves behind.
#include "NodeTestSupport.h"

#include <stdexcept>

namespace rodi::test {
namespace {

using test::PrintTo;
using TLines = std::vector<std::string>;

const char* const SomeGuid = "{0D5C2B7A-19E4-4F03-8B6A-3C9E1F7D2A58}";

// A document with one <node .../> element carrying Attributes.
struct TDoc {
    // Holds the document that Node belongs to, so Text() shows whatever a bound node has written
    // into the element.
    TXmlDocument Doc;
    TRef<IXMLNode> Node;
    // Attributes is pasted into the markup as it stands, so the caller supplies the quotes and any
    // escaping. The default gives an element without attributes.
    explicit TDoc(const std::string& Attributes = "") {
        EXPECT_TRUE(Doc.LoadFromString("<config><node " + Attributes + "/></config>"));
        Node = Doc.DocumentElement()->FindChild("node");
    }
    std::string Text() const { return Doc.SaveToString(); }
};

struct TLoadCase {
    const char* Name;
    std::string Attributes;
    std::string ExpectedName;
    bool ExpectedEnabled;
    std::string ExpectedGuid; // empty: a newly created one
};

class LoadOnConstruction : public NodeTest, public ::testing::WithParamInterface<TLoadCase> {};

// Construction must only read: the text of the whole document is compared before and after, so
// even a default such as the class name or a new GUID must not appear in the element yet.
TEST_P(LoadOnConstruction, TakesTheAttributesAndLeavesTheElementAsItWas) {
    const TLoadCase& c = GetParam();
    TDoc doc(c.Attributes);
    const std::string before = doc.Text();
    TRef<INodedInterface> n = NewObject<TNodedInterface>(doc.Node.get(), nullptr);
    EXPECT_EQ(n->GetName(), c.ExpectedName);
    EXPECT_EQ(n->GetEnabled(), c.ExpectedEnabled);
    if (c.ExpectedGuid.empty())
        EXPECT_TRUE(IsCreatedGuidText(n->GetGuidText())) << n->GetGuidText();
    else
        EXPECT_EQ(n->GetGuidText(), c.ExpectedGuid);
    // The node must hold this very element, not a copy, because later saves have to reach the
    // caller's document.
    EXPECT_EQ(n->GetXmlNode().get(), doc.Node.get());
    EXPECT_EQ(doc.Text(), before);
    n->SetXmlNode(nullptr); // nothing is written back when it goes
}

INSTANTIATE_TEST_SUITE_P(
    NodeXml, LoadOnConstruction,
    ::testing::Values(
        TLoadCase{"AllThree", "name=\"dev\" enabled=\"False\" GUID=\"" + std::string(SomeGuid) + "\"", "dev",
                  false, SomeGuid},
        TLoadCase{"NoAttributes", "", "TNodedInterface", true, ""},
        TLoadCase{"EnabledAnyLetterCase", "enabled=\"tRUE\"", "TNodedInterface", true, ""},
        TLoadCase{"EnabledZeroIsFalse", "enabled=\"0\"", "TNodedInterface", false, ""},
        TLoadCase{"EnabledAnyOtherNumberIsTrue", "enabled=\"-1\"", "TNodedInterface", true, ""},
        // Any GUID text is taken unchanged; asking for the GUID itself fails later.
        TLoadCase{"GuidTextThatIsNoGuid", "GUID=\"not a guid\"", "TNodedInterface", true, "not a guid"}),
    CaseName());

// Construction stores the text without converting it, so a malformed GUID surfaces as
// EConvertError from GetGuid and not from NewObject.
TEST_F(NodeTest, AGuidTextThatIsNoGuidFailsOnlyWhenTheGuidIsAskedFor) {
    TDoc doc("GUID=\"{nope}\"");
    TRef<INodedInterface> n = NewObject<TNodedInterface>(doc.Node.get(), nullptr);
    n->SetXmlNode(nullptr);
    try {
        n->GetGuid();
        // FAIL records the failure and returns from the test, so a missing exception cannot slip
        // through to the end as a pass.
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'{nope}' is not a valid GUID value");
    }
}

// Picks the moment of failure: while the node reads its attributes, after the base Create has
// finished, or before it has started.
enum class TFailure { Load, SubclassAfterBase, SubclassBeforeBase };

// Fails in its own part of the construction, after or before the node's.
class TFailingDevice : public TNodedInterface {
    RODI_OBJECT_CLASS(TFailingDevice)
public:
    using TNodedInterface::Create;
    // With SubclassBeforeBase the base Create is skipped, so the node has neither parent nor
    // element when the exception leaves. With SubclassAfterBase both are in place and have to be
    // undone.
    void Create(IXMLNode* XmlNode, IInterface* Parent, TFailure When) {
        if (When == TFailure::SubclassAfterBase)
            TNodedInterface::Create(XmlNode, Parent);
        throw std::runtime_error("device setup failed");
    }
};

struct TFailCase {
    const char* Name;
    std::string Attributes;
    TFailure When;
    // Log lines in order: "+" when the child joins the watched parent, "-" when it leaves, each
    // with the name the child bears at that moment.
    TLines Announced; // by the parent
};

class FailedConstruction : public NodeTest, public ::testing::WithParamInterface<TFailCase> {};

// An exception during construction must leave the parent without the child and the document text
// unchanged, whichever stage threw it.
TEST_P(FailedConstruction, LeavesTheParentAndWritesNothingBack) {
    const TFailCase& c = GetParam();
    TDoc doc(c.Attributes);
    const std::string before = doc.Text();
    auto parent = MakeNode("P");
    Log->Watch(parent.get(), "P");
    // The load failure comes from the node itself and is checked by its exact message. The other
    // two come from TFailingDevice, so the type of the exception is enough.
    if (c.When == TFailure::Load) {
        try {
            NewObject<TNodedInterface>(doc.Node.get(), parent.get());
            FAIL() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value");
        }
    } else {
        EXPECT_THROW(NewObject<TFailingDevice>(doc.Node.get(), parent.get(), c.When), std::runtime_error);
    }
    EXPECT_EQ(parent->ChildCount(), 0);
    EXPECT_EQ(Log->Take(), c.Announced);
    // Matters most for SubclassAfterLoad: that node was fully loaded and bound, and a node that
    // goes normally saves itself, so a failed one must be kept from doing so.
    EXPECT_EQ(doc.Text(), before);
}

// The node joins its parent before its attributes are read. BadEnabled therefore joins and leaves
// under the class name, while SubclassAfterLoad joins as TFailingDevice and leaves as "x". When
// the subclass fails before the base Create, the parent hears nothing.
INSTANTIATE_TEST_SUITE_P(
    NodeXml, FailedConstruction,
    ::testing::Values(TFailCase{"BadEnabled",
                                "enabled=\"maybe\" GUID=\"{g}\"",
                                TFailure::Load,
                                {"P +TNodedInterface1", "P -TNodedInterface1"}},
                      // The name was loaded before the subclass failed.
                      TFailCase{"SubclassAfterLoad",
                                "name=\"x\" enabled=\"1\"",
                                TFailure::SubclassAfterBase,
                                {"P +TFailingDevice1", "P -x1"}},
                      TFailCase{"SubclassBeforeTheNode", "name=\"x\"", TFailure::SubclassBeforeBase, {}}),
    CaseName());

struct TReloadCase {
    const char* Name;
    bool ReloadGuid;
    bool ElementHasGuid;
    enum { Kept, FromElement, New } Expected;
};

class ReloadGuid : public NodeTest, public ::testing::WithParamInterface<TReloadCase> {};

// The node starts with a GUID of its own, so the three outcomes can be told apart: the old text,
// the element's text, or a fresh one that differs from the old.
TEST_P(ReloadGuid, ReadsTheGuidOnlyWhenAskedOrMissing) {
    const TReloadCase& c = GetParam();
    TRef<INodedInterface> n = MakeNode("n");
    const std::string old = n->GetGuidText();
    TDoc doc(c.ElementHasGuid ? "GUID=\"" + std::string(SomeGuid) + "\"" : "");
    // The second argument, false, reads from the element without binding the node to it; the third
    // decides whether the GUID is read again.
    n->LoadFromXml(doc.Node.get(), false, c.ReloadGuid);
    const std::string now = n->GetGuidText();
    switch (c.Expected) {
    case TReloadCase::Kept:
        EXPECT_EQ(now, old);
        break;
    case TReloadCase::FromElement:
        EXPECT_EQ(now, SomeGuid);
        break;
    case TReloadCase::New:
        EXPECT_NE(now, old);
        EXPECT_TRUE(IsCreatedGuidText(now));
        break;
    }
}

// In the last case the reload is asked for but the element has no GUID. The old one is not kept as
// a fallback; a new one is created.
INSTANTIATE_TEST_SUITE_P(
    NodeXml, ReloadGuid,
    ::testing::Values(TReloadCase{"NotAskedKeepsTheGuid", false, true, TReloadCase::Kept},
                      TReloadCase{"AskedTakesTheElements", true, true, TReloadCase::FromElement},
                      TReloadCase{"AskedButMissingMakesANewOne", true, false, TReloadCase::New}),
    CaseName());

// Reading from an element and being bound to it are separate: values loaded from "other" are saved
// into "bound", the element given at construction.
TEST_F(NodeTest, LoadWithoutAssigningReadsButKeepsTheBinding) {
    TDoc bound, other("name=\"other\" enabled=\"false\"");
    TRef<INodedInterface> n = NewObject<TNodedInterface>(bound.Node.get(), nullptr);
    n->LoadFromXml(other.Node.get(), false, false);
    EXPECT_EQ(n->GetName(), "other");
    EXPECT_FALSE(n->GetEnabled());
    // Taken between load and save, so the later comparison shows that the save did not touch the
    // element the values came from.
    const std::string otherBefore = other.Text();
    n->SaveToXml();
    EXPECT_EQ(bound.Node->GetAttribute("name").ToString(), "other");
    EXPECT_EQ(bound.Node->GetAttribute("enabled").ToString(), "false");
    EXPECT_EQ(other.Text(), otherBefore);
    // Assigning an empty element unbinds: saving then writes nowhere.
    n->LoadFromXml(nullptr, true, false);
    // A null element with the assign flag set clears the binding. It also resets enabled, which
    // was false after the previous load, to true.
    EXPECT_FALSE(n->GetXmlNode());
    EXPECT_TRUE(n->GetEnabled()); // the default without an element
    n->SetName("unbound");
    n->SaveToXml();
    // Neither SetName nor SaveToXml may reach the former element, so it still shows the name from
    // the earlier save.
    EXPECT_EQ(bound.Node->GetAttribute("name").ToString(), "other");
}

// SetName changes the element at once, while SetEnabled changes just the node until SaveToXml. The
// GUID, too, first appears in the element with the save.
TEST_F(NodeTest, SetNameWritesAtOnceSetEnabledOnlyWithSave) {
    TDoc doc("name=\"a\" enabled=\"true\"");
    TRef<INodedInterface> n = NewObject<TNodedInterface>(doc.Node.get(), nullptr);
    n->SetName("b");
    n->SetEnabled(false);
    EXPECT_EQ(doc.Node->GetAttribute("name").ToString(), "b");
    EXPECT_EQ(doc.Node->GetAttribute("enabled").ToString(), "true");
    EXPECT_FALSE(doc.Node->HasAttribute("GUID"));
    n->SaveToXml();
    EXPECT_EQ(doc.Node->GetAttribute("enabled").ToString(), "false");
    EXPECT_EQ(doc.Node->GetAttribute("GUID").ToString(), n->GetGuidText());
}

TEST_F(NodeTest, SaveWritesNameEnabledAndGuidInThisOrder) {
    TDoc doc;
    TRef<INodedInterface> n = NewObject<TNodedInterface>(doc.Node.get(), nullptr);
    n->SaveToXml();
    // The exact serialized form, so the attribute order and the blank before the closing slash
    // count as well.
    const std::string written =
        "<node name=\"TNodedInterface\" enabled=\"true\" GUID=\"" + n->GetGuidText() + "\" />";
    EXPECT_NE(doc.Text().find(written), std::string::npos) << doc.Text();
}

TEST_F(NodeTest, ADestroyedNodeWritesBackWhatTheNextOneLoads) {
    std::string saved, guid;
    {
        TDoc doc;
        TRef<INodedInterface> n = NewObject<TNodedInterface>(doc.Node.get(), nullptr);
        n->SetEnabled(false);
        n->SetName("Sensor \xE9"); // a Latin-1 byte survives the document's UTF-8
        guid = n->GetGuidText();
        // Dropping the reference destroys the node while the document still exists. SetEnabled
        // alone writes nothing, so the saved text holds enabled="false" only because destruction
        // saves; the text must be taken after this line.
        n.Reset();
        saved = doc.Text();
    }
    TXmlDocument reread;
    ASSERT_TRUE(reread.LoadFromString(saved));
    TRef<IXMLNode> element = reread.DocumentElement()->FindChild("node");
    ASSERT_TRUE(element);
    // Declared after the document and the element, so this node is destroyed first and its own
    // write-back still finds both alive.
    TRef<INodedInterface> n = NewObject<TNodedInterface>(element.get(), nullptr);
    EXPECT_EQ(n->GetName(), "Sensor \xE9");
    EXPECT_FALSE(n->GetEnabled());
    EXPECT_EQ(n->GetGuidText(), guid);
}

} // namespace
} // namespace rodi::test
