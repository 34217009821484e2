// Name and key-usage encoders, certificates and requests signed with a container key, all read back
// by OpenSSL.
#include <openssl/x509v3.h>

#include <cstring>

#include "platform/crypt/Encode.h"
#include "platform/crypt/NameText.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

constexpr char kSha1Rsa[] = "1.2.840.113549.1.1.5";

// Returns an empty vector if either call fails, which can't be mistaken for a name, as even a name
// without parts encodes to two bytes.
Bytes encodeName(const CERT_NAME_INFO& name) {
    DWORD size = 0;
    if (!CryptEncodeX509Name(kDefaultEncoding, name, nullptr, &size)) return {};
    Bytes out(size);
    if (!CryptEncodeX509Name(kDefaultEncoding, name, out.data(), &size)) return {};
    return out;
}

// Copies the bytes as they are, without the terminating null and without any character conversion,
// so a test can pass UTF-8 or a lone byte such as 0xFC.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(EncodeTest, NameMatchesOpenSsl) {
    CERT_NAME_INFO name;
    name.rdns.push_back({{{"2.5.4.6", CERT_RDN_PRINTABLE_STRING, text("CA")}}});
    name.rdns.push_back({{{"1.2.840.113549.1.9.1", CERT_RDN_IA5_STRING, text("j@example.com")},
                          {"2.5.4.3", CERT_RDN_UTF8_STRING, text("J\xC3\xBCrg")}}});
    X509_NAME* x = X509_NAME_new();
    // The last argument places the entry: 0 starts a new RDN, and -1 joins the entry to the RDN
    // before it.
    X509_NAME_add_entry_by_txt(x, "C", V_ASN1_PRINTABLESTRING, reinterpret_cast<const unsigned char*>("CA"), -1, -1, 0);
    // Given in the other order: DER sorts a SET OF by encoding, the shorter CN attribute first.
    X509_NAME_add_entry_by_txt(x, "emailAddress", V_ASN1_IA5STRING,
                               reinterpret_cast<const unsigned char*>("j@example.com"), -1, -1, 0);
    // The -1 at the end puts CN into the same RDN as the e-mail attribute. Its encoding starts 30
    // 0C and the e-mail attribute's 30 1A, so CN comes first in the sorted SET.
    X509_NAME_add_entry_by_txt(x, "CN", V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>("J\xC3\xBCrg"), -1,
                               -1, -1);
    unsigned char* p = nullptr;
    const int n = i2d_X509_NAME(x, &p);
    const Bytes expected(p, p + n);
    OPENSSL_free(p);
    X509_NAME_free(x);
    EXPECT_EQ(encodeName(name), expected);
    // The text shows the order of the encoded bytes, so CN stands before E although the input
    // named them the other way round.
    EXPECT_EQ(nameToString(encodeName(name), CERT_X500_NAME_STR), u"C=CA, CN=J\u00fcrg + E=j@example.com");
}

// Each value is checked against the characters of its declared type: the at sign is not a
// PrintableString character, and 0xFC is above the 7-bit range of IA5String. The digits would suit
// a NumericString, so the last case shows that the type itself is refused.
TEST(EncodeTest, NameValuesOutsideTheirStringTypeAreRefused) {
    const struct {
        DWORD type;
        const char* value;
        DWORD error;
    } cases[] = {
        {CERT_RDN_PRINTABLE_STRING, "a@b", CRYPT_E_INVALID_PRINTABLE_STRING},
        {CERT_RDN_PRINTABLE_STRING, "M\xFCller", CRYPT_E_INVALID_PRINTABLE_STRING},
        {CERT_RDN_IA5_STRING, "M\xFCller", CRYPT_E_INVALID_IA5_STRING},
        {CERT_RDN_NUMERIC_STRING, "12", static_cast<DWORD>(E_INVALIDARG)},
    };
    for (const auto& c : cases) {
        CERT_NAME_INFO name;
        name.rdns.push_back({{{"2.5.4.3", c.type, text(c.value)}}});
        DWORD size = 0;
        // The check already happens in the call that only asks for the size, so a caller learns of
        // a bad value before allocating anything.
        EXPECT_FALSE(CryptEncodeX509Name(kDefaultEncoding, name, nullptr, &size)) << c.value;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.value;
    }
}

