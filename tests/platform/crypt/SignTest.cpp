/*
 * Drives the CryptoAPI-style signing, hashing and key blob calls against key containers and checks
 * the outcome with OpenSSL or with the matching verify call. The fixture imports the user's
 * identity into a container before each test and keeps a handle to it open, so tests can change or
 * delete the container under that handle. Signatures come out least significant byte first and are
 * reversed before OpenSSL sees them. Two tests watch the key files with inotify to tell a key kept
 * in memory from one read again. A refused call is judged by its return value together with the
 * last error, which has to be read before another call can change it.
 */
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "platform/crypt/Import.h"
#include "platform/crypt/KeyBlob.h"
#include "platform/crypt/KeyContainers.h"
#include "platform/crypt/KeyInfo.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

class SignTest : public CryptTest {
protected:
    // The user's certificate in "MY" with its key in a container, as the import puts it.
    void SetUp() override {
        ImportOptions o;
        o.container = u"user-key";
        o.keySpec = AT_SIGNATURE;
        // The import reports success as an empty string, so on failure the assertion prints the
        // returned text.
        ASSERT_EQ(importIdentity(ts::der(pki().user.cert.get()), pki().user.key.get(), {}, o), "");
        prov_ = acquire(u"user-key", nullptr, PROV_RSA_AES, 0);
        ASSERT_TRUE(prov_);
    }
    // Signs a digest that is already computed: HP_HASHVAL puts it straight into the hash object,
    // so its length has to fit the algorithm, such as 20 bytes for CALG_SHA1 or 32 for
    // CALG_SHA_256. An empty result means that one of the two sign calls failed. The error tests
    // then read the last error after h has been released, so they rely on that release leaving the
    // error alone.
    Bytes sign(HCRYPTPROV prov, ALG_ID alg, const Bytes& digest, DWORD spec = AT_SIGNATURE) {
        HashPtr h = makeHash(prov, alg);
        EXPECT_TRUE(CryptSetHashParam(h.get(), HP_HASHVAL, digest.data(), static_cast<DWORD>(digest.size()), 0));
        DWORD n = 0;
        // A null buffer asks only for the signature's size. The key is already needed here, so a
        // missing key can show up before any buffer exists.
        if (!CryptSignHashW(h.get(), spec, nullptr, 0, nullptr, &n)) return {};
        Bytes sig(n);
        if (!CryptSignHashW(h.get(), spec, nullptr, 0, sig.data(), &n)) return {};
        return sig;
    }
    // Takes the provider as an argument, so the same helper serves the container's handle and a
    // verify-only one. If creation fails, the test is marked failed and the result holds a null
    // handle.
    static HashPtr makeHash(HCRYPTPROV prov, ALG_ID alg) {
        HCRYPTHASH h = nullptr;
        EXPECT_TRUE(CryptCreateHash(prov, alg, nullptr, 0, &h));
        return HashPtr(h);
    }
    // Opened once the import is done, and held for the whole test, even while the container is
    // deleted or given another key.
    ProvPtr prov_;
};

TEST_F(SignTest, DigestSignatureIsLittleEndianPkcs1) {
    Bytes digest(32);
    SHA256(reinterpret_cast<const unsigned char*>("document"), 8, digest.data());
    Bytes sig = sign(prov_.get(), CALG_SHA_256, digest);
    // The user's RSA key has 2048 bits, and 2048 / 8 = 256 bytes.
    ASSERT_EQ(sig.size(), 256u);
    // OpenSSL expects the most significant byte first.
    std::reverse(sig.begin(), sig.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pki().user.key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    // Padding and digest type can be set only after the verify init. With SHA-256 named, the check
    // covers the algorithm identifier inside the PKCS#1 padding too, and EVP_PKEY_verify takes the
    // digest itself, not the message.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
}

TEST_F(SignTest, VerifiesWithTheCertificatesKey) {
    // A verify context is opened without a container name, so the only key in play on this side is
    // the public one taken from the certificate.
    ProvPtr verify = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    CertPtr c = context(pki().user.cert.get());
    HCRYPTKEY raw = nullptr;
    ASSERT_TRUE(CryptImportPublicKeyInfo(verify.get(), kDefaultEncoding, &c->info->subjectPublicKeyInfo, &raw));
    KeyPtr pub(raw);
    const BYTE data[] = "sample";
    HashPtr h = makeHash(prov_.get(), CALG_SHA1);
    ASSERT_TRUE(CryptHashData(h.get(), data, 6, 0));
    // The size is known from the key, so the size query is skipped; n tells the call how much room
    // sig has.
    DWORD n = 256;
    Bytes sig(n);
    ASSERT_TRUE(CryptSignHashW(h.get(), AT_SIGNATURE, nullptr, 0, sig.data(), &n));
    // Signing finishes the hash, and a finished hash must refuse more data instead of quietly
    // starting over.
    EXPECT_FALSE(CryptHashData(h.get(), data, 6, 0));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_HASH_STATE);

    // Builds a new hash on each call, since a finished one takes no more data. The length 6 covers
    // "sample" without its terminating zero.
    auto check = [&](const Bytes& s) {
        HashPtr v = makeHash(verify.get(), CALG_SHA1);
        CryptHashData(v.get(), data, 6, 0);
        return CryptVerifySignatureW(v.get(), s.data(), static_cast<DWORD>(s.size()), pub.get(), nullptr, 0) != 0;
    };
    EXPECT_TRUE(check(sig));
    // The same bytes in big-endian order have to fail, which pins the byte order from the
    // verifying side as well.
    Bytes reversed(sig.rbegin(), sig.rend());
    EXPECT_FALSE(check(reversed));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_SIGNATURE);
}

