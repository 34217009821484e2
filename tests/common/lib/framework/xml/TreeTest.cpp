// Both parser front-ends: documents through parse, the tree and back to text; failures.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstring>
#include <ostream>
#include <string>

#include "XmlTestSupport.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/xml/BadXML.h"
#include "common/lib/framework/xml/TreeExpat.h"
#include "common/lib/framework/xml/MSXmlContentHandler.h"
#include "common/lib/framework/xml/TreeMSXML.h"

using namespace Korvath::XML;
using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;
using namespace xml_test;

namespace {

// One row per parser. keepsComments lets both share a test where their output differs only in
// comments.
struct FrontEnd {
    const char* name;
    SmartPtr<Tree> (*make)();
    bool keepsComments;
};

// gtest finds this overload by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const FrontEnd& f, std::ostream* os) { *os << f.name; }

// TreeMSXML::create can also be given a reader factory; this wrapper provides the form without
// arguments that FrontEnd::make has.
SmartPtr<Tree> makeMSXML() { return TreeMSXML::create(); }

const FrontEnd kFrontEnds[] = {{"expat", &TreeExpat::create, true}, {"msxml", &makeMSXML, false}};

// The length stops at the first zero byte and leaves out the terminator, so a test that wants a
// zero byte in its input has to append it.
ByteBuffer bytes(const char* utf8) { return ByteBuffer(utf8, static_cast<int>(std::strlen(utf8))); }

class BothFrontEnds : public ::testing::TestWithParam<FrontEnd> {
protected:
    SmartPtr<Tree> tree = GetParam().make();

    // Each call parses into the same tree and replaces its document, so tests can parse several
    // inputs in a row. A parse failure leaves as an exception before toString is reached.
    std::string parsed(const char* utf8, bool addDeclaration = false) {
        tree->parse(bytes(utf8), String(u"input"), addDeclaration);
        String out;
        tree->toString(out);
        return u8(out);
    }
    std::string canonical(bool omitDeclaration = true, int withComments = 1) {
        String out;
        tree->toCanonicalString(out, omitDeclaration, withComments);
        return u8(out);
    }
};

}  // namespace

// The name becomes part of the test name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Xml, BothFrontEnds, ::testing::ValuesIn(kFrontEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BothFrontEnds, RoundTripKeepsWhitespaceTextAndReachesAFixedPoint) {
    const char* doc =
        "<?xml version=\"1.0\"?>\n"
        "<?style sheet?>\n"
        "<cfg a=\"x &amp; &lt;y&gt;\" b=\"line&#10;two\">\n"
        "  <item n=\"1\">one\ttwo\r\nthree&#13;</item>\n"
        "  <!-- note -->\n"
        "  <empty/>\n"
        "</cfg>\n"
        "<!-- trailer -->";
    const std::string first = parsed(doc);
    const bool comments = GetParam().keepsComments;
    // Parsing turns the \r\n in the item into a line feed, and writing turns line feeds in text
    // back into \r\n. The tab comes out as &#9;, and a carriage return given as &#13; stays a
    // reference, since a raw one would be lost to line end handling. The line feed in attribute b
    // also needs its reference, or the next parse would read it as a blank. Without comments, the
    // white space on both sides of the dropped note remains.
    EXPECT_EQ(first,
              "<?xml version=\"1.0\"?>\n<?style sheet?>\n"
              "<cfg a=\"x &amp; &lt;y&gt;\" b=\"line&#10;two\">\r\n"
              "  <item n=\"1\">one&#9;two\r\nthree&#13;</item>\r\n  " +
                  std::string(comments ? "<!-- note -->" : "") + "\r\n  <empty/>\r\n</cfg>" +
                  // The end tag gets its line end only when no comment follows.
                  (comments ? "<!-- trailer -->" : "\r\n"));
    // The first output differs from the input in its line ends and tab, so the stable text is
    // checked by parsing that output again.
    EXPECT_EQ(parsed(first.c_str()), first);
}

