#pragma once
// TMyInterfacedObject: the base of every reference-counted object of the system.
//
// Objects are made only through NewObject<T>(args...): it allocates the object (the count is 1 while it
// is being built), runs the class's construction body `Create(args...)` as a virtual call chain, so that
// calls made during construction reach the most-derived class, then drops the construction's own count.
// Teardown runs from the release that brings the count to zero: the virtual `Destroy` chain runs while
// the whole object still exists, then the memory goes. Destructors are not public.
#include "platform/Interfaces.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace rodi {

class TMyInterfacedObject : public virtual IInterface {
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
    int32_t _AddRef() override;
    int32_t _Release() override;

    // The class's name as the system shows it (a node's default name).
    virtual const char* ClassName() const { return "TMyInterfacedObject"; }

    int32_t RefCount() const { return FRefCount.load(); }
    bool Destroying() const { return FDestroying.load(); }

protected:
    TMyInterfacedObject() = default;
    virtual ~TMyInterfacedObject() = default;
    TMyInterfacedObject(const TMyInterfacedObject&) = delete;
    TMyInterfacedObject& operator=(const TMyInterfacedObject&) = delete;

    // Called after every increment / decrement with the count read again after the change.
    virtual void AfterAddRef(int32_t Count);
    virtual void AfterRelease(int32_t Count);
    // The step before the destructor chain; nothing here.
    virtual void BeforeDestruction() {}
    // The destructor chain: each class tears down its own part, then calls its base's Destroy.
    virtual void Destroy() {}
    // Called by NewObject when the construction body raised, before the half-built object is taken
    // apart with Destroy (still holding the construction's count). Nothing here.
    virtual void ConstructionFailed() {}

    // Answers one interface for QueryInterface implementations: Obj := the interface, with a reference.
    template <class I, class Self> static HRESULT Answer(Self* This, void** Obj) {
        if (Obj) {
            I* p = This;
            p->_AddRef();
            *Obj = p;
        }
        return S_OK;
    }

private:
    template <class T, class... A> friend TRef<T> NewObject(A&&... Args);

    // After a failed construction has been taken apart: drops the construction's count and frees the
    // memory now, or at the last release when somebody kept a reference (teardown does not run again).
    void ReleaseAfterFailedConstruction();

    std::atomic<int32_t> FRefCount{1}; // 1 while the constructors run
    std::atomic<bool> FDestroying{false};
    std::atomic<bool> FTornDown{false}; // taken apart after a failed construction; memory goes at count 0
};

// The virtual constructor of the object model: builds a T completely (see the header comment).
// An exception from T's construction body propagates after the half-built object was taken apart,
// exactly once (ConstructionFailed, then Destroy; BeforeDestruction belongs to objects that were built).
//
// A class that declares a Create overload of its own hides the base's others: bring them back with
// `using Base::Create;` so that NewObject<T>() and the other forms still reach them.
template <class T, class... A> TRef<T> NewObject(A&&... Args) {
    T* obj = new T();
    TMyInterfacedObject* base = obj;
    try {
        obj->Create(std::forward<A>(Args)...);
    } catch (...) {
        base->FDestroying = true;
        try {
            base->ConstructionFailed();
            base->Destroy();
        } catch (...) {
        }
        base->ReleaseAfterFailedConstruction();
        throw;
    }
    base->FRefCount.fetch_sub(1); // AfterConstruction: the construction's own count goes
    return TRef<T>(obj);
}

// Declares the usual members of a class of this family: its class name, and access for NewObject.
#define RODI_OBJECT_CLASS(Name)                                                                              \
public:                                                                                                      \
    static constexpr const char* StaticClassName = #Name;                                                    \
    const char* ClassName() const override {                                                                 \
        return #Name;                                                                                        \
    }                                                                                                        \
                                                                                                             \
protected:                                                                                                   \
    template <class T_, class... A_> friend ::rodi::TRef<T_>(::rodi::NewObject)(A_ && ...);                  \
    Name() = default;                                                                                        \
    ~Name() override = default;                                                                              \
                                                                                                             \
private:

} // namespace rodi