TEST_F(SignTest, SignErrors) {
    // Twenty bytes suit CALG_SHA1, so setting the hash value succeeds and the errors below come
    // from the key lookup.
    Bytes digest(20, 0xAB);
    // SetUp imported a key for AT_SIGNATURE only, so the container exists but has nothing under
    // AT_KEYEXCHANGE.
    EXPECT_TRUE(sign(prov_.get(), CALG_SHA1, digest, AT_KEYEXCHANGE).empty());
    EXPECT_EQ(platform::GetLastError(), NTE_NO_KEY);
    // The container goes away under an open handle.
    HCRYPTPROV gone = nullptr;
    // Deleting a key set yields no handle that needs releasing, so gone is not wrapped. No
    // signature has succeeded through prov_ before this point, so it has no decoded key in hand
    // when the container disappears.
    ASSERT_TRUE(CryptAcquireContextW(&gone, u"user-key", nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    EXPECT_TRUE(sign(prov_.get(), CALG_SHA1, digest).empty());
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(SignTest, InjectedCancelReachesTheCaller) {
    // The fault is used up by the first sign, which gives up at its first failing call. The second
    // sign then succeeds with nothing reset in between.
    injectFault(static_cast<DWORD>(platform::ERROR_CANCELLED), "CryptSignHash");
    EXPECT_TRUE(sign(prov_.get(), CALG_SHA1, Bytes(20, 1)).empty());
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(platform::ERROR_CANCELLED));
    EXPECT_FALSE(sign(prov_.get(), CALG_SHA1, Bytes(20, 1)).empty());
}

TEST_F(SignTest, HashValuesAndSizes) {
    // Sizes are in bytes: SHA-384 gives 384 / 8 = 48.
    struct { ALG_ID alg; DWORD size; } cases[] = {
        {CALG_MD5, 16}, {CALG_SHA1, 20}, {CALG_SHA_256, 32}, {CALG_SHA_384, 48}, {CALG_SHA_512, 64}};
    for (const auto& c : cases) {
        HashPtr h = makeHash(prov_.get(), c.alg);
        // HP_HASHSIZE is delivered as a DWORD, so the buffer is v itself and n has to start at its
        // 4 bytes.
        DWORD v = 0, n = 4;
        ASSERT_TRUE(CryptGetHashParam(h.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&v), &n, 0));
        EXPECT_EQ(v, c.size);
    }
    HashPtr h = makeHash(prov_.get(), CALG_SHA_256);
    CryptHashData(h.get(), reinterpret_cast<const BYTE*>("abc"), 3, 0);
    Bytes value(32);
    DWORD n = 32;
    ASSERT_TRUE(CryptGetHashParam(h.get(), HP_HASHVAL, value.data(), &n, 0));
    Bytes want(32);
    SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, want.data());
    EXPECT_EQ(value, want);
    Bytes again(32);
    // Reading the value finishes the hash; a second read must give the same digest, not finish it
    // again. n still holds 32 from the first read.
    ASSERT_TRUE(CryptGetHashParam(h.get(), HP_HASHVAL, again.data(), &n, 0));
    EXPECT_EQ(again, want);
}

