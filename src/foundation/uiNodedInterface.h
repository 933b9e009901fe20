#pragma once
// The node tree: reference-counted nodes with a name, a GUID text, an enabled flag, a process-unique ID,
// a parent, ordered children, an optional XML element for their attributes, a re-entrant reader/writer
// lock, and descendant added/removed events that climb the tree with their depth.
//
// Nodes are compared by identity (the pointer that asking them for IInterface gives); child lists hold
// identity references. Parent and child hold each other, so trees are taken apart explicitly. A tree
// has no cycles: AddChild and SetParent refuse, with an exception and without any change, to make a node
// the child of itself or of one of its descendants.
#include "foundation/uEventer.h"
#include "foundation/ui_MyInterfacedObject.h"
#include "platform/InterfaceList.h"
#include "platform/LockHold.h"
#include "platform/ReadWriteLock.h"
#include "platform/SysUtils.h"
#include "platform/XmlNode.h"

#include <atomic>

namespace rodi {

class INodedInterface;

using TNodedInterfaceEvent = TMethod<INodedInterface*>;
using TDescentEvent = TMethod<INodedInterface*, int32_t>;

// Node created / node destroying (global events).
class Teventer_NodedInterface : public TTypedEventer<INodedInterface*> {};
// A node joined / left the subtree below; Level 1 is a direct child.
class TeventerDescentEvent : public TTypedEventer<INodedInterface*, int32_t> {};

// The common first part of INodedInterface and of the Tarnix device interface.
class INodedInterfaceCore : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{DD03F488-8A5F-4757-98C3-8C2F2F38BEF4}");
    virtual int32_t GetId() = 0;
    virtual AnsiString GetName() = 0;
    virtual void SetName(const AnsiString& Value) = 0;
    virtual TGUID GetGuid() = 0;
    virtual AnsiString GetGuidText() = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool Value) = 0;
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void RelayDescendantAdded(INodedInterface* Node, int32_t Level) = 0;
    virtual void RelayDescendantRemoved(INodedInterface* Node, int32_t Level) = 0;
};

class INodedInterface : public virtual INodedInterfaceCore {
public:
    static constexpr TGUID IID = GuidOf("{932E676F-ACE9-4CE9-BDEB-60D2688BA949}");
    virtual void SetXmlNode(IXMLNode* Node) = 0;
    virtual void LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) = 0;
    virtual void SaveToXml() = 0;
    virtual TRef<IXMLNode> GetXmlNode() = 0;
    virtual void LoadFromXmlNode(IXMLNode* Node) = 0;
    virtual TRef<IInterface> GetParent() = 0;
    virtual void SetParent(IInterface* Parent) = 0;
    virtual TRef<INodedInterface> GetParentNode() = 0;
    virtual void SetParentNode(INodedInterface* Parent) = 0;
    virtual TRef<IInterfaceList> GetChildren() = 0;
    virtual TRef<INodedInterface> GetChild(int32_t Index) = 0;
    virtual int32_t ChildCount() = 0;
    virtual int32_t AddChild(IInterface* Child) = 0;
    virtual int32_t RemoveChild(IInterface* Child) = 0;
    virtual int32_t DetachChildren() = 0;
    virtual int32_t CountSupporting(const TGUID& IID, bool Recursive) = 0;
    virtual bool FindByGuidText(const AnsiString& Text, TRef<INodedInterface>& Node) = 0;
    virtual bool FindByName(const AnsiString& Text, TRef<INodedInterface>& Node) = 0;
    virtual int32_t IndexOfChild(IInterface* Child) = 0;
    virtual TeventerDescentEvent* GetOnDescendantAdded() = 0;
    virtual TeventerDescentEvent* GetOnDescendantRemoved() = 0;
    virtual bool Lock() = 0;
    virtual void LockRead() = 0;
    virtual bool LockWrite() = 0;
    virtual void Unlock() = 0;
    virtual void UnlockRead() = 0;
    virtual void UnlockWrite() = 0;
    virtual void ClearTree() = 0;
};

class TNodedInterface : public TMyInterfacedObject, public virtual INodedInterface {
    RODI_OBJECT_CLASS(TNodedInterface)
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

    // Construction body: every node class can be created from an XML element and a parent.
    virtual void Create(IXMLNode* XmlNode, IInterface* Parent);
    // Calls the two-argument Create (as a virtual call) with no element and no parent.
    void Create() { Create(nullptr, nullptr); }

