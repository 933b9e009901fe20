// The node tree: IDs and defaults, identity and interface queries, tree changes with their descendant
// events and depth, searches and counts, lifetime of trees, the node lock, and a class hierarchy that
// extends the node the way transports and devices do.
#include "NodeTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace rodi::test {
namespace {

using test::PrintTo; // found for the case structs of this file

using TLines = std::vector<std::string>;

// Records every node announced by the two global events.
struct TGlobalWatch {
    TLines Lines;
    // The events keep the address of this object, so a watch must stay where it was built, and its
    // destructor unregisters both handlers before the address goes stale.
    TGlobalWatch() {
        OnNodeCreated()->Add<&TGlobalWatch::Created>(this);
        OnNodeDestroying()->Add<&TGlobalWatch::Destroying>(this);
    }
    ~TGlobalWatch() {
        OnNodeCreated()->Remove<&TGlobalWatch::Created>(this);
        OnNodeDestroying()->Remove<&TGlobalWatch::Destroying>(this);
    }
    void Created(INodedInterface* N) { Lines.push_back("created " + std::to_string(N->GetId())); }
    void Destroying(INodedInterface* N) { Lines.push_back("destroying " + std::to_string(N->GetId())); }
};

TEST_F(NodeTest, FirstNodesGetIdsTwoAndThreeAndTheDefaults) {
    TGlobalWatch global;
    TRef<INodedInterface> first = NewObject<TNodedInterface>();
    TRef<INodedInterface> second = NewObject<TNodedInterface>(nullptr, nullptr);
    // The exact numbers hold only while no other node was created in the process before these two,
    // since IDs are handed out in sequence across the whole process.
    EXPECT_EQ(first->GetId(), 2);
    EXPECT_EQ(second->GetId(), 3);
    EXPECT_EQ(global.Lines, (TLines{"created 2", "created 3"}));
    for (auto* n : {first.get(), second.get()}) {
        EXPECT_EQ(n->GetName(), "TNodedInterface");
        EXPECT_TRUE(n->GetEnabled());
        EXPECT_TRUE(IsCreatedGuidText(n->GetGuidText())) << n->GetGuidText();
        EXPECT_FALSE(n->GetParent());
        EXPECT_EQ(n->ChildCount(), 0);
        EXPECT_EQ(GUIDToString(n->GetGuid()), n->GetGuidText());
    }
    EXPECT_NE(first->GetGuidText(), second->GetGuidText());
    first.Reset();
    EXPECT_EQ(global.Lines.back(), "destroying 2");
}

TEST_F(NodeTest, AnswersTheNodeInterfaceAndIdentityButNotTheCoreAlone) {
    TRef<INodedInterface> n = MakeNode("n");
    EXPECT_TRUE(Supports<INodedInterface>(n.get()));
    EXPECT_TRUE(Supports<IInterface>(n.get()));
    // INodedInterface derives from the core, yet the core's IID is refused by itself. The child
    // list is likewise handed out by GetChildren and not by a query.
    EXPECT_FALSE(Supports<INodedInterfaceCore>(n.get()));
    EXPECT_FALSE(SupportsIID(n.get(), IInterfaceList::IID));
}

TEST_F(NodeTest, AddingTheSameChildTwiceListsAnnouncesAndRelaysItOnce) {
    auto g = MakeNode("G"), p = MakeNode("P"), c = MakeNode("C");
    Log->Watch(p.get(), "P");
    Log->Watch(g.get(), "G");
    g->AddChild(p.get());
    // Discards "G +P1" from building the tree.
    Log->Take();
    EXPECT_EQ(p->AddChild(c.get()), 0);
    EXPECT_EQ(p->AddChild(c.get()), -1);
    EXPECT_EQ(p->ChildCount(), 1);
    // C is one level below P and two below G. The second call returned -1 and added no line.
    EXPECT_EQ(Log->Take(), (TLines{"P +C1", "G +C2"}));
}

struct TMoveCase {
    const char* Name;
    bool ThroughSetParent; // C's SetParent (B) instead of B's AddChild (C)
};

class NodeMove : public NodeTest, public ::testing::WithParamInterface<TMoveCase> {};

TEST_P(NodeMove, MovingAChildAnnouncesTheRemovalThenTheAddition) {
    auto a = MakeNode("A"), b = MakeNode("B"), c = MakeNode("C"), other = MakeNode("O");
    Log->Watch(a.get(), "A");
    Log->Watch(b.get(), "B");
    a->AddChild(c.get());
    // O takes position 0 in B, so the moved C has to arrive at 1.
    b->AddChild(other.get());
    Log->Take();
    if (GetParam().ThroughSetParent)
        c->SetParent(b.get());
    else
        EXPECT_EQ(b->AddChild(c.get()), 1);
    // Both routes must yield the same two events in this order: A hears of the loss before B hears
    // of the gain, and O, already there, is not announced again.
    EXPECT_EQ(Log->Take(), (TLines{"A -C1", "B +C1"}));
    EXPECT_EQ(a->IndexOfChild(c.get()), -1);
    EXPECT_EQ(b->IndexOfChild(c.get()), 1);
    EXPECT_TRUE(SameObject(c->GetParent().get(), b.get()));
    // Setting the current parent again changes nothing and fires nothing.
    c->SetParent(b.get());
    EXPECT_EQ(b->AddChild(c.get()), -1);
    EXPECT_TRUE(Log->Take().empty());
    EXPECT_EQ(b->ChildCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(NodeTree, NodeMove,
                         ::testing::Values(TMoveCase{"AddChild", false}, TMoveCase{"SetParent", true}),
                         CaseName());

// A change that would make a node its own descendant, in G above P above C.
struct TCycleCase {
    const char* Name;
    char Node;      // the node that would become a child
    char NewParent; // of this one
    bool ThroughSetParent;
};

class NodeCycle : public NodeTest, public ::testing::WithParamInterface<TCycleCase> {};

TEST_P(NodeCycle, IsRefusedAndChangesNothing) {
    auto g = MakeNode("G"), p = MakeNode("P"), c = MakeNode("C");
    g->AddChild(p.get());
    p->AddChild(c.get());
    Log->Watch(g.get(), "G");
    Log->Watch(p.get(), "P");
    Log->Watch(c.get(), "C");
    auto byName = [&](char Name) { return Name == 'G' ? g.get() : Name == 'P' ? p.get() : c.get(); };
    INodedInterface* node = byName(GetParam().Node);
    INodedInterface* newParent = byName(GetParam().NewParent);

    try {
        if (GetParam().ThroughSetParent)
            node->SetParent(newParent);
        else
            newParent->AddChild(node);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "A node cannot become a child of itself or of one of its descendants");
    }
    EXPECT_TRUE(Log->Take().empty()) << "no event";
    EXPECT_FALSE(g->GetParent());
    EXPECT_TRUE(SameObject(p->GetParent().get(), g.get()));
    EXPECT_TRUE(SameObject(c->GetParent().get(), p.get()));
    EXPECT_EQ(g->ChildCount(), 1);
    EXPECT_EQ(p->ChildCount(), 1);
    EXPECT_EQ(c->ChildCount(), 0);
    // The tree still works: a node joins and is relayed to the top (the relays, registered before the
    // log, record first).
    auto x = MakeNode("X");
    c->AddChild(x.get());
    EXPECT_EQ(Log->Take(), (TLines{"G +X3", "P +X2", "C +X1"}));
}

INSTANTIATE_TEST_SUITE_P(NodeTree, NodeCycle,
                         ::testing::Values(TCycleCase{"ItselfAsItsChild", 'C', 'C', false},
                                           TCycleCase{"ItselfAsItsParent", 'C', 'C', true},
                                           TCycleCase{"ItsParentAsItsChild", 'P', 'C', false},
                                           TCycleCase{"ItsChildAsItsParent", 'P', 'C', true},
                                           TCycleCase{"ItsRootAsItsChild", 'G', 'C', false},
                                           TCycleCase{"ItsGrandchildAsItsParent", 'G', 'C', true},
                                           TCycleCase{"TheRootAsItsOwnChild", 'G', 'G', false}),
                         CaseName());

TEST_F(NodeTest, AdditionClimbsTheTreeWithItsDepth) {
    auto g = MakeNode("G"), p = MakeNode("P"), c = MakeNode("C"), x = MakeNode("X"), y = MakeNode("Y");
    Log->Watch(c.get(), "C");
    Log->Watch(p.get(), "P");
    Log->Watch(g.get(), "G");
    g->AddChild(p.get());
    c->SetParent(p.get()); // joins through its own SetParent
    Log->Take();
    c->AddChild(x.get());
    // X is one level below C, two below P and three below G; each watched ancestor gets its own
    // distance, not that of the node below it.
    EXPECT_EQ(Log->Take(), (TLines{"C +X1", "P +X2", "G +X3"}));
    // A node that brings children of its own is announced alone.
    y->AddChild(MakeNode("Y1").get());
    // Y1 came under Y before Y was linked and gets no line of its own. Y sits under X, which is
    // not watched, so the first entry is C's at level 2.
    x->AddChild(y.get());
    EXPECT_EQ(Log->Take(), (TLines{"C +Y2", "P +Y3", "G +Y4"}));
}

TEST_F(NodeTest, NewNodeJoinsItsParentBeforeItLoads) {
    auto parent = MakeNode("P");
    Log->Watch(parent.get(), "P");
    struct TSeen {
        std::string Name, Guid;
        // Starts true so that the false expected below can only come from the handler.
        bool Enabled = true;
        void Added(INodedInterface* N, int32_t) {
            Name = N->GetName();
            Guid = N->GetGuidText();
            Enabled = N->GetEnabled();
        }
    } seen;
    parent->GetOnDescendantAdded()->Add<&TSeen::Added>(&seen);
    TRef<INodedInterface> child = NewObject<TNodedInterface>(nullptr, parent.get());
    // seen lives on the stack, so its handler has to go before the function returns; P itself
    // lives on until TearDown.
    parent->GetOnDescendantAdded()->Remove<&TSeen::Added>(&seen);
    // The entry is the class name followed by level 1: the node already has its default name on
    // joining, while its GUID text and enabled state are still unset at that moment.
    EXPECT_EQ(Log->Take(), (TLines{"P +TNodedInterface1"}));
    EXPECT_EQ(seen.Name, "TNodedInterface");
    EXPECT_EQ(seen.Guid, "");
    EXPECT_FALSE(seen.Enabled);
    EXPECT_TRUE(SameObject(child->GetParent().get(), parent.get()));
    EXPECT_EQ(parent->IndexOfChild(child.get()), 0);
}

struct TDetachCase {
    const char* Name;
    std::string Children; // node letters, "o" for a child that is no node
    TLines Removed;
    int32_t Detached;
};

class DetachChildren : public NodeTest, public ::testing::WithParamInterface<TDetachCase> {};

TEST_P(DetachChildren, DetachesNodesFromLastToFirstAndPassesOverOthers) {
    const TDetachCase& c = GetParam();
    auto root = MakeNode("R");
    Log->Watch(root.get(), "R");
    // Holds a reference to each child in the order of the letters, so a position in Children is
    // also an index here, which the removal at the end relies on.
    std::vector<TRef<IInterface>> children;
    for (char l : c.Children) {
        TRef<IInterface> child;
        if (l == 'o')
            child = NewObject<TPlainObject>();
        else
            child = MakeNode(std::string(1, l));
        root->AddChild(child.get());
        children.push_back(child);
    }
    Log->Take();
    EXPECT_EQ(root->DetachChildren(), c.Detached);
    EXPECT_EQ(Log->Take(), c.Removed);
    int32_t plain = 0;
    // Detached nodes have no parent any more. The others close up to 0, 1 and so on in their old
    // order, which plain counts along; for "AoB" the plain object moves from 1 to 0.
    for (auto& child : children)
        if (TRef<INodedInterface> n = AsNodeRef(child.get()))
            EXPECT_FALSE(n->GetParent()) << n->GetName();
        else
            EXPECT_EQ(root->IndexOfChild(child.get()), plain++);
    EXPECT_EQ(root->ChildCount(), plain);
    EXPECT_FALSE(root->GetChild(0)); // a child that is no node is no node child
    // DetachChildren leaves the plain child in the list, so the test takes it out itself.
    if (const size_t o = c.Children.find('o'); o != std::string::npos)
        root->RemoveChild(children[o].get());
}

INSTANTIATE_TEST_SUITE_P(NodeTree, DetachChildren,
                         ::testing::Values(TDetachCase{"AllNodes", "ABC", {"R -C1", "R -B1", "R -A1"}, 3},
                                           TDetachCase{"OtherLast", "ABo", {"R -B1", "R -A1"}, 2},
                                           TDetachCase{"OtherBetween", "AoB", {"R -B1", "R -A1"}, 2},
                                           TDetachCase{"OtherFirst", "oAB", {"R -B1", "R -A1"}, 2}),
                         CaseName());

TEST_F(NodeTest, ClearTreeTakesTheTreeApartBottomUpRelayingEveryRemoval) {
    auto g = MakeNode("G"), p = MakeNode("P"), c = MakeNode("C"), x = MakeNode("X");
    Log->Watch(c.get(), "C");
    Log->Watch(p.get(), "P");
    Log->Watch(g.get(), "G");
    g->AddChild(p.get());
    p->AddChild(c.get());
    c->AddChild(x.get());
    Log->Take();
    g->ClearTree();
    // X leaves first, while C, P and G are still linked, so all three hear of it at 1, 2 and 3.
    // Then C leaves P, heard by P and G, and P leaves G last. Starting at the top would cut the
    // links the relays climb.
    EXPECT_EQ(Log->Take(), (TLines{"C -X1", "P -X2", "G -X3", "P -C1", "G -C2", "G -P1"}));
    for (auto* n : {p.get(), c.get(), x.get()})
        EXPECT_FALSE(n->GetParent());
    EXPECT_EQ(g->ChildCount() + p->ChildCount() + c->ChildCount(), 0);
}

struct TFindCase {
    const char* Name;
    std::string Text;
    std::string Found; // key of the node found (see the tree below), empty for none
};

class FindByName : public NodeTest, public ::testing::WithParamInterface<TFindCase> {};

TEST_P(FindByName, FirstMatchInPreOrderWins) {
    // Keys and names: r(n) -> a(x) -> a1(n), a2(y); b(x) -> b1(y)
    std::map<std::string, TRef<INodedInterface>> nodes;
    nodes["r"] = MakeNode("n");
    nodes["a"] = MakeNode("x", nodes["r"].get());
    nodes["a1"] = MakeNode("n", nodes["a"].get());
    nodes["a2"] = MakeNode("y", nodes["a"].get());
    nodes["b"] = MakeNode("x", nodes["r"].get());
    nodes["b1"] = MakeNode("y", nodes["b"].get());
    // found starts at a node outside the tree, so a failed search that cleared or replaced the
    // argument would show; with an empty start, a cleared one would look the same.
    TRef<INodedInterface> sentinel = MakeNode("sentinel");
    TRef<INodedInterface> found = sentinel;
    const TFindCase& c = GetParam();
    EXPECT_EQ(nodes["r"]->FindByName(c.Text, found), !c.Found.empty());
    TRef<INodedInterface> expected = c.Found.empty() ? sentinel : nodes[c.Found];
    EXPECT_TRUE(SameObject(found.get(), expected.get())) << found->GetName();
}

INSTANTIATE_TEST_SUITE_P(NodeTree, FindByName,
                         ::testing::Values(TFindCase{"TheNodeItselfBeforeADescendant", "n", "r"},
                                           TFindCase{"EarlierChild", "x", "a"},
                                           TFindCase{"EarlierSubtreeBeforeLaterChild", "y", "a2"},
                                           TFindCase{"CaseMatters", "X", ""},
                                           TFindCase{"NoMatchLeavesTheArgument", "zz", ""}),
                         CaseName());

// A node that also answers a search for its alias, the way a subclass may widen the search.
class TAliasNode : public TNodedInterface {
    RODI_OBJECT_CLASS(TAliasNode)
public:
    using TNodedInterface::Create;
    // The alias is tested ahead of the base search, so the node answers to both, and its
    // descendants are asked only when the alias did not match.
    bool FindByName(const AnsiString& Text, TRef<INodedInterface>& Node) override {
        if (Text == "alias") {
            Node = SelfNode();
            return true;
        }
        return TNodedInterface::FindByName(Text, Node);
    }
};

TEST_F(NodeTest, SearchesAskEachChildItsOwnQuestion) {
    auto r = MakeNode("R");
    auto a = MakeNode("A", r.get());
    TRef<INodedInterface> alias = NewObject<TAliasNode>(nullptr, a.get());
    Made.push_back(alias);
    TRef<INodedInterface> found;
    // No node here is named "alias". The match can only come from the override two levels down,
    // which R reaches if each node passes the call on to its children and does not compare their
    // names itself.
    ASSERT_TRUE(r->FindByName("alias", found));
    EXPECT_TRUE(SameObject(found.get(), alias.get()));
}

TEST_F(NodeTest, FindByGuidTextFindsADescendant) {
    auto r = MakeNode("R");
    auto a = MakeNode("A", r.get());
    auto a1 = MakeNode("A1", a.get());
    TRef<INodedInterface> found;
    ASSERT_TRUE(r->FindByGuidText(a1->GetGuidText(), found));
    EXPECT_TRUE(SameObject(found.get(), a1.get()));
    std::string lower = a1->GetGuidText();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_FALSE(r->FindByGuidText(lower, found)); // byte for byte
}

TEST_F(NodeTest, CountSupportingCountsChildrenOrTheWholeSubtree) {
    // R -> A, o, B -> B1 -> B11, o
    auto r = MakeNode("R");
    MakeNode("A", r.get());
    TRef<IInterface> o1 = NewObject<TPlainObject>(), o2 = NewObject<TPlainObject>();
    r->AddChild(o1.get());
    auto b = MakeNode("B", r.get());
    auto b1 = MakeNode("B1", b.get());
    MakeNode("B11", b1.get());
    b->AddChild(o2.get());
    // The direct children that are nodes are A and B. The subtree adds B1 and B11, giving 4. Plain
    // objects answer IInterface as well, so o1 makes it 3 and both together make it 6. R itself is
    // not counted.
    EXPECT_EQ(r->CountSupporting(INodedInterface::IID, false), 2);
    EXPECT_EQ(r->CountSupporting(INodedInterface::IID, true), 4);
    EXPECT_EQ(r->CountSupporting(IInterface::IID, false), 3);
    EXPECT_EQ(r->CountSupporting(IInterface::IID, true), 6);
    r->RemoveChild(o1.get());
    b->RemoveChild(o2.get());
}

TEST_F(NodeTest, ChildListCopyAndChildAccess) {
    auto r = MakeNode("R");
    auto a = MakeNode("A", r.get());
    // The copy is taken with A alone in the list. Adding B and removing A change the node's list
    // but not this one, and the copy still keeps A reachable.
    TRef<IInterfaceList> copy = r->GetChildren();
    auto b = MakeNode("B", r.get());
    r->RemoveChild(a.get());
    ASSERT_EQ(copy->Count(), 1);
    EXPECT_TRUE(SameObject(copy->Get(0).get(), a.get()));
    EXPECT_TRUE(SameObject(r->GetChild(0).get(), b.get()));
    EXPECT_FALSE(r->GetChild(1));
    EXPECT_FALSE(r->GetChild(-1));
    // Positions compare identities, whatever interface the caller passes.
    EXPECT_EQ(r->IndexOfChild(static_cast<INodedInterfaceCore*>(b.get())), 0);
    EXPECT_EQ(r->RemoveChild(a.get()), -1);
    EXPECT_EQ(r->AddChild(nullptr), -1);
}

TEST_F(NodeTest, AParentThatIsNoNodeIsKeptWithoutAnyChildList) {
    TRef<IInterface> owner = NewObject<TPlainObject>();
    TRef<INodedInterface> n = NewObject<TNodedInterface>(nullptr, owner.get());
    EXPECT_TRUE(SameObject(n->GetParent().get(), owner.get()));
    // A parent of any kind is stored, but only a node counts as parent node, so the two getters
    // differ here.
    EXPECT_FALSE(n->GetParentNode());
    EXPECT_EQ(owner->_AddRef(), 3); // the owner's reference, the node's, and this one
    owner->_Release();
    n->SetParent(nullptr);
}

TEST_F(NodeTest, ARootReleasedWithItsChildrenStaysAliveUntilTheyLeave) {
    TGlobalWatch global;
    TRef<INodedInterface> root = NewObject<TNodedInterface>();
    const std::string rootId = std::to_string(root->GetId());
    TRef<INodedInterface> child = NewObject<TNodedInterface>(nullptr, root.get());
    // Root and child hold each other: the child counts its parent, and the root lists the child.
    // Dropping the outside reference therefore destroys nothing, which the count of 0 below
    // confirms.
    root.Reset();
    EXPECT_EQ(child->GetParentNode()->ChildCount(), 1);
    EXPECT_EQ(std::count(global.Lines.begin(), global.Lines.end(), "destroying " + rootId), 0);
    child->SetParent(nullptr); // the child held the last reference to the root
    EXPECT_EQ(global.Lines.back(), "destroying " + rootId);
}

TEST_F(NodeTest, DestroyingAParentWithAChildThatIsNoNodeReleasesIt) {
    TRef<INodedInterface> root = NewObject<TNodedInterface>();
    TRef<IInterface> plain = NewObject<TPlainObject>();
    root->AddChild(plain.get());
    root.Reset(); // only the plain child held nothing back: the root goes and drops it
    // One reference is plain's, the second this call's own. A root that still held the child would
    // make it 3.
    EXPECT_EQ(plain->_AddRef(), 2);
    plain->_Release();
}

// ---- the node lock ----

TEST_F(NodeTest, AReaderAskingToWriteFailsLoudly) {
    auto p = MakeNode("P"), c = MakeNode("C");
    // This thread now holds C as a reader. Waiting for the write lock would mean waiting for
    // itself, so both the setter and the link, which has to write C's parent, throw instead.
    c->LockRead();
    EXPECT_THROW(c->SetName("other"), ELockUpgrade);
    EXPECT_THROW(p->AddChild(c.get()), ELockUpgrade);
    c->UnlockRead();
    EXPECT_EQ(p->ChildCount(), 0); // the failed link left nothing half-joined
    EXPECT_FALSE(c->GetParent());
    c->SetName("other");
    EXPECT_EQ(c->GetName(), "other");
}

TEST_F(NodeTest, AWriterMayReadAndWriteAgain) {
    auto n = MakeNode("N");
    EXPECT_TRUE(n->Lock());
    n->SetName("M");              // writer inside the writer
    EXPECT_EQ(n->GetName(), "M"); // reader inside the writer
    // Reading inside one's own writer is no upgrade: the thread already owns the lock for writing,
    // so SetEnabled passes here where a plain reader would get ELockUpgrade.
    n->LockRead();
    n->SetEnabled(false);
    n->UnlockRead();
    n->Unlock();
    EXPECT_FALSE(n->GetEnabled());
}

TEST_F(NodeTest, ASetterOnAnotherThreadWaitsForTheWriter) {
    auto n = MakeNode("N");
    n->BeginWrite();
    std::atomic<bool> done{false};
    std::thread other([&] {
        n->SetName("from the other thread");
        done = true;
    });
    // Gives the other thread time to arrive at the lock. If it is slower than this, done is still
    // false, so a slow machine cannot fail the check; only a setter that does not wait can.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(n->GetName(), "N");
    // Has to come before the join, or each thread would wait for the other.
    n->EndWrite();
    other.join();
    EXPECT_EQ(n->GetName(), "from the other thread");
}

TEST(NodeIds, AreUniqueAcrossThreads) {
    // The temporary node is gone at the end of this statement, yet its ID is not given out again:
    // the next one is before + 1.
    const int32_t before = NewObject<TNodedInterface>()->GetId();
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> ids(4);
    // ids already has its four vectors, and each thread appends only to its own, so the threads
    // need no lock.
    for (size_t t = 0; t < ids.size(); ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < 200; ++i)
                ids[t].push_back(NewObject<TNodedInterface>()->GetId());
        });
    for (auto& t : threads)
        t.join();
    std::set<int32_t> all;
    for (auto& v : ids)
        all.insert(v.begin(), v.end());
    // Four threads times 200 make 800, and the set would swallow duplicates. With 800 different
    // values, the two bounds below leave no gap. That needs no other thread to create nodes
    // meanwhile.
    EXPECT_EQ(all.size(), 800u);
    EXPECT_EQ(*all.begin(), before + 1);
    EXPECT_EQ(*all.rbegin(), before + 800);
}

