// What the reader does with input that is not a well-formed token: it refuses it, and nothing escapes.
#include <string>

#include <gtest/gtest.h>

#include "project/xol/control/qivprotocol/SignedToken.h"
#include "project/xol/control/qivprotocol/XmlInput.h"
#include "tests/project/xol/control/qivprotocol/TokenTestUtil.h"

namespace {

using Korvath::QivProtocol::SignedToken;
using QivTest::text;

// Gives the reader broken, oversized and very deep texts and checks that it returns false without
// an exception, then checks the node and depth counts of XmlInput.h by themselves. The two helpers
// build the large inputs: one nests elements, the other sets them side by side, so the nesting and
// node limits can be reached separately. Both limits are tested from two sides, with inputs just
// over them that must be refused and inputs exactly at them that must be read. The remaining tests
// fix what the reader holds after unsigned input, after a zero byte and after a failed parse.
std::string nested(std::size_t depth) {
    std::string s;
    // All opening tags come first, so a depth of 3 gives three elements inside one another and the
    // text stays well-formed.
    for (std::size_t i = 0; i < depth; ++i) s += "<a>";
    for (std::size_t i = 0; i < depth; ++i) s += "</a>";
    return s;
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

struct BadInput {
    const char* name;
    std::string token;
    // False also for input without any element, such as an empty text or a lone comment: parse
    // returns false but parseError stays empty.
    bool expectParserText;  // refused by the XML parser (or the nesting bound), not by the structure
};

class ReaderRefuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(ReaderRefuses, WithFalseAndNoException) {
    SignedToken reader;
    bool isSigned = true;
    // Starts as true, so that an exception, which would skip the assignment, also fails the check
    // for false.
    bool read = true;
    EXPECT_NO_THROW(read = reader.parse(QivTest::bytes(GetParam().token), "signed-approval-token", "approval", isSigned));
    EXPECT_FALSE(read);
    EXPECT_EQ(!reader.parseError().empty(), GetParam().expectParserText) << reader.parseError();
}

// The smallest approval token used here that is read as version 3.0. It has no signature element,
// so a true from parse does not mean that a signature was there.
const std::string kGood =
    "<signed-approval-token><approval><id>1</id></approval><protocol><version>3.0</version><value>s</value>"
    "</protocol><payload><certificate><certificate>Q0VSVA==</certificate></certificate></payload>"
    "</signed-approval-token>";

// The size cases go just over a limit. DeepInsideAToken puts kMaxXmlNesting levels inside two more
// elements; ManyElements and ManyAttributes have kMaxXmlNodes nodes plus the root; ManyTexts has
// two nodes per unit plus the root, which is one too many for an even limit. The cases with a
// stray quote or a DOCTYPE put it before the deep part: a depth count that took the quote for the
// start of a value would skip the nesting behind it.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ReaderRefuses,
    ::testing::Values(BadInput{"Empty", "", false}, BadInput{"Blank", " \n\t ", false},
                      BadInput{"OnlyAComment", "<!-- nothing -->", false},
                      BadInput{"NotXml", "not xml at all", true},
                      BadInput{"Truncated", kGood.substr(0, kGood.size() / 2), true},
                      BadInput{"UnclosedRoot", "<signed-approval-token><approval>", true},
                      BadInput{"UnclosedAttribute", "<approval x=\"1></approval>", true},
                      BadInput{"DeeplyNested", nested(100000), true},
                      BadInput{"DeepBehindAQuoteInATagName", "<r\">" + nested(100000), true},
                      BadInput{"DeepBehindADoctypeSubset", "<!DOCTYPE x [ > <b \" ]>" + nested(100000), true},
                      BadInput{"DeepBehindAQuoteInAnAttributeName", "<r a\"b='1'>" + nested(100000), true},
                      BadInput{"DeepInsideAToken",
                               "<signed-approval-token><approval>" + nested(Korvath::QivProtocol::kMaxXmlNesting) +
                                   "</approval></signed-approval-token>",
                               true},
                      BadInput{"ManyElements",
                               "<approval>" + repeated("<a/>", Korvath::QivProtocol::kMaxXmlNodes) + "</approval>",
                               true},
                      BadInput{"ManyAttributes",
                               "<approval " + repeated("b='' ", Korvath::QivProtocol::kMaxXmlNodes) + "/>", true},
                      BadInput{"ManyTexts",
                               "<approval>" + repeated("x<a/>", Korvath::QivProtocol::kMaxXmlNodes / 2) +
                                   "</approval>",
                               true},
                      BadInput{"Approval3xWithoutPayload", "<signed-approval-token><protocol><version>3.0</version>"
                                                      "<value>s</value></protocol></signed-approval-token>",
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderInput, NestingAtTheBoundIsRead) {
    SignedToken reader;
    bool isSigned = true;
    // The root is "a", neither of the two names passed to parse, and the text is still read, as
    // unsigned. A true result therefore says nothing about the name of the root.
    std::string token = nested(Korvath::QivProtocol::kMaxXmlNesting);
    ASSERT_TRUE(reader.parse(QivTest::bytes(token), "signed-approval-token", "approval", isSigned));
    EXPECT_FALSE(isSigned);
}

TEST(ReaderInput, NodesAtTheBoundAreRead) {
    SignedToken reader;
    bool isSigned = true;
    const std::string token =
        "<approval>" + repeated("<a/>", Korvath::QivProtocol::kMaxXmlNodes - 1) + "</approval>";
    EXPECT_TRUE(reader.parse(QivTest::bytes(token), "signed-approval-token", "approval", isSigned))
        << reader.parseError();
}

TEST(ReaderInput, AnUnwrappedElementIsReadWholeAsUnsigned) {
    SignedToken reader;
    bool isSigned = true;
    ASSERT_TRUE(reader.parse(QivTest::bytes("<?xml version=\"1.0\"?>\n<approval><id>7</id><n>&#65;</n></approval>"),
                             "signed-approval-token", "approval", isSigned));
    EXPECT_FALSE(isSigned);
    EXPECT_EQ(reader.protocol.versionMajor, 0);
    EXPECT_EQ(reader.protocol.versionMinor, 0);
    // The text is printed anew from the parsed tree and not copied from the input: the XML
    // declaration is gone, &#65; has become A, and line breaks and tabs are added. The closing
    // zero byte is part of the buffer and counts in its size.
    EXPECT_EQ(text(reader.signedNodeText), std::string("<approval>\n\t<id>7</id>\n\t<n>A</n>\n</approval>\n") + '\0');
    EXPECT_TRUE(reader.signerCertificate.empty());
}

TEST(ReaderInput, BytesAfterAZeroByteAreNotRead) {
    SignedToken reader;
    bool isSigned = false;
    // The zero is added as a single character, because a string literal with a zero inside would
    // be cut there when turned into a std::string. Had the rest been read, the parser would have
    // refused it.
    std::string token = std::string("<approval/>") + '\0' + "<<<garbage";
    ASSERT_TRUE(reader.parse(QivTest::bytes(token), "signed-approval-token", "approval", isSigned));
    EXPECT_EQ(text(reader.signedNodeText), std::string("<approval/>\n") + '\0');
}

TEST(ReaderInput, ABadTokenAfterAGoodOneLeavesNothingOfTheFirst) {
    SignedToken reader;
    bool isSigned = false;
    ASSERT_TRUE(reader.parse(QivTest::bytes(kGood), "signed-approval-token", "approval", isSigned));
    // Without this the later check for an empty certificate could pass even if nothing had been
    // cleared.
    ASSERT_FALSE(reader.signerCertificate.empty());
    // The tags do not match, so the parser fails. The results of the earlier token must be gone
    // even though this one put nothing in their place.
    EXPECT_FALSE(reader.parse(QivTest::bytes("<a><b></a>"), "signed-approval-token", "approval", isSigned));
    EXPECT_TRUE(reader.signerCertificate.empty());
    EXPECT_TRUE(reader.signedNodeText.empty());
    EXPECT_EQ(reader.protocol.value, "");
    // And a good one after the bad one reads again.
    EXPECT_TRUE(reader.parse(QivTest::bytes(kGood), "signed-approval-token", "approval", isSigned));
    // The error text of the failed parse does not stay behind after a good one.
    EXPECT_TRUE(reader.parseError().empty());
}

struct NodeCase {
    const char* name;
    std::string text;
    std::size_t nodes;
};

class NodeCount : public ::testing::TestWithParam<NodeCase> {};

// Elements, attributes, texts and CDATA sections each count as one node.
TEST_P(NodeCount, CountsWhatTheParserMakesANodeOf) {
    EXPECT_EQ(Korvath::QivProtocol::xmlShape(GetParam().text).nodes, GetParam().nodes);
}

// In Texts the four nodes are a, "text", b and "more"; in Attributes they are the element and its
// two attributes. The tag inside the CDATA section is only text, so that case gives 2.
INSTANTIATE_TEST_SUITE_P(
    Scanner, NodeCount,
    ::testing::Values(NodeCase{"Element", "<a/>", 1}, NodeCase{"Attributes", "<a x='1' y=\"2\"/>", 3},
                      NodeCase{"Texts", "<a>text<b/>more</a>", 4}, NodeCase{"WhiteSpaceMakesNoNode", "<a> <b/>\n</a>", 2},
                      NodeCase{"Cdata", "<a><![CDATA[<b>]]></a>", 2},
                      NodeCase{"CommentsAndDeclarationsMakeNone", "<?xml version='1.0'?><!-- <b> --><a/>", 1},
                      NodeCase{"StopsAtZeroByte", std::string("<a/>") + '\0' + "<b/><c/>", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct DepthCase {
    const char* name;
    std::string text;
    std::size_t depth;
};

class NestingDepth : public ::testing::TestWithParam<DepthCase> {};

// The result is the greatest depth reached, not the depth at the end: "<a/><b></b>" gives 1
// although nothing is open any more.
TEST_P(NestingDepth, CountsElementsOnly) {
    EXPECT_EQ(Korvath::QivProtocol::xmlNestingDepth(GetParam().text), GetParam().depth);
}

// An empty element counts as a level of its own but leaves nothing open, so three of them side by
// side in a give 2. Quotes matter only around attribute values: there "/>" does not end the tag,
// while a quote in a tag name or in text hides nothing, and the elements behind it are still
// counted.
INSTANTIATE_TEST_SUITE_P(
    Scanner, NestingDepth,
    ::testing::Values(DepthCase{"Flat", "<a/><b></b>", 1}, DepthCase{"Three", "<a><b><c/></b></a>", 3},
                      DepthCase{"SelfClosingDoesNotNest", "<a><b/><b/><b/></a>", 2},
                      DepthCase{"Comment", "<a><!-- <b><c><d> --></a>", 1},
                      DepthCase{"Cdata", "<a><![CDATA[<b><c>]]></a>", 1},
                      DepthCase{"ProcessingInstruction", "<?xml version='1.0'?><?pi <b><c>?><a/>", 1},
                      DepthCase{"QuotedAttributeValues", "<a x='/>' y=\"<b>\"><c/></a>", 2},
                      DepthCase{"StopsAtZeroByte", std::string("<a>") + '\0' + "<b><c><d>", 1},
                      DepthCase{"UnclosedCountsAsOpen", "<a><b><c>", 3},
                      DepthCase{"QuoteInATagNameIsPartOfTheName", "<r\"><a><b>", 3},
                      DepthCase{"QuoteInTextIsText", "<a>\"<b><c>", 3},
                      DepthCase{"DoctypeSubsetIsSkippedWhole", "<!DOCTYPE x [ <!ENTITY e '>'> [<q>] ]><a><b>", 2},
                      DepthCase{"DoctypeSubsetHidesNothing", "<!DOCTYPE x [ > <b \" ]><a><b>", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