TEST_F(SignTest, KeyBlobsRoundTrip) {
    ProvPtr p = acquire(u"gen", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
    HCRYPTKEY raw = nullptr;
    // The upper 16 bits of the flags carry the key length in bits and the lower ones the options,
    // so 1024 << 16 asks for a 1024-bit key. Without CRYPT_EXPORTABLE the private export below
    // would be refused.
    ASSERT_TRUE(CryptGenKey(p.get(), AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &raw));
    KeyPtr k(raw);
    DWORD n = 0;
    ASSERT_TRUE(CryptExportKey(k.get(), nullptr, PRIVATEKEYBLOB, 0, nullptr, &n));
    Bytes blob(n);
    ASSERT_TRUE(CryptExportKey(k.get(), nullptr, PRIVATEKEYBLOB, 0, blob.data(), &n));
    EXPECT_EQ(blob[0], PRIVATEKEYBLOB);
    // The algorithm id starts at byte 4 of the blob header, low byte first. Its two low bytes are
    // enough to compare with CALG_RSA_KEYX.
    EXPECT_EQ(blob[4] | (blob[5] << 8), static_cast<int>(CALG_RSA_KEYX));
    // For 1024 bits: 8 bytes of blob header and 12 of RSA header make 20, then a 128-byte modulus,
    // five 64-byte values (two primes, two exponents, one coefficient) and a 128-byte private
    // exponent, 596 in all.
    EXPECT_EQ(blob.size(), 20u + 128 + 5 * 64 + 128);

    // Into another container, then back out: the same bytes.
    ProvPtr q = acquire(u"copy", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
    HCRYPTKEY imported = nullptr;
    ASSERT_TRUE(CryptImportKey(q.get(), blob.data(), n, nullptr, CRYPT_EXPORTABLE, &imported));
    KeyPtr ik(imported);
    Bytes back(n);
    ASSERT_TRUE(CryptExportKey(ik.get(), nullptr, PRIVATEKEYBLOB, 0, back.data(), &n));
    EXPECT_EQ(back, blob);

    // The public blob matches the public key info of the container.
    DWORD pn = 0;
    ASSERT_TRUE(CryptExportKey(ik.get(), nullptr, PUBLICKEYBLOB, 0, nullptr, &pn));
    Bytes pub(pn);
    ASSERT_TRUE(CryptExportKey(ik.get(), nullptr, PUBLICKEYBLOB, 0, pub.data(), &pn));
    CERT_PUBLIC_KEY_INFO info;
    // This goes through the container and the key spec, not through the handle ik, so the
    // comparison also shows that the import stored the key under AT_KEYEXCHANGE.
    ASSERT_TRUE(CryptExportPublicKeyInfoEx(q.get(), AT_KEYEXCHANGE, kDefaultEncoding, nullptr, 0, nullptr, &info));
    auto fromInfo = pkeyFromPublicKeyInfo(info);
    EXPECT_EQ(keyBlobOf(fromInfo.get(), PUBLICKEYBLOB, CALG_RSA_KEYX), pub);

    // A key imported without CRYPT_EXPORTABLE stays inside.
    ProvPtr r = acquire(u"locked", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
    // Reusing the raw variable loses nothing, since ik already owns the handle it held.
    ASSERT_TRUE(CryptImportKey(r.get(), blob.data(), n, nullptr, 0, &imported));
    KeyPtr locked(imported);
    DWORD ln = 0;
    // Even the size query is refused, so the caller learns of the restriction before allocating
    // anything.
    EXPECT_FALSE(CryptExportKey(locked.get(), nullptr, PRIVATEKEYBLOB, 0, nullptr, &ln));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_KEY_STATE);
}

// A key use opens the file of the key it asks for and no other.
TEST_F(SignTest, AKeyUseReadsOnlyItsOwnKeyFile) {
    // Adds a second key to the container that SetUp filled, under the other key spec, so that
    // there are two key files to tell apart.
    ImportOptions o;
    o.container = u"user-key";
    o.keySpec = AT_KEYEXCHANGE;
    ASSERT_EQ(importIdentity(ts::der(pki().signer.cert.get()), pki().signer.key.get(), {}, o), "");
    // The digit in the file name is the key spec: AT_KEYEXCHANGE is 1 and AT_SIGNATURE is 2.
    const std::string exchangeFile = containerFolder(u"user-key", false) + "/key1.p8";
    // Without IN_NONBLOCK the read in pending would wait forever whenever nothing had touched the
    // file.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The watch needs an existing file, and setting it after the import keeps the import's own
    // accesses out of the events.
    ASSERT_GE(inotify_add_watch(fd, exchangeFile.c_str(), IN_OPEN | IN_ACCESS), 0);
    // Reading takes the events off the queue, so a later call tells about what happened since. The
    // buffer is aligned because the kernel fills it with inotify_event records.
    auto pending = [&] {
        alignas(inotify_event) char buf[4096];
        return read(fd, buf, sizeof buf) > 0;
    };
    HCRYPTKEY k = nullptr;
    ASSERT_TRUE(CryptGetUserKey(prov_.get(), AT_SIGNATURE, &k));
    KeyPtr signature(k);
    EXPECT_FALSE(pending());
    Bytes digest(32, 0x11);
    EXPECT_FALSE(sign(prov_.get(), CALG_SHA_256, digest).empty());
    EXPECT_FALSE(pending());
    ASSERT_TRUE(CryptGetUserKey(prov_.get(), AT_KEYEXCHANGE, &k));
    KeyPtr exchange(k);
    // Besides checking the exchange key, this proves that the watch works; without it the two
    // negative checks above could pass on a dead watch.
    EXPECT_TRUE(pending());
    close(fd);
}

// A handle reads and decodes its container's key once and keeps it, as an open container does; a key put
// into the container through the handle replaces the one it keeps.
TEST_F(SignTest, AHandleKeepsItsDecodedKey) {
    const std::string keyFile = containerFolder(u"user-key", false) + "/key2.p8";
    Bytes digest(32, 0x22);
    // This first signature makes the handle load its key, and must come before the watch so that
    // its open is not counted.
    ASSERT_FALSE(sign(prov_.get(), CALG_SHA_256, digest).empty());
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, keyFile.c_str(), IN_OPEN), 0);
    auto opened = [&] {
        alignas(inotify_event) char buf[4096];
        return read(fd, buf, sizeof buf) > 0;
    };
    EXPECT_FALSE(sign(prov_.get(), CALG_SHA_256, digest).empty());
    EXPECT_FALSE(sign(prov_.get(), CALG_SHA_256, digest).empty());
    EXPECT_FALSE(opened());
    // A second handle has no key of its own yet and must open the file, which also shows that the
    // silence before was not a broken watch.
    ProvPtr other = acquire(u"user-key", nullptr, PROV_RSA_AES, 0);
    EXPECT_FALSE(sign(other.get(), CALG_SHA_256, digest).empty());
    EXPECT_TRUE(opened());
    close(fd);

    // This is a different key from the one prov_ has been signing with, made for the same
    // AT_SIGNATURE slot. Only if the handle has dropped its old key can the next signature verify
    // against the signer's key.
    const Bytes blob = keyBlobOf(pki().signer.key.get(), PRIVATEKEYBLOB, CALG_RSA_SIGN);
    HCRYPTKEY imported = nullptr;
    ASSERT_TRUE(CryptImportKey(prov_.get(), blob.data(), static_cast<DWORD>(blob.size()), nullptr, 0, &imported));
    KeyPtr replaced(imported);
    Bytes sig = sign(prov_.get(), CALG_SHA_256, digest);
    std::reverse(sig.begin(), sig.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pki().signer.key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
}

TEST_F(SignTest, MalformedBlobsAreRefused) {
    Bytes blob = keyBlobOf(pki().signer.key.get(), PRIVATEKEYBLOB, CALG_RSA_SIGN);
    // Each row damages a good blob in one way: cut is the number of bytes taken off the end, at
    // the index of a byte to overwrite with value, or -1 for none. Bytes 0 and 1 are the blob's
    // type and version, and byte 8 is the first of the RSA magic that follows the 8-byte header.
    struct { const char* name; size_t cut; int at; BYTE value; DWORD error; } cases[] = {
        {"truncated", 10, -1, 0, NTE_BAD_LEN},
        {"short integers", 40, -1, 0, NTE_BAD_LEN},
        {"bad version", 0, 1, 3, NTE_BAD_VER},
        {"bad magic", 0, 8, 0, NTE_BAD_DATA},
        {"bad type", 0, 0, 9, NTE_BAD_TYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each row, so that one row's damage does not carry over and hide the next
        // row's error.
        Bytes b = blob;
        if (c.cut) b.resize(b.size() - c.cut);
        if (c.at >= 0) b[static_cast<size_t>(c.at)] = c.value;
        HCRYPTKEY k = nullptr;
        EXPECT_FALSE(CryptImportKey(prov_.get(), b.data(), static_cast<DWORD>(b.size()), nullptr, 0, &k));
        EXPECT_EQ(platform::GetLastError(), c.error);
    }
}

}  // namespace
}  // namespace cryptest
