// Sibling navigation, the parent link, and name lookups among mixed siblings.
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/xml/QualifiedName.h"
#include "common/lib/framework/xml/RootNode.h"

using namespace Korvath::XML;
using Korvath::Util::String;
using namespace xml_test;

namespace {
// parent: A (text), B (comment), C (element x), D (element q:item in U), E (element p:item in V)
struct MixedSiblings : ::testing::Test {
    NodePtr parent = element("parent");
    // d and e share the local name item but differ in prefix and namespace, so a lookup that
    // ignores the namespace would stop at d.
    NodePtr a = text("A"), b = comment("B"), c = element("x"), d = element("q:item", "U"), e = element("p:item", "V");
    void SetUp() override {
        // The append order fixes the positions 0 to 4 that the sibling tests rely on.
        for (const NodePtr& n : {a, b, c, d, e}) parent->appendChild(n);
    }
};
}  // namespace

TEST(Navigation, FreshNodeIsDetached) {
    for (const NodePtr& n : {element("e"), text("t"), RootNode::create()}) {
        // A node that never had a parent has a null link, which differs from the expired link of a
        // node whose parent is gone. Sibling steps from here give an empty result and do not
        // throw.
        EXPECT_TRUE(n->getParentNode().is_null());
        EXPECT_FALSE(n->getNextSibling());
        EXPECT_FALSE(n->getPreviousSibling());
        EXPECT_EQ(indexOf(n), -1);
    }
}

TEST_F(MixedSiblings, StepsOverEveryKindAndStopsAtTheEnds) {
    EXPECT_TRUE(a->getNextSibling().same_object(b));
    EXPECT_TRUE(e->getPreviousSibling().same_object(d));
    EXPECT_FALSE(a->getPreviousSibling());
    EXPECT_FALSE(e->getNextSibling());
    EXPECT_TRUE(NodePtr(c->getParentNode()).same_object(parent));
}

TEST_F(MixedSiblings, NamedLookupsMatchOnlyFollowingOrPrecedingElements) {
    EXPECT_TRUE(a->getNextSiblingNamed(String(u"x")).same_object(c));
    EXPECT_FALSE(c->getNextSiblingNamed(String(u"x"))) << "the node itself is never a match";
    EXPECT_FALSE(c->getNextSiblingNamed(String(u"B"))) << "comments are passed over";
    // The text node A comes before b, and the search only looks forward.
    EXPECT_FALSE(b->getNextSiblingNamed(String(u"A")));
    EXPECT_TRUE(e->getPreviousSiblingNamed(String(u"x")).same_object(c));
    EXPECT_FALSE(a->getPreviousSiblingNamed(String(u"x")));
}

TEST_F(MixedSiblings, NamespaceLookupsIgnoreBothPrefixes) {
    EXPECT_TRUE(a->getNextSiblingNamedNS(String(u"p:item"), String(u"U")).same_object(d));
    EXPECT_TRUE(a->getNextSiblingNamedNS(String(u"item"), String(u"V")).same_object(e));
    // An empty namespace means no namespace, not any namespace, so neither item matches.
    EXPECT_FALSE(a->getNextSiblingNamedNS(String(u"item"), String()));
    // The prefix z is dropped and only the local name and U are compared, so q:item is found.
    EXPECT_TRUE(e->getPreviousSiblingNamedNS(String(u"z:item"), String(u"U")).same_object(d));
    EXPECT_TRUE(parent->getFirstChildNamedNS(String(u"r:item"), String(u"V")).same_object(e));
    EXPECT_TRUE(parent->getFirstChildNamed(String(u"p:item")).same_object(e));
    // Without a namespace the whole qualified name must match: p:item finds e, but item alone
    // finds nothing.
    EXPECT_FALSE(parent->getFirstChildNamed(String(u"item")));
}

TEST(Navigation, ChildOutlivingItsParentSeesTheParentGone) {
    NodePtr child = text("t");
    {
        // This block holds the only strong reference to the parent. The child's link back is weak,
        // so the parent is destroyed at the closing brace while child lives on.
        NodePtr parent = element("p");
        parent->appendChild(child);
        parent->appendChild(text("u"));
    }
    EXPECT_TRUE(child->getParentNode().expired());
    EXPECT_FALSE(child->getPreviousSibling()) << "the first child needs no parent to know it";
    try {
        // The next sibling has to be looked up in the parent's list, so the expired link is
        // followed and throws. The previous sibling of index 0 is known without it.
        child->getNextSibling();
        FAIL() << "no exception";
    } catch (const Korvath::Util::StaleWeakPointerException& e) {
        EXPECT_EQ(u8(e.function()), "WeakPtr::validity_check");
    }
    // The index is stored in the child itself and survives the parent.
    EXPECT_EQ(indexOf(child), 0);
}

TEST(Navigation, SplitQualifiedNameAtTheFirstColon) {
    const struct {
        const char* name;
        const char* prefix;
        const char* local;
    } cases[] = {{"a:b:c", "a", "b:c"}, {"abc", "", "abc"}, {":x", "", "x"}, {"p:", "p", ""}, {"", "", ""}};
    for (const auto& c : cases) {
        // Both outputs start with junk, so the call must overwrite them even when a part is empty.
        // For abc the prefix has to become empty, and for p: the local name.
        String prefix(u"junk"), local(u"junk");
        splitQualifiedName(S(c.name), prefix, local);
        EXPECT_EQ(u8(prefix), c.prefix) << c.name;
        EXPECT_EQ(u8(local), c.local) << c.name;
    }
}