// ---- a class hierarchy that extends the node ----

class ITestDevice : public virtual INodedInterface {
public:
    static constexpr TGUID IID = GuidOf("{5E1C7A93-0B4D-4F26-8A3E-D9C2B7F0164A}");
    virtual std::string Trace() = 0;
};

class TTestDevice : public TNodedInterface, public virtual ITestDevice {
    RODI_OBJECT_CLASS(TTestDevice)
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        if (IID == ITestDevice::IID)
            return Answer<ITestDevice>(this, Obj);
        return TNodedInterface::QueryInterface(IID, Obj);
    }
    using TNodedInterface::Create;
    // The two marks enclose the base call. "parent;load;" between them shows that the base reaches
    // SetParent and LoadFromXml through virtual calls, even with no parent given.
    void Create(IXMLNode* XmlNode, IInterface* Parent) override {
        TraceText += "create;";
        TNodedInterface::Create(XmlNode, Parent);
        TraceText += "created;";
    }
    void SetParent(IInterface* Parent) override {
        TraceText += "parent;";
        TNodedInterface::SetParent(Parent);
    }
    void LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) override {
        TraceText += "load;";
        TNodedInterface::LoadFromXml(Node, AssignNode, ReloadGuid);
    }
    std::string Trace() override { return TraceText; }