    int32_t GetId() override { return Id; }
    AnsiString GetName() override;
    void SetName(const AnsiString& Value) override;
    TGUID GetGuid() override;
    AnsiString GetGuidText() override;
    bool GetEnabled() override;
    void SetEnabled(bool Value) override;
    bool BeginWrite() override { return NodeLock.BeginWrite(); }
    void EndWrite() override { NodeLock.EndWrite(); }
    void BeginRead() override { NodeLock.BeginRead(); }
    void EndRead() override { NodeLock.EndRead(); }
    void RelayDescendantAdded(INodedInterface* Node, int32_t Level) override;
    void RelayDescendantRemoved(INodedInterface* Node, int32_t Level) override;

    void SetXmlNode(IXMLNode* Node) override;
    void LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) override;
    void SaveToXml() override;
    TRef<IXMLNode> GetXmlNode() override;
    void LoadFromXmlNode(IXMLNode* Node) override { LoadFromXml(Node, true, false); }
    TRef<IInterface> GetParent() override;
    void SetParent(IInterface* Parent) override;
    TRef<INodedInterface> GetParentNode() override;
    void SetParentNode(INodedInterface* Parent) override { SetParent(Parent); }
    TRef<IInterfaceList> GetChildren() override;
    TRef<INodedInterface> GetChild(int32_t Index) override;
    int32_t ChildCount() override;
    int32_t AddChild(IInterface* Child) override;
    int32_t RemoveChild(IInterface* Child) override;
    int32_t DetachChildren() override;
    int32_t CountSupporting(const TGUID& IID, bool Recursive) override;
    bool FindByGuidText(const AnsiString& Text, TRef<INodedInterface>& Node) override;
    bool FindByName(const AnsiString& Text, TRef<INodedInterface>& Node) override;
    int32_t IndexOfChild(IInterface* Child) override;
    TeventerDescentEvent* GetOnDescendantAdded() override { return OnDescendantAdded.Get(); }
    TeventerDescentEvent* GetOnDescendantRemoved() override { return OnDescendantRemoved.Get(); }
    bool Lock() override { return NodeLock.BeginWrite(); }
    void LockRead() override { NodeLock.BeginRead(); }
    bool LockWrite() override { return NodeLock.BeginWrite(); }
    void Unlock() override { NodeLock.EndWrite(); }
    void UnlockRead() override { NodeLock.EndRead(); }
    void UnlockWrite() override { NodeLock.EndWrite(); }
    void ClearTree() override;

protected:
    void BeforeDestruction() override;
    void Destroy() override;
    void ConstructionFailed() override;

    // Replaces the GUID text (for subclasses created with a given GUID); writes no attribute.
    void SetGuidText(const AnsiString& Value);
    // The node's own child list (for subclasses that iterate it under the list's lock).
    TRef<IInterfaceList> GetChildList();
    // This node as an identity pointer and as a node.
    IInterface* Self() { return static_cast<IInterface*>(this); }
    INodedInterface* SelfNode() { return this; }

private:
    bool Enabled = false;
    TRef<IXMLNode> XmlNode;
    AnsiString Name;
    TRef<IInterface> Parent;
    int32_t Id = 0;
    TLazyEventer<TeventerDescentEvent> OnDescendantAdded;
    TLazyEventer<TeventerDescentEvent> OnDescendantRemoved;
    AnsiString GuidText;
    TMultiReadExclusiveWriteSynchronizer NodeLock;
    // Exists from allocation, so that the teardown of a construction that failed early finds it.
    TRef<IInterfaceList> Children = NewInterfaceList();
    bool Loaded = false; // the construction succeeded: only then is the element written back
};

// Holders of a node's writer and reader sides for a scope.
using TNodeWriteLock =
    TLockHold<INodedInterfaceCore, &INodedInterfaceCore::BeginWrite, &INodedInterfaceCore::EndWrite>;
using TNodeReadLock =
    TLockHold<INodedInterfaceCore, &INodedInterfaceCore::BeginRead, &INodedInterfaceCore::EndRead>;

// The global node events; they exist between the unit's start and end.
Teventer_NodedInterface* OnNodeCreated();
Teventer_NodedInterface* OnNodeDestroying();

void uiNodedInterface_Initialization();
void uiNodedInterface_Finalization();

} // namespace rodi
