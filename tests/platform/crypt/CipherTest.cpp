/*
 * Checks the platform's RSA and symmetric encryption, mostly against OpenSSL as an independent
 * reference. Keys arrive by container import, public key info, derivation from a hash, generation
 * and key blobs, and the tests then encrypt or decrypt with them and compare bytes. The cipher
 * calls work in place: the size variable carries the input length in and the output length out, so
 * the tests set it again before a new input, and the last argument of an encryption is the
 * buffer's capacity. The length rules at the end need no provider at all.
 */
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>

#include "platform/crypt/Import.h"
#include "platform/crypt/KeyBlob.h"
#include "platform/crypt/Symmetric.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

class CipherTest : public CryptTest {
protected:
    // A verify context has no stored key container, which suffices for public, derived, generated
    // and imported keys; the RSA test opens a named container of its own for the private key.
    ProvPtr verify_ = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
};

// Runs one whole message through OpenSSL with its default padding, so encrypting 11 bytes with an
// 8-byte block cipher gives 16. The key must be as long as the cipher expects, because only its
// pointer is passed on; an empty iv is passed as null.
Bytes opensslCrypt(const char* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_get_cipherbyname(cipher), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt);
    // Padding adds at most one block, and the 32 spare bytes cover that.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Encrypts with the certificate's public key, then decrypts twice: through OpenSSL after reversing
// the block, and through the private key in the container without reversing. The first proves the
// byte order, which a round trip alone could not show.
TEST_F(CipherTest, RsaBlocksInCryptoApiOrder) {
    ImportOptions o;
    o.container = u"keyx";
    ASSERT_EQ(importIdentity(ts::der(pki().user.cert.get()), pki().user.key.get(), {}, o), "");
    ProvPtr prov = acquire(u"keyx", nullptr, PROV_RSA_AES, 0);
    HCRYPTKEY raw = nullptr;
    ASSERT_TRUE(CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, &raw));
    KeyPtr priv(raw);
    CertPtr c = context(pki().user.cert.get());
    // The first handle already belongs to priv, so raw can be used again for the next one.
    ASSERT_TRUE(CryptImportPublicKeyInfo(verify_.get(), kDefaultEncoding, &c->info->subjectPublicKeyInfo, &raw));
    KeyPtr pub(raw);

    DWORD block = 0, n = 4;
    ASSERT_TRUE(CryptGetKeyParam(pub.get(), KP_BLOCKLEN, reinterpret_cast<BYTE*>(&block), &n, 0));
    // The block length is reported in bits: 2048 is the 256-byte block used below.
    EXPECT_EQ(block, 2048u);

    // Padding 0 selects PKCS#1 v1.5.
    for (DWORD padding : {DWORD{0}, CRYPT_OAEP}) {
        SCOPED_TRACE(padding);
        const Bytes plain{'s', 'e', 'c', 'r', 'e', 't'};
        Bytes buf(256);
        std::copy(plain.begin(), plain.end(), buf.begin());
        DWORD size = static_cast<DWORD>(plain.size());
        ASSERT_TRUE(CryptEncrypt(pub.get(), nullptr, TRUE_, padding, buf.data(), &size, 256));
        ASSERT_EQ(size, 256u);
        // OpenSSL reads the block most significant byte first.
        Bytes be(buf.rbegin(), buf.rend());
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pki().user.key.get(), nullptr);
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING);
        Bytes out(256);
        size_t outLen = out.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &outLen, be.data(), be.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(outLen)), plain);

        // size still holds 256, the ciphertext length, and comes back as 6, the length of the
        // plaintext.
        ASSERT_TRUE(CryptDecrypt(priv.get(), nullptr, TRUE_, padding, buf.data(), &size));
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + size), plain);
    }
    // Too much for one PKCS#1 block: 245 bytes fit, 246 do not.
    Bytes big(256, 7);
    // The padding takes at least 11 bytes: two leading bytes, eight of filler and a zero
    // separator. That leaves 256 - 11 = 245.
    DWORD size = 246;
    EXPECT_FALSE(CryptEncrypt(pub.get(), nullptr, TRUE_, 0, big.data(), &size, 256));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_LEN);
    size = 245;
    EXPECT_TRUE(CryptEncrypt(pub.get(), nullptr, TRUE_, 0, big.data(), &size, 256));
}

