// Every operation a node kind lacks throws BadOperationException naming the operation.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "XmlTestSupport.h"
#include "common/lib/framework/xml/BadOperationException.h"
#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/RootNode.h"
#include "common/lib/framework/xml/TextNode.h"

using namespace Korvath::XML;
using Korvath::Util::String;
using xml_test::u8;

namespace {

// Pairs each node operation with the function name its exception should carry, and runs these
// tables against every node kind. Leaves must refuse the child and attribute tables, the document
// node the attribute and root-only tables, and an element must accept the first two.
// expectBadOperation() makes one call and checks the exception's fields. A new node operation
// needs a row in the matching table to be covered here.
struct Operation {
    const char* function;
    std::function<void(const NodePtr&)> call;
};

// An empty but non-null sequence, so that an element accepts the call and does not throw for a
// null argument.
NodeSequence noNodes() { return Korvath::Util::sequence<NodePtr>::copyOf({}); }
AttributeSequence noAttributes() { return Korvath::Util::sequence<Attribute>::copyOf({}); }

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The names are compared exactly, including the class part, which is NodeImpl for the two
// namespace calls and NodeList for the others.
const std::vector<Operation>& attributeOperations() {
    static const std::vector<Operation> ops = {
        {"NodeImpl::getNamespaceURI()", [](const NodePtr& n) { n->getNamespaceURI(); }},
        {"NodeImpl::setNamespaceURI()", [](const NodePtr& n) { n->setNamespaceURI(String(u"u")); }},
        {"NodeList::getAttribute()", [](const NodePtr& n) { n->getAttribute(String(u"a")); }},
        {"NodeList::getAttributeNode()", [](const NodePtr& n) { n->getAttributeNode(String(u"a")); }},
        {"NodeList::getAttributeNodeNS()", [](const NodePtr& n) { n->getAttributeNodeNS(String(u"a"), String()); }},
        {"NodeList::getAttributes()", [](const NodePtr& n) { n->getAttributes(); }},
        {"NodeList::setAttributes()", [](const NodePtr& n) { n->setAttributes(noAttributes()); }},
        {"NodeList::appendAttribute()", [](const NodePtr& n) { n->appendAttribute(Attribute()); }},
        {"NodeList::removeAttribute()", [](const NodePtr& n) { n->removeAttribute(String(u"a")); }},
        {"NodeList::removeAttributeNS()", [](const NodePtr& n) { n->removeAttributeNS(String(u"a"), String()); }},
        {"NodeList::removeAttributes()", [](const NodePtr& n) { n->removeAttributes(noAttributes()); }},
        {"NodeList::appendAttributes()", [](const NodePtr& n) { n->appendAttributes(noAttributes()); }},
    };
    return ops;
}

// The two removeChildren() overloads have different expected names, so a failure tells which one
// was called. removeChild() gets a fresh node that is in no list, which an element accepts without
// an error.
const std::vector<Operation>& childOperations() {
    static const std::vector<Operation> ops = {
        {"NodeList::getChildNodes()", [](const NodePtr& n) { n->getChildNodes(); }},
        {"NodeList::getChildNodesNamed()", [](const NodePtr& n) { n->getChildNodesNamed(String(u"x")); }},
        {"NodeList::getChildNodesNamedNS()", [](const NodePtr& n) { n->getChildNodesNamedNS(String(u"x"), String()); }},
        {"NodeList::getFirstChild()", [](const NodePtr& n) { n->getFirstChild(); }},
        {"NodeList::getFirstChildNamed()", [](const NodePtr& n) { n->getFirstChildNamed(String(u"x")); }},
        {"NodeList::getFirstChildNamedNS()", [](const NodePtr& n) { n->getFirstChildNamedNS(String(u"x"), String()); }},
        {"NodeList::getLastChild()", [](const NodePtr& n) { n->getLastChild(); }},
        {"NodeList::setChildNodes()", [](const NodePtr& n) { n->setChildNodes(noNodes()); }},
        {"NodeList::removeChild()", [](const NodePtr& n) { n->removeChild(xml_test::text("t")); }},
        {"NodeList::appendChild()", [](const NodePtr& n) { n->appendChild(xml_test::text("t")); }},
        {"NodeList::removeChildren()", [](const NodePtr& n) { n->removeChildren(); }},
        {"NodeList::removeChildren(NodeList)", [](const NodePtr& n) { n->removeChildren(noNodes()); }},
        {"NodeList::appendChildren()", [](const NodePtr& n) { n->appendChildren(noNodes()); }},
        {"NodeList::getChildByIndex()", [](const NodePtr& n) { implOf(n).getChildByIndex(0); }},
    };
    return ops;
}

// Kept apart from the other tables because leaves and elements do have a value. The last row calls
// getLocalName() but expects the name of getNodeValue(), where the exception arises.
const std::vector<Operation>& rootOnlyOperations() {
    static const std::vector<Operation> ops = {
        {"RootNode::getNodeValue()", [](const NodePtr& n) { n->getNodeValue(); }},
        {"RootNode::setNodeValue()", [](const NodePtr& n) { n->setNodeValue(String(u"v")); }},
        // The local name of a node without one is its value, which the document node lacks.
        {"RootNode::getNodeValue()", [](const NodePtr& n) { n->getLocalName(); }},
    };
    return ops;
}

void expectBadOperation(const char* kind, const NodePtr& node, const Operation& op) {
    // Adds the node kind and operation to each failure message below; without it a failure inside
    // the table loops would not tell which row it came from.
    SCOPED_TRACE(std::string(kind) + " " + op.function);
    try {
        op.call(node);
        // Not fatal, so the remaining operations in the table still run. An exception of another
        // type is not caught here and ends the test.
        ADD_FAILURE() << "no exception";
    } catch (const BadOperationException& e) {
        EXPECT_EQ(u8(e.function()), op.function);
        EXPECT_EQ(u8(e.description()), "Invoked an invalid operation for node type.");
        EXPECT_EQ(u8(e.file()), "xmlnodeimpl");
    }
}

}  // namespace

