// Self-signed certificates and certificate requests made by key generation, read back by OpenSSL.
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIAsymKeyGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;

// Makes keys, certificates and certificate requests through the crypto service provider and parses
// the DER with OpenSSL, so a separate implementation judges the encoding and the signatures. The
// fixture supplies the provider and a filled-in template, and the free functions turn DER into an
// owned certificate and names into comparable text. The tests take three routes: key pair and
// certificate in one call, a certificate from a module built on an existing key blob, and a
// request built from subject name parts.
class CertGenerationTest : public cryptotest::CryptoTest {
protected:
    SmartPtr<ICryptoServiceProvider> manager() {
        return CryptoManager::getInstance(Korvath::Profile::MemoryProfile::create());
    }
    static CertTemplate sampleTemplate() {
        CertTemplate t;
        t.serialNumber = buf(Bytes{0x01, 0x02});
        // The comma, equals sign and, in the subject, the plus sign are separators in
        // distinguished name syntax. Text parsed as such a name would split or be rejected instead
        // of staying one value.
        t.issuerName = u"Issuer, O=Not an RDN";
        t.subjectName = u"Sub+ject=1";
        t.notBefore = DateTime(130000000000000000LL);
        t.notAfter = DateTime(140000000000000000LL);
        return t;
    }
};

std::unique_ptr<X509, decltype(&X509_free)> parseCert(const ByteBuffer& der) {
    // d2i_X509 advances the pointer it is given, so it gets a local copy. On a parse failure the
    // result is an empty pointer, which callers must check before use.
    const unsigned char* p = der.data();
    return {d2i_X509(nullptr, &p, der.size()), X509_free};
}

// The single entry of a name: its NID and UTF-8 text; -1 when the name does not have exactly one.
std::pair<int, std::string> onlyEntry(X509_NAME* name) {
    if (X509_NAME_entry_count(name) != 1) return {-1, ""};
    X509_NAME_ENTRY* e = X509_NAME_get_entry(name, 0);
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    // OpenSSL allocated this buffer, so OpenSSL's own free releases it, and only after the text
    // has been copied out.
    OPENSSL_free(utf8);
    return {OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)), text};
}

std::string entryText(X509_NAME* name, int nid) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return "<none>";
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

TEST_F(CertGenerationTest, SelfSignedCertificatePerKeyAlgorithm) {
    struct Case {
        int32_t alg;
        int32_t size;
        int sigNid;
        bool exchange;
    } const cases[] = {{kRsa, 1024, NID_sha1WithRSAEncryption, false},
                       {kRsa, 1024, NID_sha1WithRSAEncryption, true},
                       {kDsa, 1024, NID_dsaWithSHA1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sigNid);
        auto gen = SmartPtr<IAsymKeyGeneration>::dynamic_from(manager()->getService(kAsymKeyGeneration));
        ByteBuffer blob, info, der;
        if (c.exchange) gen->generateExchKeyPairAndCert(AsymKeyParams(c.alg), c.size, blob, &info, sampleTemplate(), der);
        else gen->generateSigKeyPairAndCert(AsymKeyParams(c.alg), c.size, blob, &info, sampleTemplate(), der);
        auto cert = parseCert(der);
        ASSERT_TRUE(cert);
        // X.509 versions are encoded from zero, so 2 means version 3, the version that allows
        // extensions.
        EXPECT_EQ(X509_get_version(cert.get()), 2);
        EXPECT_EQ(X509_get_signature_nid(cert.get()), c.sigNid);
        EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);   // signed by its own key
        const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
        // The two bytes differ so that a reversed serial shows: CryptoAPI stores integers
        // little-endian, while DER content is big-endian.
        EXPECT_EQ(Bytes(serial->data, serial->data + serial->length), (Bytes{0x01, 0x02}));
        // Separators in the template text stay inside one common name.
        EXPECT_EQ(onlyEntry(X509_get_issuer_name(cert.get())), (std::pair<int, std::string>{NID_commonName, "Issuer, O=Not an RDN"}));
        EXPECT_EQ(onlyEntry(X509_get_subject_name(cert.get())), (std::pair<int, std::string>{NID_commonName, "Sub+ject=1"}));
        // Validity: 130000000000000000 and 140000000000000000 in 100 ns since 1601.
        EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), (130000000000000000LL - 116444736000000000LL) / 10000000), 0);
        EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), (140000000000000000LL - 116444736000000000LL) / 10000000), 0);
        // Fatal on mismatch because extension 0 is read next.
        ASSERT_EQ(X509_get_ext_count(cert.get()), 1);
        X509_EXTENSION* ku = X509_get_ext(cert.get(), 0);
        EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ku)), NID_key_usage);
        EXPECT_EQ(X509_EXTENSION_get_critical(ku), 1);
        // Equality, not a bit test: the exchange key's certificate must carry these two usages and
        // no others.
        EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
        EXPECT_FALSE(info.is_empty());
    }
}