TEST_F(CipherTest, DerivedTripleDesMatchesTheConstruction) {
    const std::string phrase = "pass phrase";
    HCRYPTHASH rawHash = nullptr;
    ASSERT_TRUE(CryptCreateHash(verify_.get(), CALG_SHA1, nullptr, 0, &rawHash));
    HashPtr h(rawHash);
    CryptHashData(h.get(), reinterpret_cast<const BYTE*>(phrase.data()), static_cast<DWORD>(phrase.size()), 0);
    HCRYPTKEY raw = nullptr;
    // The upper 16 bits of the flags carry the key length in bits, here 192, or 24 bytes. SHA-1
    // yields only 20, which is why the derivation has to stretch the hash.
    ASSERT_TRUE(CryptDeriveKey(verify_.get(), CALG_3DES, h.get(), (192u << 16) | CRYPT_EXPORTABLE, &raw));
    KeyPtr key(raw);

    // Independent form of the derivation: SHA-1 of (0x36.. ^ H) and of (0x5C.. ^ H), first 24 bytes.
    Bytes hv(20);
    SHA1(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size(), hv.data());
    Bytes material;
    for (unsigned char pad : {0x36, 0x5C}) {
        Bytes b(64, pad);
        for (size_t i = 0; i < 20; ++i) b[i] ^= hv[i];
        Bytes d(20);
        SHA1(b.data(), b.size(), d.data());
        material.insert(material.end(), d.begin(), d.end());
    }
    // Two digests give 40 bytes; the key is all 20 of the first and 4 of the second.
    material.resize(24);
    const Bytes plain{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
    // No IV was set on the derived key, so the match also shows that it starts from eight zero
    // bytes.
    const Bytes want = opensslCrypt("DES-EDE3-CBC", material, Bytes(8, 0), plain, true);

    Bytes buf(32);
    std::copy(plain.begin(), plain.end(), buf.begin());
    DWORD size = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(CryptEncrypt(key.get(), nullptr, TRUE_, 0, buf.data(), &size, 32));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + size), want);
    // Decrypting with the same handle works only because the final encryption call put the
    // chaining state back to the IV.
    ASSERT_TRUE(CryptDecrypt(key.get(), nullptr, TRUE_, 0, buf.data(), &size));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + size), plain);

    // A wrong last byte makes the padding fail.
    std::copy(want.begin(), want.end(), buf.begin());
    // Changing one ciphertext byte garbles the whole last block, including its five padding bytes
    // of 5. The phrase fixes the key, so the outcome is the same on each run; a random key could
    // now and then give valid padding by chance.
    buf[want.size() - 1] ^= 0x55;
    size = static_cast<DWORD>(want.size());
    EXPECT_FALSE(CryptDecrypt(key.get(), nullptr, TRUE_, 0, buf.data(), &size));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_DATA);
}

// Encrypts 40 bytes in one call and again as 16 + 24 under the same key and IV. Equal output shows
// that the chaining value passes from a non-final call to the next, and that a final call resets
// it for the next message.
TEST_F(CipherTest, PiecesGiveTheSameResultAsOneCall) {
    HCRYPTKEY raw = nullptr;
    ASSERT_TRUE(CryptGenKey(verify_.get(), CALG_3DES, CRYPT_EXPORTABLE, &raw));
    KeyPtr key(raw);
    const BYTE iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_IV, iv, sizeof iv, 0));
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
    Bytes whole(48);
    std::copy(data.begin(), data.end(), whole.begin());
    DWORD size = 40;
    // 40 is already a multiple of the 8-byte block, so padding adds a full block and the result is
    // 48 bytes.
    ASSERT_TRUE(CryptEncrypt(key.get(), nullptr, TRUE_, 0, whole.data(), &size, 48));
    whole.resize(size);
    Bytes pieces;
    Bytes part(data.begin(), data.begin() + 16);
    size = 16;
    // A non-final call adds no padding, so the 16 bytes stay 16; the length has to be a multiple
    // of the block size.
    ASSERT_TRUE(CryptEncrypt(key.get(), nullptr, FALSE_, 0, part.data(), &size, 16));
    pieces.insert(pieces.end(), part.begin(), part.begin() + size);
    part.assign(data.begin() + 16, data.end());
    part.resize(32);
    // 24 bytes of data in a 32-byte buffer: the spare 8 take the padding block, and 16 + 32 makes
    // the 48 of the single call.
    size = 24;
    ASSERT_TRUE(CryptEncrypt(key.get(), nullptr, TRUE_, 0, part.data(), &size, 32));
    pieces.insert(pieces.end(), part.begin(), part.begin() + size);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole.size(), 48u);
}

