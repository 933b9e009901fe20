// GUIDs and their text, counted references and interface queries of the platform's interface model.
#include "platform/Interfaces.h"
#include "foundation/CaseTable.h"
#include "platform/InterfaceList.h"
#include "platform/RefCounted.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <set>

namespace rodi::test {
namespace {

using test::PrintTo;

struct TGuidTextCase {
    const char* Name;
    std::string Text;
    bool Valid;
    // Read only when Valid is true, so the rejected cases leave it empty.
    std::string Printed; // the text form of the parsed GUID
};

class GuidText : public ::testing::TestWithParam<TGuidTextCase> {};

TEST_P(GuidText, ParsesOnlyTheBracedFormAndPrintsItUpperCase) {
    const TGuidTextCase& c = GetParam();
    TGUID g;
    ASSERT_EQ(TryStringToGUID(c.Text, g), c.Valid);
    if (c.Valid) {
        EXPECT_EQ(GUIDToString(g), c.Printed);
        EXPECT_EQ(StringToGUID(c.Text), g);
    } else {
        // FAIL() returns from the test body instead of throwing, so a call that raises nothing
        // cannot pass for the expected error. An exception of another type is not caught here and
        // fails the test too.
        try {
            StringToGUID(c.Text);
            FAIL() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + c.Text + "' is not a valid GUID value");
        }
    }
}

// MisplacedHyphen has the same 38 characters as a good text, only with the first hyphen one place
// late, so a length check alone would not reject it. TooShort lacks just the last digit.
INSTANTIATE_TEST_SUITE_P(
    Guid, GuidText,
    ::testing::Values(TGuidTextCase{"UpperCase", "{932E676F-ACE9-4CE9-BDEB-60D2688BA949}", true,
                                    "{932E676F-ACE9-4CE9-BDEB-60D2688BA949}"},
                      TGuidTextCase{"LowerCase", "{dd03f488-8a5f-4757-98c3-8c2f2f38bef4}", true,
                                    "{DD03F488-8A5F-4757-98C3-8C2F2F38BEF4}"},
                      TGuidTextCase{"NoBraces", "932E676F-ACE9-4CE9-BDEB-60D2688BA949", false, ""},
                      TGuidTextCase{"MisplacedHyphen", "{932E676FA-CE9-4CE9-BDEB-60D2688BA949}", false, ""},
                      TGuidTextCase{"NotHex", "{932E676G-ACE9-4CE9-BDEB-60D2688BA949}", false, ""},
                      TGuidTextCase{"TooShort", "{932E676F-ACE9-4CE9-BDEB-60D2688BA94}", false, ""},
                      TGuidTextCase{"Empty", "", false, ""}),
    CaseName());

TEST(Guid, CompileTimeGuidMatchesItsText) {
    EXPECT_EQ(GUIDToString(IInterface::IID), "{00000000-0000-0000-C000-000000000046}");
    constexpr TGUID g = GuidOf("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // The first three groups are compared as numbers, the last two as single bytes in text order:
    // "0123" starts D4 with 0x01 and the final "EF" is D4[7].
    static_assert(g.D1 == 0x01234567 && g.D2 == 0x89AB && g.D3 == 0xCDEF && g.D4[0] == 0x01 &&
                  g.D4[7] == 0xEF);
}

TEST(Guid, CreatedGuidsAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    // Element b counts how many of the 2000 GUIDs have bit b set.
    int bitsSet[128] = {};
    for (int i = 0; i < 2000; ++i) {
        const TGUID g = CreateGUID();
        const std::string text = GUIDToString(g);
        // 32 digits, 4 hyphens and 2 braces make 38. The assertion stops the test before the fixed
        // positions below could lie outside a shorter text.
        ASSERT_EQ(text.size(), 38u);
        // Position 0 is the brace and the first hyphens stand at 9, 14 and 19, so 15 and 20 are
        // the leading digits of the third and fourth groups.
        EXPECT_EQ(text[15], '4') << text;                                         // version
        EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text; // variant
        seen.insert(text);
        TGUID copy = g;
        // Bits are numbered as the bytes lie in memory: b = 13 is bit 5 of byte 1. The machine's
        // byte order may move a bit to another number but does not change how many are stuck.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
        for (int b = 0; b < 128; ++b)
            bitsSet[b] += (bytes[b / 8] >> (b % 8)) & 1;
    }
    EXPECT_EQ(seen.size(), 2000u);
    // Every bit outside version and variant varies: none is stuck at 0 or 1.
    int stuck = 0;
    for (int b = 0; b < 128; ++b)
        stuck += (bitsSet[b] == 0 || bitsSet[b] == 2000);
    // The version digit is always 0100. The variant digits 8, 9, A and B are 1000 to 1011, so only
    // their upper two bits stay fixed.
    EXPECT_EQ(stuck, 6); // 4 version bits and 2 variant bits
}

// Virtual inheritance lets both probe interfaces share one IInterface base within an object that
// implements the two.
class IProbeA : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{A1A1A1A1-0000-4000-8000-000000000001}");
};
class IProbeB : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{B2B2B2B2-0000-4000-8000-000000000002}");
};

