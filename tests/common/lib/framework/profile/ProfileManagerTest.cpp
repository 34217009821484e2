// Building the process-wide profile from preference sets on a fresh emulated registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/Converter.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "common/lib/framework/profile/ProfileManagerExceptions.h"
#include "common/lib/framework/profile/RegistryProfile.h"
#include "tests/support/platform/PlatformFixture.h"

namespace {

using namespace Korvath::Profile;
using namespace Korvath::ProfileManager;
using namespace profile_test;

// Both constants open a section header in .reg syntax and leave it unfinished, so a test appends
// the set name and the closing bracket. Sets under this policy root are considered before those of
// the machine root below.
const std::string kPolicyHklm = "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Meridane\\PrefSets\\";
const std::string kMachine = "[HKEY_LOCAL_MACHINE\\Software\\Meridane\\PrefSets\\";

// The profile and the rule list live for the whole process. Both are dropped before each test so
// that it builds them from the registry it has seeded itself.
class ProfileManagerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override {
        resetForTesting();
        resetConvertersForTesting();
    }
    // Dropping the profile here keeps later tests from receiving one that was built on this test's
    // registry.
    void TearDown() override { resetForTesting(); }

    // Probes upward until getReader throws out_of_range. The counter rises only after a successful
    // call, so its value at the exception is the number of readers.
    static int readerCount(const SmartPtr<IProxyProfile>& p) {
        int n = 0;
        try {
            for (;; ++n) p->getReader(static_cast<unsigned>(n));
        } catch (const std::out_of_range&) {
        }
        return n;
    }
    static std::string get(const SmartPtr<IProxyProfile>& p, const char16_t* spec) {
        return utf8(p->get(String(spec)));
    }
};

// With no sets configured, two readers result: the imported legacy settings and a memory profile
// for writing.
TEST_F(ProfileManagerTest, NothingConfigured) {
    SmartPtr<IProxyProfile> p = getProfile();
    // The legacy import still yields its fixed values; the last reader is the in-memory writer.
    ASSERT_EQ(readerCount(p), 2);
    EXPECT_EQ(get(p, u"Signing/AllowedSignMethods/Certificate"), "1");
    // The writer is also the last reader. That is why the value put at the end of this test can be
    // read back, while the imported settings are asked first.
    EXPECT_TRUE(p->getReader(1).same_object(p->getWriter()));
    EXPECT_NE(dynamic_cast<MemoryProfile*>(p->getWriter().get()), nullptr);
    EXPECT_THROW(p->get(String(u"Cryptography/Provider/DefaultProvider")), BadSpecException);
    p->put(String(u"Cryptography/Provider/DefaultProvider"), String(u"CAPI"), true);
    EXPECT_EQ(get(p, u"Cryptography/Provider/DefaultProvider"), "CAPI");
}

// Exception texts come from the language library, and a failed lookup builds such a text. Without
// the library the caller must still receive BadSpecException and not some loading error.
TEST_F(ProfileManagerTest, WorksWithoutTheLanguageLibrary) {
    useLanguageLibrary(false);
    // Exceptions are caught here so that the library is switched on again below in any case; the
    // switch would otherwise stay off for later tests.
    try {
        SmartPtr<IProxyProfile> p = getProfile();
        EXPECT_EQ(get(p, u"Signing/AllowedSignMethods/Certificate"), "1");
        EXPECT_THROW(p->get(String(u"Cryptography/Provider/DefaultProvider")), BadSpecException);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "without the language library: " << e.what();
    }
    useLanguageLibrary(true);
}

// Both threads ask for the rule list and the profile while neither exists. They must end up with
// the same objects, and the list must not be filled twice.
TEST_F(ProfileManagerTest, TwoThreadsGetOneProfileAndOneRuleList) {
    // Taking the expected size builds the list, so it is reset on the next line to make the
    // threads compete for building it.
    const size_t rules = getConverters().size();
    resetConvertersForTesting();
    std::vector<SmartPtr<IProxyProfile>> profiles(2);
    std::vector<const ConverterList*> lists(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes to its own element, so the vectors need no lock. The index is
            // captured by value because the loop goes on to change it.
            lists[t] = &getConverters();
            profiles[t] = getProfile();
        });
    // The results may be read only after both threads have finished.
    for (auto& th : threads) th.join();
    EXPECT_EQ(lists[0], lists[1]);
    EXPECT_EQ(lists[0]->size(), rules);
    // Checked first so that two null pointers cannot pass as one shared profile.
    ASSERT_FALSE(profiles[0].is_null());
    EXPECT_TRUE(profiles[0].same_object(profiles[1]));
}

