// Certificate decoding: names, serial, key usage, CDP, AIA, policies and the public key.
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPICertDecodingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/NameTextCache.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;

// Certificates here all carry the PKI user's public key and the intermediate's signature unless a
// test builds its own, so that a case differs from the next only in its spec.
class DecodingTest : public CryptoTest {
protected:
    SmartPtr<ICertDecoding> decoding() {
        auto module = CAPIModule::createVerifyContext(SmartPtr<IProfileReader>(), String(), 24, 0xF0000000u);
        // The local module reference ends with this function, so the returned service has to keep
        // alive what it needs.
        return SmartPtr<ICertDecoding>::dynamic_from(module->getService(kCertDecoding));
    }
    ts::Cert cert(ts::CertSpec spec) {
        return ts::makeCert(spec, pki().user.key.get(), pki().intermediate.cert.get(), pki().intermediate.key.get());
    }
};

TEST_F(DecodingTest, RecordFields) {
    ts::CertSpec spec({{"C", "DE"}, {"O", "Org"}, {"CN", "Holder"}});
    spec.serialBytes = {0x01, 0x02};
    const CertInfo info = decoding()->decodeCert(derOf(cert(spec).get()), 0);
    // A v3 certificate holds the number 2 in its encoding; the record gives the version as people
    // count it.
    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(info.serialNumber, ByteBuffer("\x01\x02", 2));
    // Code 5 is the one that FipsSettings::sigAlgToFipsAlg turns into SigRSAwithSHA256.
    EXPECT_EQ(info.signatureAlgorithm, 5);
    // The parts stay in their encoded order, country first. The display name is just the common
    // name.
    EXPECT_EQ(ansiOf(info.subject), "C=DE, O=Org, CN=Holder");
    EXPECT_EQ(ansiOf(info.subjectDisplayName), "Holder");
    EXPECT_EQ(ansiOf(info.issuer), "C=CA, O=Test Org, CN=Test Intermediate");
    EXPECT_EQ(info.publicKeyAlgorithm, 1);
    EXPECT_EQ(info.publicKeyLength, 2048);
    // 20 bytes is the length of a SHA-1 digest.
    EXPECT_EQ(info.thumbprint.size(), 20);
    EXPECT_TRUE(info.notBefore < info.notAfter);
}

