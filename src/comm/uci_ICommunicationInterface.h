#pragma once
// ICommunicationInterface: the byte-stream link of the system, and TCommunicationInterface, the abstract
// base class of every transport (serial port, FTDI USB converter, TCP client). Also the traffic monitor,
// which copies every block written or read to an external terminal program.
//
// The base supplies everything that does not touch a real link: the single handlers and multicast lists of
// the link's events and the operations that raise them, one recursive lock per link, the time of one
// character, a request/reply exchange with character-time deadlines, buffered reads, the connection-string
// and XML hooks, and the two ways of construction. Transports give the rest.
#include "foundation/uEventer.h"
#include "foundation/uiNodedInterface.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rodi {

class ICommunicationInterface;

using TCiNotifyEvent = TMethod<ICommunicationInterface*>;
using TCiNotifyChangeEvent = TMethod<ICommunicationInterface*, int32_t, bool>;
using TCiMonitorEvent = TMethod<ICommunicationInterface*, const AnsiString&, uint8_t>;
// End test of WriteAndCollect: asked with everything collected so far; zero ends the collection.
using TReplyTest = uint16_t (*)(const AnsiString& Reply);

class TeventerCiNotify : public TTypedEventer<ICommunicationInterface*> {};
class TeventerCiNotifyChangeEvent : public TTypedEventer<ICommunicationInterface*, int32_t, bool> {};

class ICommunicationInterfaceCore : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{76A7FD53-30E9-4F5A-9B92-90AC61E19EA0}");
    virtual void SetOnDataReceived(const TCiNotifyEvent& Handler) = 0;
    virtual TCiNotifyEvent GetOnDataReceived() = 0;
    virtual TeventerCiNotify* GetDataReceivedEventer() = 0;
    virtual void SetActive(bool Value) = 0;
};

class ICommunicationInterface : public virtual ICommunicationInterfaceCore {
public:
    static constexpr TGUID IID = GuidOf("{A08B3416-51DC-4315-940D-D6110F114164}");
    virtual bool GetActive() = 0;
    virtual bool Open() = 0;
    virtual bool Close(bool Force) = 0;
    virtual int32_t Write(const AnsiString& Data) = 0;
    virtual AnsiString Read() = 0;
    virtual int32_t DataAvailable() = 0;
    virtual bool GetLinkEnabled() = 0;
    virtual void SetLinkEnabled(bool Value) = 0;
    virtual AnsiString GetCaption() = 0;
    virtual AnsiString GetDescription() = 0;
    virtual bool ShowSetupDialog() = 0;
    virtual bool HasSetupDialog() = 0;
    virtual AnsiString GetConnectionString() = 0;
    virtual void SetConnectionString(const AnsiString& Value) = 0;
    virtual TCiNotifyEvent GetOnOpened() = 0;
    virtual void SetOnOpened(const TCiNotifyEvent& Handler) = 0;
    virtual TeventerCiNotify* GetOpenedEventer() = 0;
    virtual TCiNotifyEvent GetOnClosed() = 0;
    virtual void SetOnClosed(const TCiNotifyEvent& Handler) = 0;
    virtual TeventerCiNotify* GetClosedEventer() = 0;
    virtual TCiNotifyChangeEvent GetOnLineChanged() = 0;
    virtual void SetOnLineChanged(const TCiNotifyChangeEvent& Handler) = 0;
    virtual TeventerCiNotify* GetSettingsChangedEventer() = 0;
    virtual TeventerCiNotifyChangeEvent* GetLineChangedEventer() = 0;
    virtual AnsiString WriteAndCollect(const AnsiString& Data, int32_t ExtraMs, TReplyTest NeedMore) = 0;
    virtual AnsiString ReadBuffered(int32_t Count) = 0;
    virtual int32_t BufferedCount(bool Poll) = 0;
    virtual AnsiString PeekBuffered(int32_t Count) = 0;
    virtual double GetCharTime() = 0;
    virtual void ClearRX() = 0;
    virtual void ClearTX() = 0;
    virtual bool TryLock() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// The class of a transport, as the provider registry keeps it: its name and its virtual constructor from
// a connection string. A class is identified by the address of its record (ClassOf<T>()).
struct TCommunicationInterfaceClassRecord {
    const char* ClassName;
    TRef<ICommunicationInterface> (*Create)(const AnsiString& ConnectionString);
};
using TCommunicationInterfaceClass = const TCommunicationInterfaceClassRecord*;

template <class T> TCommunicationInterfaceClass ClassOf() {
    static const TCommunicationInterfaceClassRecord record{
        T::StaticClassName, [](const AnsiString& ConnectionString) -> TRef<ICommunicationInterface> {
            return TRef<ICommunicationInterface>(NewObject<T>(ConnectionString).get());
        }};
    return &record;
}

namespace detail {
// ICommunicationInterface's Lock and Unlock have the names of the node lock's operations of
// INodedInterface. This class gives the link's two their own slots, so that a link can be both a node and
// a link: through ICommunicationInterface, Lock and Unlock are the link's lock; through INodedInterface,
// the node's. Inside the class hierarchy use LinkLock / LinkUnlock.
class TLinkLockSlots : public virtual ICommunicationInterface {
public:
    void Lock() override { LinkLock(); }
    void Unlock() override { LinkUnlock(); }
    virtual void LinkLock() = 0;
    virtual void LinkUnlock() = 0;
};
} // namespace detail

// Abstract: GetActive, Write, DataAvailable and GetCaption are the transport's.
//
// A transport derives from this class (or from the serial core), creates its own resources in its
// Create(ConnectionString) before it calls the base's, so that the string is applied by its own setter
// with those resources in place; it closes its link and stops whatever raises its events in its Destroy
// before it calls the base's; and it frees its resources in its C++ destructor (the node's teardown may
// still ask it for its connection string).
class TCommunicationInterface : public TNodedInterface, public detail::TLinkLockSlots {
    RODI_OBJECT_CLASS(TCommunicationInterface)
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