// The first root with usable sets supplies the readers and the later ones are ignored, hence no
// "never" key. Within it, sets are asked by number, so A hides B's value for k. Policy sets merely
// lock: a value of "0" makes the key not editable, while "1" or no entry leaves it open. The type
// is matched without regard to case.
TEST_F(ProfileManagerTest, RegistrySetsInRootOrder) {
    testsupport::loadRegText(kPolicyHklm + "PrefSet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/A\"\n" +
                             kPolicyHklm + "PrefSet2]\n\"Type\"=\"registry\"\n\"Path\"=\"HKCU/Software/Sets/B\"\n" +
                             kPolicyHklm + "PolicySet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/Policy\"\n"
                             "\"Writer\"=\"1\"\n" +
                             kMachine + "PrefSet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/Never\"\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Sets\\A]\n\"k\"=\"from A\"\n"
                             "[HKEY_CURRENT_USER\\Software\\Sets\\B]\n\"k\"=\"from B\"\n\"only\"=\"B\"\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Sets\\Policy]\n\"k\"=\"0\"\n\"free\"=\"1\"\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Sets\\Never]\n\"never\"=\"1\"\n");
    SmartPtr<IProxyProfile> p = getProfile();
    EXPECT_EQ(readerCount(p), 3);   // A, B, default writer
    EXPECT_EQ(get(p, u"k"), "from A");
    EXPECT_EQ(get(p, u"only"), "B");
    EXPECT_FALSE(p->exists(String(u"never")));
    EXPECT_FALSE(p->exists(String(u"free")));   // policy sets are not readers
    EXPECT_FALSE(p->IsEditable(String(u"k")));
    EXPECT_TRUE(p->IsEditable(String(u"free")));
    EXPECT_TRUE(p->IsEditable(String(u"other")));
    EXPECT_NE(dynamic_cast<MemoryProfile*>(p->getWriter().get()), nullptr);   // Writer is ignored for policies
}

// The first root has no PrefSet1 and the second has one for another product, so both are passed
// over. The machine root names the product that a plain getProfile() uses, and is taken.
TEST_F(ProfileManagerTest, RootsThatYieldNothingArePassedOver) {
    testsupport::loadRegText(
        kPolicyHklm + "PolicySet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/P\"\n"   // no PrefSet1
        "[HKEY_CURRENT_USER\\Software\\Policies\\Meridane\\PrefSets\\PrefSet1]\n\"Type\"=\"REGISTRY\"\n"
        "\"Path\"=\"HKLM/Software/Sets/A\"\n\"Product\"=\"XYZ\"\n" +
        kMachine + "PrefSet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/A\"\n\"Product\"=\"rnv\"\n" +
        kMachine + "PrefSet3]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/C\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Sets\\A]\n\"k\"=\"A\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Sets\\C]\n\"c\"=\"C\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Sets\\P]\n\"k\"=\"0\"\n");
    SmartPtr<IProxyProfile> p = getProfile();
    // Set A and the default memory writer.
    EXPECT_EQ(readerCount(p), 2);
    EXPECT_EQ(get(p, u"k"), "A");
    EXPECT_FALSE(p->exists(String(u"c")));   // PrefSet3 follows a gap
    // The policy set belongs to a root that was passed over, so its "0" for k has no effect.
    EXPECT_TRUE(p->IsEditable(String(u"k")));
}

// Faulty definitions stop the load. The type is not trimmed, so "REGISTRY " is invalid. The name
// is trimmed and used in the message, and without one the key name PrefSet1 stands in. A required
// set that cannot be opened is an error even if it is marked as writer.
TEST_F(ProfileManagerTest, LoadErrors) {
    struct Case {
        const char* entry;
        const char* reason;
    } cases[] = {
        {"\"Type\"=\"REGISTRY \"\n\"Path\"=\"HKLM/Software\"\n", "Preference Set 'PrefSet1' has an invalid Type attribute."},
        {"\"Type\"=\"XML\"\n\"Name\"=\" Mine \"\n", "Preference Set 'Mine' defined without Path attribute."},
        {"\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Missing\"\n\"Required\"=\"1\"\n",
         "Unable to load required Preference Set 'PrefSet1'."},
        {"\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Missing\"\n\"Required\"=\"1\"\n\"Writer\"=\"1\"\n",
         "Unable to load required Preference Set 'PrefSet1'."},
        {"\"Type\"=\"XML\"\n\"Path\"=\"/nonexistent/sets.xml\"\n\"Required\"=\"1\"\n",
         "Unable to load required Preference Set 'PrefSet1'."},
    };
    for (const Case& c : cases) {
        // Each row gets an empty registry of its own and no held profile, so its PrefSet1 is the
        // only set that exists.
        testsupport::ScopedPlatformRoot root;
        resetForTesting();
        testsupport::loadRegText(kMachine + "PrefSet1]\n" + c.entry);
        try {
            getProfile();
            ADD_FAILURE() << c.entry;
        } catch (const ProfileManagerException& e) {
            EXPECT_EQ(utf8(e.reason().text), c.reason);
        }
        // Nothing is held: the next call loads again and fails again.
        EXPECT_THROW(getProfile(), ProfileManagerException);
    }
}

