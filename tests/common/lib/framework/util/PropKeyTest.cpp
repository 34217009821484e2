// Settings keys, the property tree and DateTime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/lib/framework/util/DateTime.h"
#include "common/lib/framework/util/HierPropList.h"
#include "common/lib/framework/util/PropKey.h"

namespace {

using namespace Korvath::Util;

// Builds the copy from a NUL-terminated pointer, so a comparison through this helper stops at an
// embedded zero unit.
std::u16string text(const String& s) { return s.c_str(); }

// Reads the components by index into one vector, so a single comparison checks their number, order
// and text.
std::vector<std::u16string> components(const PropKey& key) {
    std::vector<std::u16string> out;
    for (int i = 0; i < key.componentCount(); ++i) out.push_back(text(key.component(i)));
    return out;
}

// One row of the parse table: the raw input, the normalised spec, the components and whether the
// key is a leaf. The parts are listed separately because an empty component is hard to see in the
// spec.
struct ParseCase {
    const char16_t* input;
    const char16_t* spec;
    std::vector<std::u16string> parts;
    bool leaf;
};

TEST(KorvathPropKey, ParsesAndNormalises) {
    // In the first row backslashes become slashes, the leading one goes and the doubled one at the
    // end shrinks to one, giving a//b/. The doubled separator inside stays and yields an empty
    // component. The empty key has no components and is not a leaf.
    const ParseCase cases[] = {
        {u"\\a\\\\b//", u"a//b/", {u"a", u"", u"b"}, false},
        {u"/x/y", u"x/y", {u"x", u"y"}, true},
        {u"a/b/", u"a/b/", {u"a", u"b"}, false},
        {u"a/b", u"a/b", {u"a", u"b"}, true},
        {u"", u"", {}, false},
        {u"///", u"/", {u""}, false},
        {u"a", u"a", {u"a"}, true},
    };
    for (const ParseCase& c : cases) {
        const PropKey key(c.input);
        EXPECT_EQ(text(key.getSpec()), c.spec) << std::string(String(c.input).utf8());
        EXPECT_EQ(components(key), c.parts) << std::string(String(c.input).utf8());
        EXPECT_EQ(key.isLeaf(), c.leaf) << std::string(String(c.input).utf8());
    }
}

TEST(KorvathPropKey, ParentLastAndTail) {
    // The parent keeps its trailing slash, which makes it a tree key. A one-component key has the
    // empty key as parent.
    EXPECT_EQ(text(PropKey(u"a/b").parent().getSpec()), u"a/");
    EXPECT_EQ(components(PropKey(u"a/b").parent()), std::vector<std::u16string>{u"a"});
    EXPECT_EQ(text(PropKey(u"a").parent().getSpec()), u"");
    // The last component keeps the form of the whole key: a tree key gives b/, a leaf key gives b.
    EXPECT_EQ(text(PropKey(u"a/b/").last().getSpec()), u"b/");
    EXPECT_EQ(text(PropKey(u"a/b").last().getSpec()), u"b");
    const PropKey tail = PropKey(u"a/b/c").tail();
    EXPECT_EQ(text(tail.getSpec()), u"b/c");
    EXPECT_EQ(components(tail), (std::vector<std::u16string>{u"b", u"c"}));
    // Taking the tail of a single component leaves an empty key and does not throw.
    EXPECT_EQ(PropKey(u"a").tail().componentCount(), 0);
}

TEST(KorvathPropKey, CheckLeafAndTree) {
    try {
        PropKey(u"a/").checkLeaf();
        // Without this the test would pass when nothing is thrown. FAIL records the failure and
        // returns from the test, so the handler below does not swallow it.
        FAIL() << "no exception";
    } catch (const NotALeafException& e) {
        EXPECT_EQ(text(e.description()), u"Spec a/ is not a leaf");
        EXPECT_EQ(text(e.function()), u"PropKey::checkLeaf()");
        EXPECT_EQ(e.line(), 177);
    }
    EXPECT_NO_THROW(PropKey(u"a/").checkTree());
    EXPECT_THROW(PropKey(u"a").checkTree(), NotATreeException);
}

TEST(KorvathPropKey, JoinsATreeWithARelativeKey) {
    // The left side must end in a slash, because the two specs are simply put together: a/ and b
    // give a/b.
    const PropKey joined = PropKey(u"a/") + PropKey(u"b");
    EXPECT_EQ(text(joined.getSpec()), u"a/b");
    EXPECT_EQ(components(joined), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_TRUE(joined.isLeaf());
    try {
        (void)(PropKey(u"a") + PropKey(u"b"));
        FAIL() << "no exception";
    } catch (const NotATreeException& e) {
        EXPECT_EQ(text(e.description()), u"Spec a is not a tree");
        EXPECT_EQ(e.line(), 185);
    }
}

TEST(KorvathHierPropList, CreatesFindsAndNamesNodes) {
    HierPropList<String> list;
    const String value(u"v");
    // Creating a/b/c also makes the missing inner nodes a/ and a/b/, which the lookups below rely
    // on.
    const auto leaf = list.create(PropKey(u"a/b/c"), &value);
    ASSERT_FALSE(leaf.is_null());
    EXPECT_EQ(text(leaf->getValue()), u"v");
    EXPECT_EQ(text(leaf->getFullKey()), u"a/b/c");
    EXPECT_EQ(text(list.find(PropKey(u"a/b/"))->getFullKey()), u"a/b/");
    EXPECT_TRUE(list.find(PropKey(u"a/x")).is_null());
    // Existing inner nodes are reused, in creation order.
    list.create(PropKey(u"a/d/"), nullptr);
    // The two children are b and d, so index 1 is d. The size is asserted first because the next
    // line indexes the list.
    ASSERT_EQ(list.find(PropKey(u"a/"))->getChildren().size(), 2u);
    EXPECT_EQ(text(list.find(PropKey(u"a/"))->getChildren()[1]->getName()), u"d");
    // Above a/ stands a root node that is a real object; its own parent is null.
    EXPECT_TRUE(list.find(PropKey(u"a/"))->getParent()->getParent().is_null());
}

TEST(KorvathHierPropList, RefusesToGrowBelowALeaf) {
    HierPropList<String> list;
    const String value(u"v");
    list.create(PropKey(u"a/b"), &value);
    // The node a/b already holds a value as a leaf, so the call returns null, while an empty key
    // is reported by an exception.
    EXPECT_TRUE(list.create(PropKey(u"a/b/c"), &value).is_null());
    EXPECT_THROW(list.create(PropKey(u""), &value), InvalidKeyException);
}

TEST(KorvathDateTime, RoundTripsFileTimeAndCompares) {
    platform::FILETIME ft;
    // The low half has its top bit set, so widening it with a sign would spoil the high half. The
    // distinct digits also reveal swapped halves.
    ft.dwLowDateTime = 0x89ABCDEF;
    ft.dwHighDateTime = 0x01234567;
    const DateTime t(ft);
    EXPECT_EQ(t.value(), 0x0123456789ABCDEFLL);
    EXPECT_EQ(t.toFileTime().dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(t.toFileTime().dwHighDateTime, ft.dwHighDateTime);
    EXPECT_TRUE(DateTime(1) < DateTime(2));
    EXPECT_FALSE(DateTime(2) < DateTime(2));
    // A FILETIME counts 100-nanosecond steps from 1601, which puts this value in about 1860, well
    // before the present.
    EXPECT_TRUE(DateTime::now() > t);
}

}  // namespace
