/*
 * Builds signed messages through the CryptMsg calls with a signer key imported into a container,
 * then decodes them and checks their parameters, the signer lookup and the signature. The
 * fixture's encode yields the message bytes, which the tests alter or hand to decode;
 * CryptMsgControl then gives the verdict and the last error its cause. One test also has OpenSSL
 * read the same bytes, so that encoder and decoder are not checked against each other alone.
 */
#include <openssl/cms.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "platform/crypt/Der.h"
#include "platform/crypt/Import.h"
#include "platform/crypt/Message.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

// Closes the handle when a MsgPtr goes out of scope, also when a failed ASSERT leaves the test
// early.
struct MsgClose { void operator()(MsgObject* m) const { CryptMsgClose(m); } };
using MsgPtr = std::unique_ptr<MsgObject, MsgClose>;

class MessageTest : public CryptTest {
protected:
    // The import must come first, since acquire opens the container it fills. Key and certificate
    // belong to the same signer, so what encode signs through prov_ can be verified against cert_.
    void SetUp() override {
        ImportOptions o;
        o.container = u"signer";
        o.keySpec = AT_SIGNATURE;
        ASSERT_EQ(importIdentity(ts::der(pki().signer.cert.get()), pki().signer.key.get(), {}, o), "");
        prov_ = acquire(u"signer", nullptr, PROV_RSA_AES, 0);
        cert_ = context(pki().signer.cert.get());
    }
    // Puts two certificates into the message, the signer's and the intermediate's; the certificate
    // count of 2 after decoding comes from here. The content goes in as a single final update, and
    // only then is the encoded message fetched, first its size and then its bytes.
    Bytes encode(const Bytes& content) {
        CMSG_SIGNED_ENCODE_INFO info;
        info.signers.push_back({cert_.get(), prov_.get(), AT_SIGNATURE, "2.16.840.1.101.3.4.2.1"});
        info.certificates = {ts::der(pki().signer.cert.get()), ts::der(pki().intermediate.cert.get())};
        MsgPtr m(CryptMsgOpenToEncode(kDefaultEncoding, 0, CMSG_SIGNED, &info, nullptr, nullptr));
        EXPECT_TRUE(m);
        EXPECT_TRUE(CryptMsgUpdate(m.get(), content.data(), static_cast<DWORD>(content.size()), TRUE_));
        DWORD n = 0;
        EXPECT_TRUE(CryptMsgGetParam(m.get(), CMSG_CONTENT_PARAM, 0, nullptr, &n));
        Bytes out(n);
        EXPECT_TRUE(CryptMsgGetParam(m.get(), CMSG_CONTENT_PARAM, 0, out.data(), &n));
        return out;
    }
    // With CMSG_DETACHED_FLAG this update carries only the message, and the caller has to feed the
    // content in further updates before verifying. A failed update is recorded as a test failure,
    // but the handle is returned all the same.
    static MsgPtr decode(const Bytes& encoded, DWORD flags = 0) {
        MsgPtr m(CryptMsgOpenToDecode(kDefaultEncoding, flags, 0, nullptr, nullptr, nullptr));
        EXPECT_TRUE(CryptMsgUpdate(m.get(), encoded.data(), static_cast<DWORD>(encoded.size()), TRUE_));
        return m;
    }
    // Asks for the size, then for the bytes. A parameter that the first call refuses comes back as
    // an empty buffer.
    static Bytes param(HCRYPTMSG m, DWORD p, DWORD index = 0) {
        DWORD n = 0;
        if (!CryptMsgGetParam(m, p, index, nullptr, &n)) return {};
        Bytes out(n);
        CryptMsgGetParam(m, p, index, out.data(), &n);
        return out;
    }
    static DWORD dword(HCRYPTMSG m, DWORD p) {
        DWORD v = 0, n = 4;
        CryptMsgGetParam(m, p, 0, reinterpret_cast<BYTE*>(&v), &n);
        return v;
    }
    ProvPtr prov_;
    CertPtr cert_;
};

