/*
 * Wraps a pugixml tree in reference-counted element objects. An element holds a plain node handle,
 * which owns nothing, together with a shared pointer to the document that owns the node. Names and
 * values pass through the two converters at this border, since callers use Latin-1 and the tree
 * holds UTF-8. Loading swaps in another document object and leaves the former tree untouched.
 */
#include "platform/XmlNode.h"

#include "platform/RefCounted.h"

#include <pugixml.hpp>
#include <sstream>

namespace rodi {

struct TXmlDocument::TImpl {
    pugi::xml_document Doc;
};

namespace {

// Byte strings are Latin-1: each byte is the code point of the same value.
std::string Latin1ToUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the test below as ASCII.
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two bytes suffice for values up to 0xFF: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Code points above 255 have no Latin-1 byte and become "?".
std::string Utf8ToLatin1(const char* p) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    while (*s) {
        uint32_t cp;
        int extra;
        if (*s < 0x80) {
            cp = *s;
            extra = 0;
        } else if ((*s & 0xE0) == 0xC0) {
            cp = *s & 0x1F;
            extra = 1;
        } else if ((*s & 0xF0) == 0xE0) {
            cp = *s & 0x0F;
            extra = 2;
        } else {
            cp = *s & 0x07;
            extra = 3;
        }
        ++s;
        // Stopping at the first byte that is not a continuation byte keeps a cut-off sequence from
        // running past the terminating zero.
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s)
            cp = (cp << 6) | (*s & 0x3F);
        // A wide character yields a single "?": 0xE2 0x82 0xAC decodes to 0x20AC, which is above
        // 0xFF.
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
    return out;
}

class TXMLElement : public TPlatformObject<IXMLNode> {
public:
    TXMLElement(std::shared_ptr<TXmlDocument::TImpl> Doc, pugi::xml_node Node)
        : Doc(std::move(Doc)), Node(Node) {}

    std::string GetNodeName() override { return Utf8ToLatin1(Node.name()); }
    bool HasAttribute(const std::string& Name) override {
        return static_cast<bool>(Node.attribute(Latin1ToUtf8(Name).c_str()));
    }
    TVariant GetAttribute(const std::string& Name) override {
        pugi::xml_attribute a = Node.attribute(Latin1ToUtf8(Name).c_str());
        // A missing attribute gives Null, while one that is present but empty gives an empty text,
        // so callers can tell them apart.
        if (!a)
            return TVariant::Null();
        return TVariant(Utf8ToLatin1(a.value()));
    }
    void SetAttribute(const std::string& Name, const TVariant& Value) override {
        const std::string key = Latin1ToUtf8(Name);
        pugi::xml_attribute a = Node.attribute(key.c_str());
        if (!a)
            a = Node.append_attribute(key.c_str());
        // Booleans are handled apart because ToString would write them capitalised, as "True" and
        // "False".
        std::string text = Value.IsBool() ? (Value.ToBool() ? "true" : "false") : Value.ToString();
        a.set_value(Latin1ToUtf8(text).c_str());
    }
    TRef<IXMLNode> FindChild(const std::string& Name) override {
        pugi::xml_node c = Node.child(Latin1ToUtf8(Name).c_str());
        if (!c)
            return {};
        // The child gets the same shared document, so it stays usable after this element and the
        // TXmlDocument are gone.
        return TRef<IXMLNode>(new TXMLElement(Doc, c));
    }
    TRef<IXMLNode> AddChild(const std::string& Name) override {
        // Existing children are not looked at, so adding a name twice gives two elements, of which
        // FindChild returns the first.
        return TRef<IXMLNode>(new TXMLElement(Doc, Node.append_child(Latin1ToUtf8(Name).c_str())));
    }

private:
    std::shared_ptr<TXmlDocument::TImpl> Doc; // keeps the document alive
    pugi::xml_node Node;
};

} // namespace

TXmlDocument::TXmlDocument() : Impl(std::make_shared<TImpl>()) {}

// Loading builds a new document: elements handed out before keep the old one alive instead of pointing
// into freed content.
template <class Load> bool TXmlDocument::Replace(Load LoadInto) {
    auto fresh = std::make_shared<TImpl>();
    const bool ok = static_cast<bool>(LoadInto(fresh->Doc));
    // A failed parse can leave part of a tree behind, so the failed document is discarded and an
    // empty one takes its place.
    Impl = ok ? std::move(fresh) : std::make_shared<TImpl>();
    return ok;
}

bool TXmlDocument::LoadFromString(const std::string& Xml) {
    // The text is passed as a C string, so reading ends at its first zero byte.
    return Replace([&](pugi::xml_document& Doc) { return Doc.load_string(Xml.c_str()); });
}

bool TXmlDocument::LoadFromFile(const std::string& Path) {
    return Replace([&](pugi::xml_document& Doc) { return Doc.load_file(Path.c_str()); });
}

std::string TXmlDocument::SaveToString() const {
    std::ostringstream s;
    Impl->Doc.save(s, "  ");
    return s.str();
}

bool TXmlDocument::SaveToFile(const std::string& Path) const {
    return Impl->Doc.save_file(Path.c_str(), "  ");
}

TRef<IXMLNode> TXmlDocument::DocumentElement(const std::string& RootName) {
    // This is the first element at the top level; a declaration or comment before it is passed
    // over.
    pugi::xml_node root = Impl->Doc.document_element();
    // Asking for the root can therefore change the document. When a root exists, RootName is
    // ignored, even if the names differ.
    if (!root)
        root = Impl->Doc.append_child(Latin1ToUtf8(RootName).c_str());
    return TRef<IXMLNode>(new TXMLElement(Impl, root));
}

} // namespace rodi
