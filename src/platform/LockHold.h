#pragma once
// Holds a lock for a scope: anything with Lock() and Unlock() (a link, an interface list, an event list),
// or any other pair of take and release operations named as template arguments (a node's reader side).
namespace rodi {

template <class T, auto Take = &T::Lock, auto Release = &T::Unlock> class TLockHold {
public:
    explicit TLockHold(T* Lockable) : L(Lockable) { (L->*Take)(); }
    ~TLockHold() { (L->*Release)(); }
    TLockHold(const TLockHold&) = delete;
    TLockHold& operator=(const TLockHold&) = delete;

private:
    T* L;
};

} // namespace rodi