// Each row adds the extensions of one case to a plain certificate and states all four results, so
// a row also proves that nothing else appears. For instance, "policies" must give policy text and
// still no key usage, CDP or AIA.
TEST_F(DecodingTest, ExtensionTable) {
    struct Case {
        const char* name;
        std::string keyUsage;
        std::vector<std::pair<std::string, std::string>> extensions;
        int32_t usageBits;   // -1: no key-usage extension
        const char* cdp;     // null: no CDP extension
        const char* ocsp;    // null: no AIA extension
        const char* policies;
    } const cases[] = {
        {"none", "", {}, -1, nullptr, nullptr, nullptr},
        {"sign and non-repudiation", "critical,digitalSignature,nonRepudiation,decipherOnly", {}, 0x3, nullptr, nullptr, nullptr},
        {"cdp by url", "", {{"crlDistributionPoints", "URI:http://127.0.0.1/a.crl,URI:http://127.0.0.1/b.crl"}}, -1,
         "http://127.0.0.1/a.crl", nullptr, nullptr},
        // One point whose full name is the directory name CN=CRL, given as DER.
        {"cdp by directory name", "",
         {{"crlDistributionPoints", "DER:30183016A014A012A410300E310C300A06035504030C0343524C"}}, -1, "CN=CRL", nullptr,
         nullptr},
        {"aia ca issuers only", "", {{"authorityInfoAccess", "caIssuers;URI:http://127.0.0.1/ca.crt"}}, -1, nullptr, nullptr, nullptr},
        {"aia with ocsp", "",
         {{"authorityInfoAccess", "caIssuers;URI:http://127.0.0.1/ca.crt,OCSP;URI:http://127.0.0.1/ocsp"}}, -1, nullptr,
         "http://127.0.0.1/ocsp", nullptr},
        {"policies", "", {{"certificatePolicies", "1.2.3.4,1.5"}}, -1, nullptr, nullptr, "Policy Identifiers: 1.2.3.4, 1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::CertSpec spec(std::vector<std::pair<std::string, std::string>>{{"CN", "Ext"}});
        spec.keyUsage = c.keyUsage;
        spec.extensions = c.extensions;
        const CertInfo info = decoding()->decodeCert(derOf(cert(spec).get()), 0);
        auto ku = SmartPtr<KeyUsageExtension>::dynamic_from(info.getCertExtension(kKeyUsage));
        // The key-usage row names three usages but expects 0x3, two bits. decipherOnly is bit 8 of
        // the extension and takes a second byte in it, so the row shows that a longer bit string
        // does not disturb the flags kept.
        EXPECT_EQ(ku ? ku->flags() : -1, c.usageBits);
        // Criticality is checked without a column of its own because the single row with a key
        // usage marks it critical.
        if (ku) {
            EXPECT_TRUE(ku->isCritical());
        }
        auto cdp = SmartPtr<CRLDistPointExtension>::dynamic_from(info.getCertExtension(kCrlDistPoint));
        // Where a point lists several addresses the text is the first one, a.crl and not b.crl. A
        // point named by a directory name gives that name as text.
        EXPECT_EQ(cdp ? ansiOf(cdp->getText()) : std::string("-"), c.cdp ? c.cdp : "-");
        // Only an OCSP address counts. An AIA extension with nothing but CA issuers comes out the
        // same as no extension, and in the mixed row the issuer address placed first is passed
        // over.
        auto aia = SmartPtr<AuthInfoAccessExtension>::dynamic_from(info.getCertExtension(kAuthInfoAccess));
        EXPECT_EQ(aia ? ansiOf(aia->getText()) : std::string("-"), c.ocsp ? c.ocsp : "-");
        auto pol = info.getCertExtension(kCertPolicies);
        // Policies are compared through getValue, which puts a label before the comma-separated
        // identifiers.
        EXPECT_EQ(pol ? ansiOf(pol->getValue()) : std::string("-"), c.policies ? c.policies : "-");
    }
}

TEST_F(DecodingTest, PublicKeyAndBadInput) {
    auto key = decoding()->getPubKeyStruct(derOf(pki().user.cert.get()));
    auto rsa = SmartPtr<RsaPubKeyStruct>::dynamic_from(key);
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->keyLength, 2048);
    // This is 65537, most significant byte first and padded to four bytes.
    EXPECT_EQ(rsa->exponent, ByteBuffer("\x00\x01\x00\x01", 4));
    // 2048 / 8 = 256: the modulus comes without the leading zero byte that DER puts before a
    // number whose top bit is set.
    EXPECT_EQ(rsa->modulus.size(), 256);
    EXPECT_FALSE(rsa->keyText.is_empty());
    const ts::Bytes der = ts::der(pki().user.cert.get());
    // The cuts run from no input at all to just one byte short, where the outer length still
    // promises more than is there. All of them must end in the same exception.
    for (size_t cut : {size_t(0), size_t(1), size_t(10), der.size() / 2, der.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(decoding()->decodeCert(ByteBuffer(der.data(), static_cast<int>(cut)), 0), CAPIInternalFunctionFailedException);
    }
    // Deep nesting: a run of SEQUENCE headers.
    ts::Bytes deep;
    // 0x30 0x80 opens a SEQUENCE of indefinite length, so these 10000 bytes nest 5000 levels
    // without closing one. A decoder that recursed for each level without a limit could run out of
    // stack.
    for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {0x30, 0x80});
    EXPECT_THROW(decoding()->decodeCert(toBuffer(deep), 0), CAPIInternalFunctionFailedException);
}