// A SIMPLEBLOB wrapped with a 512-bit key whose public exponent is 1: the "encryption" is the
// identity, so the blob carries the PKCS#1 block of the key bytes as it is.
TEST_F(CipherTest, SimpleBlobWithExponentOneKey) {
    auto base = ts::makeRsaKey(512);
    RsaComponents k = *rsaComponentsOf(base.get());
    // The private exponent and both CRT exponents must be 1 as well, so that decryption by either
    // route returns the block unchanged.
    k.publicExponent = 1;
    k.privateExponent = {1};
    k.exponent1 = {1};
    k.exponent2 = {1};
    Bytes blob = encodeRsaBlob(k, PRIVATEKEYBLOB, CALG_RSA_KEYX);
    HCRYPTKEY raw = nullptr;
    ASSERT_TRUE(CryptImportKey(verify_.get(), blob.data(), static_cast<DWORD>(blob.size()), nullptr, 0, &raw));
    KeyPtr exchange(raw);

    const Bytes secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    // Four header bytes and two little-endian algorithm ids, the wrapped key's and the wrapping
    // key's, make 12 bytes before the 64-byte RSA block.
    Bytes simple{SIMPLEBLOB, 2, 0, 0};
    for (ALG_ID v : {CALG_3DES, CALG_RSA_KEYX})
        for (int i = 0; i < 4; ++i) simple.push_back(static_cast<BYTE>(v >> (8 * i)));
    // The block is stored least significant byte first, so the key goes in reversed and the
    // padding follows it. Read from the far end it is 0, 2, 37 bytes of 0xFF, 0 and the 24 key
    // bytes, 64 in all.
    simple.insert(simple.end(), secret.rbegin(), secret.rend());
    simple.push_back(0);
    while (simple.size() < 12 + 62) simple.push_back(0xFF);
    simple.push_back(2);
    simple.push_back(0);
    ASSERT_TRUE(CryptImportKey(verify_.get(), simple.data(), static_cast<DWORD>(simple.size()), exchange.get(), 0, &raw));
    KeyPtr sym(raw);
    const Bytes plain{'x', 'y', 'z'};
    Bytes buf(16);
    std::copy(plain.begin(), plain.end(), buf.begin());
    DWORD size = 3;
    ASSERT_TRUE(CryptEncrypt(sym.get(), nullptr, TRUE_, 0, buf.data(), &size, 16));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + size), opensslCrypt("DES-EDE3-CBC", secret, Bytes(8, 0), plain, true));

    // Offsets 0 to 23 of the block hold the key and 24 the separator. Read from the top, the zero
    // at offset 30 is met first and would leave 30 bytes as the key.
    simple[12 + 30] = 0;   // a zero inside the padding: the block no longer holds a 24-byte key
    EXPECT_FALSE(CryptImportKey(verify_.get(), simple.data(), static_cast<DWORD>(simple.size()), exchange.get(), 0, &raw));
}

// A result of 0 means the length is refused. The third argument is the default in bits, used when
// the second is 0: RC2 with 0 and 40 gives 5 bytes, while an explicit 128 overrides the 40 and
// gives 16.
TEST(SymmetricKeys, LengthRules) {
    // 168 counts the key bits without parity and 192 with it; both describe the same 24 bytes, as
    // 56 describes the 8 bytes of a DES key.
    EXPECT_EQ(symmetricKeyBytes(CALG_3DES, 168, 0), 24u);
    EXPECT_EQ(symmetricKeyBytes(CALG_3DES, 192, 0), 24u);
    EXPECT_EQ(symmetricKeyBytes(CALG_3DES, 128, 0), 0u);
    EXPECT_EQ(symmetricKeyBytes(CALG_DES, 56, 0), 8u);
    EXPECT_EQ(symmetricKeyBytes(CALG_RC2, 0, 40), 5u);
    EXPECT_EQ(symmetricKeyBytes(CALG_RC2, 128, 40), 16u);
    EXPECT_EQ(symmetricKeyBytes(CALG_RC2, 36, 40), 0u);
}

}  // namespace
}  // namespace cryptest
