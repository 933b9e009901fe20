// Method pointers and event lists: equality of handlers, the firing rule (order, duplicates, exceptions,
// handlers that add or remove during a firing), locking across threads and creation on first request.
#include "CaseTable.h"
#include "foundation/uEventer.h"
#include "foundation/ui_MyInterfacedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rodi::test {
namespace {

using test::PrintTo; // found for the case structs of this file

class TeventerTestInt : public TTypedEventer<int32_t> {};

enum class TBehaviour { Plain, Throw, AddX, RemoveSelf };

// A handler object: records its letter, then acts on the eventer that calls it.
struct TListener {
    char Letter = '?';
    TBehaviour Behaviour = TBehaviour::Plain;
    TeventerTestInt* Eventer = nullptr;
    std::string* Calls = nullptr;
    TListener* X = nullptr; // added by AddX
    bool Acted = false;     // AddX and RemoveSelf act on their first call only

    void Handle(int32_t) {
        *Calls += Letter;
        if (Acted)
            return;
        switch (Behaviour) {
        case TBehaviour::Plain:
            return;
        case TBehaviour::Throw:
            throw std::runtime_error("handler failed");
        case TBehaviour::AddX:
            Acted = true;
            Eventer->Add<&TListener::Handle>(X);
            return;
        case TBehaviour::RemoveSelf:
            Acted = true;
            Eventer->Remove<&TListener::Handle>(this);
            return;
        }
    }
    void Other(int32_t) { *Calls += 'o'; }
};

struct TFireCase {
    const char* Name;
    std::string Registrations;         // letters in registration order (a letter may repeat)
    std::vector<TBehaviour> Behaviour; // for A, B, C
    std::string FirstFiring;
    std::string SecondFiring;
};

class FiringRule : public ::testing::TestWithParam<TFireCase> {};

TEST_P(FiringRule, CallsHandlersInOrderReadingTheListAfresh) {
    const TFireCase& c = GetParam();
    TeventerTestInt eventer;
    std::string calls;
    TListener x{'X', TBehaviour::Plain, &eventer, &calls};
    std::vector<TListener> listeners;
    for (size_t i = 0; i < 3; ++i)
        listeners.push_back(TListener{char('A' + i),
                                      i < c.Behaviour.size() ? c.Behaviour[i] : TBehaviour::Plain, &eventer,
                                      &calls, &x});
    for (char l : c.Registrations)
        eventer.Add<&TListener::Handle>(&listeners[size_t(l - 'A')]);

    eventer.Fire(7);
    EXPECT_EQ(calls, c.FirstFiring);
    calls.clear();
    eventer.Fire(7);
    EXPECT_EQ(calls, c.SecondFiring);
}

using B = TBehaviour;
INSTANTIATE_TEST_SUITE_P(
    Eventer, FiringRule,
    ::testing::Values(TFireCase{"NoHandlers", "", {}, "", ""}, TFireCase{"InOrder", "ABC", {}, "ABC", "ABC"},
                      TFireCase{"DuplicateCalledTwice", "ABA", {}, "ABA", "ABA"},
                      TFireCase{"ThrowingHandlerDoesNotStopTheOthers", "ABC", {B::Throw}, "ABC", "ABC"},
                      // The handler added during a firing is called in that firing, after the others.
                      TFireCase{"AddedDuringFiringRunsLast", "AB", {B::AddX}, "ABX", "ABX"},
                      // The entries behind a removed handler move down: the next one is skipped once.
                      TFireCase{"SelfRemovalSkipsTheNext", "ABC", {B::RemoveSelf}, "AC", "BC"},
                      TFireCase{
                          "MiddleSelfRemovalSkipsTheLast", "ABC", {B::Plain, B::RemoveSelf}, "AB", "AC"}),
    CaseName());

struct TRemoveCase {
    const char* Name;
    bool SameObject;
    bool SameFunction;
    std::string Remaining; // calls of one firing after the Remove
};

class RemoveMatchesPairs : public ::testing::TestWithParam<TRemoveCase> {};

TEST_P(RemoveMatchesPairs, RemovesOnlyTheFirstEqualPair) {
    const TRemoveCase& c = GetParam();
    TeventerTestInt eventer;
    std::string calls;
    TListener a{'A', B::Plain, &eventer, &calls}, b{'B', B::Plain, &eventer, &calls};
    eventer.Add<&TListener::Handle>(&a);
    eventer.Add<&TListener::Handle>(&a);
    TListener* target = c.SameObject ? &a : &b;
    if (c.SameFunction)
        eventer.Remove<&TListener::Handle>(target);
    else
        eventer.Remove<&TListener::Other>(target);
    eventer.Fire(1);
    EXPECT_EQ(calls, c.Remaining);
}

INSTANTIATE_TEST_SUITE_P(Eventer, RemoveMatchesPairs,
                         ::testing::Values(TRemoveCase{"SamePairLeavesOneRegistration", true, true, "A"},
                                           TRemoveCase{"OtherObject", false, true, "AA"},
                                           TRemoveCase{"OtherFunction", true, false, "AA"},
                                           TRemoveCase{"Neither", false, false, "AA"}),
                         CaseName());

TEST(Eventer, MethodPointersCompareAsPairs) {
    TListener a, b;
    EXPECT_EQ(MakeMethod<&TListener::Handle>(&a), MakeMethod<&TListener::Handle>(&a));
    EXPECT_NE(MakeMethod<&TListener::Handle>(&a), MakeMethod<&TListener::Handle>(&b));
    EXPECT_NE(MakeMethod<&TListener::Handle>(&a), MakeMethod<&TListener::Other>(&a));
    EXPECT_FALSE(TMethod<int32_t>().IsSet());
    std::string calls;
    a.Calls = &calls;
    a.Letter = 'a';
    MakeMethod<&TListener::Handle> (&a)(3); // calls the method on its object
    EXPECT_EQ(calls, "a");
}

// An interfaced argument stays alive while the handlers run, even when one drops the last other reference.
class TTarget : public TMyInterfacedObject {
    RODI_OBJECT_CLASS(TTarget)
public:
    void Create(bool* Freed) { FreedFlag = Freed; }

protected:
    void Destroy() override {
        *FreedFlag = true;
        TMyInterfacedObject::Destroy();
    }

private:
    bool* FreedFlag = nullptr;
};

class TeventerTestObject : public TTypedEventer<IInterface*> {};

struct TDropper {
    TRef<TTarget>* Owner = nullptr;
    bool* Freed = nullptr;
    bool AliveInSecondHandler = false;
    void Drop(IInterface*) { Owner->Reset(); }
    void Check(IInterface*) { AliveInSecondHandler = !*Freed; }
};

TEST(Eventer, ArgumentIsHeldForTheFiring) {
    bool freed = false;
    TRef<TTarget> target = NewObject<TTarget>(&freed);
    TDropper dropper{&target, &freed};
    TeventerTestObject eventer;
    eventer.Add<&TDropper::Drop>(&dropper);
    eventer.Add<&TDropper::Check>(&dropper);
    eventer.Fire(target.get());
    EXPECT_TRUE(dropper.AliveInSecondHandler);
    EXPECT_TRUE(freed);
}

// Polls Condition for up to Limit; true as soon as it holds.
template <class F> bool WaitFor(F Condition, std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct TBlockingHandler {
    std::atomic<bool> Inside{false};
    std::atomic<bool> Release{false};
    std::atomic<int> LateCalls{0};
    void Hold(int32_t) {
        Inside = true;
        WaitFor([&] { return Release.load(); }, std::chrono::seconds(30));
    }
    void Late(int32_t) { ++LateCalls; }
};

TEST(Eventer, AddFromAnotherThreadWaitsForTheFiringToEnd) {
    TeventerTestInt eventer;
    TBlockingHandler h;
    eventer.Add<&TBlockingHandler::Hold>(&h);
    std::thread firing([&] { eventer.Fire(1); });
    ASSERT_TRUE(WaitFor([&] { return h.Inside.load(); }, std::chrono::seconds(30)));

    std::atomic<bool> added{false};
    std::thread adder([&] {
        eventer.Add<&TBlockingHandler::Late>(&h);
        added = true;
    });
    // However long we give it, the Add cannot finish while the firing holds the list.
    EXPECT_FALSE(WaitFor([&] { return added.load(); }, std::chrono::milliseconds(200)));
    h.Release = true;
    firing.join();
    adder.join();
    EXPECT_EQ(h.LateCalls.load(), 0); // not called by the firing that was running
    eventer.Fire(1);
    EXPECT_EQ(h.LateCalls.load(), 1);
}

TEST(Eventer, HandlerMayFireAddAndRemoveOnItsOwnEventerWithoutWaiting) {
    TeventerTestInt eventer;
    std::string calls;
    struct TNested {
        TeventerTestInt* E;
        std::string* Calls;
        void Handle(int32_t Depth) {
            *Calls += std::to_string(Depth);
            if (Depth == 0) {
                E->Lock(); // the lock is re-entrant for the firing thread
                E->Fire(1);
                E->Unlock();
            }
        }
    } nested{&eventer, &calls};
    eventer.Add<&TNested::Handle>(&nested);
    eventer.Fire(0);
    EXPECT_EQ(calls, "01");
}

TEST(Eventer, LazyEventerIsCreatedOnceWhenThreadsAskAtOnce) {
    for (int round = 0; round < 20; ++round) {
        TLazyEventer<TeventerTestInt> lazy;
        EXPECT_EQ(lazy.IfExists(), nullptr);
        std::atomic<bool> go{false};
        std::vector<TeventerTestInt*> got(8);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < got.size(); ++t)
            threads.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                got[t] = lazy.Get();
            });
        go = true;
        for (auto& t : threads)
            t.join();
        for (auto* p : got)
            EXPECT_EQ(p, got[0]);
        EXPECT_EQ(lazy.IfExists(), got[0]);
    }
}

} // namespace
} // namespace rodi::test
