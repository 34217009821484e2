// Deep copies, with and without the namespace declarations in scope.
#include <gtest/gtest.h>

#include <vector>

#include "XmlTestSupport.h"
#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/RootNode.h"

using namespace Korvath::XML;
using Korvath::Util::sequence;
using Korvath::Util::String;
using namespace xml_test;

namespace {
// Clones nodes and checks what the copy carries, and that changing it leaves the source alone. The
// Scopes fixture nests declarations so that the inner a hides the outer one, and attributeTexts()
// lists a node's attributes in order for comparison. The flag of clone() decides whether
// declarations from ancestors are added to the copied node, after its own attributes. It acts on
// the node being cloned and is not passed down to its children.
std::vector<std::string> attributeTexts(const NodePtr& e) {
    std::vector<std::string> out;
    for (const Attribute& a : sequence<Attribute>(e->getAttributes()).elements())
        out.push_back(u8(a.name) + "=" + u8(a.value));
    return out;
}

// doc / grand (xmlns:a=G, xmlns:b=B) / parent (xmlns:a=P) / target
struct Scopes : ::testing::Test {
    // target has namespace T without any declaration for it, so declarations found on its copies
    // come from the tree or from the test itself.
    NodePtr doc = RootNode::create(), grand = element("g"), parent = element("p"), target = element("t", "T");
    // Runs before each test on a fresh fixture, so a test may change the tree without affecting
    // the others.
    void SetUp() override {
        grand->appendAttribute(xmlnsDecl("a", "G"));
        grand->appendAttribute(xmlnsDecl("b", "B"));
        parent->appendAttribute(xmlnsDecl("a", "P"));
        target->appendAttribute(attr("own", "1"));
        doc->appendChild(grand);
        grand->appendChild(parent);
        parent->appendChild(target);
        target->appendChild(text("x"));
    }
};
}  // namespace

TEST_F(Scopes, WithInScopeNamespacesTheNearestDeclarationOfEachPrefixIsCopied) {
    NodePtr copy = target->clone(true);
    // The walk goes outwards: a=P from parent is taken first and hides a=G from grand, then b=B is
    // picked up from grand.
    EXPECT_EQ(attributeTexts(copy), (std::vector<std::string>{"own=1", "xmlns:a=P", "xmlns:b=B"}));
    EXPECT_EQ(u8(copy->getNodeValue()), "t");
    EXPECT_EQ(u8(copy->getNamespaceURI()), "T");
    EXPECT_TRUE(copy->getParentNode().is_null());
    // The copy is detached, with no parent and index -1, although target stands at index 0 under
    // its parent.
    EXPECT_EQ(indexOf(copy), -1);
    EXPECT_EQ(attributeTexts(target), (std::vector<std::string>{"own=1"})) << "the source is unchanged";
}

TEST_F(Scopes, OwnDeclarationHidesBothAncestors) {
    target->appendAttribute(xmlnsDecl("a", "T"));
    // The element's own a=T comes before the ancestors, so neither P nor G is added, while b still
    // comes from grand.
    EXPECT_EQ(attributeTexts(target->clone(true)), (std::vector<std::string>{"own=1", "xmlns:a=T", "xmlns:b=B"}));
}

TEST_F(Scopes, WithoutTheFlagOnlyOwnAttributes) {
    EXPECT_EQ(attributeTexts(target->clone(false)), (std::vector<std::string>{"own=1"}));
}

TEST_F(Scopes, DeepCopyIsIndependentAndNumberedUnderTheCopy) {
    NodePtr copy = doc->clone(true);
    EXPECT_EQ(copy->getNodeType(), 3);
    // Equal text shows that the flag added no declarations anywhere in the copied document.
    EXPECT_EQ(u8(copy->toString(0)), u8(doc->toString(0)));
    NodePtr copiedGrand = copy->getFirstChild();
    EXPECT_FALSE(copiedGrand.same_object(grand));
    EXPECT_TRUE(NodePtr(copiedGrand->getParentNode()).same_object(copy));
    EXPECT_EQ(indexOf(copiedGrand), 0);
    // Children of a clone are cloned without the flag: the inner copy carries only its own attributes.
    EXPECT_EQ(attributeTexts(copiedGrand->getFirstChild()), (std::vector<std::string>{"xmlns:a=P"}));

    // Steps down from the copied g through p and t to the text node. Changing that deepest node
    // shows that the copy shares none with the source along this path.
    NodePtr copiedText = copiedGrand->getFirstChild()->getFirstChild()->getFirstChild();
    copiedText->setNodeValue(String(u"changed"));
    EXPECT_EQ(u8(target->getFirstChild()->getNodeValue()), "x");
}

TEST(Clone, LeavesKeepTheirKindAndValue) {
    for (const NodePtr& source : {text("t"), comment("c"), pi("p d")}) {
        NodePtr copy = source->clone(true);
        EXPECT_EQ(copy->getNodeType(), source->getNodeType());
        EXPECT_EQ(copy->getNodeValue(), source->getNodeValue());
        // Setting the copy's value must not reach the source, which would happen if both shared
        // one value.
        copy->setNodeValue(String(u"other"));
        EXPECT_NE(u8(source->getNodeValue()), "other");
    }
}
