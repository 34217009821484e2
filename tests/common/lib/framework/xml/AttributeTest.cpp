// The attribute rules: declarations, local names, identity, lookups and set-or-append.
#include <gtest/gtest.h>

#include <vector>

#include "XmlTestSupport.h"
#include "common/lib/framework/xml/ElementNode.h"

using namespace Korvath::XML;
using Korvath::Util::sequence;
using Korvath::Util::String;
using namespace xml_test;

namespace {
// Builds elements through the shared helpers and checks how they classify, find, replace and
// remove attributes. Results are mostly compared through names(), which flattens an attribute list
// into strings, so order, content and namespace are checked together. seq() goes the other way and
// turns a plain vector into the sequence type the element takes. Each test builds its own nodes,
// so no state passes between them.
const char* kXmlns = "http://www.w3.org/2000/xmlns/";

// Renders each attribute as name=value{namespace} in list order: b=2{} is attribute b with value 2
// and no namespace.
std::vector<std::string> names(const NodePtr& e) {
    std::vector<std::string> out;
    for (const Attribute& a : sequence<Attribute>(e->getAttributes()).elements())
        out.push_back(u8(a.name) + "=" + u8(a.value) + "{" + u8(a.namespaceURI) + "}");
    return out;
}
AttributeSequence seq(std::vector<Attribute> list) { return sequence<Attribute>::copyOf(list); }
}  // namespace

// A declaration needs both the right name and the xmlns namespace. With an empty namespace,
// xmlns:p is an ordinary attribute with local name p; as a declaration it keeps the whole name as
// its local name.
TEST(AttributeRules, DeclarationsPrefixesAndLocalNames) {
    const struct {
        const char* name;
        const char* uri;
        bool declaration;
        const char* localName;
        const char* prefix;   // asked only of declarations
    } cases[] = {
        {"xmlns", kXmlns, true, "xmlns", ""},
        {"xmlns:p", kXmlns, true, "xmlns:p", "p"},
        {"xmlns:", kXmlns, true, "xmlns:", ""},
        {"xmlns:p", "", false, "p", nullptr},
        {"xmlns", "urn:other", false, "xmlns", nullptr},
        {"xmlnsx", kXmlns, false, "xmlnsx", nullptr},
        {"q:b:c", "U", false, "b:c", nullptr},
        {"b", "", false, "b", nullptr},
    };
    for (const auto& c : cases) {
        const Attribute a = attr(c.name, "v", c.uri);
        EXPECT_EQ(a.isNamespaceDeclaration(), c.declaration) << c.name << " " << c.uri;
        EXPECT_EQ(u8(a.localName()), c.localName) << c.name << " " << c.uri;
        // A null prefix skips the check, but an empty one is a real expectation: xmlns and xmlns:
        // both declare the empty prefix.
        if (c.prefix) {
            EXPECT_EQ(u8(a.declaredPrefix()), c.prefix) << c.name;
        }
    }
}

TEST(AttributeRules, LookupsByNameAndByNamespace) {
    NodePtr e = element("e");
    // The order matters: p:b stands before b, so a plain lookup of b meets p:b first and yields 1.
    e->setAttributes(seq({attr("p:b", "1", "U"), attr("b", "2"), xmlnsDecl("p", "U"), attr("empty", "")}));
    const struct {
        const char* name;
        const char* value;
    } byName[] = {{"b", "1"}, {"p:b", "1"}, {"xmlns:p", "U"}, {"p", ""}, {"empty", ""}, {"missing", ""}};
    for (const auto& c : byName) EXPECT_EQ(u8(e->getAttribute(S(c.name))), c.value) << c.name;

    // An empty namespace is matched as such, so p:b in U is passed over and b=2 is found. The
    // prefix asked for is ignored: x:b in U finds p:b.
    EXPECT_EQ(u8(e->getAttributeNodeNS(String(u"b"), String()).value), "2");
    EXPECT_EQ(u8(e->getAttributeNodeNS(String(u"x:b"), String(u"U")).name), "p:b");
    const Attribute none = e->getAttributeNode(String(u"missing"));
    EXPECT_TRUE(none.name.is_empty() && none.value.is_empty() && none.namespaceURI.is_empty());

    e->removeAttribute(String(u"b"));   // the first match: p:b
    e->removeAttributeNS(String(u"b"), String(u"U"));   // nothing left in U
    e->removeAttribute(String(u"missing"));
    EXPECT_EQ(names(e), (std::vector<std::string>{"b=2{}", "xmlns:p=U{" + std::string(kXmlns) + "}", "empty={}"}));
}

TEST(AttributeRules, SetOrAppendReplacesInPlaceByLocalNameAndNamespace) {
    NodePtr e = element("e");
    e->appendAttribute(attr("a", "1"));
    e->appendAttribute(attr("p:b", "2", "U"));
    e->appendAttribute(attr("q:b", "3", "U"));
    e->appendAttribute(attr("b", "4"));
    // q:b has the identity of p:b, so it takes over its place, name included. The plain b has no
    // namespace and is appended as a separate attribute.
    EXPECT_EQ(names(e), (std::vector<std::string>{"a=1{}", "q:b=3{U}", "b=4{}"}));

    // Two of one identity in a sequence keep the first position with the last content.
    e->setAttributes(seq({attr("x", "1"), attr("y", "2"), attr("x", "3")}));
    EXPECT_EQ(names(e), (std::vector<std::string>{"x=3{}", "y=2{}"}));
    e->appendAttributes(seq({attr("z", "4"), attr("y", "5")}));
    EXPECT_EQ(names(e), (std::vector<std::string>{"x=3{}", "y=5{}", "z=4{}"}));
    // Removal by identity: the value and prefix of the argument do not matter.
    e->removeAttributes(seq({attr("p:y", "other", ""), attr("z", "", "elsewhere")}));
    // p:y without a namespace matches y, while z in another namespace does not match the stored z,
    // which stays.
    EXPECT_EQ(names(e), (std::vector<std::string>{"x=3{}", "z=4{}"}));
}

TEST(AttributeRules, OutgoingAttributeSequenceIsACopy) {
    NodePtr e = element("e");
    e->appendAttribute(attr("a", "1"));
    AttributeSequence out = e->getAttributes();
    out->append(attr("b", "2"));
    EXPECT_EQ(out->size(), 2);
    EXPECT_EQ(names(e), (std::vector<std::string>{"a=1{}"}));
    // The attribute comes back by value, so changing it leaves the element's own at 1.
    Attribute copy = e->getAttributeNode(String(u"a"));
    copy.value = String(u"changed");
    EXPECT_EQ(u8(e->getAttribute(String(u"a"))), "1");
}
