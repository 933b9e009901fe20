#include "foundation/uiNodedInterface.h"

#include "foundation/uXmlUtils.h"

namespace rodi {

namespace {
std::atomic<int32_t> NodeIdCounter{1};
Teventer_NodedInterface* NodeCreatedEventer = nullptr;
Teventer_NodedInterface* NodeDestroyingEventer = nullptr;

TRef<INodedInterface> AsNode(IInterface* Obj) {
    return Supports<INodedInterface>(Obj);
}

// Whether Node is Of itself or one of Of's ancestors: making Node a child of Of would close a cycle,
// which the descendant relays would climb without end.
bool IsSelfOrAncestor(IInterface* Node, IInterface* Of) {
    TRef<IInterface> node = Identity(Node);
    for (TRef<INodedInterface> at = AsNode(Of); at; at = at->GetParentNode())
        if (SameObject(at.get(), node.get()))
            return true;
    return false;
}

[[noreturn]] void RefuseCycle() {
    throw Exception("A node cannot become a child of itself or of one of its descendants");
}
} // namespace

Teventer_NodedInterface* OnNodeCreated() {
    return NodeCreatedEventer;
}
Teventer_NodedInterface* OnNodeDestroying() {
    return NodeDestroyingEventer;
}

void uiNodedInterface_Initialization() {
    NodeIdCounter = 1;
    if (!NodeCreatedEventer)
        NodeCreatedEventer = new Teventer_NodedInterface();
    if (!NodeDestroyingEventer)
        NodeDestroyingEventer = new Teventer_NodedInterface();
}

void uiNodedInterface_Finalization() {
    delete std::exchange(NodeCreatedEventer, nullptr);
    delete std::exchange(NodeDestroyingEventer, nullptr);
}

HRESULT TNodedInterface::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == INodedInterface::IID)
        return Answer<INodedInterface>(this, Obj);
    return TMyInterfacedObject::QueryInterface(IID, Obj);
}

// ---- construction and destruction ----

void TNodedInterface::Create(IXMLNode* AXmlNode, IInterface* AParent) {
    // The class name is the default that a missing name attribute leaves in place, and the cleared
    // GUID text makes the load read or create one. The parent is joined before the load, so
    // handlers of its added event meet a node without its loaded values. The counter starts at 1
    // and is incremented first, so the first ID is 2.
    Id = ++NodeIdCounter;
    Name = ClassName();
    GuidText.clear();
    XmlNode = AXmlNode;
    SetParent(AParent);
    LoadFromXml(AXmlNode, true, false);
    Loaded = true;
    if (auto* created = OnNodeCreated())
        created->Fire(SelfNode());
}

void TNodedInterface::ConstructionFailed() {
    // Whatever the failing step was (the load here or a subclass's own step), what the node holds was not
    // all read from its element: the teardown must not write it back.
    Loaded = false;
    // A node that already joined its parent leaves it before it is taken apart, so that the parent
    // never lists a destroyed node.
    try {
        SetParent(nullptr);
    } catch (...) {
    }
}

void TNodedInterface::BeforeDestruction() {
    if (auto* destroying = OnNodeDestroying())
        destroying->Fire(SelfNode());
}

void TNodedInterface::Destroy() {
    // Children go first because each detachment calls back RemoveChild on this node, which still
    // needs the list and the removal eventer. Saving must likewise come before the element is let
    // go.
    DetachChildren();
    // A node whose construction failed did not load all it holds: it must not overwrite its element.
    if (XmlNode && Loaded)
        SaveToXml();
    XmlNode.Reset();
    Children.Reset();
    OnDescendantAdded.Free();
    OnDescendantRemoved.Free();
    TMyInterfacedObject::Destroy();
}

// ---- accessors ----

AnsiString TNodedInterface::GetName() {
    TNodeReadLock g(this);
    return Name;
}

void TNodedInterface::SetName(const AnsiString& Value) {
    TNodeWriteLock g(this);
    Name = Value;
    // The new name reaches the element at once; SetEnabled and SetGuidText change the field alone,
    // which SaveToXml writes later.
    if (XmlNode)
        XmlNode->SetAttribute("name", TVariant(Value));
}

TGUID TNodedInterface::GetGuid() {
    return StringToGUID(GetGuidText());
}

AnsiString TNodedInterface::GetGuidText() {
    TNodeReadLock g(this);
    return GuidText;
}

void TNodedInterface::SetGuidText(const AnsiString& Value) {
    TNodeWriteLock g(this);
    GuidText = Value;
}