TEST_P(BothFrontEnds, InstructionInsideAnElementEndsWithALineFeed) {
    // The instruction brings a bare line feed with it, while the end tag of r is followed by \r\n.
    EXPECT_EQ(parsed("<r><?p d?></r>"), "<?xml version=\"1.0\"?>\n<r><?p d?>\n</r>\r\n");
}

TEST_P(BothFrontEnds, PrefixesAreRebuiltAndRedeclarationsScoped) {
    const char* doc =
        "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" x=\"1\" p:y=\"2\" xml:lang=\"en\">"
        "<b><p:c/><q:c xmlns:q=\"urn:p\"><q:d/></q:c><p:c xmlns:p=\"urn:p\"/></b><p:e/></p:a>";
    parsed(doc, true);
    // The added declaration doesn't become a node: the root's first child is the element itself.
    NodePtr a = tree->getRoot()->getFirstChild();
    EXPECT_EQ(u8(a->getNodeValue()), "p:a");
    EXPECT_EQ(u8(a->getNamespaceURI()), "urn:p");
    // This lookup goes by local name and URI and returns the attribute with its rebuilt prefix;
    // getAttribute below takes the qualified name.
    EXPECT_EQ(u8(a->getAttributeNodeNS(String(u"y"), String(u"urn:p")).name), "p:y");
    EXPECT_EQ(u8(a->getAttribute(String(u"xml:lang"))), "en");
    NodePtr b = a->getFirstChild();
    EXPECT_EQ(u8(b->getNodeValue()), "b");
    EXPECT_EQ(u8(b->getNamespaceURI()), "urn:d");
    // Canonical order puts declarations first, the default one leading, then attributes by
    // namespace URI and local name: x has no URI, and the "http" of xml:lang sorts before "urn:p".
    // The repeated xmlns:p on the last c is gone because it binds what is already in force.
    EXPECT_EQ(canonical(),
              "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:p\" x=\"1\" xml:lang=\"en\" "
              "p:y=\"2\"><b><p:c></p:c><q:c xmlns:q=\"urn:p\"><q:d></q:d></q:c><p:c></p:c></b>"
              "<p:e></p:e></p:a>");
    // Own attributes first, then the declarations in the order they came.
    EXPECT_EQ(u8(a->toString(0)),
              "<p:a x=\"1\" p:y=\"2\" xml:lang=\"en\" xmlns:p=\"urn:p\" xmlns=\"urn:d\">\r\n"
              "  <b>\r\n    <p:c/>\r\n    <q:c xmlns:q=\"urn:p\">\r\n      <q:d/>\r\n    </q:c>\r\n"
              "    <p:c/>\r\n  </b>\r\n  <p:e/>\r\n</p:a>\r\n");
}

TEST_P(BothFrontEnds, FailedParseLeavesAnEmptyDocumentAndEarlierRootsIntact) {
    parsed("<keep/>");
    NodePtr before = tree->getRoot();
    // In order: no input, an unclosed element, a mismatched end tag, two root elements, a
    // duplicate attribute, an unbound prefix and text without an element.
    const char* bad[] = {"", "<a>", "<a></b>", "<a/><b/>", "<a x='1' x='2'/>", "<p:a/>", "text"};
    for (const char* input : bad) {
        EXPECT_THROW(parsed(input), BadXML) << input;
        // A failed parse doesn't bring back the previous document: the tree holds a new empty one,
        // and "keep" survives only through the handle taken before.
        EXPECT_FALSE(tree->getRoot()->getFirstChild()) << input;
    }
    EXPECT_EQ(u8(before->getFirstChild()->getNodeValue()), "keep");
}

TEST_P(BothFrontEnds, TextInputIsTheSameDocumentAsItsUtf8Bytes) {
    // The String overload takes text already decoded, yet the two- and three-byte characters must
    // come out the same as from raw UTF-8.
    tree->parse(S("<r a=\"\xC3\xA9\">\xE2\x82\xAC</r>"), String(u"s"), true);
    String out;
    tree->toString(out);
    EXPECT_EQ(u8(out), "<?xml version=\"1.0\"?>\n<r a=\"\xC3\xA9\">\xE2\x82\xAC</r>\r\n");
    tree->clear();
    EXPECT_FALSE(tree->getRoot()->getFirstChild());
}