TEST(EncodeTest, KeyUsageDropsTrailingZeroBits) {
    // The expected bytes are tag 03, the length, the count of unused bits and the data. 0xC0 ends
    // in six zero bits, so the count is 6. For 02 00 the empty second byte goes and 0x02 leaves
    // one unused bit. When no bit is set, only the count 0 remains.
    const struct {
        Bytes data;
        // The number of low bits in the last byte that don't count. With 1, 0xC1 is read as 0xC0.
        DWORD unused;
        Bytes der;
    } cases[] = {
        {{0xC0}, 0, {0x03, 0x02, 0x06, 0xC0}},
        {{0xC1}, 1, {0x03, 0x02, 0x06, 0xC0}},   // a bit beyond the stated ones is ignored
        {{0x86, 0x80}, 0, {0x03, 0x03, 0x07, 0x86, 0x80}},
        {{0x02, 0x00}, 0, {0x03, 0x02, 0x01, 0x02}},
        {{0x00}, 0, {0x03, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        CRYPT_BIT_BLOB blob{c.data, c.unused};
        DWORD size = 0;
        ASSERT_TRUE(CryptEncodeKeyUsage(kDefaultEncoding, blob, nullptr, &size));
        Bytes out(size);
        ASSERT_TRUE(CryptEncodeKeyUsage(kDefaultEncoding, blob, out.data(), &size));
        EXPECT_EQ(out, c.der);
    }
}

// Holds one 1024-bit RSA signature key per test and signs certificates and requests with it. The
// public key put into them is the signer's own, so each result can be verified with the key it
// carries.
class CertGenTest : public CryptTest {
protected:
    void SetUp() override {
        prov_ = acquire(nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
        ASSERT_TRUE(prov_);
        HCRYPTKEY raw = nullptr;
        ASSERT_TRUE(CryptGenKey(prov_.get(), AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &raw));
        // Only the handle is released when SetUp ends. The pair stays in the provider, where later
        // calls find it through AT_SIGNATURE.
        KeyPtr key(raw);
        ASSERT_TRUE(CryptExportPublicKeyInfoEx(prov_.get(), AT_SIGNATURE, kDefaultEncoding, nullptr, 0, nullptr, &spki_));
    }

    // The argument is the bare value, not name syntax, so a comma in it stays part of the one CN.
    Bytes commonName(const char* cn) {
        DWORD size = 0;
        EXPECT_TRUE(CryptEncodeCommonName(kDefaultEncoding, cn, nullptr, &size));
        Bytes out(size);
        EXPECT_TRUE(CryptEncodeCommonName(kDefaultEncoding, cn, out.data(), &size));
        return out;
    }

    // Builds a complete version 3 certificate body that a test can then change in one place. It
    // reads the clock on each call, so two results may differ in their dates.
    CERT_INFO certInfo() {
        CERT_INFO info;
        // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
        info.version = 2;
        // The serial number is little-endian here: 02 01 stands for 0x0102.
        info.serialNumber = {0x02, 0x01};
        info.signatureAlgorithm.oid = kSha1Rsa;
        info.issuer = commonName("Issuer, with comma");
        info.subject = commonName("Subject");
        const int64_t now = platform::nowTicksSince1601();
        info.notBefore = platform::ticksToFileTime(now);
        // Forty years of 365 days take notAfter beyond 2049 while notBefore stays before it, so
        // one certificate covers both time encodings. The LL suffix keeps the product in 64 bits.
        info.notAfter = platform::ticksToFileTime(now + 86400LL * platform::kTicksPerSecond * 365 * 40);
        info.subjectPublicKeyInfo = spki_;
        CRYPT_BIT_BLOB ku{{0xC0}, 0};
        DWORD size = 0;
        EXPECT_TRUE(CryptEncodeKeyUsage(kDefaultEncoding, ku, nullptr, &size));
        Bytes value(size);
        EXPECT_TRUE(CryptEncodeKeyUsage(kDefaultEncoding, ku, value.data(), &size));
        // The extension value is the whole DER BIT STRING, not the bare usage byte; true marks it
        // critical.
        info.extensions.push_back({"2.5.29.15", true, value});
        return info;
    }

    // Works for both CERT_INFO and CERT_REQUEST_INFO. A failure of either call gives an empty
    // vector, so callers check for that or for a failed parse.
    template <class Info>
    Bytes sign(const Info& info, const char* oid) {
        CRYPT_ALGORITHM_IDENTIFIER alg{oid, {}};
        DWORD size = 0;
        if (!CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, info, &alg, nullptr, &size))
            return {};
        Bytes out(size);
        if (!CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, info, &alg, out.data(), &size))
            return {};
        // The second call sets the number of bytes really written, so anything beyond it is cut
        // off before parsing.
        out.resize(size);
        return out;
    }

    ProvPtr prov_;
    CERT_PUBLIC_KEY_INFO spki_;
};

TEST_F(CertGenTest, SelfSignedCertificateVerifiesWithOpenSsl) {
    // One time value for what is written and what is compared: the clock may pass a second in between.
    const CERT_INFO info = certInfo();
    const Bytes der = sign(info, kSha1Rsa);
    ASSERT_FALSE(der.empty());
    const unsigned char* p = der.data();
    testsupport::crypt::Cert x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    // The parser must stop exactly at the end, which shows that no stray bytes follow the
    // certificate.
    EXPECT_EQ(p, der.data() + der.size());
    // Issuer and subject are different names here. The certificate is self-signed only in that its
    // own public key verifies it.
    EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1);
    EXPECT_EQ(X509_get_version(x.get()), 2);
    EXPECT_EQ(OBJ_obj2nid(X509_get0_tbs_sigalg(x.get())->algorithm), NID_sha1WithRSAEncryption);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
    // OpenSSL keeps the serial number big-endian, so the bytes appear in reverse of how they were
    // given.
    EXPECT_EQ(Bytes(serial->data, serial->data + serial->length), (Bytes{0x01, 0x02}));
    EXPECT_EQ(X509_get_ext_count(x.get()), 1);
    X509_EXTENSION* ku = X509_get_ext(x.get(), 0);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ku)), NID_key_usage);
    EXPECT_EQ(X509_EXTENSION_get_critical(ku), 1);
    EXPECT_EQ(X509_get_key_usage(x.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
    // A notAfter past 2049 is written as GeneralizedTime.
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(x.get())), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(x.get())), V_ASN1_UTCTIME);

    // The layer reads back what it wrote.
    CertPtr ctx(CertCreateCertificateContext(kDefaultEncoding, der.data(), static_cast<DWORD>(der.size())));
    ASSERT_TRUE(ctx);
    // The quotes mark the comma as part of the value; without them it would read as a separator
    // between name parts.
    EXPECT_EQ(nameToString(ctx->info->issuer, CERT_X500_NAME_STR), u"CN=\"Issuer, with comma\"");
    EXPECT_EQ(ctx->info->serialNumber, (Bytes{0x02, 0x01}));
    // Certificate times have whole seconds while FILETIME counts 100 ns ticks, so both sides are
    // cut to seconds before comparing.
    EXPECT_EQ(platform::fileTimeToTicks(ctx->info->notBefore) / platform::kTicksPerSecond,
              platform::fileTimeToTicks(info.notBefore) / platform::kTicksPerSecond);
}

