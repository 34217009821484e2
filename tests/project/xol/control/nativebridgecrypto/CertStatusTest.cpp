/*
 * Checks how CertStatus turns validation flags into single findings and then judges those findings
 * under a mask. A finding holds 0 for no, 1 for yes and 2 for unknown, and the overall verdict
 * uses the same three values. The first table covers setFromFlags, the second sets the members
 * directly and covers getOverallStatus, so an error in one step does not hide behind the other.
 */
#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/CertStatus.h"

namespace {
using Meridane::Crypto::CertStatus;

// A fresh object already gives the verdict 0 under each mask tried here. Only the validation code,
// 10 here and 0 after setFromFlags, shows that no result has been filled in yet.
TEST(CertStatus, StartsCleanWithValidationCode10) {
    CertStatus s;
    EXPECT_EQ(s.validationCode, 10);
    EXPECT_EQ(s.revocationMode, 2);
    EXPECT_TRUE(s.extraText.empty());
    EXPECT_FALSE(s.extraFlag);
    for (int mask : {0, 0x10000, 0x3FFF}) EXPECT_EQ(s.getOverallStatus(mask), 0);
}

struct FlagsCase {
    uint32_t flags;
    // signatureInvalid, expired, notYetValid, untrusted, revoked, selfSigned, pathIncomplete
    int32_t expected[7];
};

class FlagsToStatus : public testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsToStatus, FillsEveryFinding) {
    CertStatus s;
    // Set beforehand to show that setFromFlags leaves this member alone.
    s.extraFlag = true;
    s.setFromFlags(GetParam().flags);
    const int32_t* e = GetParam().expected;
    EXPECT_EQ(s.signatureInvalid, e[0]);
    EXPECT_EQ(s.expired, e[1]);
    // One flag feeds two members: currentlyExpired follows expired, and pathInvalid follows
    // pathIncomplete below.
    EXPECT_EQ(s.currentlyExpired, e[1]);
    EXPECT_EQ(s.notYetValid, e[2]);
    EXPECT_EQ(s.untrusted, e[3]);
    EXPECT_EQ(s.revoked, e[4]);
    EXPECT_EQ(s.selfSigned, e[5]);
    EXPECT_EQ(s.pathIncomplete, e[6]);
    EXPECT_EQ(s.pathInvalid, e[6]);
    EXPECT_EQ(s.validationCode, 0);
    EXPECT_EQ(s.revocationMode, 2);
    EXPECT_TRUE(s.extraFlag);
}

// When both bits of a pair are set, the pairs resolve differently. For times unknown wins, so 0x10
// with 0x20 gives 2; for revocation the definite answer wins, so 0x100 with 0x200 gives 1. Both
// 0x2 and 0x1000 mark the signature as invalid, and the bits in the last row change no finding.
INSTANTIATE_TEST_SUITE_P(Table, FlagsToStatus,
                         testing::Values(FlagsCase{0x0, {0, 0, 0, 0, 0, 0, 0}},
                                         FlagsCase{0x2, {1, 0, 0, 0, 0, 0, 0}},
                                         FlagsCase{0x1000, {1, 0, 0, 0, 0, 0, 0}},
                                         FlagsCase{0x10, {0, 1, 0, 0, 0, 0, 0}},
                                         FlagsCase{0x30, {0, 2, 0, 0, 0, 0, 0}},     // unreadable wins over expired
                                         FlagsCase{0x40, {0, 0, 1, 0, 0, 0, 0}},
                                         FlagsCase{0xC0, {0, 0, 2, 0, 0, 0, 0}},
                                         FlagsCase{0x400, {0, 0, 0, 1, 0, 0, 0}},
                                         FlagsCase{0x100, {0, 0, 0, 0, 1, 0, 0}},
                                         FlagsCase{0x200, {0, 0, 0, 0, 2, 0, 0}},
                                         FlagsCase{0x300, {0, 0, 0, 0, 1, 0, 0}},    // a revocation found wins
                                         FlagsCase{0x8, {0, 0, 0, 0, 0, 1, 0}},
                                         FlagsCase{0x4, {0, 0, 0, 0, 0, 0, 1}},
                                         FlagsCase{0x208, {0, 0, 0, 0, 2, 1, 0}},
                                         FlagsCase{0x1 | 0x800 | 0x2000, {0, 0, 0, 0, 0, 0, 0}}));

struct VerdictCase {
    const char* name;
    int32_t values[9];   // signatureInvalid, expired, currentlyExpired, notYetValid, untrusted, revoked, selfSigned,
                         // pathIncomplete, pathInvalid
    int mask;
    int verdict;
};

class OverallStatus : public testing::TestWithParam<VerdictCase> {};

TEST_P(OverallStatus, JudgesWithTheMask) {
    CertStatus s;
    // The order must match that of the values array, because the loop pairs them by index.
    int32_t* members[] = {&s.signatureInvalid, &s.expired,    &s.currentlyExpired, &s.notYetValid,  &s.untrusted,
                          &s.revoked,          &s.selfSigned, &s.pathIncomplete,   &s.pathInvalid};
    for (int i = 0; i < 9; ++i) *members[i] = GetParam().values[i];
    EXPECT_EQ(s.getOverallStatus(GetParam().mask), GetParam().verdict);
}

// Mask bits have their own layout: 0x40 hides untrusted here, while as a flag it means not yet
// valid. Yes and unknown are hidden separately, so 0x4 leaves an expiry of 2 visible and 0x8 hides
// it. A yes outranks an unknown: untrusted 1 with revoked 2 gives 1, and once untrusted is masked
// the 2 remains. With 0x400 one path finding still counts; 0x1400 hides both.
INSTANTIATE_TEST_SUITE_P(
    Table, OverallStatus,
    testing::Values(VerdictCase{"SignatureInvalid", {1, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
                    VerdictCase{"SelfSignedAloneUnderBridgeMask", {0, 0, 0, 0, 0, 0, 1, 0, 0}, 0x10000, 0},
                    VerdictCase{"SelfSignedAloneUnderNoMask", {0, 0, 0, 0, 0, 0, 1, 0, 0}, 0, 1},
                    VerdictCase{"UntrustedWinsOverUnknownRevocation", {0, 0, 0, 0, 1, 2, 0, 0, 0}, 0, 1},
                    VerdictCase{"UntrustedMaskedLeavesUnknown", {0, 0, 0, 0, 1, 2, 0, 0, 0}, 0x40, 2},
                    VerdictCase{"UnknownExpiryNotHiddenByYesBit", {0, 2, 2, 0, 0, 0, 0, 0, 0}, 0x4, 2},
                    VerdictCase{"UnknownExpiryHiddenByItsBit", {0, 2, 2, 0, 0, 0, 0, 0, 0}, 0x8, 0},
                    VerdictCase{"CurrentlyExpiredNeverConsulted", {0, 0, 1, 0, 0, 0, 0, 0, 0}, 0, 0},
                    VerdictCase{"SelfSignedUnknownNeverConsulted", {0, 0, 0, 0, 0, 0, 2, 0, 0}, 0, 0},
                    VerdictCase{"PathInvalidOnItsOwnBit", {0, 0, 0, 0, 0, 0, 0, 1, 1}, 0x400, 1},
                    VerdictCase{"PathBothMasked", {0, 0, 0, 0, 0, 0, 0, 1, 1}, 0x1400, 0},
                    VerdictCase{"RevokedMasked", {0, 0, 0, 0, 0, 1, 0, 0, 0}, 0x100, 0},
                    VerdictCase{"NotYetValidUnknown", {0, 0, 0, 2, 0, 0, 0, 0, 0}, 0x10, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
