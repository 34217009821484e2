/*
 * Tests the certificate calls of a CryptoAPI-style layer against certificates built with OpenSSL.
 * A test makes a certificate or takes one from the test PKI, wraps its DER bytes in a context held
 * by a CertPtr, and then reads fields, sets properties or checks signatures through that context.
 * Failing calls return false or null and leave the reason in GetLastError(), so the error is read
 * straight after the call, before another one can change it.
 */
#include <openssl/sha.h>

#include "platform/base/Time.h"
#include "platform/crypt/CertVerify.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

class CertTest : public CryptTest {};

TEST_F(CertTest, ReadsTheFieldsOfACertificate) {
    auto key = ts::makeRsaKey(1024);
    ts::CertSpec spec{{{"CN", "Fields"}}};
    spec.serialBytes = {0x01, 0x02, 0x03};
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    auto x = ts::makeCert(spec, key.get(), nullptr, key.get());
    const auto d = ts::der(x.get());
    CertPtr c = context(x.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->encodedSize, d.size());
    // X.509 counts versions from zero, so 2 stands for version 3.
    EXPECT_EQ(c->info->version, 2u);
    EXPECT_EQ(c->info->serialNumber, (Bytes{0x03, 0x02, 0x01}));   // least significant first
    EXPECT_EQ(c->info->signatureAlgorithm.oid, "1.2.840.113549.1.1.11");
    EXPECT_EQ(c->info->subjectPublicKeyInfo.algorithm.oid, "1.2.840.113549.1.1.1");
    // The certificate was made with no issuer and signed with its own key, so both names are the
    // same.
    EXPECT_EQ(c->info->subject, c->info->issuer);
    EXPECT_EQ(CertGetPublicKeyLength(kDefaultEncoding, &c->info->subjectPublicKeyInfo), 1024u);
    const int64_t now = platform::nowTicksSince1601();
    EXPECT_LT(platform::fileTimeToTicks(c->info->notBefore), now);
    EXPECT_GT(platform::fileTimeToTicks(c->info->notAfter), now);
    const CERT_EXTENSION* ku = CertFindExtension("2.5.29.15", c->info->extensions);
    ASSERT_NE(ku, nullptr);
    EXPECT_TRUE(ku->critical);
    BYTE usage[2] = {};
    EXPECT_TRUE(CertGetIntendedKeyUsage(kDefaultEncoding, c->info, usage, 2));
    // Key usage bits are numbered from the top of the byte: digitalSignature is 0x80 and
    // nonRepudiation 0x40, together 0xC0.
    EXPECT_EQ(usage[0], 0xC0);

    BYTE sha[SHA_DIGEST_LENGTH];
    SHA1(d.data(), d.size(), sha);
    DWORD n = 0;
    // A null buffer asks for the size alone; the second call then fills a buffer of that size.
    ASSERT_TRUE(CertGetCertificateContextProperty(c.get(), CERT_SHA1_HASH_PROP_ID, nullptr, &n));
    ASSERT_EQ(n, 20u);
    Bytes got(n);
    ASSERT_TRUE(CertGetCertificateContextProperty(c.get(), CERT_SHA1_HASH_PROP_ID, got.data(), &n));
    EXPECT_EQ(got, Bytes(sha, sha + 20));
}