bool TNodedInterface::GetEnabled() {
    TNodeReadLock g(this);
    return Enabled;
}

void TNodedInterface::SetEnabled(bool Value) {
    TNodeWriteLock g(this);
    Enabled = Value;
}

TRef<IInterface> TNodedInterface::GetParent() {
    TNodeReadLock g(this);
    return Parent;
}

TRef<INodedInterface> TNodedInterface::GetParentNode() {
    TNodeReadLock g(this);
    return AsNode(Parent.get());
}

// ---- XML persistence ----

void TNodedInterface::SetXmlNode(IXMLNode* Node) {
    TNodeWriteLock g(this);
    XmlNode = Node;
}

TRef<IXMLNode> TNodedInterface::GetXmlNode() {
    TNodeReadLock g(this);
    return XmlNode;
}

void TNodedInterface::LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) {
    TNodeWriteLock g(this);
    // SetXmlNode and SetEnabled take the write lock again under this one, so it has to be
    // re-entrant for its holder.
    if (AssignNode)
        SetXmlNode(Node);
    TryReadXmlAttribute(Node, Name, "name");
    TVariant enabled;
    ReadXmlAttribute(Node, "enabled", TVariant(true), enabled, false);
    SetEnabled(enabled.ToBool());
    // A GUID already held is kept unless ReloadGuid is set; with it set and no attribute to read,
    // a fresh GUID replaces the held one.
    if (ReloadGuid || GuidText.empty()) {
        if (!TryReadXmlAttribute(Node, GuidText, "GUID"))
            GuidText = GUIDToString(CreateGUID());
    }
}

void TNodedInterface::SaveToXml() {
    TNodeWriteLock g(this);
    if (!XmlNode)
        return;
    XmlNode->SetAttribute("name", TVariant(Name));
    XmlNode->SetAttribute("enabled", TVariant(Enabled));
    XmlNode->SetAttribute("GUID", TVariant(GuidText));
}

// ---- tree ----

TRef<IInterfaceList> TNodedInterface::GetChildList() {
    TNodeReadLock g(this);
    if (!Children)
        Children = NewInterfaceList();
    return Children;
}

int32_t TNodedInterface::AddChild(IInterface* Child) {
    if (!Child)
        return -1;
    TRef<IInterface> id = Identity(Child);
    if (IsSelfOrAncestor(id.get(), Self()))
        RefuseCycle();
    int32_t position = -1;
    {
        TNodeWriteLock g(this);
        if (Children->IndexOf(id.get()) < 0)
            position = Children->Add(id.get());
    }
    if (position < 0)
        return -1;
    if (TRef<INodedInterface> child = AsNode(id.get())) {
        try {
            child->Lock();
        } catch (...) {
            // The child cannot be linked (for example this thread reads it): it is not left half-joined.
            TNodeWriteLock g(this);
            Children->Remove(id.get());
            throw;
        }
        try {
            if (!SameObject(child->GetParent().get(), Self()))
                child->SetParent(Self());
            child->GetOnDescendantAdded()->Add<&TNodedInterface::RelayDescendantAdded>(this);
            child->GetOnDescendantRemoved()->Add<&TNodedInterface::RelayDescendantRemoved>(this);
            RelayDescendantAdded(child.get(), 0);
        } catch (...) {
            child->Unlock();
            throw;
        }
        child->Unlock();
    }
    return position;
}

int32_t TNodedInterface::RemoveChild(IInterface* Child) {
    if (!Child)
        return -1;
    TNodeWriteLock g(this);
    TRef<IInterface> id = Identity(Child);
    // An unlisted child gives -1, which ends the nested call: SetParent(nullptr) below calls
    // RemoveChild again while the child's Parent still names this node.
    const int32_t position = Children->Remove(id.get());
    if (position < 0)
        return -1;
    if (TRef<INodedInterface> child = AsNode(id.get())) {
        RelayDescendantRemoved(child.get(), 0);
        if (SameObject(child->GetParent().get(), Self()))
            child->SetParent(nullptr);
        child->GetOnDescendantAdded()->Remove<&TNodedInterface::RelayDescendantAdded>(this);
        child->GetOnDescendantRemoved()->Remove<&TNodedInterface::RelayDescendantRemoved>(this);
    }
    return position;
}

void TNodedInterface::SetParent(IInterface* NewParent) {
    TNodeWriteLock g(this);
    if (SameObject(NewParent, Parent.get()))
        return;
    if (IsSelfOrAncestor(Self(), NewParent))
        RefuseCycle();
    if (TRef<INodedInterface> old = AsNode(Parent.get()))
        old->RemoveChild(Self());
    Parent = NewParent ? Identity(NewParent) : TRef<IInterface>();
    if (TRef<INodedInterface> parent = AsNode(NewParent))
        parent->AddChild(Self());
}

