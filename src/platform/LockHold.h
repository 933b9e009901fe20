#pragma once
// Holds anything with Lock() and Unlock() (a link, an interface list, an event list) for a scope.
namespace rodi {

template <class T> class TLockHold {
public:
    explicit TLockHold(T* Lockable) : L(Lockable) { L->Lock(); }
    ~TLockHold() { L->Unlock(); }
    TLockHold(const TLockHold&) = delete;
    TLockHold& operator=(const TLockHold&) = delete;

private:
    T* L;
};

} // namespace rodi
