#pragma once
// The platform's interface model: GUIDs, the base interface IInterface with its three operations,
// counted references (TRef) and interface queries (Supports).
//
// Every interface derives *virtually* from IInterface (and from the interfaces it extends), so an object
// has exactly one IInterface subobject: asking any object for IInterface gives its identity pointer,
// and one implementation of the three operations serves all of its interfaces.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace rodi {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    constexpr bool operator==(const TGUID&) const = default;
};

namespace detail {
constexpr uint32_t HexDigit(char c) {
    return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
           : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                    : throw "not a hexadecimal digit";
}
constexpr uint32_t HexAt(const char* s, int pos, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v * 16 + HexDigit(s[pos + i]);
    return v;
}
} // namespace detail

// Compile-time GUID from its 38-character braced text: GuidOf("{00000000-0000-0000-C000-000000000046}").
constexpr TGUID GuidOf(const char (&s)[39]) {
    TGUID g;
    g.D1 = detail::HexAt(s, 1, 8);
    g.D2 = static_cast<uint16_t>(detail::HexAt(s, 10, 4));
    g.D3 = static_cast<uint16_t>(detail::HexAt(s, 15, 4));
    g.D4[0] = static_cast<uint8_t>(detail::HexAt(s, 20, 2));
    g.D4[1] = static_cast<uint8_t>(detail::HexAt(s, 22, 2));
    for (int i = 0; i < 6; ++i)
        g.D4[2 + i] = static_cast<uint8_t>(detail::HexAt(s, 25 + 2 * i, 2));
    return g;
}

// 38 characters: braces, upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
std::string GUIDToString(const TGUID& Guid);
// Parses the braced form (either letter case); false for any other text.
bool TryStringToGUID(const std::string& Text, TGUID& Guid);
// Raises EConvertError "'%s' is not a valid GUID value" for a text that is no GUID.
TGUID StringToGUID(const std::string& Text);
// A new random GUID in the version-4 layout.
TGUID CreateGUID();

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

class IInterface {
public:
    static constexpr TGUID IID = GuidOf("{00000000-0000-0000-C000-000000000046}");
    // S_OK and a counted reference in Obj when the object lists the interface; otherwise
    // E_NOINTERFACE and Obj = nullptr. With Obj == nullptr it only answers, taking no reference
    // (the untyped test of SupportsIID, which could not release a pointer of unknown type).
    virtual HRESULT QueryInterface(const TGUID& IID, void** Obj) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;

protected:
    virtual ~IInterface() = default;
};

// A counted reference to an interface (or an object class). Copying takes a reference, destruction drops it.
template <class T> class TRef {
public:
    TRef() noexcept = default;
    TRef(std::nullptr_t) noexcept {}
    TRef(T* Ptr) : P(Ptr) {
        if (P)
            P->_AddRef();
    }
    TRef(const TRef& Other) : TRef(Other.P) {}
    TRef(TRef&& Other) noexcept : P(std::exchange(Other.P, nullptr)) {}
    // Up-casts only: a down-cast goes through Supports (QueryInterface), never through a plain cast.
    template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
    TRef(const TRef<U>& Other) : TRef(static_cast<T*>(Other.get())) {}
    template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
    TRef(TRef<U>&& Other) noexcept : P(Other.Detach()) {}
    ~TRef() { Reset(); }

    TRef& operator=(TRef Other) noexcept {
        std::swap(P, Other.P);
        return *this;
    }

    // Takes over a reference that the caller already holds (for example from QueryInterface).
    static TRef Adopt(T* Ptr) noexcept {
        TRef r;
        r.P = Ptr;
        return r;
    }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(P, nullptr); }
    void Reset() {
        if (T* old = std::exchange(P, nullptr))
            old->_Release();
    }

    T* get() const noexcept { return P; }
    T* operator->() const noexcept { return P; }
    T& operator*() const noexcept { return *P; }
    explicit operator bool() const noexcept { return P != nullptr; }

private:
    T* P = nullptr;
};

// The interface I of Obj, or an empty reference when Obj is empty or does not list I.
template <class I> TRef<I> Supports(IInterface* Obj) {
    if (!Obj)
        return {};
    void* out = nullptr;
    if (Obj->QueryInterface(I::IID, &out) != S_OK || !out)
        return {};
    return TRef<I>::Adopt(static_cast<I*>(out));
}
template <class I, class T> TRef<I> Supports(const TRef<T>& Obj) {
    return Supports<I>(static_cast<IInterface*>(Obj.get()));
}
template <class I> bool Supports(IInterface* Obj, TRef<I>& Out) {
    TRef<I> r = Supports<I>(Obj);
    if (!r)
        return false;
    Out = std::move(r);
    return true;
}
inline bool SupportsIID(IInterface* Obj, const TGUID& IID) {
    if (!Obj)
        return false;
    return Obj->QueryInterface(IID, nullptr) == S_OK;
}

// The identity reference of an object: what asking it for IInterface gives.
inline TRef<IInterface> Identity(IInterface* Obj) {
    return Supports<IInterface>(Obj);
}
inline bool SameObject(IInterface* A, IInterface* B) {
    if (!A || !B)
        return A == B;
    return Identity(A).get() == Identity(B).get();
}

} // namespace rodi
