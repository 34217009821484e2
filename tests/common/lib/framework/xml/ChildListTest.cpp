// The child list: placement, renumbering, removal, sequences in and out, and the refusal of cycles.
#include <gtest/gtest.h>

#include <vector>

#include "XmlTestSupport.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/xml/BadOperationException.h"
#include "common/lib/framework/xml/RootNode.h"

using namespace Korvath::XML;
using Korvath::Util::sequence;
using Korvath::Util::String;
using namespace xml_test;

namespace {
// Appends, removes and replaces children through the public node calls, then checks the list
// together with the index and parent link stored in each child. expectChildren() does the combined
// check, and seq() packs nodes into the sequence type the calls take. A node can stand in a list
// twice or in two lists, yet it has one index and one parent link, which follow its last
// placement. Several tests therefore compare only sizes or single nodes where those links belong
// to another list.
NodeSequence seq(std::vector<NodePtr> nodes) { return sequence<NodePtr>::copyOf(nodes); }

// The children, and that each carries its position and this parent.
void expectChildren(const NodePtr& parent, const std::vector<NodePtr>& expected) {
    const std::vector<NodePtr> actual = sequence<NodePtr>(parent->getChildNodes()).elements();
    // A size mismatch returns from this helper before the loop can index past the end of the
    // shorter list; the calling test still runs on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(actual[i].same_object(expected[i])) << i;
        // A node standing twice carries the position of its last placement.
        bool later = false;
        // For {b, a, c, a} the index check is skipped at position 1, because the same node comes
        // again at 3 and carries that index.
        for (size_t j = i + 1; j < expected.size(); ++j) later = later || expected[j].same_object(expected[i]);
        if (!later) {
            EXPECT_EQ(indexOf(actual[i]), static_cast<int32_t>(i));
        }
        EXPECT_TRUE(NodePtr(actual[i]->getParentNode()).same_object(parent));
    }
}
}  // namespace

