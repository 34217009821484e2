// The crypto framework's setting reads, with and without a reader.
#include <gtest/gtest.h>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/CryptoSettings.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/util/FrameworkExceptions.h"

namespace {

using namespace Korvath::Profile;
using Korvath::Crypto::getSetting;
using profile_test::utf8;

// A null reader is a normal case for the overloads that take a default: they hand it back without
// an error. The overload without a default has nothing to return and throws.
TEST(CryptoSettingsTest, WithoutReaderEverythingDefaults) {
    SmartPtr<IProfileReader> none;
    String s;
    getSetting(none, String(u"k"), s, true, String(u"CAPI"));
    EXPECT_EQ(utf8(s), "CAPI");
    int32_t i = 0;
    getSetting(none, String(u"k"), i, 15000);
    EXPECT_EQ(i, 15000);
    bool b = false;
    getSetting(none, String(u"k"), b, true);
    EXPECT_TRUE(b);
    Korvath::Util::ByteBuffer bytes;
    getSetting(none, String(u"k"), bytes, Korvath::Util::ByteBuffer("Quillet", 7));
    EXPECT_EQ(bytes.size(), 7);
    // For lists the fallback is to add nothing, so the entry that was already there stays the only
    // one.
    std::vector<String> list{String(u"kept")};
    getSetting(none, String(u"k%d"), list, 1, String(), true);
    EXPECT_EQ(list.size(), 1u);
    uint32_t u = 0;
    EXPECT_THROW(getSetting(none, String(u"ReaderBrokerX/Timeout"), u), Korvath::Util::NullPointerDereferenceException);
}

// With a reader present the calls follow the Conv rules: optional trimming for strings, nonzero as
// true for bools, and the default for unreadable text.
TEST(CryptoSettingsTest, WithReader) {
    SmartPtr<IProfileWriter> p = MemoryProfile::create();
    p->put(String(u"s"), String(u" CAPI "), true);
    p->put(String(u"b"), String(u"2"), true);
    p->put(String(u"bad"), String(u"yes"), true);
    // 4000000000 exceeds the int32 maximum of 2147483647, so it survives only if the value is
    // parsed as unsigned.
    p->put(String(u"ReaderBrokerX/Timeout"), String(u"4000000000"), true);
    String s;
    getSetting(p, String(u"s"), s, true, String());
    EXPECT_EQ(utf8(s), "CAPI");
    getSetting(p, String(u"s"), s, false, String());
    EXPECT_EQ(utf8(s), " CAPI ");
    bool b = false;
    getSetting(p, String(u"b"), b, false);
    EXPECT_TRUE(b);
    // The variable is still true from the read before, so the false below must come from the
    // default.
    getSetting(p, String(u"bad"), b, false);
    EXPECT_FALSE(b);
    uint32_t u = 0;
    getSetting(p, String(u"ReaderBrokerX/Timeout"), u);
    EXPECT_EQ(u, 4000000000u);
    // Without a default, an absent key is reported to the caller.
    EXPECT_THROW(getSetting(p, String(u"missing"), u), BadSpecException);
}

}  // namespace