int32_t TNodedInterface::DetachChildren() {
    TNodeWriteLock g(this);
    int32_t detached = 0;
    // From the last child to the first; a child that is no node stays and is passed over, so that it
    // cannot keep the nodes before it attached.
    for (int32_t i = Children->Count() - 1; i >= 0; --i) {
        // Detaching fires handlers that may take off further children, so the index is tested
        // against the current count.
        if (i >= Children->Count())
            continue;
        if (TRef<INodedInterface> child = AsNode(Children->Get(i).get())) {
            child->SetParent(nullptr);
            ++detached;
        }
    }
    return detached;
}

void TNodedInterface::ClearTree() {
    TNodeWriteLock g(this);
    // Subtrees are emptied while still linked, so their removals climb to this node: in a chain of
    // root, A and B, root hears B at level 2, then A at level 1.
    for (int32_t i = 0; i < Children->Count(); ++i)
        if (TRef<INodedInterface> child = AsNode(Children->Get(i).get()))
            child->ClearTree();
    DetachChildren();
}

void TNodedInterface::RelayDescendantAdded(INodedInterface* Node, int32_t Level) {
    if (auto* e = OnDescendantAdded.IfExists())
        e->Fire(Node, Level + 1);
}

void TNodedInterface::RelayDescendantRemoved(INodedInterface* Node, int32_t Level) {
    if (auto* e = OnDescendantRemoved.IfExists())
        e->Fire(Node, Level + 1);
}

TRef<IInterfaceList> TNodedInterface::GetChildren() {
    TNodeReadLock g(this);
    // Callers get a snapshot, which they can walk without this node's lock while the tree changes.
    TRef<IInterfaceList> copy = NewInterfaceList();
    for (int32_t i = 0, n = Children->Count(); i < n; ++i)
        copy->Add(Children->Get(i).get());
    return copy;
}

TRef<INodedInterface> TNodedInterface::GetChild(int32_t Index) {
    TNodeReadLock g(this);
    return AsNode(Children->Get(Index).get());
}

int32_t TNodedInterface::ChildCount() {
    TNodeReadLock g(this);
    return Children->Count();
}

int32_t TNodedInterface::IndexOfChild(IInterface* Child) {
    TNodeReadLock g(this);
    if (!Child)
        return -1;
    return Children->IndexOf(Identity(Child).get());
}

int32_t TNodedInterface::CountSupporting(const TGUID& IID, bool Recursive) {
    // The node itself is not counted. With child A and grandchild B both supporting IID, the
    // result is 2 when Recursive and 1 otherwise.
    TRef<IInterfaceList> copy = GetChildren();
    int32_t count = 0;
    for (int32_t i = 0, n = copy->Count(); i < n; ++i) {
        TRef<IInterface> child = copy->Get(i);
        if (Recursive)
            if (TRef<INodedInterface> node = AsNode(child.get()))
                count += node->CountSupporting(IID, true);
        if (SupportsIID(child.get(), IID))
            ++count;
    }
    return count;
}

namespace {
// One step of a depth-first pre-order search by a text of the node (name or GUID text): this node, then
// each node child asked the same question through its own search operation.
using TFindOperation = bool (INodedInterface::*)(const AnsiString&, TRef<INodedInterface>&);
// The comparison is exact, case included, and the first match in child order wins; Node is left
// alone when nothing matches.
bool FindByText(INodedInterface* Start, const AnsiString& Own, const AnsiString& Text,
                TRef<INodedInterface>& Node, TFindOperation Ask) {
    if (Own == Text) {
        Node = Start;
        return true;
    }
    TRef<IInterfaceList> copy = Start->GetChildren();
    for (int32_t i = 0, n = copy->Count(); i < n; ++i)
        if (TRef<INodedInterface> child = AsNode(copy->Get(i).get()))
            if ((child.get()->*Ask)(Text, Node))
                return true;
    return false;
}
} // namespace

bool TNodedInterface::FindByGuidText(const AnsiString& Text, TRef<INodedInterface>& Node) {
    return FindByText(this, GetGuidText(), Text, Node, &INodedInterface::FindByGuidText);
}

bool TNodedInterface::FindByName(const AnsiString& Text, TRef<INodedInterface>& Node) {
    return FindByText(this, GetName(), Text, Node, &INodedInterface::FindByName);
}

} // namespace rodi
