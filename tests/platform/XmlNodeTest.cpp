// The XML element layer: attributes as variants, byte strings through the document's UTF-8, documents
// loaded and saved as text and as files.
#include "platform/XmlNode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace rodi::test {
namespace {

TEST(XmlNode, AttributesReadAndWriteAsVariants) {
    TXmlDocument doc;
    ASSERT_TRUE(doc.LoadFromString("<root><dev name=\"a\"/></root>"));
    TRef<IXMLNode> dev = doc.DocumentElement()->FindChild("dev");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->GetNodeName(), "dev");
    EXPECT_TRUE(dev->HasAttribute("name"));
    EXPECT_EQ(dev->GetAttribute("name"), TVariant("a"));
    EXPECT_FALSE(dev->HasAttribute("Name")); // names are case-sensitive
    EXPECT_TRUE(dev->GetAttribute("missing").IsNull());
    EXPECT_FALSE(doc.DocumentElement()->FindChild("none"));

    dev->SetAttribute("enabled", TVariant(false));
    dev->SetAttribute("count", TVariant(int32_t(-7)));
    dev->SetAttribute("name", TVariant("b"));
    dev->AddChild("sub")->SetAttribute("x", TVariant("1"));
    EXPECT_EQ(doc.SaveToString(),
              "<?xml version=\"1.0\"?>\n<root>\n  <dev name=\"b\" enabled=\"false\" count=\"-7\">\n"
              "    <sub x=\"1\" />\n  </dev>\n</root>\n");
}

TEST(XmlNode, ByteStringsSurviveTheDocumentsUtf8) {
    TXmlDocument doc;
    TRef<IXMLNode> root = doc.DocumentElement("cfg");
    const std::string bytes = "caf\xE9 \xFF<&\">";
    root->SetAttribute("text", TVariant(bytes));
    const std::string xml = doc.SaveToString();
    EXPECT_NE(xml.find("caf\xC3\xA9 \xC3\xBF&lt;&amp;&quot;>"), std::string::npos) << xml;

    TXmlDocument again;
    ASSERT_TRUE(again.LoadFromString(xml));
    EXPECT_EQ(again.DocumentElement()->GetAttribute("text").ToString(), bytes);
    // A character beyond Latin-1 has no byte of its own.
    ASSERT_TRUE(again.LoadFromString("<a t=\"\xE2\x82\xAC!\"/>"));
    EXPECT_EQ(again.DocumentElement()->GetAttribute("t").ToString(), "?!");
}

TEST(XmlNode, FilesAndReloading) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("rodi-xml-" + std::to_string(getpid()) + ".xml")).string();
    {
        TXmlDocument doc;
        doc.DocumentElement("nodes")->AddChild("n")->SetAttribute("GUID", TVariant("{g}"));
        ASSERT_TRUE(doc.SaveToFile(path));
    }
    TXmlDocument doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    std::remove(path.c_str());
    TRef<IXMLNode> n = doc.DocumentElement()->FindChild("n");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->GetAttribute("GUID").ToString(), "{g}");

    // Reloading the document keeps elements handed out before usable; they belong to the old content.
    ASSERT_TRUE(doc.LoadFromString("<other/>"));
    n->SetAttribute("still", TVariant("usable"));
    EXPECT_EQ(n->GetAttribute("still").ToString(), "usable");
    EXPECT_EQ(doc.DocumentElement()->GetNodeName(), "other");

    EXPECT_FALSE(doc.LoadFromString("<broken"));
    EXPECT_EQ(doc.DocumentElement("fresh")->GetNodeName(), "fresh");
    EXPECT_FALSE(doc.LoadFromFile(path)); // removed above
}

} // namespace
} // namespace rodi::test
