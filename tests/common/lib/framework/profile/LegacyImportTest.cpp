// Importing the older product's settings into a memory profile.
#include <gtest/gtest.h>

#include <map>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/LegacyImport.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProxyProfile.h"
#include "common/lib/framework/profile/RegistryProfile.h"
#include "tests/support/platform/PlatformFixture.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

// The registry key under HKEY_CURRENT_USER where the import looks for the user's old settings. It
// is consulted even when the legacy reader is a memory profile, so tests seed keys here to steer
// the subtree copies.
const std::string kUserRoot = "Software\\VB and VBA Program Settings\\Quillet MS Office";

// Every value of a profile by its full key.
void collect(IProfileReader& p, const String& spec, std::map<std::string, std::string>& out) {
    // An entry without a value is a subtree. Its key is already the full path, so it can be passed
    // straight back in as the next spec.
    for (const Item& i : items(p.getSubtree(spec))) {
        if (i.hasValue) out[i.key] = i.value;
        else collect(p, String::from_utf8(i.key.c_str(), static_cast<int>(i.key.size())), out);
    }
}

// Tests feed a legacy reader to import() and look at the result as a flat map from full key to
// value. The platform fixture beneath it supplies the emulated registry that some tests seed
// first.
class LegacyImportTest : public testsupport::PlatformTest {
protected:
    std::map<std::string, std::string> import(const SmartPtr<IProfileReader>& legacy) {
        // A new target for each call keeps the two imports in CopyRulesDoNotOutliveTheirImport
        // apart.
        SmartPtr<IProfileWriter> target = MemoryProfile::create();
        // ASSERT_TRUE would not compile here, because it needs a function that returns void.
        EXPECT_TRUE(importLegacySettings(legacy, target));
        std::map<std::string, std::string> out;
        collect(*target, String(), out);
        return out;
    }
    static SmartPtr<IProfileReader> memory(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
        SmartPtr<IProfileWriter> p = MemoryProfile::create();
        for (const auto& [k, v] : entries) p->put(String(k), String(v), true);
        return p;
    }
};

// On empty input the 21 rules with fixed values are the ones that succeed; the rest find no legacy
// key and add nothing. Comparing the map size with 21 also proves that their names are distinct.
TEST_F(LegacyImportTest, NothingToImportGivesTheFixedValues) {
    const auto out = import(memory({}));
    EXPECT_EQ(out.size(), 21u);
    for (size_t i = 0; i < 21; ++i) {
        const ConverterPtr& rule = getConverters()[i];
        EXPECT_EQ(out.at(utf8(rule->getName())), utf8(rule->getValue(memory({}))));
    }
}

// Besides the rules, whole subtrees are copied under new names, but just the values directly
// inside them: Formats/Date/Short arrives and Formats/Date/Deep/Below does not. Below TimeSources,
// its own values and those of children named Source plus a number are taken, again one level deep.
TEST_F(LegacyImportTest, SubtreeCopies) {
    const auto out = import(memory({
        {u"Formats/Date/Short", u"dd.MM"},
        {u"Formats/Date/Deep/Below", u"no"},
        {u"User/Dept", u"R&D"},
        {u"Signing/TimeSources/Default", u"1"},
        {u"Signing/TimeSources/Source12/Url", u"http://ts"},
        {u"Signing/TimeSources/Source12/Deeper/X", u"no"},
        {u"Signing/TimeSources/Other/Url", u"no"},
        {u"Signing/TimeSources/Source/Url", u"no"},
    }));
    EXPECT_EQ(out.at("Fields/DateFormats/Short"), "dd.MM");
    EXPECT_EQ(out.at("Fields/UserFields/Dept"), "R&D");
    EXPECT_EQ(out.at("Signing/TimeSources/Default"), "1");
    EXPECT_EQ(out.at("Signing/TimeSources/Source12/Url"), "http://ts");
    // These are the names the entries would get if a copy went too deep or accepted the wrong
    // child.
    for (const char* absent : {"Fields/DateFormats/Deep/Below", "Signing/TimeSources/Source12/Deeper/X",
                               "Signing/TimeSources/Other/Url", "Signing/TimeSources/Source/Url"})
        EXPECT_EQ(out.count(absent), 0u) << absent;
}

