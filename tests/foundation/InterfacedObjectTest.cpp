// Reference counting of interfaced objects: the counts the hooks see, destruction exactly once,
// interface queries, and the teardown of a construction that fails.
#include "CaseTable.h"
#include "foundation/ui_MyInterfacedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rodi::test {
namespace {

using test::PrintTo; // found for the case structs of this file

using TEvents = std::vector<std::string>;

class ICountedProbe : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{6A0D1C52-3E77-4B0F-9C1A-5D2E8F4B7A10}");
};
// Listed by the probe; its ancestor ICountedProbe is not.
class IListedProbe : public virtual ICountedProbe {
public:
    static constexpr TGUID IID = GuidOf("{0F3B9E24-71C5-4D8A-A6E2-93B1C7D45E0F}");
};
class IUnlistedProbe : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{C4E8A1F7-2B6D-4903-8E5C-1A7F0D3B9C62}");
};

// Writes "freed" when the object's memory goes.
struct TFreeMark {
    TEvents* Log = nullptr;
    ~TFreeMark() {
        if (Log)
            Log->push_back("freed");
    }
};

class TProbe : public TMyInterfacedObject, public virtual IListedProbe {
    RODI_OBJECT_CLASS(TProbe)
public:
    using TStep = std::function<void(TProbe*)>;

    // Only IListedProbe is compared here; the base decides about every other IID. ICountedProbe
    // therefore falls through and is refused, although the object does implement it.
    // IUnlistedProbe is refused too, but the probe does not derive from that one at all.
    HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        if (IID == IListedProbe::IID)
            return Answer<IListedProbe>(this, Obj);
        return TMyInterfacedObject::QueryInterface(IID, Obj);
    }

    // The log pointers and OnDestroy are stored before DuringCreate runs. That step may take a
    // reference, whose hook writes through Events, and it may throw, after which
    // ConstructionFailed, Destroy and the freeing mark still have to find their log.
    void Create(TEvents* Log, TStep DuringCreate = {}, TStep DuringDestroy = {}) {
        Events = Log;
        Free.Log = Log;
        OnDestroy = std::move(DuringDestroy);
        if (DuringCreate)
            DuringCreate(this);
    }

    // While muted the hooks record nothing (for counting from several threads at once).
    void Mute(bool Value) { Muted = Value; }

protected:
    void AfterAddRef(int32_t Count) override {
        if (!Muted)
            Events->push_back("AddRef " + std::to_string(Count));
    }
    void AfterRelease(int32_t Count) override {
        if (!Muted)
            Events->push_back("Release " + std::to_string(Count));
    }
    void BeforeDestruction() override { Events->push_back("BeforeDestruction"); }
    void ConstructionFailed() override { Events->push_back("ConstructionFailed"); }
    // OnDestroy runs after the "Destroy" entry and before the base teardown, so events that the
    // step causes land between "Destroy" and "freed", with the members of the probe still usable.
    void Destroy() override {
        Events->push_back("Destroy");
        if (OnDestroy)
            OnDestroy(this);
        TMyInterfacedObject::Destroy();
    }

private:
    // Points at a vector the test owns. The tests declare that vector ahead of the reference to
    // the probe, so it is still there when the last hook and the freeing mark write to it.
    TEvents* Events = nullptr;
    // Atomic because the hooks read it on whichever thread changes the count.
    std::atomic<bool> Muted{false};
    TStep OnDestroy;
    TFreeMark Free; // destroyed with the object's memory
};

// One count up and one down within the call: 1, 2, 1 when it runs during Create, and 0, 1, 0
// during Destroy.
void TakeAndDropReference(TProbe* P) {
    TRef<IInterface> r(P);
}

struct TCountCase {
    const char* Name;
    TProbe::TStep DuringCreate;
    TProbe::TStep DuringDestroy;
    bool SecondReference; // the creator copies its reference once before dropping both
    TEvents Expected;
};

class CountAndHooks : public ::testing::TestWithParam<TCountCase> {};

TEST_P(CountAndHooks, HooksSeeEveryCountAndTheObjectGoesOnce) {
    const TCountCase& c = GetParam();
    TEvents events;
    {
        TRef<TProbe> p = NewObject<TProbe>(&events, c.DuringCreate, c.DuringDestroy);
        if (c.SecondReference) {
            // The copy dies at its own brace, which gives "AddRef 2" and "Release 1" before p lets
            // go.
            TRef<TProbe> copy = p;
        }
    }
    EXPECT_EQ(events, c.Expected);
}

const TEvents Teardown = {"Release 0", "BeforeDestruction", "Destroy", "freed"};