TEST(TreeExpat, BadXMLCarriesExpatsCodeAndByteIndex) {
    // In the first row the mismatched name after "</" starts at byte 8. The added declaration line
    // is 22 bytes long and counts in the position, so the same error moves to 30. In the last row
    // the input's own declaration ends up at byte 22, where it is no longer at the start and is
    // refused.
    const struct {
        const char* input;
        bool addDeclaration;
        int code;
        int position;
    } cases[] = {
        {"<a><b></a>", false, XML_ERROR_TAG_MISMATCH, 8},
        {"<a><b></a>", true, XML_ERROR_TAG_MISMATCH, 30},
        {"", false, XML_ERROR_NO_ELEMENTS, -1},   // expat has no position to give
        {"<?xml version=\"1.0\"?><a/>", true, XML_ERROR_MISPLACED_XML_PI, 22},
    };
    // One tree serves all rows, so each parse also runs after the failure before it.
    SmartPtr<Tree> tree = TreeExpat::create();
    for (const auto& c : cases) {
        try {
            tree->parse(bytes(c.input), String(u"my input"), c.addDeclaration);
            // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test.
            ADD_FAILURE() << c.input;
        } catch (const BadXML& e) {
            EXPECT_EQ(e.code(), c.code) << c.input;
            EXPECT_EQ(e.position(), c.position) << c.input;
            EXPECT_EQ(u8(e.summary().text), "my input");
            EXPECT_EQ(u8(e.reason().text), "the XML parser returned an error (code " + std::to_string(c.code) +
                                                ") at character position " + std::to_string(c.position) + ".");
            EXPECT_EQ(e.kind(), 1);
        }
    }
    EXPECT_NO_THROW(tree->parse(bytes("<a/>"), String(), true));
}

TEST(TreeExpat, EmptySummaryFallsBackToTheCatalogText) {
    try {
        // The tree is a temporary, destroyed before the handler runs, so the exception can't
        // depend on it for its texts.
        TreeExpat::create()->parse(bytes("<"), String(), false);
        FAIL();
    } catch (const BadXML& e) {
        EXPECT_EQ(u8(e.summary().text), "Unable to parse XML data");
    }
}

TEST(TreeExpat, HandlerExceptionLeavesNothingHalfBuilt) {
    SmartPtr<Tree> tree = TreeExpat::create();
    // A character above U+FFFF has no place in the framework strings: the conversion throws in a handler.
    const char* doc = "<r><ok/>\xF0\x9F\x98\x80<after/></r>";
    // By the time the conversion throws, r and ok have been started, so a partial tree has to be
    // discarded. The caller gets the handler's own exception type, not BadXML.
    EXPECT_THROW(tree->parse(bytes(doc), String(u"s"), false), Korvath::Util::ConversionFailed);
    EXPECT_FALSE(tree->getRoot()->getFirstChild());
    // The tree is usable afterwards.
    tree->parse(bytes("<x/>"), String(u"s"), false);
    EXPECT_EQ(u8(tree->getRoot()->getFirstChild()->getNodeValue()), "x");
}

TEST(TreeMSXML, BytesEndingInOneZeroByteAndCommentsLeftOut) {
    SmartPtr<Tree> tree = TreeMSXML::create();
    ByteBuffer input = bytes("<r><!--c--><?p?></r>");
    // The explicit length is needed, since "\0" measured as a C string is empty. The zero byte
    // must not count as content after the root element.
    input.append("\0", 1);
    tree->parse(input, String(u"s"), false);
    String out;
    tree->toString(out);
    EXPECT_EQ(u8(out), "<?xml version=\"1.0\"?>\n<r><?p?>\n</r>\r\n");
    // An empty buffer is the empty text, which is no document.
    EXPECT_THROW(tree->parse(ByteBuffer(), String(u"s"), false), BadXML);
}