    using TNodedInterface::Create;
    // The class factory of every transport: the node without element and parent, the lock, then the
    // connection string applied by the most derived class's SetConnectionString (nothing for an empty one).
    virtual void Create(const AnsiString& ConnectionString);
    // From an XML element and a parent: Create(""), LoadFromXml(XmlNode, true, true), SetParent(Parent).
    void Create(IXMLNode* XmlNode, IInterface* Parent) override;

    void LoadFromXml(IXMLNode* Node, bool AssignNode, bool ReloadGuid) override;
    void SaveToXml() override;

    // ICommunicationInterfaceCore
    void SetOnDataReceived(const TCiNotifyEvent& Handler) override { OnDataReceived = Handler; }
    TCiNotifyEvent GetOnDataReceived() override { return OnDataReceived; }
    TeventerCiNotify* GetDataReceivedEventer() override { return DataReceivedEventer.Get(); }
    void SetActive(bool Value) override;

    // ICommunicationInterface
    bool GetActive() override = 0;
    bool Open() override;
    bool Close(bool Force) override;
    int32_t Write(const AnsiString& Data) override = 0;
    AnsiString Read() override;
    int32_t DataAvailable() override = 0;
    bool GetLinkEnabled() override { return LinkEnabled; }
    void SetLinkEnabled(bool Value) override { LinkEnabled = Value; }
    AnsiString GetCaption() override = 0;
    AnsiString GetDescription() override { return GetCaption(); }
    bool ShowSetupDialog() override { return false; }
    bool HasSetupDialog() override { return false; }
    AnsiString GetConnectionString() override { return {}; }
    void SetConnectionString(const AnsiString& Value) override;
    TCiNotifyEvent GetOnOpened() override { return OnOpened; }
    void SetOnOpened(const TCiNotifyEvent& Handler) override { OnOpened = Handler; }
    TeventerCiNotify* GetOpenedEventer() override { return OpenedEventer.Get(); }
    TCiNotifyEvent GetOnClosed() override { return OnClosed; }
    void SetOnClosed(const TCiNotifyEvent& Handler) override { OnClosed = Handler; }
    TeventerCiNotify* GetClosedEventer() override { return ClosedEventer.Get(); }
    TCiNotifyChangeEvent GetOnLineChanged() override { return OnLineChanged; }
    void SetOnLineChanged(const TCiNotifyChangeEvent& Handler) override { OnLineChanged = Handler; }
    TeventerCiNotify* GetSettingsChangedEventer() override { return SettingsChangedEventer.Get(); }
    TeventerCiNotifyChangeEvent* GetLineChangedEventer() override { return LineChangedEventer.Get(); }
    AnsiString WriteAndCollect(const AnsiString& Data, int32_t ExtraMs, TReplyTest NeedMore) override;
    AnsiString ReadBuffered(int32_t Count) override;
    int32_t BufferedCount(bool Poll) override;
    AnsiString PeekBuffered(int32_t Count) override;
    double GetCharTime() override { return CharTime; }
    void ClearRX() override {}
    void ClearTX() override {}
    bool TryLock() override { return InterfaceLock.try_lock(); }
    // The link's recursive lock (ICommunicationInterface's Lock and Unlock).
    void LinkLock() override { InterfaceLock.lock(); }
    void LinkUnlock() override { InterfaceLock.unlock(); }