TEST_F(CertGenerationTest, ServiceRefusesAnIncompleteTemplateInOrder) {
    auto gen = SmartPtr<IAsymKeyGeneration>::dynamic_from(manager()->getService(kAsymKeyGeneration));
    ByteBuffer blob, info;
    gen->generateSigKeyPair(AsymKeyParams(kRsa), 1024, blob, &info);
    auto module = CAPIModule::createFromRawKey(blob, Korvath::Profile::MemoryProfile::create(), String(), 1, 0);
    auto service = SmartPtr<ICertGeneration>::dynamic_from(module->getService(kCertGeneration));
    CertTemplate t;
    // Text looked for in each refusal, in the order the fields are checked. Each pass fills in the
    // field just reported, so the next pass must stop at the following one.
    const char* expected[] = {"serial number", "issuer number", "subject name"};
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        ByteBuffer out;
        try {
            service->generateCert(info, t, out);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgumentException& e) {
            EXPECT_NE(cryptotest::ansiOf(e.description()).find(expected[step]), std::string::npos);
        }
        // A refused call must leave the output buffer empty.
        EXPECT_TRUE(out.is_empty());
        if (step == 0) t.serialNumber = buf(Bytes{5});
        if (step == 1) t.issuerName = u"CA";
    }
    // The last of the three fields. The validity times stay at their defaults, and the service
    // must still accept the template.
    t.subjectName = u"someone";
    ByteBuffer out;
    service->generateCert(info, t, out);
    auto cert = parseCert(out);
    ASSERT_TRUE(cert);
    // Holds only if the public key placed in the certificate pairs with the module's signing key;
    // info and blob came from the same generation call.
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);
}

TEST_F(CertGenerationTest, RequestsEscapeTheSubjectAndUseTheKeysAlgorithm) {
    SubjectNameParts tricky;
    tricky.commonName = u"Doe, John + \"JD\" = x";
    // Set but empty, unlike a field never assigned; it must yield no entry in the request.
    tricky.organisation = u"";
    tricky.organisationalUnit = u"R&D; Lab";
    tricky.country = u"CA";
    tricky.email = u"jd@example.test";
    SubjectNameParts plain;
    plain.commonName = u"A";
    plain.country = u"CA";
    // Values are quoted, and parts never set leave no trace in the text.
    EXPECT_EQ(cryptotest::ansiOf(subjectText(plain)), "CN=\"A\",C=\"CA\"");

    struct Case {
        int32_t alg;
        int sigNid;
    } const cases[] = {{kRsa, NID_sha1WithRSAEncryption}, {kDsa, NID_dsaWithSHA1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sigNid);
        auto gen = SmartPtr<IAsymKeyGenerationEx>::dynamic_from(manager()->getService(kAsymKeyGenerationEx));
        ByteBuffer blob, request;
        // The public key info is optional here, so null is passed for it.
        gen->generateKeyPairAndCertRequest(AsymKeyParams(c.alg), 1024, blob, nullptr, tricky, request);
        const unsigned char* p = request.data();
        std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(d2i_X509_REQ(nullptr, &p, request.size()), X509_REQ_free);
        ASSERT_TRUE(req);
        // Request versions also count from zero: 0 is version 1.
        EXPECT_EQ(X509_REQ_get_version(req.get()), 0);
        EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), c.sigNid);
        EXPECT_EQ(X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())), 1);
        X509_NAME* subject = X509_REQ_get_subject_name(req.get());
        // Five parts were assigned, but the empty organisation is dropped, leaving four. A
        // separator taken literally from the common name would also change this count.
        EXPECT_EQ(X509_NAME_entry_count(subject), 4);
        EXPECT_EQ(entryText(subject, NID_commonName), "Doe, John + \"JD\" = x");
        EXPECT_EQ(entryText(subject, NID_organizationalUnitName), "R&D; Lab");
        EXPECT_EQ(entryText(subject, NID_countryName), "CA");
        EXPECT_EQ(entryText(subject, NID_pkcs9_emailAddress), "jd@example.test");
        EXPECT_EQ(entryText(subject, NID_organizationName), "<none>");
    }
}

}  // namespace
}  // namespace peritest
