#include "foundation/ui_MyInterfacedObject.h"

namespace rodi {

HRESULT TMyInterfacedObject::QueryInterface(const TGUID& IID, void** Obj) {
    if (IID == IInterface::IID)
        return Answer<IInterface>(this, Obj);
    if (Obj)
        *Obj = nullptr;
    return E_NOINTERFACE;
}

int32_t TMyInterfacedObject::_AddRef() {
    const int32_t result = FRefCount.fetch_add(1) + 1;
    AfterAddRef(FRefCount.load());
    return result;
}

int32_t TMyInterfacedObject::_Release() {
    const int32_t result = FRefCount.fetch_sub(1) - 1;
    if (result == 0 && !FDestroying.exchange(true)) {
        AfterRelease(0);
        BeforeDestruction();
        Destroy();
        delete this;
    } else {
        AfterRelease(FRefCount.load());
        if (result == 0 && FTornDown.load())
            delete this;
    }
    return result;
}

void TMyInterfacedObject::ReleaseAfterFailedConstruction() {
    FTornDown = true;
    if (FRefCount.fetch_sub(1) - 1 == 0)
        delete this;
}

void TMyInterfacedObject::AfterAddRef(int32_t) {}
void TMyInterfacedObject::AfterRelease(int32_t) {}

} // namespace rodi
