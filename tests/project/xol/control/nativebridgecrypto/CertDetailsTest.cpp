/*
 * Issues certificates from a test PKI, passes them to nbcGetCertDetails as bytes and compares the
 * filled CertDetails with known texts or with values worked out directly through OpenSSL. One test
 * covers the accepted encodings, a table covers serials, names, usages and key kinds, and a last
 * one covers input that cannot be read. Throughout, a return code of 0 means the details were
 * filled; any other code must leave them as they were.
 */
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cctype>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

namespace {
namespace pki = testsupport::pki;

// "Mmm dd hh:mm:ss yyyy GMT" with the day padded by a space: 'A' upper, 'a' lower, '9' digit, '_' space or
// digit, anything else itself.
bool matchesPrintedTime(const std::string& text) {
    const std::string pattern = "Aaa _9 99:99:99 9999 GMT";
    // Equal lengths are what make pattern[i] a valid index in the loop.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cctype functions are undefined for negative values, which a plain char can have for
        // bytes above 0x7F.
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok = pattern[i] == 'A'   ? std::isupper(c)
                  : pattern[i] == 'a' ? std::islower(c)
                  : pattern[i] == '9' ? std::isdigit(c)
                  : pattern[i] == '_' ? (c == ' ' || std::isdigit(c))
                                      : c == static_cast<unsigned char>(pattern[i]);
        if (!ok) return false;
    }
    return true;
}

