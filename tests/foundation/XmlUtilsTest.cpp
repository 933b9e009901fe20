// Reading XML attributes with defaults, and the decimal-separator fix.
#include "CaseTable.h"
#include "foundation/uXmlUtils.h"
#include "platform/RefCounted.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

using test::PrintTo;

// An element whose attribute exists but cannot be read: it raises, or delivers Null.
class TFaultyElement : public TPlatformObject<IXMLNode> {
public:
    // Raise true makes GetAttribute throw; false makes it return Null.
    explicit TFaultyElement(bool Raise) : Raises(Raise) {}
    std::string GetNodeName() override { return "faulty"; }
    // Claims every attribute, so that the reader goes on to GetAttribute instead of treating the
    // attribute as missing.
    bool HasAttribute(const std::string&) override { return true; }
    TVariant GetAttribute(const std::string&) override {
        if (Raises)
            throw Exception("element failed");
        return TVariant::Null();
    }
    void SetAttribute(const std::string&, const TVariant&) override {}
    TRef<IXMLNode> FindChild(const std::string&) override { return {}; }
    TRef<IXMLNode> AddChild(const std::string&) override { return {}; }

private:
    bool Raises;
};

enum class TElement { None, Real, Raising, Null };

// The element a case reads from: <e v="<Value>"/> for a real one.
struct TElementHolder {
    // Filled for Real elements only; it is kept here so that the document lasts as long as the
    // element under test.
    TXmlDocument Doc;
    TRef<IXMLNode> Node;
    // None leaves Node empty, so its get() passes a null pointer to the function under test. Value
    // is pasted into the markup unescaped, so case texts must be valid inside a quoted attribute.
    TElementHolder(TElement Kind, const std::string& Value) {
        switch (Kind) {
        case TElement::None:
            break;
        case TElement::Real:
            EXPECT_TRUE(Doc.LoadFromString("<e v=\"" + Value + "\"/>"));
            Node = Doc.DocumentElement();
            break;
        case TElement::Raising:
        case TElement::Null:
            Node = TRef<IXMLNode>(new TFaultyElement(Kind == TElement::Raising));
            break;
        }
    }
};

// The decimal separator is process-wide. It is saved before the test body changes it and put back
// by the destructor, so it is restored even when an assertion leaves the test early.
class DecimalSeparatorFixture {
protected:
    DecimalSeparatorFixture() : Saved(DecimalSeparator()) {}
    ~DecimalSeparatorFixture() { SetDecimalSeparator(Saved); }
    char Saved;
};

struct TReadCase {
    const char* Name;
    TElement Element;
    std::string AttributeText; // value of "v" on a real element
    std::string Attribute;     // name asked for
    // Used when there is no element or the attribute is missing. An Empty or Null default raises
    // in that case.
    TVariant Default;
    bool FixDecimal;
    char Separator;
    TVariant Expected;
    // When this is not empty the case expects an exception, and Expected is not looked at.
    std::string Error; // expected message instead of a value
};

class ReadXmlAttributeCases : public DecimalSeparatorFixture, public ::testing::TestWithParam<TReadCase> {};

// Runs one case through ReadXmlAttribute under the case's own separator, expecting either a value
// or an exception.
TEST_P(ReadXmlAttributeCases, GivesTheAttributeOrTheDefault) {
    const TReadCase& c = GetParam();
    SetDecimalSeparator(c.Separator);
    TElementHolder e(c.Element, c.AttributeText);
    // Starts with a text no case expects, so a call that forgets to set the value is noticed.
    TVariant value = TVariant("untouched");
    if (!c.Error.empty()) {
        try {
            ReadXmlAttribute(e.Node.get(), c.Attribute, c.Default, value, c.FixDecimal);
            FAIL() << "no exception";
        } catch (const Exception& ex) {
            // The handler would also catch derived classes; comparing the class name pins the
            // exception to Exception itself.
            EXPECT_STREQ(ex.ClassName(), "Exception");
            EXPECT_EQ(ex.Message(), c.Error);
        }
        return;
    }
    ReadXmlAttribute(e.Node.get(), c.Attribute, c.Default, value, c.FixDecimal);
    EXPECT_EQ(value, c.Expected) << value.ToString();
}

