#pragma once
// IInterfaceList: an ordered list of counted interface references. Every single operation is atomic
// under the list's own lock, which is re-entrant and offered to callers that iterate the list.
#include "platform/Interfaces.h"

#include <cstdint>

namespace rodi {

class IInterfaceList : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{6FC5718A-66BF-41BC-8AE4-3277F8E005A8}");
    virtual int32_t Count() = 0;
    // Empty for an index out of range.
    virtual TRef<IInterface> Get(int32_t Index) = 0;
    virtual int32_t Add(IInterface* Item) = 0;
    // Position of the entry that is this very pointer, or -1. Callers compare identities.
    virtual int32_t IndexOf(IInterface* Item) = 0;
    // Removes the first entry that is this pointer; its former position, or -1.
    virtual int32_t Remove(IInterface* Item) = 0;
    virtual void Delete(int32_t Index) = 0;
    virtual void Clear() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

TRef<IInterfaceList> NewInterfaceList();

} // namespace rodi