TEST_F(CertTest, ContextsOfMoreCertificatesThanTheParsedSetKeepTheirOwnData) {
    // Parsed certificates are shared by their bytes, in a bounded set: going past the bound must neither
    // free nor mix up the certificates that contexts still hold.
    auto key = ts::makeRsaKey(1024);
    std::vector<Bytes> ders, subjects;
    std::vector<CertPtr> contexts;
    // The count has to exceed the bound of the shared set, or no parsed certificate is ever pushed
    // out of it.
    for (long i = 1; i <= 300; ++i) {
        auto x = ts::makeCert(ts::CertSpec({{"CN", "Many " + std::to_string(i)}}, i), key.get(), nullptr, key.get());
        ders.push_back(ts::der(x.get()));
        unsigned char* name = nullptr;
        // With a null pointer passed in, OpenSSL allocates the buffer itself, so it must go back
        // through OPENSSL_free. A negative result becomes an empty range.
        const int n = i2d_X509_NAME(X509_get_subject_name(x.get()), &name);
        subjects.emplace_back(name, name + std::max(n, 0));
        OPENSSL_free(name);
        contexts.push_back(context(x.get()));
        ASSERT_TRUE(contexts.back());
    }
    // The comparison waits until every context exists; checked inside the first loop, an early
    // context damaged by a later certificate would go unnoticed.
    for (size_t i = 0; i < ders.size(); ++i) {
        const CERT_CONTEXT* c = contexts[i].get();
        EXPECT_EQ(Bytes(c->encoded, c->encoded + c->encodedSize), ders[i]) << i;
        EXPECT_EQ(c->info->subject, subjects[i]) << i;
    }
}

TEST_F(CertTest, GarbageIsNoCertificate) {
    // These bytes are well-formed DER, a sequence holding the integer 1, so they must be turned
    // down for their structure and not for a broken encoding.
    const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(CertCreateCertificateContext(kDefaultEncoding, junk, sizeof junk), nullptr);
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(CertCreateCertificateContext(kDefaultEncoding, nullptr, 0), nullptr);
}

TEST_F(CertTest, CertificateWithoutKeyUsageHasNoIntendedUsage) {
    auto key = ts::makeRsaKey(1024);
    auto x = ts::makeCert({{{"CN", "No KU"}}}, key.get(), nullptr, key.get());
    CertPtr c = context(x.get());
    BYTE usage = 0xFF;
    // The preset 77 proves that the call itself clears the error. False with error 0 tells a
    // caller that the extension is absent, not that reading it failed, and the usage byte is
    // zeroed as well.
    platform::SetLastError(77);
    EXPECT_FALSE(CertGetIntendedKeyUsage(kDefaultEncoding, c->info, &usage, 1));
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_EQ(usage, 0);
}