TEST_F(MessageTest, EncodedMessageDecodesAndVerifies) {
    // The content is itself a hash, the 32 bytes of SHA-256 over "x", but the message treats it as
    // plain data.
    Bytes digest(32);
    SHA256(reinterpret_cast<const unsigned char*>("x"), 1, digest.data());
    const Bytes encoded = encode(digest);

    // OpenSSL reads it as a signed message over that content.
    const unsigned char* p = encoded.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(encoded.size()));
    ASSERT_NE(cms, nullptr);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms)), NID_pkcs7_signed);
    // The empty stack offers OpenSSL no certificate, so it has to find the signer's in the
    // message. CMS_NO_SIGNER_CERT_VERIFY leaves out the chain check, which is why no trust store
    // is needed.
    STACK_OF(X509)* none = sk_X509_new_null();
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(CMS_verify(cms, none, nullptr, nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY), 1);
    sk_X509_free(none);
    BIO_free(out);
    CMS_ContentInfo_free(cms);

    MsgPtr m = decode(encoded);
    EXPECT_EQ(dword(m.get(), CMSG_TYPE_PARAM), CMSG_SIGNED);
    EXPECT_EQ(dword(m.get(), CMSG_VERSION_PARAM), 1u);
    EXPECT_EQ(param(m.get(), CMSG_CONTENT_PARAM), digest);
    const Bytes inner = param(m.get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    EXPECT_STREQ(reinterpret_cast<const char*>(inner.data()), "1.2.840.113549.1.7.1");
    EXPECT_EQ(dword(m.get(), CMSG_CERT_COUNT_PARAM), 2u);
    EXPECT_EQ(dword(m.get(), CMSG_CRL_COUNT_PARAM), 0u);
    EXPECT_EQ(dword(m.get(), CMSG_SIGNER_COUNT_PARAM), 1u);
    CMSG_SIGNER_INFO si;
    ASSERT_TRUE(CryptMsgGetSignerInfo(m.get(), 0, &si));
    EXPECT_EQ(si.serialNumber, cert_->info->serialNumber);
    EXPECT_EQ(si.hashAlgorithm.oid, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(si.hashEncryptionAlgorithm.oid, "1.2.840.113549.1.1.1");
    // Without signed attributes the signature covers the digest of the content directly. The
    // DigestInfo test below depends on this when it puts its own blocks in place of the signature.
    EXPECT_TRUE(si.authAttributes.empty());

    // The signer found in the message's own store verifies.
    CERT_INFO id;
    ASSERT_TRUE(CryptMsgGetSignerCertInfo(m.get(), 0, &id));
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MSG, kDefaultEncoding, nullptr, 0, m.get()));
    ASSERT_TRUE(store);
    // The store holds two certificates, and id has to single out the signer's, or the verification
    // that follows would fail.
    CertPtr signer(CertGetSubjectCertificateFromStore(store.get(), kDefaultEncoding, &id));
    ASSERT_TRUE(signer);
    EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->info));
    CertPtr other = context(pki().user.cert.get());
    // A certificate that matches no signer gets an error of its own, distinct from that of a bad
    // signature.
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, other->info));
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_SIGNER_NOT_FOUND);
    // By index: the signer there, with the certificate's key; no signer at an index past the last.
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para;
    para.signer = signer.get();
    EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    // The message has one signer, at index 0, so 1 is the first index out of range.
    para.signerIndex = 1;
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_INVALID_INDEX);
}

TEST_F(MessageTest, DetachedContentChangedOrSignatureBroken) {
    const Bytes content{'a', 'b', 'c', 'd'};
    const Bytes encoded = encode(content);
    // An error of 0 marks the row that must verify. Changing "abcd" to "abce" is reported as a
    // hash mismatch, while a flipped bit in the signature over the right content is reported as a
    // bad signature.
    struct Case { const char* name; Bytes given; bool breakSignature; DWORD error; } cases[] = {
        {"same content", content, false, 0},
        {"other content", Bytes{'a', 'b', 'c', 'e'}, false, CRYPT_E_HASH_VALUE},
        {"broken signature", content, true, NTE_BAD_SIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes msg = encoded;
        if (c.breakSignature) msg[msg.size() - 10] ^= 0x01;   // inside the signature value at the end
        // Detached: the embedded content is ignored and the given one is checked.
        MsgPtr m = decode(msg, CMSG_DETACHED_FLAG);
        // The content arrives as "ab" and "cd", with only the second update final, so the digest
        // has to run across both pieces.
        ASSERT_TRUE(CryptMsgUpdate(m.get(), c.given.data(), 2, FALSE_));
        ASSERT_TRUE(CryptMsgUpdate(m.get(), c.given.data() + 2, 2, TRUE_));
        const BOOL ok = CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, cert_->info);
        EXPECT_EQ(ok != 0, c.error == 0);
        if (c.error) {
            EXPECT_EQ(platform::GetLastError(), c.error);
        }
    }
}

