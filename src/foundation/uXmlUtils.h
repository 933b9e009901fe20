#pragma once
// Readers of XML attributes with defaults, and the decimal-separator fix for numeric texts.
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "platform/XmlNode.h"

namespace rodi {

// Result := Text with its decimal separators turned into the process's (DecimalSeparator, "." or ",");
// with any other separator Result is Text.
void FixDecimalSeparator(const AnsiString& Text, AnsiString& Result);

// Value := the attribute when Node has it, else Default; with FixDecimal the value becomes its text with
// the separators fixed. Raises Exception "Variant is Null !!!! ***" / "Variant is Empty !!!! ***" for a
// Null or Empty value; every other error passes too.
void ReadXmlAttribute(IXMLNode* Node, const AnsiString& Name, const TVariant& Default, TVariant& Value,
                      bool FixDecimal);

// True with Value := the attribute's text when Node has it; false otherwise and on every error, with
// Value left as it was. Never raises.
bool TryReadXmlAttribute(IXMLNode* Node, AnsiString& Value, const AnsiString& Name);

} // namespace rodi