TEST_F(CertTest, PropertiesAreSetReadAndRemoved) {
    CertPtr c = context(pki().user.cert.get());
    DWORD n = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(c.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n));
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_NOT_FOUND);
    CRYPT_KEY_PROV_INFO info{u"box", u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, 0, AT_SIGNATURE};
    ASSERT_TRUE(setKeyProvInfo(c.get(), info));
    ASSERT_TRUE(setFriendlyName(c.get(), u"Mine"));
    auto back = getKeyProvInfo(c.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->containerName, u"box");
    EXPECT_EQ(back->providerName, info.providerName);
    EXPECT_EQ(back->keySpec, 2u);
    EXPECT_EQ(getFriendlyName(c.get()), u"Mine");
    // Two-call read with a buffer that is too small.
    ASSERT_TRUE(CertGetCertificateContextProperty(c.get(), CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n));
    EXPECT_EQ(n, 10u);   // "Mine" and its terminator in UTF-16
    // Four bytes cannot hold the ten needed. The call must fail and still write 10 to the size, so
    // that the caller can retry with enough room.
    Bytes small(4);
    DWORD smallSize = 4;
    EXPECT_FALSE(CertGetCertificateContextProperty(c.get(), CERT_FRIENDLY_NAME_PROP_ID, small.data(), &smallSize));
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(smallSize, 10u);
    // Null data removes the property, after which the helper reads an empty name.
    ASSERT_TRUE(CertSetCertificateContextProperty(c.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
    EXPECT_EQ(getFriendlyName(c.get()), u"");
}

TEST_F(CertTest, TimeValidityAgainstBothEnds) {
    CertPtr c = context(pki().user.cert.get());
    const int64_t nb = platform::fileTimeToTicks(c->info->notBefore);
    const int64_t na = platform::fileTimeToTicks(c->info->notAfter);
    // Both ends belong to the validity period: notBefore and notAfter themselves give 0, and one
    // tick outside gives -1 or 1.
    struct { int64_t t; LONG want; } cases[] = {{nb - 1, -1}, {nb, 0}, {na, 0}, {na + 1, 1}};
    for (const auto& k : cases) {
        FILETIME ft = platform::ticksToFileTime(k.t);
        EXPECT_EQ(CertVerifyTimeValidity(&ft, c->info), k.want);
    }
}

TEST_F(CertTest, SignatureCheckAgainstAKey) {
    CertPtr user = context(pki().user.cert.get());
    CertPtr inter = context(pki().intermediate.cert.get());
    CertPtr root = context(pki().root.cert.get());
    EXPECT_TRUE(CryptVerifyCertificateSignature(nullptr, kDefaultEncoding, user->encoded, user->encodedSize,
                                                &inter->info->subjectPublicKeyInfo));
    // The intermediate signed this certificate, not the root. A well-formed certificate with the
    // wrong key gives NTE_BAD_SIGNATURE, while the junk below must give some other error, so
    // callers can tell the two apart.
    EXPECT_FALSE(CryptVerifyCertificateSignature(nullptr, kDefaultEncoding, user->encoded, user->encodedSize,
                                                 &root->info->subjectPublicKeyInfo));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_SIGNATURE);
    Bytes altered(user->encoded, user->encoded + user->encodedSize);
    altered[altered.size() / 3] ^= 0x01;   // inside the signed part
    // No error code is expected here, because the flipped bit may break the encoding or just the
    // signed content.
    EXPECT_FALSE(CryptVerifyCertificateSignature(nullptr, kDefaultEncoding, altered.data(),
                                                 static_cast<DWORD>(altered.size()), &inter->info->subjectPublicKeyInfo));
    const BYTE junk[] = {1, 2, 3, 4};
    EXPECT_FALSE(CryptVerifyCertificateSignature(nullptr, kDefaultEncoding, junk, 4, &inter->info->subjectPublicKeyInfo));
    EXPECT_NE(platform::GetLastError(), NTE_BAD_SIGNATURE);
}

TEST_F(CertTest, SubjectCertificateChecksClearWhatPasses) {
    CertPtr user = context(pki().user.cert.get());
    CertPtr inter = context(pki().intermediate.cert.get());
    CertPtr root = context(pki().root.cert.get());
    // The flags go in as the checks wanted and come out as those that did not pass. Signature and
    // time are cleared; revocation stays, joined by the flag for a missing CRL.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(user.get(), inter.get(), &flags));
    EXPECT_EQ(flags, CERT_STORE_REVOCATION_FLAG | CERT_STORE_NO_CRL_FLAG);
    flags = CERT_STORE_SIGNATURE_FLAG;
    // A failed check does not make the call fail: it returns true, and the signature bit left set
    // is the only sign.
    ASSERT_TRUE(CertVerifySubjectCertificateContext(user.get(), root.get(), &flags));
    EXPECT_EQ(flags, CERT_STORE_SIGNATURE_FLAG);
}

TEST_F(CertTest, InjectedFaultFailsTheNextCallOnly) {
    injectFault(NTE_FAIL, "CertCreateCertificateContext");
    auto d = ts::der(pki().user.cert.get());
    EXPECT_EQ(CertCreateCertificateContext(kDefaultEncoding, d.data(), static_cast<DWORD>(d.size())), nullptr);
    EXPECT_EQ(platform::GetLastError(), NTE_FAIL);
    // The same bytes now succeed, so the failure came from the injected fault, which the first
    // call used up.
    CertPtr again(CertCreateCertificateContext(kDefaultEncoding, d.data(), static_cast<DWORD>(d.size())));
    EXPECT_TRUE(again);
}

}  // namespace
}  // namespace cryptest