    // Raising the link's events (for the transports). Handler exceptions never leave them.
    void DoDataReceived(ICommunicationInterface* Sender = nullptr);
    void DoOpened();
    void DoClosed();
    void DoLineChanged(int32_t Line, bool State);
    void DoSettingsChanged();
    // Hands a block to the traffic monitor when it is on: Direction 1 written, 2 read.
    virtual void Monitor(uint8_t Direction, const AnsiString& Data);

protected:
    void Destroy() override;
    ICommunicationInterface* SelfLink() { return this; }
    void SetCharTime(double Value) { CharTime = Value; }

private:
    // Appends what waits on the link to RxBuffer.
    void FillRxBuffer();
    // ReadBuffered's selection of up to Count buffered bytes; Remove takes them out of the buffer.
    AnsiString TakeBuffered(int32_t Count, bool Remove);

    TCiNotifyEvent OnDataReceived;
    TCiNotifyEvent OnOpened;
    TLazyEventer<TeventerCiNotify> OpenedEventer;
    TCiNotifyEvent OnClosed;
    TLazyEventer<TeventerCiNotify> ClosedEventer;
    TLazyEventer<TeventerCiNotify> DataReceivedEventer;
    TCiNotifyChangeEvent OnLineChanged;
    TLazyEventer<TeventerCiNotifyChangeEvent> LineChangedEventer;
    TLazyEventer<TeventerCiNotify> SettingsChangedEventer;
    std::recursive_mutex InterfaceLock;
    AnsiString RxBuffer;
    bool LinkEnabled = false;
    double CharTime = 0.0;
};

// ---- traffic monitor ----

// The handler every Monitor call uses; not set unless a monitor word switched the monitor on.
extern TCiMonitorEvent ActiveMonitor;
// The built-in handler (without an object).
extern TCiMonitorEvent DefaultMonitor;

void DefaultMonitorHandler(ICommunicationInterface* Sender, const AnsiString& Data, uint8_t Direction);
// Sends one block to the monitor: the direction byte followed by Data; nothing for empty Data.
void SendToMonitor(uint8_t Direction, const AnsiString& Data);
// The start-up scan of the process arguments (Args[0] is the program's path) for "MKW" / "WKM".
void CheckMonitorSwitch(const std::vector<std::string>& Args);

void uci_ICommunicationInterface_Initialization(const std::vector<std::string>& Args);

} // namespace rodi
