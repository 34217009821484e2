// The layered profile: reader precedence, the one-reader walk, policy answers and the writer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/ProxyProfile.h"
#include "common/lib/framework/util/FrameworkExceptions.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;

// Each pair is put with true as last argument, so a key such as a/x can be stored in a profile
// that starts without a. An empty list gives a reader that holds nothing.
SmartPtr<IProfileWriter> memory(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
    SmartPtr<IProfileWriter> p = MemoryProfile::create();
    for (const auto& [k, v] : entries) p->put(String(k), String(v), true);
    return p;
}

TEST(ProxyProfileTest, FirstReaderWins) {
    SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
    proxy->addReader(memory({{u"a/x", u"1"}, {u"shared", u"first"}}));
    proxy->addReader(memory({{u"a/y", u"2"}, {u"shared", u"second"}, {u"only2", u"z"}}));
    // A single key is looked up in the readers in the order they were added: both hold shared, so
    // the first answers, while only2 is missing there and comes from the second.
    EXPECT_EQ(utf8(proxy->get(String(u"shared"))), "first");
    EXPECT_EQ(utf8(proxy->get(String(u"only2"))), "z");
    EXPECT_TRUE(proxy->exists(String(u"a/y")));
    EXPECT_EQ(utf8(proxy->get(String(u"a/y"))), "2");
    // The walk stays in the first reader that holds the subtree.
    EXPECT_EQ(walk(*proxy, String(u"a/")), (std::vector<Item>{{"a/x", "1", true}}));
    EXPECT_EQ(items(proxy->getSubtree(String(u"a/"))), (std::vector<Item>{{"a/x", "1", true}}));
    EXPECT_THROW(proxy->get(String(u"none")), BadSpecException);
}

TEST(ProxyProfileTest, EmptyFirstSubtreeHidesLaterEntries) {
    SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
    SmartPtr<IProfileWriter> first = MemoryProfile::create();
    // An empty subtree still counts as held. The first reader therefore answers for a/ with
    // nothing, and a/y of the second reader stays out of both getSubtree and the walk.
    first->putSubtree(String(u"a/"));
    proxy->addReader(first);
    proxy->addReader(memory({{u"a/y", u"2"}}));
    EXPECT_TRUE(items(proxy->getSubtree(String(u"a/"))).empty());
    EXPECT_TRUE(proxy->begin(String(u"a/")) == proxy->end());
}

TEST(ProxyProfileTest, WithoutReaders) {
    SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
    EXPECT_FALSE(proxy->exists(String(u"k")));
    EXPECT_THROW(proxy->get(String(u"k")), BadSpecException);
    EXPECT_TRUE(proxy->begin(String(u"k/")) == proxy->end());
    // With no reader to ask, a subtree is empty rather than an error, while get on a single key
    // throws.
    EXPECT_TRUE(items(proxy->getSubtree(String(u"k/"))).empty());
    // End iterators of two proxies differ even when both have no readers, so a walk must be
    // compared with the end() of its own proxy.
    EXPECT_FALSE(proxy->end() == ProxyProfile::create(false)->end());
}

TEST(ProxyProfileTest, ReaderIndexes) {
    SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
    EXPECT_EQ(proxy->addReader(memory({})), 0);
    EXPECT_EQ(proxy->addReader(memory({})), 1);
    // Policy readers are numbered apart from ordinary ones: the first gets 0 although two ordinary
    // readers are already in place.
    EXPECT_EQ(proxy->addPolicyReader(memory({})), 0);
    EXPECT_FALSE(proxy->getReader(1).is_null());
    try {
        // With two readers the valid indexes are 0 and 1, so 2 is the first one out of range. The
        // message text is part of what is checked.
        proxy->getReader(2);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    proxy->clearReaders();
    EXPECT_THROW(proxy->getReader(0), std::out_of_range);
}

TEST(ProxyProfileTest, WritesGoToTheWriterOnly) {
    SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
    SmartPtr<IProfileWriter> reader = memory({});
    proxy->addReader(reader);
    // The added reader is itself an IProfileWriter, but the proxy does not fall back to it: until
    // setWriter is called, put and flush throw and the reader stays without k.
    EXPECT_THROW(proxy->put(String(u"k"), String(u"v"), true), Korvath::Util::NullPointerDereferenceException);
    EXPECT_THROW(proxy->flush(false), Korvath::Util::NullPointerDereferenceException);
    EXPECT_FALSE(reader->exists(String(u"k")));
    EXPECT_TRUE(proxy->getWriter().is_null());

    SmartPtr<IProfileWriter> writer = memory({});
    proxy->setWriter(writer);
    proxy->put(String(u"k"), String(u"v"), true);
    proxy->putSubtree(String(u"t/"));
    EXPECT_EQ(utf8(writer->get(String(u"k"))), "v");
    EXPECT_FALSE(proxy->exists(String(u"k")));   // the writer is not a reader
    // Erasing goes to the writer as well. The check has to ask the writer directly, since the
    // proxy does not see k either before or after.
    proxy->erase(String(u"k"), false);
    EXPECT_FALSE(writer->exists(String(u"k")));
    EXPECT_TRUE(proxy->getWriter().same_object(writer));
}

// Policy readers are asked in order and those without the key are skipped. "1" allows editing, "0"
// forbids it and "2" passes the question on: {2, 1} is editable, {2, 0} is not, and {2} alone is
// not. When no policy reader holds the key, it is editable. The match is on exact text, so " 1"
// and "01" do not allow editing.
TEST(ProxyProfileTest, IsEditable) {
    struct Case {
        std::vector<const char16_t*> policies;  // null: the reader does not hold the key
        bool editable;
    } cases[] = {
        {{u"2", u"1"}, true}, {{u"2", u"0"}, false}, {{u"2"}, false}, {{}, true}, {{nullptr, nullptr}, true},
        {{u"1", u"0"}, true}, {{u"0", u"1"}, false}, {{u" 1"}, false}, {{u"01"}, false}, {{nullptr, u"1"}, true},
    };
    for (const Case& c : cases) {
        SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
        for (const char16_t* v : c.policies) proxy->addPolicyReader(v ? memory({{u"k", v}}) : memory({}));
        proxy->addReader(memory({{u"k", u"0"}}));   // ordinary readers do not count
        EXPECT_EQ(proxy->IsEditable(String(u"k")), c.editable) << c.policies.size();
    }
}

TEST(ProxyProfileTest, IteratorCopiesAndLifetime) {
    SmartPtr<IProxyProfile> proxy = ProxyProfile::create(false);
    proxy->addReader(memory({{u"a/x", u"1"}, {u"a/y", u"2"}}));
    auto it = proxy->begin(String(u"a/"));
    auto copy = it;
    ++copy;
    EXPECT_FALSE(it == copy);
    EXPECT_EQ(utf8(copy->key), "a/y");
    // Has to be fetched before the reset below, because afterwards there is no proxy left to ask.
    auto end = proxy->end();
    proxy.reset();
    // The iterators keep alive what they walk, so the copy can still step from a/y to the end
    // after the proxy is released. One step further throws instead of staying at the end.
    ++copy;
    EXPECT_TRUE(copy == end);
    EXPECT_THROW(++copy, Korvath::Util::NullPointerDereferenceException);
}

}  // namespace