struct TProbeObject : TPlatformObject<IProbeA, IProbeB> {
    // Counts destructions in a variable of the test, which has to outlive the object.
    int* Freed;
    explicit TProbeObject(int* F) : Freed(F) {}
    ~TProbeObject() override { ++*Freed; }
};

TEST(Interfaces, SupportsAndIdentityWorkAcrossInterfaces) {
    int freed = 0;
    {
        TRef<IProbeA> a(new TProbeObject(&freed));
        TRef<IProbeB> b = Supports<IProbeB>(a.get());
        ASSERT_TRUE(b);
        EXPECT_TRUE(SameObject(a.get(), b.get()));
        // Pointers to different interfaces of one object may hold different addresses, so the
        // comparison goes through Identity.
        EXPECT_EQ(Identity(a.get()).get(), Identity(b.get()).get());
        EXPECT_FALSE(Supports<IInterfaceList>(a.get()));
        EXPECT_FALSE(SupportsIID(nullptr, IInterface::IID));
        EXPECT_TRUE(SupportsIID(b.get(), IProbeA::IID));
        TRef<IInterface> base = a; // up-cast of a counted reference
        // a, b and base hold one reference each, so this one is the fourth. The release below
        // balances it; without that the object would survive the scope and freed would stay 0.
        EXPECT_EQ(a->_AddRef(), 4);
        a->_Release();
    }
    EXPECT_EQ(freed, 1);
}

TEST(Interfaces, InterfaceListKeepsOrderAndReferences) {
    int freed = 0;
    // Declared outside the inner scope so that the list outlives the local references x and y.
    TRef<IInterfaceList> list = NewInterfaceList();
    {
        TRef<IProbeA> x(new TProbeObject(&freed)), y(new TProbeObject(&freed));
        EXPECT_EQ(list->Add(x.get()), 0);
        EXPECT_EQ(list->Add(y.get()), 1);
        EXPECT_EQ(list->IndexOf(y.get()), 1);
        // Remove returns the index the entry had, and -1 once it is no longer in the list.
        EXPECT_EQ(list->Remove(x.get()), 0);
        EXPECT_EQ(list->Remove(x.get()), -1);
        // Removing x moved y from index 1 to 0, which leaves index 1 past the end, where Get
        // yields an empty reference.
        EXPECT_EQ(list->Get(0).get(), y.get());
        EXPECT_FALSE(list->Get(1));
    }
    EXPECT_EQ(freed, 1); // the list still holds y
    // The list's reference to y is the last one, so clearing destroys y and brings the count from
    // 1 to 2.
    list->Clear();
    EXPECT_EQ(freed, 2);
}

} // namespace
} // namespace rodi::test
