// The legacy conversion rules, by kind, and the rule functions.
#include <gtest/gtest.h>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/profile/Converter.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;

// The memory profile is built through its writer interface and handed back as a reader, which is
// what the rules take. An empty list gives a profile without any keys.
SmartPtr<IProfileReader> legacy(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
    SmartPtr<IProfileWriter> p = MemoryProfile::create();
    for (const auto& [k, v] : entries) p->put(String(k), String(v), true);
    return p;
}

// Rule numbers count from 1 while the list counts from 0, so rule(1) is element 0. Number 0 would
// become a huge index after the cast, and at() throws for it.
const ISettingConverter& rule(int number) { return *getConverters().at(static_cast<size_t>(number - 1)); }

// Runs one rule on a throwaway profile and returns UTF-8, so results compare with plain literals.
// Exceptions from the rule pass through to the test.
std::string value(int number, std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
    return utf8(rule(number).getValue(legacy(entries)));
}

// Tests here address rules by position, so inserting or moving one shifts the later numbers. The
// ranges leave no gap: 21 + 90 + 17 + 39 + 5 = 172.
TEST(ConverterTest, FixedListInOrderByKind) {
    const ConverterList& first = getConverters();
    const ConverterList& second = getConverters();
    // Equal addresses show that callers share a single list and do not get a copy per call.
    EXPECT_EQ(&first, &second);
    // A wrong size ends the test here, before the loops index by rule number.
    ASSERT_EQ(first.size(), 172u);
    struct Range {
        int from, to;
        bool (*is)(const ISettingConverter*);
    } ranges[] = {
        {1, 21, [](const ISettingConverter* c) { return dynamic_cast<const NewConverter*>(c) != nullptr; }},
        {22, 111, [](const ISettingConverter* c) { return dynamic_cast<const DirectConverter*>(c) != nullptr; }},
        {112, 128, [](const ISettingConverter* c) { return dynamic_cast<const ValueConverter*>(c) != nullptr; }},
        {129, 167, [](const ISettingConverter* c) { return dynamic_cast<const BitFieldConverter*>(c) != nullptr; }},
        {168, 172, [](const ISettingConverter* c) { return dynamic_cast<const SpecialConverter*>(c) != nullptr; }},
    };
    for (const Range& r : ranges)
        for (int i = r.from; i <= r.to; ++i) EXPECT_TRUE(r.is(&rule(i))) << "rule " << i;
    EXPECT_EQ(utf8(rule(1).getName()), "Signing/AllowedSignMethods/Certificate");
    EXPECT_EQ(utf8(rule(172).getName()), "Cryptography/Protocol/OCSP/Timeout");
    // A rule of the first kind needs no legacy input and returns its fixed value even from an
    // empty profile.
    EXPECT_EQ(value(21, {}), "SIGNATURE");
    // The blank at the end of this legacy key belongs to its name, and rule 105 looks it up
    // exactly so. Tidying it away would make the lookup fail.
    EXPECT_EQ(value(105, {{u"Provider/EntrustIniFile ", u"e.ini"}}), "e.ini");
}

