#pragma once
// A plain reference-counted implementation of IInterface for the platform's own objects
// (XML elements, interface lists). It answers IInterface and the interfaces given as Intfs.
#include "platform/Interfaces.h"

#include <atomic>

namespace rodi {

template <class... Intfs> class TPlatformObject : public Intfs... {
public:
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        void* p = nullptr;
        ((p == nullptr && IID == Intfs::IID ? (void)(p = static_cast<Intfs*>(this)) : (void)0), ...);
        if (!p && IID == IInterface::IID)
            p = static_cast<IInterface*>(this);
        if (!p) {
            if (Obj)
                *Obj = nullptr;
            return E_NOINTERFACE;
        }
        if (Obj) {
            _AddRef();
            *Obj = p;
        }
        return S_OK;
    }
    int32_t _AddRef() override { return ++Count; }
    int32_t _Release() override {
        const int32_t r = --Count;
        if (r == 0)
            delete this;
        return r;
    }

protected:
    TPlatformObject() = default;
    ~TPlatformObject() override = default;

private:
    std::atomic<int32_t> Count{0};
};

} // namespace rodi