// Sets that cannot be opened and are not required drop out quietly. They do not count as a gap in
// the numbering, so PrefSet3 is still reached.
TEST_F(ProfileManagerTest, OptionalSetsThatFailAreSkipped) {
    testsupport::loadRegText(kMachine + "PrefSet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Missing\"\n" +
                             kMachine + "PrefSet2]\n\"Type\"=\"XML\"\n\"Path\"=\"/nonexistent/sets.xml\"\n" +
                             kMachine + "PrefSet3]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/A\"\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Sets\\A]\n\"k\"=\"A\"\n");
    SmartPtr<IProxyProfile> p = getProfile();
    EXPECT_EQ(get(p, u"k"), "A");
    // The third set plus the default writer; the two failed sets leave no reader behind.
    EXPECT_EQ(readerCount(p), 2);
}

// The first set marked as writer is used and the second mark is ignored. The key of W1 does not
// exist yet, and being the writer it is created instead of skipped.
TEST_F(ProfileManagerTest, FirstWriterWinsAndMissingKeyIsCreated) {
    testsupport::loadRegText(kMachine + "PrefSet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKCU/Software/Sets/W1\"\n\"Writer\"=\"1\"\n" +
                             kMachine + "PrefSet2]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/W2\"\n\"Writer\"=\"1\"\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Sets\\W2]\n\"k\"=\"W2\"\n");
    SmartPtr<IProxyProfile> p = getProfile();
    // W1 and W2 alone: a configured writer takes the place of the default memory profile.
    EXPECT_EQ(readerCount(p), 2);
    EXPECT_TRUE(p->getReader(0).same_object(p->getWriter()));
    p->put(String(u"k"), String(u"written"), true);
    EXPECT_EQ(testsupport::readString(platform::HKEY_CURRENT_USER, "Software\\Sets\\W1", "k"), "written");
    // W2 also has a value for k, but W1 is asked first, so the written value wins.
    EXPECT_EQ(get(p, u"k"), "written");
}

// Include lists may nest five deep, counting the root list as the first. The first half stays
// exactly at that limit, the second goes one list beyond it.
TEST_F(ProfileManagerTest, IncludeChains) {
    // The root list includes list 2, which includes list 3, ... up to list `depth`.
    auto seed = [](int depth, bool includeInLast) {
        std::string text = kMachine + "PrefSet1]\n\"Type\"=\"INCLUDE\"\n\"Path\"=\"HKLM/Software/L2\"\n";
        for (int i = 2; i <= depth; ++i) {
            text += "[HKEY_LOCAL_MACHINE\\Software\\L" + std::to_string(i) + "\\PrefSet1]\n";
            // The last list normally holds a real registry set. With includeInLast it points one
            // list further, so for a depth of 5 the set named L5 refers to list 6.
            if (i < depth || includeInLast)
                text += "\"Type\"=\"INCLUDE\"\n\"Name\"=\"L" + std::to_string(i) + "\"\n\"Path\"=\"HKLM/Software/L" +
                        std::to_string(i + 1) + "\"\n";
            else
                text += "\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/A\"\n";
        }
        text += "[HKEY_LOCAL_MACHINE\\Software\\Sets\\A]\n\"k\"=\"deep\"\n";
        testsupport::loadRegText(text);
    };
    seed(5, false);
    EXPECT_EQ(get(getProfile(), u"k"), "deep");

    // A new root hides the first chain, and the reset forces getProfile to load again instead of
    // returning the profile it holds.
    testsupport::ScopedPlatformRoot root;
    resetForTesting();
    seed(5, true);
    try {
        getProfile();
        ADD_FAILURE();
    } catch (const RecursionTooDeepException& e) {
        // The set named is the one whose include goes too deep. List 6 is not even seeded, so the
        // depth is reported before its absence could matter.
        EXPECT_EQ(utf8(e.reason().text), "Preference Set nesting level has been exceeded ('L5').");
    }
}