// Passes the length explicitly, because DER may contain zero bytes and would be cut short if
// treated as a C string.
Meridane::Util::ByteBuffer buffer(const std::string& bytes) {
    return Meridane::Util::ByteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

class CertDetailsTest : public testing::Test {
protected:
    // Created on first use and then shared by the fixture and the table suite derived from it, so
    // the CA certificates are set up once per process.
    static pki::TestPki& testPki() {
        static pki::TestPki p;
        return p;
    }
};

TEST_F(CertDetailsTest, DerBase64AndPemGiveIdenticalDetails) {
    const pki::Cert& cert = testPki().user.cert;
    std::string der = pki::asString(pki::certDer(cert.get()));
    std::string pem = pki::certPem(cert.get());
    std::vector<CertDetails> all;
    // The same certificate as raw DER, as base64 of that DER and as PEM with a line of other text
    // in front, which the reader has to skip.
    for (const std::string& form : {der, pki::base64(der), "Subject: whatever\r\n" + pem}) {
        CertDetails d;
        ASSERT_EQ(nbcGetCertDetails(buffer(form), d), 0);
        all.push_back(d);
    }
    for (const auto& d : all) {
        EXPECT_EQ(d.subject, all[0].subject);
        EXPECT_EQ(d.thumbprint, all[0].thumbprint);
        EXPECT_EQ(d.rsaPublicKey, all[0].rsaPublicKey);
        EXPECT_EQ(d.validTo, all[0].validTo);
    }
    const CertDetails& d = all[0];
    EXPECT_EQ(d.subject, "C=DE, O=Meridane Test PKI, CN=Test User");
    EXPECT_EQ(d.issuer, "C=DE, O=Meridane Test PKI, CN=Test Intermediate CA");
    EXPECT_EQ(d.serialNumber, "1001");
    EXPECT_EQ(d.publicKey, "RSA (2048)");
    EXPECT_EQ(d.keyUsage, "Digital Signature, Non Repudiation");
    EXPECT_FALSE(d.isTlsServer);

    unsigned char sha1[20];
    unsigned int n = 0;
    X509_digest(cert.get(), EVP_sha1(), sha1, &n);
    char hex[41];
    // Each write puts two digits and a terminator, and the next write overwrites that terminator.
    // Twenty bytes thus need 40 characters plus the last terminator, 41 in all.
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", sha1[i]);
    EXPECT_EQ(d.thumbprint, hex);

    EXPECT_TRUE(matchesPrintedTime(d.validFrom)) << d.validFrom;
    EXPECT_TRUE(matchesPrintedTime(d.validTo)) << d.validTo;

    // The RSA key is the PKCS#1 RSAPublicKey that OpenSSL itself writes.
    unsigned char* pkcs1 = nullptr;
    // With a null pointer OpenSSL allocates the output itself, so it must be released with
    // OPENSSL_free. For an RSA key this writes the bare key, without the algorithm wrapper of the
    // certificate's public key field.
    int length = i2d_PublicKey(X509_get0_pubkey(cert.get()), &pkcs1);
    EXPECT_EQ(d.rsaPublicKey, pki::base64(pki::Bytes(pkcs1, pkcs1 + length)));
    OPENSSL_free(pkcs1);
}

struct DetailsCase {
    const char* name;
    pki::Bytes serial;
    std::vector<std::pair<std::string, std::string>> subject;
    std::string keyUsage;
    std::string extendedKeyUsage;
    bool ec;
    // expected
    std::string serialText;
    std::string subjectText;
    std::string keyUsageText;
    // True when the certificate lists serverAuth and also when it has no extended key usage at
    // all; a list with only clientAuth gives false.
    bool tlsServer;
    std::string publicKey;
};

class CertDetailsTable : public CertDetailsTest, public testing::WithParamInterface<DetailsCase> {};

TEST_P(CertDetailsTable, DescribesTheCertificate) {
    const DetailsCase& c = GetParam();
    pki::CertSpec spec = testPki().leafSpec("x", c.serial);
    spec.subject = c.subject;
    spec.keyUsage = c.keyUsage;
    spec.extendedKeyUsage = c.extendedKeyUsage;
    pki::Entity e = testPki().issue(spec, c.ec ? pki::pooledEcKey(1) : pki::pooledRsaKey(2));
    CertDetails d;
    // Old content is put in first: the two spare texts must survive the call, while the stale RSA
    // key must be gone when the certificate holds an EC key.
    d.spareText1 = "kept 1";
    d.spareText2 = "kept 2";
    d.rsaPublicKey = "stale";
    ASSERT_EQ(nbcGetCertDetails(buffer(pki::asString(pki::certDer(e.cert.get()))), d), 0);
    EXPECT_EQ(d.serialNumber, c.serialText);
    EXPECT_EQ(d.subject, c.subjectText);
    EXPECT_EQ(d.keyUsage, c.keyUsageText);
    EXPECT_EQ(d.isTlsServer, c.tlsServer);
    EXPECT_EQ(d.publicKey, c.publicKey);
    // Only RSA certificates have this value, so it must be empty exactly in the EC rows.
    EXPECT_EQ(d.rsaPublicKey.empty(), c.ec);
    EXPECT_EQ(d.spareText1, "kept 1");
    EXPECT_EQ(d.spareText2, "kept 2");
}

// DER puts a zero byte before a serial whose top bit is set, as in 80 01; the text leaves it out
// and reads "8001". A one-byte serial keeps both digits, "05". A name value that contains
// separators is put in quotes, and UTF-8 passes through unescaped.
INSTANTIATE_TEST_SUITE_P(
    Table, CertDetailsTable,
    testing::Values(
        DetailsCase{"LeadingZeroByteSerial", {0x80, 0x01}, {{"CN", "A"}}, "", "", false, "8001", "CN=A", "", true, "RSA (2048)"},
        DetailsCase{"EcKeyNoUsages", {0x05}, {{"CN", "B"}}, "", "", true, "05", "CN=B", "", true, "ECC (256)"},
        DetailsCase{"AllUsagesInOrder", {0x06}, {{"CN", "C"}},
                    "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,keyCertSign,cRLSign,"
                    "encipherOnly,decipherOnly",
                    "", false, "06", "CN=C",
                    "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Key Agreement, "
                    "Certificate Sign, CRL Sign, Encipher Only, Decipher Only",
                    true, "RSA (2048)"},
        DetailsCase{"ServerAuth", {0x07}, {{"CN", "D"}}, "keyAgreement", "clientAuth,serverAuth", true, "07", "CN=D",
                    "Key Agreement", true, "ECC (256)"},
        DetailsCase{"ClientAuthOnly", {0x08}, {{"CN", "E"}}, "", "clientAuth", false, "08", "CN=E", "", false, "RSA (2048)"},
        DetailsCase{"EscapedNameAndUtf8", {0x09}, {{"ST", "Bay"}, {"O", "A, B + C"}, {"CN", "J\xC3\xBCrgen"}}, "", "",
                    false, "09", "ST=Bay, O=\"A, B + C\", CN=J\xC3\xBCrgen", "", true, "RSA (2048)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CertDetailsTest, UnreadableInputLeavesTheDetailsUntouched) {
    struct {
        std::string input;
        // Empty input has its own code, 7; input that holds no readable certificate gives 20. The
        // byte string is given its length of 5 explicitly.
        int code;
    } cases[] = {{"", 7}, {"not a certificate", 20}, {std::string("\x30\x03\x02\x01\x01", 5), 20}, {"MIIBroken", 20}};
    for (const auto& c : cases) {
        CertDetails d;
        d.subject = "before";
        EXPECT_EQ(nbcGetCertDetails(buffer(c.input), d), c.code) << c.input;
        // Shows that a failed read writes nothing, so callers may keep using their earlier
        // details.
        EXPECT_EQ(d.subject, "before");
    }
    CertDetails d;
    // The inner function reports an empty holder as -1, which is separate from the codes of
    // nbcGetCertDetails.
    EXPECT_EQ(Nbc::fillCertDetails(Nbc::X509Holder(), d), -1);
}

}  // namespace