// Signature values made with the signer's raw RSA private operation over chosen blocks: only the
// exact DigestInfo of the message's digest algorithm and content verifies.
TEST_F(MessageTest, SignatureBlockMustBeExactlyTheDigestInfo) {
    const Bytes content{'d', 'o', 'c'};
    const Bytes encoded = encode(content);
    Bytes h(32);
    SHA256(content.data(), content.size(), h.data());
    // Encodes a SEQUENCE of the algorithm (OID and NULL, the empty item with tag 0x05) and the
    // digest as OCTET STRING. For SHA-256 that is 19 bytes of framing and 32 of digest, 51 in all.
    auto digestInfo = [](const char* oid, const Bytes& digest) {
        return der::sequence({der::sequence({der::oid(oid), der::tlv(0x05, {})}), der::octetString(digest)});
    };
    const char* sha256 = "2.16.840.1.101.3.4.2.1";
    Bytes trailing = digestInfo(sha256, h);
    trailing.insert(trailing.end(), 16, 0xA5);
    Bytes otherDigest = h;
    otherDigest[0] ^= 1;
    // A block of the right form with a different digest counts as changed content; a block of any
    // other form here counts as a bad signature. The trailing row is 51 + 16 = 67 bytes, so its
    // start alone would match.
    struct Case { const char* name; Bytes block; DWORD error; } cases[] = {
        {"exact", digestInfo(sha256, h), 0},
        {"trailing garbage", trailing, NTE_BAD_SIGNATURE},
        {"other algorithm", digestInfo("2.16.840.1.101.3.4.2.3", h), NTE_BAD_SIGNATURE},
        {"bare digest", h, NTE_BAD_SIGNATURE},
        {"other digest", digestInfo(sha256, otherDigest), CRYPT_E_HASH_VALUE},
    };
    EVP_PKEY* key = pki().signer.key.get();
    const size_t n = static_cast<size_t>(EVP_PKEY_get_size(key));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No digest is set on this context, so EVP_PKEY_sign pads the block as given and adds no
        // DigestInfo of its own.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
        Bytes sig(n);
        size_t sn = n;
        ASSERT_EQ(EVP_PKEY_sign(ctx, sig.data(), &sn, c.block.data(), c.block.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        ASSERT_EQ(sn, n);
        // The signature value is the last item of the message.
        Bytes msg = encoded;
        // The new value is as long as the one it overwrites, so the DER lengths around it stay
        // right.
        std::copy(sig.begin(), sig.end(), msg.end() - static_cast<std::ptrdiff_t>(n));
        MsgPtr m = decode(msg);
        const BOOL ok = CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, cert_->info);
        EXPECT_EQ(ok != 0, c.error == 0);
        if (c.error) {
            EXPECT_EQ(platform::GetLastError(), c.error);
        }
    }
}

TEST_F(MessageTest, NotAMessage) {
    // Well-formed DER, a SEQUENCE holding the INTEGER 5, so it is refused for its structure and
    // not for broken encoding.
    const Bytes junk{0x30, 0x03, 0x02, 0x01, 0x05};
    MsgPtr m(CryptMsgOpenToDecode(kDefaultEncoding, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_FALSE(CryptMsgUpdate(m.get(), junk.data(), static_cast<DWORD>(junk.size()), TRUE_));
    DWORD n = 0;
    EXPECT_FALSE(CryptMsgGetParam(m.get(), CMSG_TYPE_PARAM, 0, nullptr, &n));
}

}  // namespace
}  // namespace cryptest