TEST(ChildList, GetChildByIndexOutsideTheListIsEmpty) {
    NodePtr p = element("p");
    p->appendChild(text("a"));
    p->appendChild(text("b"));
    // With two children the valid indexes are 0 and 1. The list tries both neighbours of that
    // range and both extremes of int32_t, so a bounds check that handles only one sign fails here.
    for (int32_t i : {-1, 2, 3, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) EXPECT_FALSE(implOf(p).getChildByIndex(i)) << i;
    EXPECT_TRUE(implOf(p).getChildByIndex(1));
}

TEST(ChildList, SameNodeTwiceThenRemovedEverywhere) {
    NodePtr p = element("p"), a = text("a"), b = element("b");
    p->appendChild(a);
    p->appendChild(b);
    p->appendChild(a);
    EXPECT_EQ(indexOf(a), 2);
    // One call takes out both places, 0 and 2, and b moves from index 1 to 0, which
    // expectChildren() verifies.
    p->removeChild(a);
    expectChildren(p, {b});
    // Removed nodes keep what they had.
    EXPECT_EQ(indexOf(a), 2);
    EXPECT_TRUE(NodePtr(a->getParentNode()).same_object(p));
}

TEST(ChildList, RemovingAStrangerChangesNothing) {
    NodePtr p = element("p"), q = element("q"), a = element("a"), b = element("b");
    p->appendChild(a);
    p->appendChild(b);
    q->appendChild(a);   // a stands in both lists, placed last under q
    p->removeChild(element("z"));
    expectChildren(q, {a});
    // expectChildren() would fail on p: a is still in its list, but its parent link names q.
    EXPECT_EQ(p->getChildNodes()->size(), 2);
}

TEST(ChildList, SecondParentKeepsTheFirstList) {
    NodePtr p = element("p"), q = element("q"), a = element("a");
    p->appendChild(element("x"));
    p->appendChild(a);
    // The append moves the parent link to q and the index from 1 to 0, but does not take a out of
    // p.
    q->appendChild(a);
    EXPECT_TRUE(NodePtr(a->getParentNode()).same_object(q));
    EXPECT_EQ(indexOf(a), 0);
    EXPECT_TRUE(p->getLastChild().same_object(a));
}

TEST(ChildList, RemoveAllLeavesFormerChildrenTheirLinks) {
    NodePtr p = element("p"), a = text("a"), b = text("b");
    p->appendChildren(seq({a, b}));
    p->removeChildren();
    EXPECT_FALSE(p->getFirstChild());
    // Clearing the list does not reset its nodes, so an index alone does not prove that a node is
    // still in its parent's list.
    EXPECT_EQ(indexOf(b), 1);
    EXPECT_TRUE(NodePtr(b->getParentNode()).same_object(p));
}

TEST(ChildList, SetRemoveAndAppendBySequence) {
    NodePtr p = element("p"), a = element("a"), b = element("b"), c = text("c");
    p->setChildNodes(seq({b, a}));
    expectChildren(p, {b, a});
    // a is already in the list and is added again, so it stands at 1 and 3 and carries index 3.
    p->appendChildren(seq({c, a}));
    expectChildren(p, {b, a, c, a});
    // Both places of a go, and the stranger is passed over without an error. c is renumbered from
    // 2 to 1.
    p->removeChildren(seq({a, element("stranger")}));
    expectChildren(p, {b, c});
    // An empty sequence is valid and clears the list; a null one throws.
    p->setChildNodes(seq({}));
    expectChildren(p, {});
}

TEST(ChildList, OutgoingSequencesAreCopies) {
    NodePtr p = element("p"), a = element("a");
    p->appendChildren(seq({a, text("t"), element("a")}));
    NodeSequence out = p->getChildNodes();
    out->clear();
    EXPECT_EQ(p->getChildNodes()->size(), 3);
    // Holds the two elements named a and not the text node. Removing one of them from p later
    // leaves this sequence at two entries.
    NodeSequence named = p->getChildNodesNamed(String(u"a"));
    p->removeChild(a);
    EXPECT_EQ(named->size(), 2);
    EXPECT_TRUE(sequence<NodePtr>(named).elements()[0].same_object(a)) << "a sequence keeps its nodes";
}

TEST(ChildList, EmptyArgumentsThrowBeforeAnythingChanges) {
    NodePtr p = element("p");
    p->appendChild(text("keep"));
    const struct {
        const char* what;
        void (*call)(const NodePtr&);
    } cases[] = {
        {"appendChild", [](const NodePtr& n) { n->appendChild(NodePtr()); }},
        {"setChildNodes", [](const NodePtr& n) { n->setChildNodes(NodeSequence()); }},
        {"appendChildren", [](const NodePtr& n) { n->appendChildren(NodeSequence()); }},
        {"removeChildren", [](const NodePtr& n) { n->removeChildren(NodeSequence()); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.call(p), Korvath::Util::NullPointerDereferenceException) << c.what;
        // The count is still 1, so setChildNodes() must reject the null sequence before it clears
        // the old children.
        EXPECT_EQ(p->getChildNodes()->size(), 1) << c.what;
    }
    // Without children the sequence of removeChildren is never read.
    EXPECT_NO_THROW(element("e")->removeChildren(NodeSequence()));
}

TEST(ChildList, RefusesToMakeANodeItsOwnDescendant) {
    NodePtr top = element("top"), mid = element("mid"), leaf = element("leaf"), side = element("side");
    top->appendChild(mid);
    mid->appendChild(leaf);
    // Climbing parent links from leaf now leads to side and never reaches mid, so the refusal of
    // mid under leaf cannot rest on those links alone.
    side->appendChild(leaf);   // leaf's parent link now names side, yet mid still holds it
    const struct {
        const char* what;
        NodePtr parent, child;
        const char* function;
    } cases[] = {
        {"itself", top, top, "NodeList::appendChild()"},
        {"its parent", mid, top, "NodeList::appendChild()"},
        {"through a second list", leaf, mid, "NodeList::appendChild()"},
    };
    for (const auto& c : cases) {
        try {
            c.parent->appendChild(c.child);
            // Reached only if the append was accepted. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.what;
        } catch (const BadOperationException& e) {
            EXPECT_EQ(u8(e.function()), c.function) << c.what;
        }
    }
    EXPECT_THROW(leaf->setChildNodes(seq({text("t"), top})), BadOperationException);
    EXPECT_THROW(leaf->appendChildren(seq({mid})), BadOperationException);
    // The first sequence has a harmless text node before top, yet leaf stays empty: one bad node
    // refuses the whole sequence.
    EXPECT_EQ(leaf->getChildNodes()->size(), 0);
    EXPECT_EQ(u8(top->toString(0)), "<top>\r\n  <mid>\r\n    <leaf/>\r\n  </mid>\r\n</top>\r\n");
    // A node shared by two branches is not a cycle.
    NodePtr shared = element("s");
    top->appendChild(shared);
    // shared now hangs under both top and leaf. It has no children, so no path leads from it back
    // to leaf.
    EXPECT_NO_THROW(leaf->appendChild(shared));
}
