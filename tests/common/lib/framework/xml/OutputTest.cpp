// The indented and canonical text forms, byte for byte.
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/Escape.h"
#include "common/lib/framework/xml/RootNode.h"

using namespace Korvath::XML;
using Korvath::Util::String;
using namespace xml_test;

// Fixes the exact characters of both output forms, first for the escape functions alone and then
// for whole trees. toString() writes the indented form, with attributes in their stored order and
// CRLF after elements. toCanonicalString() adds no indentation, sorts the attributes and writes
// empty elements as a tag pair. Its first argument adds the declarations in scope, and its second
// keeps comments when it is 1. The comparisons are exact, so a change to a single line break fails
// them.
TEST(Escape, TextAndAttributeTables) {
    const struct {
        const char* in;
        const char* textIndented;
        const char* textCanonical;
        const char* attrIndented;
        const char* attrCanonical;
    } cases[] = {
        {"&", "&amp;", "&amp;", "&amp;", "&amp;"},
        {"<", "&lt;", "&lt;", "&lt;", "&lt;"},
        {">", "&gt;", "&gt;", "&gt;", ">"},
        {"\"", "&quot;", "\"", "&quot;", "&quot;"},
        {"'", "'", "'", "'", "'"},
        {"\t", "&#9;", "\t", "&#9;", "&#x9;"},
        {"\n", "\r\n", "\n", "&#10;", "&#xA;"},
        {"\r\n", "&#13;\r\n", "&#xD;\n", "&#13;&#10;", "&#xD;&#xA;"},
        {"\rb", "&#13;b", "&#xD;b", "&#13;b", "&#xD;b"},
        {"\r\r\n", "&#13;&#13;\r\n", "&#xD;&#xD;\n", "&#13;&#13;&#10;", "&#xD;&#xD;&#xA;"},
        {"a\r", "a&#13;", "a&#xD;", "a&#13;", "a&#xD;"},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const String in = S(c.in);
        // In indented text a line feed becomes CRLF, while a carriage return from the value
        // becomes a reference. So \r\r\n gives &#13;&#13;\r\n, and the original returns stay
        // distinct from the added one.
        EXPECT_EQ(u8(escapeText(in, false)), c.textIndented) << c.in;
        // Canonical text leaves tabs, line feeds and double quotes as they are, and writes a
        // carriage return as a hexadecimal reference.
        EXPECT_EQ(u8(escapeText(in, true)), c.textCanonical) << c.in;
        EXPECT_EQ(u8(escapeAttributeValue(in, false)), c.attrIndented) << c.in;
        // Attribute values escape tabs and line feeds in both forms, but the canonical one uses
        // hexadecimal references and leaves > alone.
        EXPECT_EQ(u8(escapeAttributeValue(in, true)), c.attrCanonical) << c.in;
    }
}

TEST(IndentedOutput, MixedContentRunsOnWhileElementsStandOnTheirOwnLines) {
    NodePtr doc = RootNode::create(), a = element("a"), c = element("c");
    a->appendAttribute(attr("x", "1"));
    doc->appendChild(a);
    a->appendChild(element("b"));
    a->appendChild(text("t"));
    a->appendChild(c);
    c->appendChild(text("u"));
    // b starts on its own line, but c follows the text t directly, and the text u keeps c on one
    // line. A break there would add whitespace to the content.
    EXPECT_EQ(u8(doc->toString(0)), "<a x=\"1\">\r\n  <b/>t<c>u</c>\r\n</a>\r\n");
}

TEST(IndentedOutput, NestedElementsCommentsAndInstructions) {
    NodePtr doc = RootNode::create(), r = element("r"), k = element("k");
    doc->appendChild(pi("xml version=\"1.0\""));
    doc->appendChild(r);
    r->appendChild(k);
    r->appendChild(element("e"));
    k->appendChild(element("deep"));
    r->appendChild(comment("--raw?>"));
    r->appendChild(pi("t d"));
    // An instruction ends with a bare line feed, not CRLF, even inside r. The comment's content is
    // written raw, so its ?> is not escaped.
    EXPECT_EQ(u8(doc->toString(0)),
              "<?xml version=\"1.0\"?>\n"
              "<r>\r\n  <k>\r\n    <deep/>\r\n  </k>\r\n  <e/><!----raw?>--><?t d?>\n</r>\r\n");
    // The argument is the starting indent in spaces: k stands at 4 and its child at 6, whatever
    // k's depth in the document.
    EXPECT_EQ(u8(k->toString(4)), "    <k>\r\n      <deep/>\r\n    </k>\r\n");
}

