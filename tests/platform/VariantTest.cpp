// Text and Boolean forms of the platform's tagged value.
#include "platform/Variant.h"
#include "foundation/CaseTable.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

using test::PrintTo;

// One value, the separator in force while it is converted, and the exact text expected.
struct TTextCase {
    const char* Name;
    TVariant Value;
    char Separator;
    std::string Text;
};

class VariantText : public ::testing::TestWithParam<TTextCase> {
protected:
    // Read while the fixture is built, before the test body changes the setting. The destructor
    // puts it back even after a failed expectation, so a comma case cannot change how later tests
    // format numbers.
    char Saved = DecimalSeparator();
    ~VariantText() override { SetDecimalSeparator(Saved); }
};

TEST_P(VariantText, TextForm) {
    SetDecimalSeparator(GetParam().Separator);
    EXPECT_EQ(GetParam().Value.ToString(), GetParam().Text);
}

// The numbers show a limit of 15 significant digits: 0.1 + 0.2 is slightly above 0.3 as a double
// but rounds to "0.3", and 123456789.012345678 keeps nine digits before the point and six after
// it. The separator replaces the point in exponent forms too, as in "1,5e-07".
INSTANTIATE_TEST_SUITE_P(Variant, VariantText,
                         ::testing::Values(TTextCase{"Empty", TVariant(), '.', ""},
                                           TTextCase{"Null", TVariant::Null(), '.', ""},
                                           TTextCase{"True", true, '.', "True"},
                                           TTextCase{"False", false, '.', "False"},
                                           TTextCase{"Integer", int32_t(-42), '.', "-42"},
                                           TTextCase{"WholeDouble", 100.0, '.', "100"},
                                           TTextCase{"FractionDot", 1.25, '.', "1.25"},
                                           TTextCase{"FractionComma", 1.25, ',', "1,25"},
                                           TTextCase{"FifteenDigits", 0.1 + 0.2, '.', "0.3"},
                                           TTextCase{"NegativeComma", -2.5, ',', "-2,5"},
                                           TTextCase{"LargeExponent", 1e20, '.', "1e+20"},
                                           TTextCase{"SmallExponent", 1.5e-7, ',', "1,5e-07"},
                                           TTextCase{"AllDigits", 123456789.012345678, '.', "123456789.012346"},
                                           TTextCase{"Text", "a b", ',', "a b"}),
                         CaseName());

struct TBoolCase {
    const char* Name;
    TVariant Value;
    bool Expected;
    // When this is set, Expected is not looked at.
    bool Raises;
};

class VariantBool : public ::testing::TestWithParam<TBoolCase> {};

TEST_P(VariantBool, BooleanForm) {
    const TBoolCase& c = GetParam();
    if (c.Raises)
        EXPECT_THROW(c.Value.ToBool(), EConvertError);
    else
        EXPECT_EQ(c.Value.ToBool(), c.Expected);
}

// Text is accepted as a Boolean word in any case or as a number, so "-1" is true because it is not
// zero. Text that is neither raises, and so does an empty value, which does not count as false.
INSTANTIATE_TEST_SUITE_P(Variant, VariantBool,
                         ::testing::Values(TBoolCase{"Bool", false, false, false},
                                           TBoolCase{"NonZeroNumber", int32_t(3), true, false},
                                           TBoolCase{"Zero", int32_t(0), false, false},
                                           TBoolCase{"TextAnyCase", "fAlSe", false, false},
                                           TBoolCase{"NumberText", "-1", true, false},
                                           TBoolCase{"OtherText", "yes", false, true},
                                           TBoolCase{"EmptyValue", TVariant(), false, true}),
                         CaseName());

} // namespace
} // namespace rodi::test