private:
    std::string TraceText;
};

TEST_F(NodeTest, ASubclassIsReachedFromTheConstructionAndAnswersItsOwnInterface) {
    TRef<ITestDevice> d = NewObject<TTestDevice>(); // the argument-less Create reaches the override
    EXPECT_EQ(d->Trace(), "create;parent;load;created;");
    EXPECT_EQ(d->GetName(), "TTestDevice");

    auto root = MakeNode("R");
    TRef<INodedInterface> asNode = NewObject<TTestDevice>(nullptr, root.get());
    TRef<ITestDevice> asDevice = Supports<ITestDevice>(asNode.get());
    ASSERT_TRUE(asDevice);
    // Two interface pointers to one object may differ in address; their identities may not.
    EXPECT_EQ(Identity(asDevice.get()).get(), Identity(asNode.get()).get());
    EXPECT_EQ(root->IndexOfChild(asDevice.get()), 0);
    EXPECT_EQ(root->CountSupporting(ITestDevice::IID, false), 1);
    EXPECT_FALSE(Supports<ITestDevice>(root.get()));
    EXPECT_FALSE(Supports<INodedInterfaceCore>(asDevice.get()));
    root->DetachChildren();
    // Detaching reaches the override too (once from DetachChildren, once back from the parent's RemoveChild).
    EXPECT_EQ(asDevice->Trace(), "create;parent;load;created;parent;parent;");
}

} // namespace
} // namespace rodi::test