TEST_F(CertGenTest, SerialWithTopBitStaysPositive) {
    CERT_INFO info = certInfo();
    // A DER INTEGER is signed, so 0x80 needs a leading zero byte, 02 02 00 80. Without it the
    // serial number would read as -128.
    info.serialNumber = {0x80};
    const Bytes der = sign(info, kSha1Rsa);
    const unsigned char* p = der.data();
    testsupport::crypt::Cert x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x.get())), 128);
}

TEST_F(CertGenTest, RequestVerifiesWithOpenSsl) {
    CERT_REQUEST_INFO req;
    auto subject = textToName(u"CN=A,C=CA");
    ASSERT_TRUE(subject);
    req.subject = *subject;
    req.subjectPublicKeyInfo = spki_;
    const Bytes der = sign(req, kSha1Rsa);
    ASSERT_FALSE(der.empty());
    const unsigned char* p = der.data();
    X509_REQ* r = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(r, nullptr);
    EVP_PKEY* pub = X509_REQ_get_pubkey(r);
    EXPECT_EQ(X509_REQ_verify(r, pub), 1);
    // Version 0 is the only one PKCS #10 defines, unlike the 2 of a version 3 certificate.
    EXPECT_EQ(X509_REQ_get_version(r), 0);
    EXPECT_EQ(X509_REQ_get_attr_count(r), 0);
    char buf[64];
    X509_NAME_oneline(X509_REQ_get_subject_name(r), buf, sizeof buf);
    // The one-line form follows the encoded order, so textToName has kept CN before C as written.
    EXPECT_STREQ(buf, "/CN=A/C=CA");
    EVP_PKEY_free(pub);
    X509_REQ_free(r);
}

TEST_F(CertGenTest, Errors) {
    CERT_INFO info = certInfo();
    CRYPT_ALGORITHM_IDENTIFIER alg{kSha1Rsa, {}};
    DWORD size = 0;
    // SetUp made only a signature key, so the key exchange slot of this provider is empty.
    EXPECT_FALSE(CryptSignAndEncodeCertificate(prov_.get(), AT_KEYEXCHANGE, kDefaultEncoding, info, &alg, nullptr, &size));
    EXPECT_EQ(platform::GetLastError(), NTE_NO_KEY);

    CRYPT_ALGORITHM_IDENTIFIER unknown{"1.2.3.4", {}};
    EXPECT_FALSE(CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, info, &unknown, nullptr, &size));
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_UNKNOWN_ALGO);

    // The header announces five bytes of content and only one follows.
    info.issuer = {0x30, 0x05, 0x31};   // not a whole Name
    EXPECT_FALSE(CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, info, nullptr, nullptr, &size));
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(E_INVALIDARG));

    injectFault(NTE_FAIL, "CryptSignAndEncodeCertificate");
    // A new certInfo() is needed because the issuer in info is now broken. It runs after the fault
    // is set, and its own encoder calls must still succeed, so the fault has to hit only the named
    // function.
    EXPECT_FALSE(CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, certInfo(), &alg, nullptr, &size));
    EXPECT_EQ(platform::GetLastError(), NTE_FAIL);
}

}  // namespace
}  // namespace cryptest
