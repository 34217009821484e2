// DSA keys in a DSS provider: generation, 40-byte signatures, DSS key blobs, signed requests.
#include <openssl/dsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>

#include "platform/crypt/Encode.h"
#include "platform/crypt/KeyInfo.h"
#include "platform/crypt/NameText.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

// Each test gets a fresh 512-bit DSA key in its own DSS provider context, so no test depends on
// keys left by another. The helpers sign through a provider's AT_SIGNATURE key and verify through
// a public key handle, so the two halves can come from different contexts.
class DssTest : public CryptTest {
protected:
    void SetUp() override {
        prov_ = acquire(nullptr, nullptr, PROV_DSS, CRYPT_VERIFYCONTEXT);
        ASSERT_TRUE(prov_);
        HCRYPTKEY raw = nullptr;
        // Below 1024 bits the parameters are made the FIPS 186-2 way.
        ASSERT_TRUE(CryptGenKey(prov_.get(), AT_SIGNATURE, (512u << 16) | CRYPT_EXPORTABLE, &raw));
        key_.reset(raw);
        // This has to follow CryptGenKey, because it exports the public half of the AT_SIGNATURE
        // pair. publicKey(), the OpenSSL check and the certificate request all start from this one
        // structure.
        ASSERT_TRUE(CryptExportPublicKeyInfoEx(prov_.get(), AT_SIGNATURE, kDefaultEncoding, nullptr, 0, nullptr, &spki_));
        ASSERT_EQ(spki_.algorithm.oid, "1.2.840.10040.4.1");
    }

    // The length comes from strlen, so the terminating null is not hashed. EXPECT is used because
    // gtest's ASSERT macros can't be used in a function that returns a value.
    HashPtr sha1Of(HCRYPTPROV prov, const char* data) {
        HCRYPTHASH raw = nullptr;
        EXPECT_TRUE(CryptCreateHash(prov, CALG_SHA1, nullptr, 0, &raw));
        HashPtr h(raw);
        EXPECT_TRUE(CryptHashData(h.get(), reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(strlen(data)), 0));
        return h;
    }

    // The call with a null buffer only asks for the size, and the second call signs into a buffer
    // of that size. Which key signs is decided by the provider the hash was created in.
    Bytes signWith(HCRYPTPROV prov, const char* data) {
        auto h = sha1Of(prov, data);
        DWORD size = 0;
        EXPECT_TRUE(CryptSignHashW(h.get(), AT_SIGNATURE, nullptr, 0, nullptr, &size));
        Bytes sig(size);
        EXPECT_TRUE(CryptSignHashW(h.get(), AT_SIGNATURE, nullptr, 0, sig.data(), &size));
        return sig;
    }

    // The hash is always made in prov_, so pub must be a key handle of prov_ too. The BOOL is
    // returned unchecked so that a test can expect failure and then read the last error.
    BOOL verify(HCRYPTKEY pub, const char* data, const Bytes& sig) {
        auto h = sha1Of(prov_.get(), data);
        return CryptVerifySignatureW(h.get(), sig.data(), static_cast<DWORD>(sig.size()), pub, nullptr, 0);
    }

    // Imports spki_ as a separate public key handle, so verification does not lean on the private
    // key handle in key_.
    KeyPtr publicKey() {
        HCRYPTKEY raw = nullptr;
        EXPECT_TRUE(CryptImportPublicKeyInfo(prov_.get(), kDefaultEncoding, &spki_, &raw));
        return KeyPtr(raw);
    }

    Bytes exportBlob(HCRYPTKEY key, DWORD type) {
        DWORD size = 0;
        EXPECT_TRUE(CryptExportKey(key, nullptr, type, 0, nullptr, &size));
        Bytes blob(size);
        EXPECT_TRUE(CryptExportKey(key, nullptr, type, 0, blob.data(), &size));
        return blob;
    }

    // prov_ is declared before key_ because members are destroyed in reverse order: the key handle
    // is released while its provider is still open.
    ProvPtr prov_;
    KeyPtr key_;
    CERT_PUBLIC_KEY_INFO spki_;
};

