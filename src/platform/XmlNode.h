#pragma once
// The XML element interface through which nodes persist their attributes, and an XML document
// to bind nodes to. Attribute names and texts are byte strings in the ANSI code page (Latin-1 here);
// the document stores them as UTF-8.
#include "platform/Interfaces.h"
#include "platform/Variant.h"

#include <memory>
#include <string>

namespace rodi {

class IXMLNode : public virtual IInterface {
public:
    static constexpr TGUID IID = GuidOf("{3B8F2C61-4E0A-4D6B-9A57-2C1E7D90B4A3}");
    virtual std::string GetNodeName() = 0;
    virtual bool HasAttribute(const std::string& Name) = 0;
    // The attribute's value as a text variant; Null when there is no such attribute.
    virtual TVariant GetAttribute(const std::string& Name) = 0;
    // Writes the attribute from the value's text form; a Boolean is stored as "true" or "false".
    virtual void SetAttribute(const std::string& Name, const TVariant& Value) = 0;
    // The first child element with this name, or empty.
    virtual TRef<IXMLNode> FindChild(const std::string& Name) = 0;
    // Appends a new child element.
    virtual TRef<IXMLNode> AddChild(const std::string& Name) = 0;
};

// An XML document; its elements stay valid while any reference to them or to the document exists.
class TXmlDocument {
public:
    TXmlDocument();
    // Replaces the content; false (with the document left empty) for text that is not well-formed XML.
    // Elements taken from the document before stay valid but belong to the former content.
    bool LoadFromString(const std::string& Xml);
    bool LoadFromFile(const std::string& Path);
    std::string SaveToString() const;
    bool SaveToFile(const std::string& Path) const;

    // The root element, created with RootName when the document has none.
    TRef<IXMLNode> DocumentElement(const std::string& RootName = "root");

    struct TImpl; // the document itself; elements share it

private:
    template <class Load> bool Replace(Load LoadInto);

    std::shared_ptr<TImpl> Impl;
};

} // namespace rodi