// A default-constructed variant. As a default it shows that the attribute was really used, since
// falling back to it would raise; in the error cases it just fills Expected.
const TVariant Empty;
INSTANTIATE_TEST_SUITE_P(
    XmlUtils, ReadXmlAttributeCases,
    ::testing::Values(
        TReadCase{"NoNodeGivesTheDefault", TElement::None, "", "v", true, false, '.', true, ""},
        TReadCase{"AttributeWinsOverTheDefault", TElement::Real, "abc", "v", true, false, '.', "abc", ""},
        TReadCase{"MissingAttributeGivesTheDefault", TElement::Real, "abc", "w", int32_t(5), false, '.',
                  int32_t(5), ""},
        TReadCase{"FixToDot", TElement::Real, "1,5", "v", Empty, true, '.', "1.5", ""},
        TReadCase{"FixToComma", TElement::Real, "1.5", "v", Empty, true, ',', "1,5", ""},
        TReadCase{"FixWithoutSeparators", TElement::Real, "15", "v", Empty, true, ',', "15", ""},
        // With FixDecimal the default becomes text as well.
        TReadCase{"FixTurnsTheDefaultIntoText", TElement::None, "", "v", 2.5, true, ',', "2,5", ""},
        TReadCase{"EmptyDefaultRaises", TElement::None, "", "v", Empty, false, '.', Empty,
                  "Variant is Empty !!!! ***"},
        TReadCase{"NullDefaultRaises", TElement::Real, "x", "w", TVariant::Null(), false, '.', Empty,
                  "Variant is Null !!!! ***"},
        TReadCase{"NullAttributeRaises", TElement::Null, "", "v", true, false, '.', Empty,
                  "Variant is Null !!!! ***"},
        TReadCase{"ElementErrorsPass", TElement::Raising, "", "v", true, false, '.', Empty,
                  "element failed"}),
    CaseName());

// The elements are those of the cases above, but failure shows here as a false result instead of
// an exception.
struct TTryCase {
    const char* Name;
    TElement Element;
    std::string AttributeText;
    std::string Attribute;
    bool Result;
    std::string Value; // the caller's text afterwards
};

class TryReadXmlAttributeCases : public ::testing::TestWithParam<TTryCase> {};

// A missing element, a missing attribute, a raising element and a Null value all end the same way:
// false, with the caller's text as it was.
TEST_P(TryReadXmlAttributeCases, NeverRaisesAndLeavesTheTextOnFailure) {
    const TTryCase& c = GetParam();
    TElementHolder e(c.Element, c.AttributeText);
    std::string value = "untouched";
    EXPECT_EQ(TryReadXmlAttribute(e.Node.get(), value, c.Attribute), c.Result);
    EXPECT_EQ(value, c.Value);
}

// PresentAndEmpty succeeds and clears the text, so the result is what tells an empty attribute
// from a missing one.
INSTANTIATE_TEST_SUITE_P(
    XmlUtils, TryReadXmlAttributeCases,
    ::testing::Values(TTryCase{"Present", TElement::Real, "text", "v", true, "text"},
                      TTryCase{"PresentAndEmpty", TElement::Real, "", "v", true, ""},
                      TTryCase{"Missing", TElement::Real, "text", "w", false, "untouched"},
                      TTryCase{"NoNode", TElement::None, "", "v", false, "untouched"},
                      TTryCase{"ElementRaises", TElement::Raising, "", "v", false, "untouched"},
                      TTryCase{"ValueWithoutText", TElement::Null, "", "v", false, "untouched"}),
    CaseName());

struct TFixCase {
    const char* Name;
    char Separator;
    std::string Text;
    std::string Expected;
};

class FixDecimalSeparatorCases : public DecimalSeparatorFixture, public ::testing::TestWithParam<TFixCase> {};

// Every dot and comma in the text becomes the process's separator, not just the first: with a
// comma set, "1.5;2.25" gives "1,5;2,25".
TEST_P(FixDecimalSeparatorCases, TurnsSeparatorsIntoTheProcesss) {
    const TFixCase& c = GetParam();
    SetDecimalSeparator(c.Separator);
    // The result must be overwritten even when the text is empty, as in NoSeparators.
    std::string result = "stale";
    FixDecimalSeparator(c.Text, result);
    EXPECT_EQ(result, c.Expected);
}

// A separator that is neither dot nor comma switches the replacement off, so "1.5,2" passes
// unchanged.
INSTANTIATE_TEST_SUITE_P(XmlUtils, FixDecimalSeparatorCases,
                         ::testing::Values(TFixCase{"DotProcess", '.', "1,5;2,25", "1.5;2.25"},
                                           TFixCase{"CommaProcess", ',', "1.5;2.25", "1,5;2,25"},
                                           TFixCase{"OtherSeparatorLeavesTheText", '\'', "1.5,2", "1.5,2"},
                                           TFixCase{"NoSeparators", ',', "", ""}),
                         CaseName());

} // namespace
} // namespace rodi::test