TEST_F(DssTest, SignatureIsLittleEndianRAndSAndOpenSslAgrees) {
    const Bytes sig = signWith(prov_.get(), "message");
    ASSERT_EQ(sig.size(), 40u);
    auto pub = publicKey();
    EXPECT_TRUE(verify(pub.get(), "message", sig));

    // Plain OpenSSL: r and s each reversed into a Dss-Sig-Value over the SHA-1 digest.
    const Bytes r(sig.rbegin() + 20, sig.rend()), s(sig.rbegin(), sig.rbegin() + 20);
    DSA_SIG* ds = DSA_SIG_new();
    // Bytes 19 down to 0 of the signature give r and bytes 39 down to 20 give s, since BN_bin2bn
    // reads big-endian. DSA_SIG_set0 takes over both numbers, so DSA_SIG_free releases them as
    // well.
    DSA_SIG_set0(ds, BN_bin2bn(r.data(), 20, nullptr), BN_bin2bn(s.data(), 20, nullptr));
    // A null pointer makes i2d_DSA_SIG allocate the buffer itself, which is why it is released
    // with OPENSSL_free.
    unsigned char* derSig = nullptr;
    const int derLen = i2d_DSA_SIG(ds, &derSig);
    DSA_SIG_free(ds);
    unsigned char digest[20];
    SHA1(reinterpret_cast<const unsigned char*>("message"), 7, digest);
    const Bytes spki = publicKeyInfoDer(spki_);
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy and not the vector's own
    // pointer.
    const unsigned char* p = spki.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    ASSERT_NE(pkey, nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    // EVP_PKEY_verify takes the finished digest and does not hash again. Only 1 means a match; 0
    // and negative values are failures, so the result can't be tested as a plain truth value.
    EXPECT_EQ(EVP_PKEY_verify(ctx, derSig, static_cast<size_t>(derLen), digest, sizeof digest), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    OPENSSL_free(derSig);
}

TEST_F(DssTest, WrongSignatureOrDataIsBadSignature) {
    const Bytes sig = signWith(prov_.get(), "message");
    auto pub = publicKey();
    Bytes bent = sig;
    // Byte 3 lies in the little-endian r, so this flips bit 24 of r and leaves the length at 40
    // bytes.
    bent[3] ^= 0x01;
    const struct {
        const char* data;
        Bytes sig;
    } cases[] = {{"message", bent}, {"other", sig}, {"message", Bytes(sig.begin(), sig.begin() + 39)}};
    for (const auto& c : cases) {
        EXPECT_FALSE(verify(pub.get(), c.data, c.sig));
        // The 39-byte signature must give the same error as a wrong one, not a separate length
        // error.
        EXPECT_EQ(platform::GetLastError(), NTE_BAD_SIGNATURE);
    }
}

TEST_F(DssTest, KeyBlobsRoundTrip) {
    const Bytes priv = exportBlob(key_.get(), PRIVATEKEYBLOB);
    // With a 512-bit p the parts are 16 bytes of headers, p 64, q 20, g 64, the private x 20 and
    // the seed structure 24, 208 in all. The public blob below has the 64-byte y in place of x,
    // which makes 252.
    ASSERT_EQ(priv.size(), 16u + 64 + 20 + 64 + 20 + 24);
    // The header numbers are little-endian: 00 22 00 00 is the algorithm id 0x2200, and 00 02 00
    // 00 is the bit length 512.
    EXPECT_EQ((Bytes{priv.begin(), priv.begin() + 16}),
              (Bytes{PRIVATEKEYBLOB, 2, 0, 0, 0x00, 0x22, 0, 0, 'D', 'S', 'S', '2', 0x00, 0x02, 0, 0}));
    const Bytes pub = exportBlob(key_.get(), PUBLICKEYBLOB);
    ASSERT_EQ(pub.size(), 16u + 64 + 20 + 64 + 64 + 24);
    EXPECT_EQ(pub[8], 'D');
    EXPECT_EQ(pub[11], '1');

    // The private blob becomes the signature key of another context, which signs for our public key.
    ProvPtr other = acquire(nullptr, nullptr, PROV_DSS, CRYPT_VERIFYCONTEXT);
    HCRYPTKEY raw = nullptr;
    // CRYPT_EXPORTABLE is needed here because the imported key is exported again just below. The
    // raw handle goes to its owner before raw is reused for the second import.
    ASSERT_TRUE(CryptImportKey(other.get(), priv.data(), static_cast<DWORD>(priv.size()), nullptr, CRYPT_EXPORTABLE, &raw));
    KeyPtr imported(raw);
    EXPECT_EQ(exportBlob(imported.get(), PRIVATEKEYBLOB), priv);
    const Bytes sig = signWith(other.get(), "blob");
    ASSERT_TRUE(CryptImportKey(prov_.get(), pub.data(), static_cast<DWORD>(pub.size()), nullptr, 0, &raw));
    KeyPtr importedPub(raw);
    EXPECT_TRUE(verify(importedPub.get(), "blob", sig));
}

TEST_F(DssTest, MalformedBlobsAreRefused) {
    const Bytes priv = exportBlob(key_.get(), PRIVATEKEYBLOB);
    Bytes badMagic = priv;
    // Byte 11 ends the magic, so DSS2 becomes DSS1 while the blob type still says private key.
    badMagic[11] = '1';
    Bytes badBits = priv;
    badBits[12] = 0x01;   // 513 bits
    const struct {
        const char* what;
        Bytes blob;
        DWORD error;
    } cases[] = {
        {"truncated", Bytes(priv.begin(), priv.end() - 1), NTE_BAD_LEN},
        {"public magic in a private blob", badMagic, NTE_BAD_DATA},
        {"odd bit length", badBits, NTE_BAD_DATA},
    };
    for (const auto& c : cases) {
        HCRYPTKEY raw = nullptr;
        EXPECT_FALSE(CryptImportKey(prov_.get(), c.blob.data(), static_cast<DWORD>(c.blob.size()), nullptr, 0, &raw))
            << c.what;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
        // A refused import must leave the handle null, so there is nothing for the caller to
        // release.
        EXPECT_EQ(raw, nullptr);
    }
}

TEST_F(DssTest, RequestAskedWithAnRsaAlgorithmIsSignedAsDsa) {
    CERT_REQUEST_INFO req;
    req.subject = *textToName(u"CN=A");
    req.subjectPublicKeyInfo = spki_;
    // This OID names SHA-1 with RSA. The key in the provider decides the signature type, so the
    // request comes out as DSA with SHA-1.
    CRYPT_ALGORITHM_IDENTIFIER alg{"1.2.840.113549.1.1.5", {}};
    DWORD size = 0;
    ASSERT_TRUE(CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, req, &alg, nullptr, &size));
    Bytes der(size);
    ASSERT_TRUE(CryptSignAndEncodeCertificate(prov_.get(), AT_SIGNATURE, kDefaultEncoding, req, &alg, der.data(), &size));
    const unsigned char* p = der.data();
    // The length is the one set by the second call. A DSA signature holds two DER integers whose
    // lengths vary with their values, so the size from the first call need not be exact.
    X509_REQ* r = d2i_X509_REQ(nullptr, &p, static_cast<long>(size));
    ASSERT_NE(r, nullptr);
    const X509_ALGOR* sigAlg = nullptr;
    X509_REQ_get0_signature(r, nullptr, &sigAlg);
    EXPECT_EQ(OBJ_obj2nid(sigAlg->algorithm), NID_dsaWithSHA1);
    // X509_REQ_get_pubkey returns a reference of its own, which has to be freed apart from the
    // request.
    EVP_PKEY* pub = X509_REQ_get_pubkey(r);
    EXPECT_EQ(X509_REQ_verify(r, pub), 1);
    EVP_PKEY_free(pub);
    X509_REQ_free(r);
}

TEST_F(DssTest, RsaKeysAreRefusedInADssProvider) {
    HCRYPTKEY raw = nullptr;
    // The upper 16 bits of the flags carry the key length, here 1024. The refusal concerns the key
    // type that AT_KEYEXCHANGE asks for.
    EXPECT_FALSE(CryptGenKey(prov_.get(), AT_KEYEXCHANGE, 1024u << 16, &raw));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_ALGID);
}

}  // namespace
}  // namespace cryptest