TEST(TreeMSXML, ErrorsHaveCodeOneWithoutReaderAndTwoForBadInput) {
    try {
        TreeMSXML::create()->parse(bytes("<a>"), String(u"s"), true);
        FAIL();
    } catch (const BadXML& e) {
        // This front end reports its own code and position 0, not the parser's code and offset as
        // the expat one does.
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.position(), 0);
    }

    // The factory is passed as a plain function, so the lambda can't capture and the counter has
    // to be static. It is reset because a static keeps its value when the test is repeated in one
    // process.
    static int calls;
    calls = 0;
    // A reader that exists when the tree is made but not later.
    auto flaky = [](platform::ISAXXMLReader** reader) -> platform::HRESULT {
        // The first call, made by create, succeeds; the next one, made by parse, fails. This
        // separates a missing reader (code 1) from bad input (code 2).
        if (calls++ > 0) return platform::REGDB_E_CLASSNOTREG;
        return TreeMSXML::createReader(reader);
    };
    SmartPtr<Tree> tree = TreeMSXML::create(flaky);
    ASSERT_TRUE(tree);
    try {
        tree->parse(bytes("<a/>"), String(u"s"), false);
        FAIL();
    } catch (const BadXML& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.position(), 0);
    }
    EXPECT_FALSE(tree->getRoot()->getFirstChild());
    // When the factory fails at once, create returns an empty handle and throws nothing, so
    // callers must test the result.
    EXPECT_FALSE(TreeMSXML::create([](platform::ISAXXMLReader**) { return platform::E_FAIL; }));
}

TEST(TreeMSXML, AttributeConversionLeavesOutOnlyRealDeclarationNames) {
    // The stub lives on the stack, so AddRef and Release return a constant and never delete it.
    struct Attrs final : platform::ISAXAttributes {
        std::u16string names[4] = {u"xmlns", u"xmlns:p", u"xmlns:", u"a:b"};
        platform::HRESULT QueryInterface(const platform::IID&, void**) override { return platform::E_NOINTERFACE; }
        platform::ULONG AddRef() override { return 1; }
        platform::ULONG Release() override { return 1; }
        // The comma stores the count before returning success; 4 must match the size of names,
        // which getName indexes unchecked.
        platform::HRESULT getLength(int* n) override { return *n = 4, platform::S_OK; }
        // URI and local name are the same for every index, so the qualified name alone decides
        // what is left out. The pointers refer to literals and to names, which outlive the
        // conversion.
        platform::HRESULT getName(int i, const char16_t** u, int* un, const char16_t** l, int* ln, const char16_t** q,
                                  int* qn) override {
            *u = u"U";
            *un = 1;
            *l = u"local";
            *ln = 5;
            *q = names[i].c_str();
            *qn = static_cast<int>(names[i].size());
            return platform::S_OK;
        }
        platform::HRESULT getValue(int, const char16_t** v, int* vn) override {
            *v = u"v";
            *vn = 1;
            return platform::S_OK;
        }
    } attrs;
    std::vector<Attribute> out;
    ASSERT_TRUE(convertAttributes(attrs, out));
    // Two of four remain: "xmlns" and "xmlns:p" are declarations, but "xmlns:" has no prefix after
    // the colon and is kept as an ordinary attribute.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(u8(out[0].name), "xmlns:");
    EXPECT_EQ(u8(out[1].name), "a:b");
    EXPECT_EQ(u8(out[1].namespaceURI), "U");
}

TEST(CreateTree, ExpatComesFirst) {
    SmartPtr<Tree> tree = createTree();
    ASSERT_TRUE(tree);
    // Both front ends share the Tree interface, so only the dynamic type tells which one was
    // chosen.
    EXPECT_NE(dynamic_cast<TreeExpat*>(tree.get()), nullptr);
}
