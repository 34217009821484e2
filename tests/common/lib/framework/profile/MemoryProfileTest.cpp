// The in-memory profile: put, subtree, iteration and erase rules.
#include <gtest/gtest.h>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/util/HierPropListExceptions.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;

class MemoryProfileTest : public ::testing::Test {
protected:
    SmartPtr<IProfileWriter> p = MemoryProfile::create();
};

// A subtree lists its direct children and gives each one its full key. Nested subtrees appear with
// a closing slash and no value, so the root shows "private/" and not the value below it.
TEST_F(MemoryProfileTest, PutThenSubtreeItems) {
    p->put(String(u"private/provname"), String(u"CSP"), true);
    EXPECT_EQ(items(p->getSubtree(String(u"private/"))), (std::vector<Item>{{"private/provname", "CSP", true}}));
    EXPECT_EQ(items(p->getSubtree(String())), (std::vector<Item>{{"private/", "", false}}));
    EXPECT_EQ(utf8(p->get(String(u"private/provname"))), "CSP");
}

// Both slashes separate parts, and separators at the start or repeated at the end are ignored.
// Case is significant. exists() also accepts a subtree written without a closing separator.
TEST_F(MemoryProfileTest, SpecSpellingsAddressTheSameEntry) {
    p->put(String(u"a/b/c"), String(u"v"), true);
    for (const char16_t* spec : {u"a/b/c", u"a\\b\\c", u"/a/b/c", u"\\a/b\\c"})
        EXPECT_EQ(utf8(p->get(String(spec))), "v") << utf8(String(spec));
    for (const char16_t* spec : {u"a/b/", u"a\\b\\", u"/a/b//", u"a/b"})
        EXPECT_TRUE(p->exists(String(spec))) << utf8(String(spec));
    EXPECT_FALSE(p->exists(String(u"A/b/c")));
    // Listed keys are in the normal form with forward slashes, however the request was spelled.
    EXPECT_EQ(items(p->getSubtree(String(u"/a/b//"))), (std::vector<Item>{{"a/b/c", "v", true}}));
}

// The rows share one profile and run in order: the first replaces "1" by "2", and the failing ones
// follow.
TEST_F(MemoryProfileTest, PutRules) {
    p->put(String(u"x/leaf"), String(u"1"), true);
    struct Case {
        const char16_t* spec;
        bool create;
        bool throws;
    } cases[] = {
        {u"x/leaf", false, false},        // existing leaf: replaced
        {u"x/missing", false, true},      // missing without create
        {u"x/leaf/below", true, true},    // below a leaf
        {u"x", true, true},               // a subtree node cannot take a value
        {u"x/", true, true},              // not a leaf key
        {u"", true, true},
    };
    for (const Case& c : cases) {
        if (c.throws) EXPECT_THROW(p->put(String(c.spec), String(u"2"), c.create), BadSpecException) << utf8(String(c.spec));
        else EXPECT_NO_THROW(p->put(String(c.spec), String(u"2"), c.create));
    }
    EXPECT_EQ(utf8(p->get(String(u"x/leaf"))), "2");
    // Rejected puts must leave no trace: there is no x/missing and nothing below the leaf.
    EXPECT_EQ(items(p->getSubtree(String(u"x/"))), (std::vector<Item>{{"x/leaf", "2", true}}));
}

// Intermediate nodes are created on the way, so x/sub/ exists after a call for x/sub/deeper/ and
// asking for it again is an error.
TEST_F(MemoryProfileTest, PutSubtreeRules) {
    p->put(String(u"x/leaf"), String(u"1"), true);
    p->putSubtree(String(u"x/sub/deeper/"));
    EXPECT_EQ(items(p->getSubtree(String(u"x/sub/"))), (std::vector<Item>{{"x/sub/deeper/", "", false}}));
    EXPECT_THROW(p->putSubtree(String(u"x/sub/")), BadSpecException);
    // A subtree spec needs its closing separator, otherwise it reads as a leaf key.
    EXPECT_THROW(p->putSubtree(String(u"x/leaf2")), BadSpecException);
    // Going below a leaf raises InvalidKeyException here, whereas put reports the same mistake as
    // BadSpecException.
    EXPECT_THROW(p->putSubtree(String(u"x/leaf/under/")), Korvath::Util::InvalidKeyException);
}

