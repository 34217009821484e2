/*
 * Checks the value objects that describe a certificate and its validation result, without any
 * provider or store. Extensions turn their contents into display text and answer matching
 * questions, a certificate's info finds them by kind, and a status folds its findings into one
 * number under a mask of findings to excuse.
 */
#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;

TEST(CertObjectsTest, KeyUsageTextsAndMatching) {
    EXPECT_EQ(ansiOf(KeyUsageExtension(0x2).getValue()), "Non-Repudiation");
    // 0x5 is 0x1 plus 0x4, and the texts follow in bit order.
    EXPECT_EQ(ansiOf(KeyUsageExtension(0x5).getValue()), "Digital Signature, Key Encipherment");
    EXPECT_EQ(ansiOf(KeyUsageExtension(0).getValue()), "<empty>");
    EXPECT_TRUE(KeyUsageExtension(0).matches(0));
    EXPECT_FALSE(KeyUsageExtension(0x1).matches(0x2));
    // 0x1002 is cut down to 0x2, which 0x3 contains.
    EXPECT_TRUE(KeyUsageExtension(0x3).matches(0x1002));   // bits above 0x100 are ignored
}

TEST(CertObjectsTest, PoliciesCompareWholeIdentifiers) {
    CertPoliciesExtension p;
    EXPECT_FALSE(p.containsPolicy(u"1.2.3"));
    EXPECT_EQ(ansiOf(p.getValue()), "Policy Identifier: ");
    p.addPolicy(u"1.2.3.4");
    EXPECT_FALSE(p.containsPolicy(u"1.2.3"));
    EXPECT_FALSE(p.containsPolicy(u"2.3.4"));
    EXPECT_TRUE(p.containsPolicy(u"1.2.3.4"));
    p.addPolicy(u"1.5");
    EXPECT_EQ(ansiOf(p.getValue()), "Policy Identifiers: 1.2.3.4, 1.5");
}

TEST(CertObjectsTest, ExtensionLookupByKind) {
    CertInfo info;
    EXPECT_FALSE(info.getCertExtension(kKeyUsage));
    info.extensions.push_back(SmartPtr<ICertExtension>(new CertPoliciesExtension()));
    info.extensions.push_back(SmartPtr<ICertExtension>(new KeyUsageExtension(1)));
    EXPECT_TRUE(SmartPtr<KeyUsageExtension>::dynamic_from(info.getCertExtension(kKeyUsage)));
    EXPECT_TRUE(SmartPtr<CertPoliciesExtension>::dynamic_from(info.getCertExtension(kCertPolicies)));
    // A valid kind that is absent gives a null pointer; a number outside the known kinds throws.
    EXPECT_FALSE(info.getCertExtension(kCrlDistPoint));
    EXPECT_THROW(info.getCertExtension(4), InvalidArgumentException);
    EXPECT_THROW(info.getCertExtension(-1), InvalidArgumentException);
}

TEST(CertObjectsTest, OverallStatus) {
    CertValidationStatus s;
    EXPECT_EQ(s.getOverallStatus(0), 0);
    s.setAllUnknown();
    EXPECT_EQ(s.getOverallStatus(0), 2);
    // Each bit excuses an unknown finding, and together they turn the 2 into 0.
    EXPECT_EQ(s.getOverallStatus(0x2 | 0x8 | 0x20 | 0x80 | 0x200 | 0x800 | 0x2000 | 0x80000), 0);
    CertValidationStatus revokedUnknown;
    revokedUnknown.revoked = 2;
    EXPECT_EQ(revokedUnknown.getOverallStatus(0xf0200), 0);
    CertValidationStatus selfSigned;
    selfSigned.selfSigned = 1;
    EXPECT_EQ(selfSigned.getOverallStatus(0xf0200), 0);
    // Under 0xf0200 the same status passed, so a bit other than 0x10000 excuses a self-signed
    // certificate.
    EXPECT_EQ(selfSigned.getOverallStatus(0x10000), 1);
    CertValidationStatus expired;
    expired.expired = 1;
    // This mask does not excuse a definite expiry.
    EXPECT_EQ(expired.getOverallStatus(0xf0200), 1);
}

}  // namespace
}  // namespace cryptotest
