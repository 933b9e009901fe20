// Connection-string pairs, the provider registry and building a link from a connection string.
#include "comm/uci_ConnectionString.h"

#include <gtest/gtest.h>

using namespace rodi;

namespace {

// A transport that notes the strings it was given and how many of its kind exist; "fail" makes its
// setter raise as a bad number would.
class TRecordingTransport : public TCommunicationInterface {
    RODI_OBJECT_CLASS(TRecordingTransport)
public:
    using TCommunicationInterface::Create;
    // Static, because the transports under test are built inside the registry's code and a test
    // has no other way to see what they were given. The list is shared by both transport classes
    // and keeps growing until a test clears it.
    static inline std::vector<std::string> Applied;
    // Goes up in Create and down in Destroy. It is not reset between tests, so a test takes the
    // count first and compares with that, not with zero.
    static inline int Alive = 0;

    void Create(const AnsiString& ConnectionString) override {
        // Counted before the base call, which may raise. If the increment came afterwards, a
        // Destroy run for the half-built object would take the count one too low.
        ++Alive;
        TCommunicationInterface::Create(ConnectionString);
    }
    void SetConnectionString(const AnsiString& Value) override {
        // Noted before the check below, so a string that makes the setter raise is recorded as
        // well.
        Applied.push_back(Value);
        if (TConnectionStringReader(Value).Has("fail"))
            throw EConvertError("'x' is not a valid integer value");
    }
    bool GetActive() override { return false; }
    int32_t Write(const AnsiString& Data) override { return static_cast<int32_t>(Data.size()); }
    int32_t DataAvailable() override { return 0; }
    AnsiString GetCaption() override { return ClassName(); }

protected:
    void Destroy() override {
        --Alive;
        TCommunicationInterface::Destroy();
    }
};

// Adds only a class identity of its own. Applied and Alive are shared with the parent, and
// GetCaption returns the class name, so the caption tells a test which of the two was built.
class TOtherTransport : public TRecordingTransport {
    RODI_OBJECT_CLASS(TOtherTransport)
public:
    using TRecordingTransport::Create;
};

const TCommunicationInterfaceClass Recording = ClassOf<TRecordingTransport>();
const TCommunicationInterfaceClass Other = ClassOf<TOtherTransport>();

// Registers the test transports for one test and removes them afterwards.
struct RegistryFixture : testing::Test {
    RegistryFixture() {
        RegisterCommunicationInterface(Recording, "FAKE");
        RegisterCommunicationInterface(Other, "OTHER");
        TRecordingTransport::Applied.clear();
    }
    ~RegistryFixture() override {
        // Each successful call removes one pair, and a test may have added more pairs or already
        // removed some, so the loop runs until the call reports that none is left. A pair left
        // behind could be found by the next test.
        while (UnregisterCommunicationInterface(Recording)) {
        }
        while (UnregisterCommunicationInterface(Other)) {
        }
    }
};

// A pair ends at a semicolon, CR or LF and is split at its first equals sign, so "k=v=w" gives k
// the value "v=w". A word without an equals sign is not a key, names must match in full, and the
// reader does not trim: " a=1" has no key "a".
TEST(ConnectionStringReader, KeysValuesAndSeparators) {
    struct Case {
        const char* Text;
        const char* Key;
        bool Found;
        const char* Value;
    };
    const Case cases[] = {
        {"a=1;b=2", "B", true, "2"},
        {"A=1;a=2", "a", true, "1"},
        {"x;a=1", "x", false, ""},
        {"k=v=w", "k", true, "v=w"},
        {"a=1\r\nb=2", "b", true, "2"},
        {"a=1\nb=2", "b", true, "2"},
        {"a=", "a", true, ""},
        {";;a=1;;", "a", true, "1"},
        {"ab=1", "a", false, ""},
        {" a=1", "a", false, ""},
        {"provider=X;comport=3", "COMPORT", true, "3"},
    };
    for (const Case& c : cases) {
        // A marker that no case has as its value, to show that a failed Find leaves the output
        // alone while "a=" really sets it to an empty string.
        AnsiString value = "untouched";
        EXPECT_EQ(TConnectionStringReader(c.Text).Find(c.Key, value), c.Found) << c.Text << " / " << c.Key;
        EXPECT_EQ(value, c.Found ? c.Value : "untouched") << c.Text << " / " << c.Key;
    }
}

TEST_F(RegistryFixture, FindMatchesAnyCaseAndLeavesTheClassAloneWhenMissing) {
    TCommunicationInterfaceClass found = nullptr;
    EXPECT_TRUE(FindCommunicationInterface("fake", found));
    EXPECT_EQ(found, Recording);
    EXPECT_TRUE(FindCommunicationInterface("serial_port", found)) << "registered at start-up";
    EXPECT_STREQ(found->ClassName, "TSerialPortInterface");
    // Set to a real class, so that a failing lookup which wrote nullptr or anything else would
    // show.
    found = Other;
    EXPECT_FALSE(FindCommunicationInterface("NOPE", found));
    EXPECT_FALSE(FindCommunicationInterface("", found));
    EXPECT_EQ(found, Other);
}

TEST_F(RegistryFixture, FirstPairOfANameWinsAndUnregisterRemovesOnlyTheFirstOfAClass) {
    TCommunicationInterfaceClass found = nullptr;
    // The same name in another case is accepted as a second pair, hidden behind the first until
    // Recording is removed.
    ASSERT_TRUE(RegisterCommunicationInterface(Other, "fake"));
    ASSERT_TRUE(FindCommunicationInterface("FAKE", found));
    EXPECT_EQ(found, Recording) << "the first pair of the name is found";
    ASSERT_TRUE(UnregisterCommunicationInterface(Recording));
    ASSERT_TRUE(FindCommunicationInterface("FAKE", found));
    EXPECT_EQ(found, Other);

    // Other is now registered as "OTHER" and as "fake": only its first pair goes.
    ASSERT_TRUE(UnregisterCommunicationInterface(Other));
    EXPECT_FALSE(FindCommunicationInterface("OTHER", found));
    EXPECT_TRUE(FindCommunicationInterface("fake", found));
    ASSERT_TRUE(UnregisterCommunicationInterface(Other));
    // With both pairs gone the call returns false, the result that ends the loops in the fixture's
    // destructor.
    EXPECT_FALSE(UnregisterCommunicationInterface(Other));
    EXPECT_FALSE(FindCommunicationInterface("fake", found));
}

struct CreateCase {
    const char* Name;
    const char* Text;
    const char* Class;   // nullptr: nothing is created
    const char* Applied; // what the transport's setter got
};

// The expected text shows the normalising done before the setter is called: blanks and line breaks
// are deleted, then each semicolon becomes "\r". So " a = 1 2 ; " ends as "a=12\r", while
// "provider=FAKE\r\na=1" closes up to "provider=FAKEa=1", which names no registered provider.
const CreateCase CreateCases[] = {
    {"Plain", "provider=FAKE;a=1", "TRecordingTransport", "provider=FAKE\ra=1"},
    {"ProviderInAnyCase", "Provider=fake", "TRecordingTransport", "Provider=fake"},
    {"BlanksVanishEverywhere", " provider = FAKE ; a = 1 2 ; ", "TRecordingTransport",
     "provider=FAKE\ra=12\r"},
    {"ValueKeepsItsEqualsSigns", "provider=FAKE;k=v=w", "TRecordingTransport", "provider=FAKE\rk=v=w"},
    {"FirstProviderDecides", "a=1;provider=OTHER;provider=FAKE", "TOtherTransport",
     "a=1\rprovider=OTHER\rprovider=FAKE"},
    {"LineBreaksAreRemovedNotSeparators", "provider=FAKE\r\na=1", nullptr, nullptr},
    {"NoProvider", "a=1;b=2", nullptr, nullptr},
    {"EmptyProvider", "provider=;a=1", nullptr, nullptr},
    {"UnknownProvider", "provider=NOPE", nullptr, nullptr},
};

TEST_F(RegistryFixture, CreateBuildsTheNamedTransportFromTheNormalisedText) {
    for (const CreateCase& c : CreateCases) {
        SCOPED_TRACE(c.Name);
        // The fixture clears the list once per test, not once per case.
        TRecordingTransport::Applied.clear();
        // Create with an empty string must not reach the setter, or an extra entry would break the
        // checks on Applied below.
        TRef<ICommunicationInterface> before = ClassOf<TRecordingTransport>()->Create("");
        TRef<ICommunicationInterface> link = before;
        // Taken while the old transport exists. On success the new one adds one and the Reset
        // below drops the last reference to the old one, so the count must come back to this
        // number. A link that was still held would leave it one higher.
        const int alive = TRecordingTransport::Alive;

        const bool created = CreateCommunicationInterface(c.Text, link);

        EXPECT_EQ(created, c.Class != nullptr);
        if (!created) {
            EXPECT_EQ(link.get(), before.get()) << "the caller's link is untouched";
            EXPECT_TRUE(TRecordingTransport::Applied.empty());
            EXPECT_EQ(TRecordingTransport::Alive, alive);
            continue;
        }
        EXPECT_EQ(link->GetCaption(), c.Class);
        // Comparing the whole list also proves that the setter ran exactly once.
        EXPECT_EQ(TRecordingTransport::Applied, std::vector<std::string>{c.Applied});
        before.Reset();
        EXPECT_EQ(TRecordingTransport::Alive, alive) << "the link held before was released";
    }
}

TEST_F(RegistryFixture, ASetterThatRaisesLeavesNothingBehind) {
    TRef<ICommunicationInterface> before = ClassOf<TRecordingTransport>()->Create("");
    TRef<ICommunicationInterface> link = before;
    const int alive = TRecordingTransport::Alive;
    try {
        // The error has to reach the caller with its text unchanged, and the caller's link may be
        // replaced only once the new transport is complete.
        CreateCommunicationInterface("provider=FAKE;fail=1", link);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
    }
    EXPECT_EQ(link.get(), before.get());
    EXPECT_EQ(TRecordingTransport::Alive, alive) << "the half-built transport is gone";
}

} // namespace