// A time source key is the fixed prefix, "Source", at least one digit and at most one closing
// separator of either kind. Source1a and a doubled slash fail, and case matters.
TEST_F(LegacyImportTest, TimeSourceKeys) {
    struct Case {
        const char16_t* spec;
        bool is;
    } cases[] = {{u"Signing/TimeSources/Source1/", true}, {u"Signing/TimeSources/Source12\\", true},
                 {u"Signing/TimeSources/Source12", true}, {u"Signing/TimeSources/Source/", false},
                 {u"Signing/TimeSources/Source1a/", false}, {u"Signing/TimeSources/Source1//", false},
                 {u"signing/TimeSources/Source1/", false}};
    for (const Case& c : cases) EXPECT_EQ(isTimeSourceKey(String(c.spec)), c.is) << utf8(String(c.spec));
}

// A subtree is not copied if its key exists under the fixed user root but holds no values,
// although the legacy reader has Dept to offer. The check is made per subtree: Formats/Time has no
// such key and is copied as usual.
TEST_F(LegacyImportTest, EmptyFixedUserKeyStopsTheCopy) {
    testsupport::seedKey(HKEY_CURRENT_USER, kUserRoot + "\\User");
    const auto out = import(memory({{u"User/Dept", u"R&D"}, {u"Formats/Time/Long", u"HH:mm"}}));
    EXPECT_EQ(out.count("Fields/UserFields/Dept"), 0u);
    EXPECT_EQ(out.at("Fields/TimeFormats/Long"), "HH:mm");
}

// One failing rule does not stop the others. "7" is not in the value list of its rule and "junk"
// is not a number for the bit rules, so their settings stay absent, while the selection and the
// time-outs still come through.
TEST_F(LegacyImportTest, UnconvertibleValuesAreLeftOut) {
    const auto out = import(memory({{u"Placement/ReplaceSigMode", u"7"}, {u"Placement/ReplaceSigSelection", u"2"},
                                    {u"Config/Flags", u"junk"}, {u"Provider/timeout", u"900"}}));
    EXPECT_EQ(out.count("Signing/Placement/ReplaceSignatureMode"), 0u);
    EXPECT_EQ(out.count("Signing/AllowUndo"), 0u);
    EXPECT_EQ(out.at("Signing/Placement/ReplaceSignatureSelection"), "ALWAYS");
    EXPECT_EQ(out.at("Cryptography/Provider/CAPI/Timeout"), "900");
    EXPECT_EQ(out.at("Cryptography/Provider/CAM/Timeout"), "900ms");
}

// The import adds rules for its subtree copies. They must be gone afterwards, or the shared list
// would grow beyond 172 with each import.
TEST_F(LegacyImportTest, CopyRulesDoNotOutliveTheirImport) {
    import(memory({{u"Formats/Date/Short", u"first"}}));
    EXPECT_EQ(getConverters().size(), 172u);
    // The second import copies nothing from Formats/Date/; the first one's rule must not read it anyway.
    testsupport::seedKey(HKEY_CURRENT_USER, kUserRoot + "\\Formats\\Date");
    // The seeded empty key blocks the copy this time. If "second" still arrived, a rule from the
    // first import would have delivered it.
    const auto out = import(memory({{u"Formats/Date/Short", u"second"}}));
    EXPECT_EQ(out.count("Fields/DateFormats/Short"), 0u);
}

// The issuer is present in both roots and the user's value is returned. The subject exists for the
// machine alone and is found by the second reader. The reason text shows that subtree copies work
// through the proxy too.
TEST_F(LegacyImportTest, UserRootWinsOverMachineRoot) {
    testsupport::seedString(HKEY_CURRENT_USER, kUserRoot + "\\Config", "DefaultCertIssuer", "user CA");
    testsupport::seedString(HKEY_LOCAL_MACHINE, "Software\\Meridane\\Quillet\\Config", "DefaultCertIssuer", "machine CA");
    testsupport::seedString(HKEY_LOCAL_MACHINE, "Software\\Meridane\\Quillet\\Config", "DefaultCertSubject", "machine subject");
    testsupport::seedString(HKEY_LOCAL_MACHINE, "Software\\Meridane\\Quillet\\Formats\\Reason", "R1", "Approved");
    SmartPtr<IProxyProfile> reader = ProxyProfile::create(false);
    // Readers are asked in the order they are added, so the user root has to come first.
    reader->addReader(RegistryProfile::create(String(u"HKCU/Software/VB and VBA Program Settings/Quillet MS Office/")));
    reader->addReader(RegistryProfile::create(String(u"HKLM/Software/Meridane/Quillet/")));
    const auto out = import(reader);
    EXPECT_EQ(out.at("Signing/Certificate/DefaultCertIssuer"), "user CA");
    EXPECT_EQ(out.at("Signing/Certificate/DefaultCertSubject"), "machine subject");
    EXPECT_EQ(out.at("Signing/Display/Reason/Reasons/R1"), "Approved");
}

}  // namespace