// An include of an absent list, or a Server entry, adds no reader but still counts as a set. The
// search ends at this root: the machine root is not read and there is no legacy import.
TEST_F(ProfileManagerTest, IncludeOfMissingListOrServerStillWins) {
    for (const char* entry : {"\"Type\"=\"INCLUDE\"\n\"Path\"=\"HKLM/Software/NoList\"\n", "\"Type\"=\"Server\"\n"}) {
        testsupport::ScopedPlatformRoot root;
        resetForTesting();
        testsupport::loadRegText(kPolicyHklm + "PrefSet1]\n" + entry + kMachine +
                                 "PrefSet1]\n\"Type\"=\"REGISTRY\"\n\"Path\"=\"HKLM/Software/Sets/A\"\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Sets\\A]\n\"k\"=\"A\"\n");
        SmartPtr<IProxyProfile> p = getProfile();
        // The one reader is the default writer.
        EXPECT_EQ(readerCount(p), 1) << entry;
        EXPECT_FALSE(p->exists(String(u"k")));
        EXPECT_FALSE(p->exists(String(u"Signing/AllowedSignMethods/Certificate")));   // no legacy import
    }
}

// The list of sets can also come from an XML file, which here names a second XML file that holds
// the settings and serves as writer.
TEST_F(ProfileManagerTest, XmlSetListUnderThePlatformRoot) {
    const std::filesystem::path list = utf8(xmlSetListPath());
    EXPECT_EQ(list, std::filesystem::path(platformRoot_.path()) / "Program Files" / "Quillet" / "prefsets.xml");
    std::filesystem::create_directories(list.parent_path());
    const std::string settings = (list.parent_path() / "user.xml").string();
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before getProfile reads it.
    std::ofstream(list) << "<root><PrefSet1><Type>XML</Type><Path>" << settings
                        << "</Path><Writer>1</Writer></PrefSet1></root>";
    std::ofstream(settings) << "<root><Cryptography><Provider><DefaultProvider> CAPI </DefaultProvider></Provider>"
                               "</Cryptography></root>";
    SmartPtr<IProxyProfile> p = getProfile();
    // The settings file is both reader and writer, so neither a memory profile nor the legacy
    // import is added.
    EXPECT_EQ(readerCount(p), 1);
    // Element text is returned with its blanks; trimming is left to the typed getters.
    EXPECT_EQ(get(p, u"Cryptography/Provider/DefaultProvider"), " CAPI ");
    p->put(String(u"Signing/X"), String(u"1"), true);
    // The change has to be flushed before the test opens the file on its own.
    p->flush(false);
    std::ifstream in(settings);
    // A default-constructed stream iterator marks the end, so the whole file is searched. The last
    // part of the key has become an element name.
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("<X>1</X>"), std::string::npos);
}

// A legacy set takes two roots. An absent first one is no error: the issuer comes from Path2, and
// the fixed values of the import are there as well.
TEST_F(ProfileManagerTest, LegacySetWithMissingUserRoot) {
    testsupport::loadRegText(kMachine + "PrefSet1]\n\"Type\"=\"LEGACY\"\n\"Path\"=\"HKCU/Software/NoSuchRoot\"\n"
                             "\"Path2\"=\"HKLM/Software/OldMachine\"\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\OldMachine\\Config]\n\"DefaultCertIssuer\"=\"machine CA\"\n");
    SmartPtr<IProxyProfile> p = getProfile();
    EXPECT_EQ(get(p, u"Signing/Certificate/DefaultCertIssuer"), "machine CA");
    EXPECT_EQ(get(p, u"Signing/AllowedSignMethods/Certificate"), "1");
}

// A single profile is held at a time, together with its product. Asking for another product
// replaces it, and asking for the same one returns it.
TEST_F(ProfileManagerTest, HolderPerProduct) {
    SmartPtr<IProxyProfile> first = getProfile();
    EXPECT_TRUE(getProfile().same_object(first));
    EXPECT_TRUE(getProfile(String(u"rnv")).same_object(first));
    SmartPtr<IProxyProfile> other = getProfile(String(u"X"));
    EXPECT_FALSE(other.same_object(first));
    // Without an argument the held profile is returned whatever its product, so this gives the one
    // built for X and not the first.
    EXPECT_TRUE(getProfile().same_object(other));
    // The held product is now X, so naming a different one builds a new profile.
    EXPECT_FALSE(getProfile(String(u"RNV")).same_object(other));
}

}  // namespace