TEvents Join(TEvents A, const TEvents& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

INSTANTIATE_TEST_SUITE_P(
    RefCount, CountAndHooks,
    ::testing::Values(
        // Nobody referenced it while it was built: count 0 afterwards, the creator's reference makes it 1.
        TCountCase{"Plain", {}, {}, false, Join({"AddRef 1"}, Teardown)},
        TCountCase{"SecondReference", {}, {}, true, Join({"AddRef 1", "AddRef 2", "Release 1"}, Teardown)},
        // The construction's own count keeps a reference taken and dropped meanwhile from destroying it.
        TCountCase{"ReferenceDuringCreate",
                   TakeAndDropReference,
                   {},
                   false,
                   Join({"AddRef 2", "Release 1", "AddRef 1"}, Teardown)},
        // During teardown the count goes 0, 1, 0 without a second destruction.
        TCountCase{
            "ReferenceDuringDestroy",
            {},
            TakeAndDropReference,
            false,
            {"AddRef 1", "Release 0", "BeforeDestruction", "Destroy", "AddRef 1", "Release 0", "freed"}},
        // A release below zero destroys nothing either: the negative count reaches the hook.
        TCountCase{
            "ReleaseBelowZeroDuringDestroy",
            {},
            [](TProbe* P) {
                // Destroy runs at count 0, so this release gives -1 and the next line brings the
                // count back to 0.
                EXPECT_EQ(P->_Release(), -1);
                EXPECT_EQ(P->_AddRef(), 0);
            },
            false,
            {"AddRef 1", "Release 0", "BeforeDestruction", "Destroy", "Release -1", "AddRef 0", "freed"}}),
    CaseName());

TEST(RefCount, AddRefAndReleaseReturnTheCountTheirOwnChangeProduced) {
    TEvents events;
    TProbe* p = NewObject<TProbe>(&events).Detach(); // holds the one reference now
    EXPECT_EQ(p->RefCount(), 1);
    EXPECT_EQ(p->_AddRef(), 2);
    EXPECT_EQ(p->_Release(), 1);
    EXPECT_FALSE(p->Destroying());
    // The release that reaches 0 frees the probe before it returns, so from here on only the
    // returned count and the log may be looked at.
    EXPECT_EQ(p->_Release(), 0);
    EXPECT_EQ(events.back(), "freed");
}

TEST(RefCount, ReferencesFromManyThreadsDestroyTheObjectOnce) {
    TEvents events;
    {
        TRef<TProbe> p = NewObject<TProbe>(&events);
        // Four threads pushing into one vector would be a data race, so recording stops before the
        // first thread starts and resumes after the last has joined.
        p->Mute(true);
        std::vector<std::thread> threads;
        TProbe* raw = p.get();
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([raw] {
                for (int i = 0; i < 20000; ++i) {
                    TRef<IInterface> r(static_cast<IInterface*>(raw));
                    TRef<IInterface> copy = r;
                }
            });
        for (auto& t : threads)
            t.join();
        // Each of the 80000 passes adds two references and drops two. One lost update would leave
        // something other than p's single reference.
        EXPECT_EQ(p->RefCount(), 1);
        p->Mute(false);
        events.clear();
    }
    EXPECT_EQ(events, Teardown);
}

struct TQueryCase {
    const char* Name;
    TGUID IID;
    bool Answered;
};

class QueryInterfaceCases : public ::testing::TestWithParam<TQueryCase> {};

TEST_P(QueryInterfaceCases, AnswersExactlyTheListedInterfaces) {
    const TQueryCase& c = GetParam();
    TEvents events;
    TRef<TProbe> p = NewObject<TProbe>(&events);
    // Starts non-null so that a refused query is seen to write null and not merely leave the
    // pointer alone.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = static_cast<IListedProbe*>(p.get())->QueryInterface(c.IID, &out);
    if (c.Answered) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(p->RefCount(), 2); // a successful query takes a reference
        // The query handed its reference out through a raw pointer, so no TRef returns it. Without
        // this release the count would stay at 1 when p goes, and the probe would outlive the
        // test.
        static_cast<IInterface*>(p.get())->_Release();
    } else {
        EXPECT_EQ(hr, static_cast<HRESULT>(0x80004002u));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(p->RefCount(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(RefCount, QueryInterfaceCases,
                         ::testing::Values(TQueryCase{"IInterface", IInterface::IID, true},
                                           TQueryCase{"Listed", IListedProbe::IID, true},
                                           TQueryCase{"AncestorOfListed", ICountedProbe::IID, false},
                                           TQueryCase{"Unlisted", IUnlistedProbe::IID, false}),
                         CaseName());

TEST(RefCount, IdentityIsTheSameWhicheverInterfaceIsAsked) {
    TEvents events;
    TRef<TProbe> p = NewObject<TProbe>(&events);
    TRef<IListedProbe> listed = Supports<IListedProbe>(static_cast<IInterface*>(p.get()));
    ASSERT_TRUE(listed);
    // IInterface is a virtual base, so the probe has a single part of that type and its address
    // can serve as the identity, whichever interface the query started from.
    EXPECT_EQ(Identity(listed.get()).get(), static_cast<IInterface*>(p.get()));
    EXPECT_TRUE(SameObject(listed.get(), p.get()));
}

TEST(RefCount, FailedConstructionIsTakenApartOnceAndThrowsOn) {
    TEvents events;
    EXPECT_THROW(NewObject<TProbe>(&events, [](TProbe*) { throw std::runtime_error("bad"); }),
                 std::runtime_error);
    // No "Release" and no "BeforeDestruction": nobody took a reference, and a failed construction
    // goes to Destroy through ConstructionFailed instead.
    EXPECT_EQ(events, (TEvents{"ConstructionFailed", "Destroy", "freed"}));
}

TEST(RefCount, FailedConstructionKeepsItsMemoryForAReferenceTakenMeanwhile) {
    TEvents events;
    TRef<IInterface> kept;
    EXPECT_THROW(NewObject<TProbe>(&events,
                                   [&](TProbe* P) {
                                       kept = static_cast<IInterface*>(P);
                                       throw std::runtime_error("bad");
                                   }),
                 std::runtime_error);
    // The construction's own count is 1, so kept makes it 2. Giving up the construction leaves
    // that one reference: the object is taken apart at once, and "freed" is missing because its
    // memory waits for kept.
    EXPECT_EQ(events, (TEvents{"AddRef 2", "ConstructionFailed", "Destroy"}));
    events.clear();
    kept.Reset(); // the last reference frees the memory without a second teardown
    EXPECT_EQ(events, (TEvents{"Release 0", "freed"}));
}

} // namespace
} // namespace rodi::test
