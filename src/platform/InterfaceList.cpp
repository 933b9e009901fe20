/*
 * Keeps counted references in a vector, in the order they were added, behind one re-entrant mutex.
 * Each operation takes that mutex itself, so a caller that needs several of them to agree, such as
 * a loop over Count and Get, brackets them with Lock and Unlock on the same thread. Entries taken
 * out are moved to a local declared before the guard, so their release comes after the method's
 * own hold has ended.
 */
#include "platform/InterfaceList.h"

#include "platform/RefCounted.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace rodi {

namespace {

class TInterfaceList : public TPlatformObject<IInterfaceList> {
public:
    int32_t Count() override {
        std::lock_guard<std::recursive_mutex> g(M);
        return static_cast<int32_t>(Items.size());
    }
    TRef<IInterface> Get(int32_t Index) override {
        std::lock_guard<std::recursive_mutex> g(M);
        if (Index < 0 || Index >= static_cast<int32_t>(Items.size()))
            return {};
        // The result is a new counted reference made under the lock, so it stays valid when
        // another thread removes the entry.
        return Items[static_cast<size_t>(Index)];
    }
    int32_t Add(IInterface* Item) override {
        std::lock_guard<std::recursive_mutex> g(M);
        Items.emplace_back(Item);
        return static_cast<int32_t>(Items.size()) - 1;
    }
    int32_t IndexOf(IInterface* Item) override {
        std::lock_guard<std::recursive_mutex> g(M);
        auto it = std::find_if(Items.begin(), Items.end(),
                               [&](const TRef<IInterface>& r) { return r.get() == Item; });
        return it == Items.end() ? -1 : static_cast<int32_t>(it - Items.begin());
    }
    int32_t Remove(IInterface* Item) override {
        TRef<IInterface> removed; // released after the lock, so that a destruction cannot run under it
        std::lock_guard<std::recursive_mutex> g(M);
        // IndexOf takes the mutex a second time on this thread, which a plain std::mutex would not
        // allow.
        const int32_t i = IndexOf(Item);
        if (i >= 0) {
            removed = std::move(Items[static_cast<size_t>(i)]);
            Items.erase(Items.begin() + i);
        }
        return i;
    }
    void Delete(int32_t Index) override {
        TRef<IInterface> removed;
        std::lock_guard<std::recursive_mutex> g(M);
        if (Index < 0 || Index >= static_cast<int32_t>(Items.size()))
            return;
        removed = std::move(Items[static_cast<size_t>(Index)]);
        Items.erase(Items.begin() + Index);
    }
    void Clear() override {
        std::vector<TRef<IInterface>> removed;
        std::lock_guard<std::recursive_mutex> g(M);
        removed.swap(Items);
    }
    void Lock() override { M.lock(); }
    void Unlock() override { M.unlock(); }

private:
    std::recursive_mutex M;
    std::vector<TRef<IInterface>> Items;
};

} // namespace

// The count starts at 0 and the returned TRef raises it to 1, so dropping the last reference
// deletes the list.
TRef<IInterfaceList> NewInterfaceList() {
    return TRef<IInterfaceList>(new TInterfaceList());
}

} // namespace rodi