// Empty parts are kept, so n separators give n + 1 parts: "|a|" has three. Empty text yields one
// empty part, not an empty list.
TEST(ConverterTest, SplitValueLists) {
    struct Case {
        const char16_t* text;
        std::vector<std::string> parts;
    } cases[] = {
        {u"a|b", {"a", "b"}}, {u"", {""}}, {u"|a|", {"", "a", ""}}, {u"a||b", {"a", "", "b"}}, {u"one", {"one"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const String& s : ValueConverter::split(String(c.text))) got.push_back(utf8(s));
        EXPECT_EQ(got, c.parts) << utf8(String(c.text));
    }
}

// Value rules trim the text and then compare it as text, not as a number: " 1 " matches where "01"
// does not. Several legacy values may share one result, as both provider names do for rule 125. A
// value without a match raises BadSpecException.
TEST(ConverterTest, ValueRules) {
    struct Case {
        int rule;
        const char16_t* legacyValue;
        const char* result;  // null: the rule is skipped (BadSpecException)
    } cases[] = {
        {118, u" 1 ", "LAST"},      {118, u"01", nullptr},         {128, u"0", "1"},       {128, u"1", "0"},
        {112, u"3", "REJECTNONVALID"}, {125, u"Microsoft CAPI", "CAPI"}, {125, u"Network Security Services", "CAPI"},
        {126, u"Certificate Management Library", "CML"}, {127, u"EPADID", "EPADID"}, {127, u"mouse", nullptr},
    };
    for (const Case& c : cases) {
        const ISettingConverter& r = rule(c.rule);
        SmartPtr<IProfileWriter> in = MemoryProfile::create();
        // Every value rule reads one legacy key; find it by giving the value under each candidate.
        for (const char16_t* key : {u"Placement/ReplaceSigMode", u"Verification/DisablePrintBox",
                                    u"CertOptions/CheckCertValidityWhenSigning", u"Provider/DefaultProvider",
                                    u"Provider/DefaultVerProvider", u"Input/CaptureSource"})
            in->put(String(key), String(c.legacyValue), true);
        if (c.result) EXPECT_EQ(utf8(r.getValue(in)), c.result) << c.rule;
        else EXPECT_THROW(r.getValue(in), BadSpecException) << c.rule;
    }
    // An absent legacy key ends in the same exception as an unknown value, so a caller can skip
    // both in one handler.
    EXPECT_THROW(rule(118).getValue(legacy({})), BadSpecException);
}

// Direct rules pass the text on unchanged, with its blanks. An empty value counts as present and
// is returned as such; an absent key alone makes the rule throw.
TEST(ConverterTest, DirectRules) {
    EXPECT_EQ(value(26, {{u"Config/DefaultCertIssuer", u"  CA one "}}), "  CA one ");
    EXPECT_EQ(value(26, {{u"Config/DefaultCertIssuer", u""}}), "");
    EXPECT_THROW(rule(26).getValue(legacy({})), BadSpecException);
    EXPECT_EQ(value(62, {{u"Security/OptPassword", u"secret"}}), "secret");
}

// A bit rule reads the legacy number and answers "1" or "0" for its own bits. The value 256 is
// 2^8, which rules 135 and 136 both find set and rule 130 does not.
TEST(ConverterTest, BitFieldRules) {
    EXPECT_EQ(value(135, {{u"Input/AllowedSources", u"256"}}), "1");
    EXPECT_EQ(value(136, {{u"Input/AllowedSources", u"256"}}), "1");
    EXPECT_EQ(value(130, {{u"Input/AllowedSources", u"256"}}), "0");
    EXPECT_EQ(value(141, {{u"Config/Flags", u"268435456"}}), "1");
    // In two's complement -1 has every bit set, so a bit rule must find its bits whatever they
    // are.
    EXPECT_EQ(value(129, {{u"Config/Flags", u"-1"}}), "1");
    // The number goes through the decimal parsing of Conv, which rejects a 0x prefix. The failure
    // leaves the rule as an exception and is not taken for "no bits set".
    EXPECT_THROW(rule(129).getValue(legacy({{u"Config/Flags", u"0x80000"}})), Conv::ConversionFailedException);
}

// Input/Source picks the branch, ignoring case. "CaPtUrEd" takes Input/SubSource as it stands and
// pays no heed to the capture device. "LIVE" maps the device name instead, trimmed and without
// regard to case, so " MOUSE " gives "MOUSE"; one known device maps to an empty result, which is
// returned and not thrown.
TEST(ConverterTest, DefaultSignMethod) {
    struct Case {
        const char16_t* source;
        const char16_t* capture;
        const char* result;
    } cases[] = {
        {u"CaPtUrEd", u"unknown", "Sub"}, {u"LIVE", u"siggem", "TOPAZSERIAL"}, {u"LIVE", u"POSGEM", "TOPAZSERIALBIG"},
        {u"LIVE", u"PW100", "PENWARE"},    {u"LIVE", u"EPADID", ""},            {u"LIVE", u" MOUSE ", "MOUSE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value(168, {{u"Input/Source", c.source}, {u"Input/CaptureSource", c.capture}, {u"Input/SubSource", u"Sub"}}),
                  c.result)
            << utf8(String(c.capture));
    // A source that is neither of the two words, with no SubSource entry present, gives no result
    // even though the device name is a known one.
    EXPECT_THROW(rule(168).getValue(legacy({{u"Input/Source", u"x"}, {u"Input/CaptureSource", u"MOUSE"}})),
                 BadSpecException);
}

// The first switch decides first: 0, after trimming, gives NONE although the second is 1.
// Otherwise a second value of 0 gives OPTIONAL and the others tried here REQUIRED. Text such as
// "yes" counts as enabled because it is not 0.
TEST(ConverterTest, ReasonMode) {
    struct Case {
        const char16_t* enabled;
        const char16_t* required;
        const char* result;
    } cases[] = {{u"1", u"0", "OPTIONAL"}, {u" 0 ", u"1", "NONE"}, {u"1", u"1", "REQUIRED"}, {u"yes", u"2", "REQUIRED"}};
    for (const Case& c : cases)
        EXPECT_EQ(value(169, {{u"Config/EnableSignatureReason", c.enabled}, {u"Config/ReasonRequired", c.required}}),
                  c.result);
    // The second key has to exist even when the first one is 0.
    EXPECT_THROW(rule(169).getValue(legacy({{u"Config/EnableSignatureReason", u"0"}})), BadSpecException);
}

// Rules 170 and 172 trim the number and add "ms", a suffix the duration getter accepts. Rule 171
// must leave it off, since the integer getter rejects characters after the digits.
TEST(ConverterTest, TimeoutsMatchTheirReaders) {
    EXPECT_EQ(value(170, {{u"Provider/timeout", u"1500"}}), "1500ms");
    EXPECT_EQ(value(172, {{u"Provider/timeout", u" 1500 "}}), "1500ms");
    // An empty legacy value still produces a setting. Read as a duration, "ms" has no digits and
    // so falls back to the reader's default.
    EXPECT_EQ(value(170, {{u"Provider/timeout", u""}}), "ms");
    // The CAPI time-out is read as an integer.
    SmartPtr<IProfileWriter> target = MemoryProfile::create();
    // Storing under the rule's own name and reading under the literal key checks name and format
    // together.
    target->put(rule(171).getName(), rule(171).getValue(legacy({{u"Provider/timeout", u"1500"}})), true);
    int32_t timeout = 0;
    // If the value were "1500ms", this call would quietly return 15000, so the default differs
    // from the expected number on purpose.
    Conv::get(*target, String(u"Cryptography/Provider/CAPI/Timeout"), timeout, 15000);
    EXPECT_EQ(timeout, 1500);
}

}  // namespace