TEST(NodeOperations, LeavesThrowForEveryListAndAttributeOperation) {
    const struct {
        const char* kind;
        NodePtr (*make)();
    } leaves[] = {{"text", &TextNode::create}, {"comment", &CommentNode::create}, {"pi", &PINode::create}};
    for (const auto& leaf : leaves) {
        const NodePtr node = leaf.make();
        // Gives the leaf a known value first, so the check after both tables can show that no
        // refused call altered it.
        node->setNodeValue(String(u"v"));
        for (const Operation& op : childOperations()) expectBadOperation(leaf.kind, node, op);
        for (const Operation& op : attributeOperations()) expectBadOperation(leaf.kind, node, op);
        EXPECT_EQ(u8(node->getNodeValue()), "v") << "a refused operation changes nothing";
    }
}

TEST(NodeOperations, DocumentNodeHasNoNameNamespaceOrAttributes) {
    const NodePtr root = RootNode::create();
    // The child table is left out because the document node does have children.
    for (const Operation& op : attributeOperations()) expectBadOperation("root", root, op);
    for (const Operation& op : rootOnlyOperations()) expectBadOperation("root", root, op);
}

TEST(NodeOperations, ElementSupportsEverything) {
    const NodePtr e = xml_test::element("p:x", "urn:u");
    // The rows run in order on one element, so each meets the state left by those before it. The
    // text added by appendChild(), for instance, is removed again by removeChildren().
    for (const Operation& op : childOperations()) EXPECT_NO_THROW(op.call(e)) << op.function;
    for (const Operation& op : attributeOperations()) EXPECT_NO_THROW(op.call(e)) << op.function;
}

TEST(NodeOperations, TypeCodesValuesAndLocalNames) {
    const NodePtr e = xml_test::element("a:b:c", "urn:u");
    EXPECT_EQ(e->getNodeType(), 1);
    EXPECT_EQ(u8(e->getNodeValue()), "a:b:c");
    // The split is at the first colon, so a:b:c has the local name b:c, while the node value keeps
    // the full name.
    EXPECT_EQ(u8(e->getLocalName()), "b:c");
    EXPECT_EQ(u8(e->getNamespaceURI()), "urn:u");
    EXPECT_EQ(RootNode::create()->getNodeType(), 3);
    const struct {
        NodePtr node;
        // The numeric codes are fixed here: text 0, instruction 2 and comment 4, next to element 1
        // and document 3 above.
        int type;
    } leaves[] = {{xml_test::text("a<&\nb"), 0}, {xml_test::pi("t d"), 2}, {xml_test::comment("c"), 4}};
    for (const auto& l : leaves) {
        EXPECT_EQ(l.node->getNodeType(), l.type);
        // The value is stored unescaped and is also the local name.
        EXPECT_EQ(l.node->getLocalName(), l.node->getNodeValue());
    }
    // The markup characters and the line feed come back as given; escaping belongs to the output
    // step, not to the node.
    EXPECT_EQ(u8(leaves[0].node->getNodeValue()), "a<&\nb");
}