// get() wants a leaf and getSubtree() a subtree. The wrong kind is reported just like an absent
// key, with or without the closing slash.
TEST_F(MemoryProfileTest, GetAndSubtreeOfTheWrongKind) {
    p->put(String(u"s/v"), String(u"1"), true);
    EXPECT_THROW(p->get(String(u"s")), BadSpecException);
    EXPECT_THROW(p->get(String(u"s/")), BadSpecException);
    EXPECT_THROW(p->get(String(u"s/none")), BadSpecException);
    EXPECT_THROW(p->getSubtree(String(u"s/v/")), BadSpecException);
    EXPECT_THROW(p->getSubtree(String(u"s/v")), BadSpecException);
    EXPECT_THROW(p->getSubtree(String(u"none/")), BadSpecException);
    EXPECT_THROW(p->begin(String(u"s/v")), BadSpecException);
    EXPECT_THROW(p->begin(String(u"s/v/")), BadSpecException);
    // For an absent subtree begin() returns the end iterator, unlike getSubtree(), which throws. A
    // loop over an optional subtree therefore needs no check beforehand.
    EXPECT_TRUE(p->begin(String(u"none/")) == p->end());
}

// The order is that of creation: provname comes before keytype although it sorts after it.
TEST_F(MemoryProfileTest, IterationInCreationOrderAndSeesAppends) {
    p->put(String(u"private/provname"), String(u"a"), true);
    p->put(String(u"private/keytype"), String(u"b"), true);
    p->putSubtree(String(u"private/sub/"));
    EXPECT_EQ(walk(*p, String(u"private/")),
              (std::vector<Item>{{"private/provname", "a", true}, {"private/keytype", "b", true}, {"private/sub/", "", false}}));

    auto it = p->begin(String(u"private/"));
    ++it;
    ++it;
    ++it;
    EXPECT_TRUE(it == p->end());
    p->put(String(u"private/late"), String(u"c"), true);
    // The end is not a fixed position. An iterator that has run out points to the new entry once
    // one is appended, so a loop that adds entries to the subtree it walks will visit them too.
    ASSERT_FALSE(it == p->end());
    EXPECT_EQ(utf8(it->key), "private/late");
    // Copies move independently: advancing this one leaves the original on private/late.
    auto copy = it;
    ++copy;
    EXPECT_TRUE(copy == p->end());
    EXPECT_FALSE(it == copy);
}

// Iterators share ownership of the profile. After the last outside pointer is reset, reading and
// advancing must still work, and the comparison with the end iterator taken earlier must still
// hold.
TEST_F(MemoryProfileTest, IteratorKeepsProfileAlive) {
    p->put(String(u"k/v"), String(u"1"), true);
    auto it = p->begin(String(u"k/"));
    auto end = p->end();
    p.reset();
    EXPECT_EQ(utf8(it->value), "1");
    ++it;
    EXPECT_TRUE(it == end);
}

// End iterators belong to their profile, so those of two empty profiles are not equal. Within one
// empty profile begin and end are.
TEST_F(MemoryProfileTest, IteratorsOfDifferentProfilesDiffer) {
    SmartPtr<IProfileWriter> other = MemoryProfile::create();
    EXPECT_FALSE(p->end() == other->end());
    EXPECT_TRUE(p->begin(String()) == p->end());
}

// Without the flag, erase refuses a subtree that still has entries. With it the whole subtree
// goes. An absent key is an error even with the flag set.
TEST_F(MemoryProfileTest, EraseRules) {
    p->put(String(u"private/provname"), String(u"a"), true);
    p->put(String(u"private/keytype"), String(u"b"), true);
    p->put(String(u"other"), String(u"c"), true);
    EXPECT_THROW(p->erase(String(u"private/"), false), NonEmptySubtreeException);
    EXPECT_THROW(p->erase(String(u"missing"), true), BadSpecException);
    // An empty spec addresses the root, which follows the same rule as other subtrees.
    EXPECT_THROW(p->erase(String(), false), NonEmptySubtreeException);
    p->erase(String(u"private/provname"), false);
    EXPECT_EQ(items(p->getSubtree(String(u"private/"))), (std::vector<Item>{{"private/keytype", "b", true}}));
    p->erase(String(u"private"), true);   // written as a leaf key
    EXPECT_EQ(items(p->getSubtree(String())), (std::vector<Item>{{"other", "c", true}}));
    p->putSubtree(String(u"empty/"));
    // An empty subtree can be removed without the flag.
    p->erase(String(u"empty/"), false);
    // Erasing the root empties the profile but leaves it usable, as the listing below shows.
    p->erase(String(), true);
    EXPECT_TRUE(items(p->getSubtree(String())).empty());
    EXPECT_NO_THROW(p->flush(true));
}

}  // namespace
