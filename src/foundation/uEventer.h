#pragma once
// Method pointers and multicast event lists (eventers).
//
// A method pointer is the pair (object, function); two are equal when both parts are equal.
// An eventer is an ordered list of handlers behind a re-entrant lock. Each event kind is a subclass
// with a typed Fire: it calls every handler in registration order on the firing thread, reading the
// list's length afresh before each call, and swallows every exception a handler raises.
#include "platform/Interfaces.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace rodi {

namespace detail {
using TAnyCode = void (*)();

template <class F> struct MemberTraits;
template <class C, class... A> struct MemberTraits<void (C::*)(A...)> {
    using Class = C;
    template <template <class...> class M> using Method = M<A...>;
};
} // namespace detail

// A method pointer taking Args. Set when its function is set.
template <class... Args> class TMethod {
public:
    using TCode = void (*)(void* Object, Args... A);

    TMethod() = default;
    TMethod(void* Object, TCode Code) : FObject(Object), FCode(Code) {}

    bool IsSet() const { return FCode != nullptr; }
    explicit operator bool() const { return IsSet(); }
    void operator()(Args... A) const { FCode(FObject, A...); }
    bool operator==(const TMethod&) const = default;

    void* Object() const { return FObject; }
    TCode Code() const { return FCode; }

private:
    void* FObject = nullptr;
    TCode FCode = nullptr;
};

// MakeMethod<&TClass::Handler>(obj): the method pointer (obj, TClass::Handler). Handlers return void.
template <auto M> auto MakeMethod(typename detail::MemberTraits<decltype(M)>::Class* Obj) {
    using Traits = detail::MemberTraits<decltype(M)>;
    using Method = typename Traits::template Method<TMethod>;
    using Class = typename Traits::Class;
    return Method(static_cast<void*>(Obj), [](void* o, auto... a) { (static_cast<Class*>(o)->*M)(a...); });
}

// The untyped base of every event kind.
class TEventer {
public:
    struct THandler {
        void* Object = nullptr;
        detail::TAnyCode Code = nullptr;
        bool operator==(const THandler&) const = default;
    };

    TEventer() = default;
    virtual ~TEventer() = default;
    TEventer(const TEventer&) = delete;
    TEventer& operator=(const TEventer&) = delete;

    // Appends (duplicates allowed).
    void Add(const THandler& Handler);
    // Removes the first equal entry; nothing when there is none.
    void Remove(const THandler& Handler);
    void Lock() { HandlerLock.lock(); }
    void Unlock() { HandlerLock.unlock(); }
    size_t Count();

protected:
    // The firing rule, for the kinds' typed Fire.
    template <class... Args> void FireHandlers(Args... A) {
        std::lock_guard<std::recursive_mutex> g(HandlerLock);
        for (size_t i = 0; i < Handlers.size(); ++i) {
            const THandler h = Handlers[i];
            try {
                reinterpret_cast<typename TMethod<Args...>::TCode>(h.Code)(h.Object, A...);
            } catch (...) {
            }
        }
    }

private:
    std::vector<THandler> Handlers;
    std::recursive_mutex HandlerLock;
};

namespace detail {
// Holds a counted reference to an interface argument for the duration of a firing.
template <class T> auto HoldArgument(T* P) {
    if constexpr (std::is_base_of_v<IInterface, T>)
        return TRef<T>(P);
    else
        return 0;
}
template <class T> int HoldArgument(const T&) {
    return 0;
}
} // namespace detail

// An event kind with handlers taking Args.
template <class... Args> class TTypedEventer : public TEventer {
public:
    using THandlerMethod = TMethod<Args...>;
    using TEventer::Add;
    using TEventer::Remove;

    void Add(const THandlerMethod& M) { TEventer::Add(ToHandler(M)); }
    void Remove(const THandlerMethod& M) { TEventer::Remove(ToHandler(M)); }
    template <auto M> void Add(typename detail::MemberTraits<decltype(M)>::Class* Obj) {
        Add(MakeMethod<M>(Obj));
    }
    template <auto M> void Remove(typename detail::MemberTraits<decltype(M)>::Class* Obj) {
        Remove(MakeMethod<M>(Obj));
    }

    void Fire(Args... A) {
        [[maybe_unused]] auto held = std::make_tuple(detail::HoldArgument(A)...);
        FireHandlers<Args...>(A...);
    }

private:
    static THandler ToHandler(const THandlerMethod& M) {
        return THandler{M.Object(), reinterpret_cast<detail::TAnyCode>(M.Code())};
    }
};

// An eventer that its owner creates on first request, exactly once even when two threads ask at once,
// and frees with itself. The owner fires only when it exists.
template <class Kind> class TLazyEventer {
public:
    TLazyEventer() = default;
    ~TLazyEventer() { delete Ptr.load(); }
    TLazyEventer(const TLazyEventer&) = delete;
    TLazyEventer& operator=(const TLazyEventer&) = delete;

    Kind* Get() {
        Kind* p = Ptr.load(std::memory_order_acquire);
        if (p)
            return p;
        std::lock_guard<std::mutex> g(CreateLock);
        p = Ptr.load(std::memory_order_relaxed);
        if (!p) {
            p = new Kind();
            Ptr.store(p, std::memory_order_release);
        }
        return p;
    }
    Kind* IfExists() const { return Ptr.load(std::memory_order_acquire); }
    void Free() { delete Ptr.exchange(nullptr); }

private:
    std::atomic<Kind*> Ptr{nullptr};
    std::mutex CreateLock;
};

// Builds the handler (Obj, M) and adds it to / removes it from Eventer.
template <auto M, class Kind>
void AddEventerHandler(Kind* Eventer, typename detail::MemberTraits<decltype(M)>::Class* Obj) {
    Eventer->template Add<M>(Obj);
}
template <auto M, class Kind>
void RemoveEventerHandler(Kind* Eventer, typename detail::MemberTraits<decltype(M)>::Class* Obj) {
    Eventer->template Remove<M>(Obj);
}

} // namespace rodi
