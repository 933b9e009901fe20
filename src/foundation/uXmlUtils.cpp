/*
 * Reads XML attributes in two styles: ReadXmlAttribute falls back to a default and raises on an
 * unusable value, while TryReadXmlAttribute reports failure by its result.
 */
#include "foundation/uXmlUtils.h"

#include <algorithm>

namespace rodi {

void FixDecimalSeparator(const AnsiString& Text, AnsiString& Result) {
    const char separator = DecimalSeparator();
    // Working on a copy lets Text and Result be the same variable; "1.5" becomes "1,5" when the
    // separator is ",".
    AnsiString r = Text;
    if (separator == ',')
        std::replace(r.begin(), r.end(), '.', ',');
    else if (separator == '.')
        std::replace(r.begin(), r.end(), ',', '.');
    Result = std::move(r);
}

void ReadXmlAttribute(IXMLNode* Node, const AnsiString& Name, const TVariant& Default, TVariant& Value,
                      bool FixDecimal) {
    if (Node && Node->HasAttribute(Name))
        Value = Node->GetAttribute(Name);
    else
        Value = Default;
    if (FixDecimal) {
        AnsiString fixed;
        FixDecimalSeparator(Value.ToString(), fixed);
        Value = TVariant(fixed);
    }
    // The default is checked as well: without FixDecimal, a Null default raises when the attribute
    // is absent.
    if (Value.IsNull())
        throw Exception("Variant is Null !!!! ***");
    if (Value.IsEmpty())
        throw Exception("Variant is Empty !!!! ***");
}

bool TryReadXmlAttribute(IXMLNode* Node, AnsiString& Value, const AnsiString& Name) {
    try {
        if (!Node || !Node->HasAttribute(Name))
            return false;
        const TVariant v = Node->GetAttribute(Name);
        if (v.IsNull())
            return false; // Null has no text form
        Value = v.ToString();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace rodi