TEST(CanonicalOutput, DeclarationsFirstThenAttributesSortedByNamespaceAndLocalName) {
    NodePtr e = element("e");
    e->appendAttribute(attr("b", "2"));
    e->appendAttribute(attr("a", "1"));
    e->appendAttribute(attr("z:k", "3", "Z"));
    e->appendAttribute(xmlnsDecl("z", "Z"));
    e->appendAttribute(xmlnsDecl("", "D"));
    e->appendAttribute(attr("y:a", "4", "Y"));
    // Declarations come first, the default one before z. The rest sort by namespace URI and then
    // local name: a and b without a namespace, then y:a in Y and z:k in Z.
    EXPECT_EQ(u8(e->toCanonicalString(false, 1)),
              "<e xmlns=\"D\" xmlns:z=\"Z\" a=\"1\" b=\"2\" y:a=\"4\" z:k=\"3\"></e>");
    EXPECT_EQ(u8(e->toString(0)),
              "<e b=\"2\" a=\"1\" z:k=\"3\" xmlns:z=\"Z\" xmlns=\"D\" y:a=\"4\"/>\r\n");
}

TEST(CanonicalOutput, CommentsAndInstructionsAroundTheDocumentElement) {
    NodePtr doc = RootNode::create(), r = element("r");
    doc->appendChild(pi("p"));
    doc->appendChild(comment("before"));
    doc->appendChild(r);
    doc->appendChild(comment("c"));
    r->appendChild(pi("inner"));
    r->appendChild(comment("in"));
    r->appendChild(text("\"q\"\r"));
    // Nodes before the document element are followed by a line feed and those after it are
    // preceded by one; inside r none is added.
    EXPECT_EQ(u8(doc->toCanonicalString(false, 1)),
              "<?p?>\n<!--before-->\n<r><?inner?><!--in-->\"q\"&#xD;</r>\n<!--c-->");
    // Without comments their line feeds go too, so the output ends right after the closing tag of
    // r.
    EXPECT_EQ(u8(doc->toCanonicalString(false, 0)), "<?p?>\n<r><?inner?>\"q\"&#xD;</r>");
}

TEST(CanonicalOutput, InScopeDeclarationsOnlyOnTheFirstElement) {
    NodePtr doc = RootNode::create(), outer = element("o"), mid = element("m"), inner = element("i");
    outer->appendAttribute(xmlnsDecl("a", "A"));
    outer->appendAttribute(xmlnsDecl("", "D"));
    mid->appendAttribute(xmlnsDecl("a", "A2"));
    doc->appendChild(outer);
    outer->appendChild(mid);
    mid->appendChild(inner);
    inner->appendChild(element("leaf"));
    // inner takes a=A2 from mid, which hides a=A, and the default D from outer. leaf lies below
    // the first element written and does not repeat them.
    EXPECT_EQ(u8(inner->toCanonicalString(true, 0)), "<i xmlns=\"D\" xmlns:a=\"A2\"><leaf></leaf></i>");
    EXPECT_EQ(u8(inner->toCanonicalString(false, 0)), "<i><leaf></leaf></i>");
}

TEST(CanonicalOutput, CommentNeedsItsParent) {
    EXPECT_THROW(comment("c")->toCanonicalString(false, 1), Korvath::Util::NullPointerDereferenceException);
    // With comments off nothing is written and the parent is not needed, so the same detached node
    // gives an empty string.
    EXPECT_EQ(u8(comment("c")->toCanonicalString(false, 0)), "");
    NodePtr orphan = pi("p");
    { RootNode::create()->appendChild(orphan); }
    // The root lived only inside the braces, so the parent link is expired, not null, and a
    // different exception results.
    EXPECT_THROW(orphan->toCanonicalString(false, 1), Korvath::Util::StaleWeakPointerException);
}
