// The builder driven by hand: namespace bookkeeping, text joining, document text, unbalanced events.
#include <gtest/gtest.h>

#include <vector>

#include "XmlTestSupport.h"
#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/xml/SAXPull.h"

using namespace Korvath::XML;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;
using namespace xml_test;

namespace {
// gtest makes a new fixture for every test, so no document carries over. cb is initialised through
// sax, so sax must stay declared first.
struct Builder : ::testing::Test {
    SmartPtr<SAXPull> sax = SAXPull::create();
    SmartPtr<ICallbacks> cb = sax->newDocument();

    std::string text() {
        String out;
        sax->toString(out);
        return u8(out);
    }
    // The qualified name is passed empty, so a prefix in the output can only come from the
    // mappings in force.
    void start(const char* uri, const char* local, std::vector<Attribute> attributes = {}) {
        cb->startElement(S(uri), S(local), String(), attributes);
    }
    // All three names are empty: the builder closes the innermost open element without needing
    // them.
    void end() { cb->endElement(String(), String(), String()); }
};
}  // namespace

TEST_F(Builder, RebuildsPrefixesAndRecordsDeclarationsAfterTheOwnAttributes) {
    cb->startPrefixMapping(S("p"), S("urn:p"));
    cb->startPrefixMapping(String(), S("urn:d"));
    start("urn:p", "a", {attr("x", "1"), attr("y", "2", "urn:p"), attr("lang", "en", "http://www.w3.org/XML/1998/namespace")});
    start("urn:d", "b");
    cb->startPrefixMapping(S("p"), S("urn:p"));   // same binding again: no declaration
    cb->startPrefixMapping(S("q"), S("urn:p"));   // another prefix for it: declared and used
    // q is the latest prefix bound to urn:p, so this element is written as q:c although p is bound
    // to the same URI.
    start("urn:p", "c");
    end();
    // Every startPrefixMapping needs its own end, even the repeated p that produced no
    // declaration. After these two, the p mapped before element a is what remains.
    cb->endPrefixMapping(S("q"));
    cb->endPrefixMapping(S("p"));
    start("urn:p", "d");   // the outer prefix applies again
    end();
    end();
    end();
    cb->endPrefixMapping(String());
    cb->endPrefixMapping(S("p"));
    EXPECT_EQ(text(),
              "<?xml version=\"1.0\"?>\n"
              "<p:a x=\"1\" p:y=\"2\" xml:lang=\"en\" xmlns:p=\"urn:p\" xmlns=\"urn:d\">\r\n"
              "  <b>\r\n    <q:c xmlns:q=\"urn:p\"/>\r\n    <p:d/>\r\n  </b>\r\n</p:a>\r\n");
}

TEST_F(Builder, UndeclaringTheDefaultNamespaceCountsOnlyWhenOneIsInForce) {
    // No default namespace is in force yet, so a gets no declaration. For c the same call has
    // urn:d to cancel and yields xmlns="", which e then inherits without repeating it.
    cb->startPrefixMapping(String(), String());
    start("", "a");
    cb->startPrefixMapping(String(), S("urn:d"));
    start("urn:d", "b");
    cb->startPrefixMapping(String(), String());
    start("", "c");
    cb->startPrefixMapping(S("xml"), S("http://www.w3.org/XML/1998/namespace"));   // never declared
    start("", "e");
    // No element has been ended here; the text comes from the tree, so the end tags are written
    // all the same.
    EXPECT_EQ(text(),
              "<?xml version=\"1.0\"?>\n<a>\r\n  <b xmlns=\"urn:d\">\r\n    <c xmlns=\"\">\r\n"
              "      <e/>\r\n    </c>\r\n  </b>\r\n</a>\r\n");
}

TEST_F(Builder, TextJoinsUntilSomethingElseComes) {
    start("", "r");
    cb->characters(S("a"));
    cb->characters(S("b"));
    // The comment closes the text node "ab", so the blank after it starts a node of its own
    // instead of joining.
    cb->comment(S("c"));
    cb->characters(S(" "));
    // An instruction's value is its target, plus one blank and the data when there is any: "t" and
    // "t d".
    cb->processingInstruction(S("t"), String());
    cb->processingInstruction(S("t"), S("d"));
    end();
    NodePtr r = sax->getRoot()->getFirstChild();
    std::vector<std::string> kids;
    // Each entry pairs the node type number with the node value, so order, kind and joining are
    // checked in one comparison.
    for (const NodePtr& n : Korvath::Util::sequence<NodePtr>(r->getChildNodes()).elements())
        kids.push_back(std::to_string(n->getNodeType()) + ":" + u8(n->getNodeValue()));
    EXPECT_EQ(kids, (std::vector<std::string>{"0:ab", "4:c", "0: ", "2:t", "2:t d"}));
}

TEST_F(Builder, DocumentTextAndTheDeclarationRule) {
    EXPECT_EQ(text(), "<?xml version=\"1.0\"?>\n");
    // The junk shows that the output string is replaced, not appended to. An empty document has no
    // canonical text, whereas toString still writes a default declaration.
    String canonical(u"junk");
    sax->toCanonicalString(canonical, true, 1);
    EXPECT_EQ(u8(canonical), "");

    // An xml instruction with data serves as the declaration, so toString adds no default one
    // before it.
    cb->processingInstruction(S("xml"), S("version=\"1.0\" encoding=\"UTF-8\""));
    start("", "r");
    end();
    EXPECT_EQ(text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\r\n");
    sax->toCanonicalString(canonical, true, 1);
    EXPECT_EQ(u8(canonical), "<r></r>");
    sax->toCanonicalString(canonical, false, 1);
    EXPECT_EQ(u8(canonical), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r></r>");
    EXPECT_EQ(sax->getRoot()->getChildNodes()->size(), 2) << "omitting works on a copy";

    // "xml" alone, or another target, is not a declaration.
    sax->clear();
    // cb still feeds the builder after clear(), so no new callbacks handle is needed.
    cb->processingInstruction(S("xml"), String());
    EXPECT_EQ(text(), "<?xml version=\"1.0\"?>\n<?xml?>\n");
}

TEST_F(Builder, NewDocumentLeavesEarlierRootsIntact) {
    start("", "old");
    end();
    NodePtr oldRoot = sax->getRoot();
    // cb must take the handle for the new document. oldRoot keeps the earlier tree alive and
    // unchanged.
    cb = sax->newDocument();
    EXPECT_FALSE(sax->getRoot().same_object(oldRoot));
    EXPECT_FALSE(sax->getRoot()->getFirstChild());
    EXPECT_EQ(u8(oldRoot->getFirstChild()->getNodeValue()), "old");
}

TEST_F(Builder, EndsWithoutStartsAreRefused) {
    EXPECT_THROW(end(), Korvath::Util::DebugException);
    EXPECT_THROW(cb->endPrefixMapping(String()), Korvath::Util::DebugException);
    // The builder still works: its document node was not popped.
    start("", "r");
    end();
    EXPECT_EQ(text(), "<?xml version=\"1.0\"?>\n<r/>\r\n");
}