// DSA needs two steps: domain parameters are generated first, then a key from them.
TEST_F(DecodingTest, DsaAndEllipticCurveKeys) {
    EVP_PKEY* params = nullptr;
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    ASSERT_TRUE(pctx);
    ASSERT_EQ(EVP_PKEY_paramgen_init(pctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 1024), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 160), 1);
    ASSERT_EQ(EVP_PKEY_paramgen(pctx, &params), 1);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(kctx), 1);
    ASSERT_EQ(EVP_PKEY_keygen(kctx, &raw), 1);
    EVP_PKEY_CTX_free(kctx);
    // The generated key no longer depends on this object, so the parameters can go before raw is
    // used.
    EVP_PKEY_free(params);
    ts::Key dsa(raw);
    ts::CertSpec spec(std::vector<std::pair<std::string, std::string>>{{"CN", "Dsa"}});
    ts::Cert dsaCert = ts::makeCert(spec, dsa.get(), pki().intermediate.cert.get(), pki().intermediate.key.get());
    EXPECT_EQ(decoding()->decodeCert(derOf(dsaCert.get()), 0).publicKeyAlgorithm, 2);
    auto key = SmartPtr<DsaPubKeyStruct>::dynamic_from(decoding()->getPubKeyStruct(derOf(dsaCert.get())));
    ASSERT_TRUE(key);
    // p has 1024 bits and q has 160, so 128 and 20 bytes. The key length reported is that of p.
    EXPECT_EQ(key->p.size(), 128);
    EXPECT_EQ(key->q.size(), 20);
    EXPECT_EQ(key->keyLength, 1024);
    EXPECT_FALSE(key->y.is_empty());

    ts::Key ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_TRUE(ec);
    ts::Cert ecCert = ts::makeCert(spec, ec.get(), pki().intermediate.cert.get(), pki().intermediate.key.get());
    // An elliptic-curve certificate still decodes, with key algorithm 0, the code that
    // asymKeyAlgToString calls "unknown". Only the request for the key structure is refused.
    EXPECT_EQ(decoding()->decodeCert(derOf(ecCert.get()), 0).publicKeyAlgorithm, 0);
    EXPECT_THROW(decoding()->getPubKeyStruct(derOf(ecCert.get())), UnsupportedAlgException);
}

TEST(NameTextCache, EachNameGetsItsOwnText) {
    // The cache is shared by the process, so texts left by earlier tests are dropped first.
    clearNameTextCacheForTesting();
    // More names than are kept, of one length, each asked for in two rounds and twice in a row.
    std::vector<pc::CERT_NAME_BLOB> names;
    // The names run from NameA to NameL and differ in a single letter, so a lookup that went by
    // length alone would return another name's text.
    for (int i = 0; i < 12; ++i) {
        X509_NAME* name = X509_NAME_new();
        ASSERT_NE(name, nullptr);
        const std::string cn = "Name" + std::string(1, static_cast<char>('A' + i));
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Org"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        unsigned char* der = nullptr;
        // With a null pointer passed in, OpenSSL allocates the buffer. The bytes are copied into
        // the vector below before it is released.
        const int n = i2d_X509_NAME(name, &der);
        X509_NAME_free(name);
        ASSERT_GT(n, 0);
        names.emplace_back(der, der + n);
        OPENSSL_free(der);
    }
    // The second round asks again for names that the later ones have pushed out; the repeated call
    // right after each covers a text that was just stored.
    for (int round = 0; round < 2; ++round)
        for (const auto& name : names) {
            // The expected text is made by the conversion that does not use the cache.
            const std::string expected = ansiOf(certNameToText(name));
            EXPECT_EQ(ansiOf(cachedNameText(name)), expected);
            EXPECT_EQ(ansiOf(cachedNameText(name)), expected);
        }
    // Index 3 is 'A' + 3 = 'D'. The literal text catches a mistake in the conversion itself, which
    // the comparison above could not see.
    EXPECT_EQ(ansiOf(cachedNameText(names[3])), "O=Org, CN=NameD");
}

}  // namespace
}  // namespace cryptotest
