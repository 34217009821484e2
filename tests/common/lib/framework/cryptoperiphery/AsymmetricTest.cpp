// RSA encryption with a certificate, decryption with the module's key, key generation and export;
// plain OpenSSL is the other side of every round trip.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/support/memory/FreedMemoryWatch.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;
using testsupport::memory::FreedMemoryWatch;

// Checks the asymmetric services from both ends: public operations come from the manager, private
// ones from a CAPIModule opened on an imported key or a raw key blob, and the rsa helper plays the
// OpenSSL peer. Services are fetched by id, initialised with a padding and an option, then fed
// through update and final. Bit 1 of the option turns the byte order of each RSA block around, so
// the tests reverse blocks wherever OpenSSL is the other side. The later tests cover refused key
// sizes, key blobs and what they leave behind in freed memory.
class AsymmetricTest : public cryptotest::CryptoTest {
protected:
    SmartPtr<ICryptoServiceProvider> manager() {
        return CryptoManager::getInstance(Korvath::Profile::MemoryProfile::create());
    }
    // A module on the key the store keeps for the certificate, imported with `options`.
    SmartPtr<CAPIModule> moduleFor(const cryptotest::ts::Identity& id, const std::string& options) {
        import(id.cert.get(), id.key.get(), options);
        // The import has to come first: the container name is empty, so among these arguments the
        // certificate's DER is what leads to the key.
        return CAPIModule::createForContainer(String(), 0, Korvath::Profile::MemoryProfile::create(), String(), 1, 0,
                                              cryptotest::derOf(id.cert.get()));
    }
    // Runs RSA on a single block. The operation is called twice, first without an output buffer to
    // learn how much room is needed, then into a buffer of that size. A failure at any checked
    // step comes back as an empty vector, not as an exception.
    static Bytes rsa(EVP_PKEY* key, const Bytes& in, bool encrypt, int padding) {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(osslCtx(), key, nullptr),
                                                                        EVP_PKEY_CTX_free);
        if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1) return {};
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
        size_t n = 0;
        auto run = [&](unsigned char* out) {
            return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &n, in.data(), in.size())
                           : EVP_PKEY_decrypt(ctx.get(), out, &n, in.data(), in.size());
        };
        if (run(nullptr) != 1) return {};
        Bytes out(n);
        if (run(out.data()) != 1) return {};
        // The first call gives an upper bound, the second the true length: a 10-byte plaintext is
        // first announced with the room of a whole block, so the rest has to be cut off.
        out.resize(n);
        return out;
    }
};

Bytes pattern(size_t n) {
    Bytes b(n);
    // Gives 1, 8, 15 and so on. As 7 is odd, the sequence repeats only after 256 bytes, so blocks
    // that are swapped, lost or doubled change the result.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

TEST_F(AsymmetricTest, EncryptionWithACertificateDecryptsWithOpenSsl) {
    struct Case {
        int32_t padding;
        int osslPadding;
        // Most plaintext one 256-byte block can carry: 256 - 11 = 245 with PKCS #1 v1.5 padding,
        // 256 - 2 * 20 - 2 = 214 with OAEP over SHA-1. Paddings 0 and 1 both come out as PKCS #1.
        size_t perBlock;
    } const cases[] = {{1, RSA_PKCS1_PADDING, 245}, {0, RSA_PKCS1_PADDING, 245}, {2, RSA_PKCS1_OAEP_PADDING, 214}};
    const Bytes data = pattern(500);
    for (const auto& c : cases) {
        for (int32_t option : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.padding) + "/" + std::to_string(option));
            auto enc = SmartPtr<IAsymEncryption>::dynamic_from(manager()->getService(kAsymEncryption));
            enc->asymEncInitWithCert(AsymParams(c.padding, option), cryptotest::derOf(pki().user.cert.get()));
            ByteBuffer out;
            enc->asymEncUpdate(out, buf(Bytes(data.begin(), data.begin() + 100)));
            // 100 bytes fill neither a 245-byte nor a 214-byte block, so update has to hold them
            // back until final brings the rest.
            EXPECT_EQ(out.size(), 0);
            enc->asymEncFinal(out, buf(Bytes(data.begin() + 100, data.end())));
            // Rounded up: (500 + 244) / 245 = 3 and (500 + 213) / 214 = 3, so both paddings give
            // 768 bytes of ciphertext.
            const size_t blocks = (data.size() + c.perBlock - 1) / c.perBlock;
            ASSERT_EQ(static_cast<size_t>(out.size()), blocks * 256);
            Bytes plain;
            for (size_t b = 0; b < blocks; ++b) {
                Bytes block(out.begin() + static_cast<long>(b * 256), out.begin() + static_cast<long>((b + 1) * 256));
                // OpenSSL expects the most significant byte first. The reversal is done block by
                // block; turning the whole output around would also swap the blocks.
                if (option & 1) std::reverse(block.begin(), block.end());
                const Bytes p = rsa(pki().user.key.get(), block, false, c.osslPadding);
                // Blocks are filled before a new one is begun: 245, 245 and 10 bytes with PKCS #1,
                // 214, 214 and 72 with OAEP.
                EXPECT_EQ(p.size(), std::min(c.perBlock, data.size() - b * c.perBlock));
                plain.insert(plain.end(), p.begin(), p.end());
            }
            EXPECT_EQ(plain, data);
        }
    }
}

TEST_F(AsymmetricTest, DecryptionOfOpenSslBlocksWithTheModuleKey) {
    auto module = moduleFor(pki().user, "");
    // Both lengths stay below OAEP's 214 bytes, so each text makes exactly one block. They differ
    // so that the output shows whether each block's own length was kept.
    const Bytes first = pattern(200), second = pattern(31);
    for (auto [padding, ossl] : {std::pair{1, RSA_PKCS1_PADDING}, {2, RSA_PKCS1_OAEP_PADDING}}) {
        for (int32_t option : {0, 1}) {
            SCOPED_TRACE(std::to_string(padding) + "/" + std::to_string(option));
            Bytes c1 = rsa(pki().user.key.get(), first, true, ossl), c2 = rsa(pki().user.key.get(), second, true, ossl);
            if (option & 1) {
                std::reverse(c1.begin(), c1.end());
                std::reverse(c2.begin(), c2.end());
            }
            auto dec = SmartPtr<IAsymDecryption>::dynamic_from(module->getService(kAsymDecryption));
            dec->asymDecInit(AsymParams(padding, option));
            ByteBuffer out;
            dec->asymDecUpdate(out, buf(c1));
            dec->asymDecFinal(out, buf(c2));
            Bytes expected = first;
            expected.insert(expected.end(), second.begin(), second.end());
            // Update and final append to the same buffer and only the sum is compared; which of
            // the two calls gives out the first text is left open.
            EXPECT_EQ(bytesOf(out), expected);
        }
    }
    // A damaged block is a failing call, not a wrong plaintext.
    auto dec = SmartPtr<IAsymDecryption>::dynamic_from(module->getService(kAsymDecryption));
    dec->asymDecInit(AsymParams(1, 0));
    ByteBuffer out;
    // 256 bytes of 0x55 have the right size and, with a clear top bit, are a smaller number than
    // any 2048-bit modulus, so it is the padding found after decryption that is wrong.
    EXPECT_THROW(dec->asymDecFinal(out, buf(Bytes(256, 0x55))), CAPIInternalFunctionFailedException);
}

TEST_F(AsymmetricTest, ManagerHandsOutThePublicServicesAndRefusesThePrivateOnes) {
    for (int32_t id : {kAsymEncryption, kAsymKeyGeneration, kAsymKeyGenerationEx, kSymEncryption, kSymDecryption})
        EXPECT_TRUE(manager()->getService(id)) << id;
    // The refusal has to come from getService itself, so a caller never holds a service that would
    // fail only at its first use.
    for (int32_t id : {kAsymDecryption, kAsymKeyExportation, kCertGeneration})
        EXPECT_THROW(manager()->getService(id), PrivateSessionRequiredException) << id;
}

// A certificate for an RSA public key of `bits` bits (the modulus 2^(bits-1) + 1; only its size
// matters here), issued by the test root.
ByteBuffer smallRsaCertificate(int bits, const cryptotest::ts::TestPki& pki) {
    std::vector<unsigned char> n(static_cast<size_t>(bits / 8), 0);
    // The set top bit makes the number exactly as long as asked: 504 bits give 63 bytes, the first
    // of them 0x80. The size must be a multiple of 8. The last byte makes the modulus odd.
    n.front() = 0x80;
    n.back() = 0x01;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> modulus(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), BN_free);
    BN_set_word(exponent.get(), 65537);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(osslCtx(), "RSA", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // Any failure here ends in an empty buffer, which the caller checks before it uses the
    // certificate.
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return ByteBuffer();
    const cryptotest::ts::Key owned(key);
    const cryptotest::ts::CertSpec spec({{"CN", "small key " + std::to_string(bits)}});
    // The key has no private half and cannot sign for itself, so the root's key does.
    const cryptotest::ts::Cert cert = cryptotest::ts::makeCert(spec, owned.get(), pki.root.cert.get(), pki.root.key.get());
    return cryptotest::derOf(cert.get());
}

TEST_F(AsymmetricTest, KeysTooSmallForTheirPaddingAreRefused) {
    // 320 bits once crashed in the copy of a block, 336 looped for ever appending empty blocks.
    struct Case {
        // OAEP takes 42 bytes of each block: 320 bits are 40 bytes and leave -2, 336 bits are 42
        // bytes and leave 0. With PKCS #1 there would be room, 42 - 11 = 31 bytes, yet those sizes
        // have to be refused as well.
        int bits;
        int32_t padding;
    } const cases[] = {{320, 2}, {336, 2}, {336, 1}, {504, 1}, {320, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.padding));
        const ByteBuffer cert = smallRsaCertificate(c.bits, pki());
        ASSERT_FALSE(cert.is_empty());
        auto enc = SmartPtr<IAsymEncryption>::dynamic_from(manager()->getService(kAsymEncryption));
        // Init and final both stand inside the try, so either may raise the refusal. An exception
        // of another type leaves the test body and fails the test.
        try {
            enc->asymEncInitWithCert(AsymParams(c.padding, 0), cert);
            ByteBuffer out;
            enc->asymEncFinal(out, buf(pattern(100)));
            ADD_FAILURE() << "encrypted to " << out.size();
        } catch (const UnsupportedAlgException&) {
        }
    }
}

TEST_F(AsymmetricTest, KeySizesAndDsaCertificates) {
    auto gen = SmartPtr<IAsymKeyGeneration>::dynamic_from(manager()->getService(kAsymKeyGeneration));
    ByteBuffer blob;
    struct Case {
        int32_t alg;
        int32_t size;
        const char* text;
    } const refused[] = {{kRsa, 384, "size (too small)"}, {kDsa, 2048, "size (too big)"}, {kDsa, 511, "size (too small)"},
                              {kRsa, 66048, "size (too big)"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.size);
        try {
            gen->generateSigKeyPair(AsymKeyParams(c.alg), c.size, blob, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgumentException& e) {
            // Too small and too big raise the same exception type, so only the description tells
            // which limit was hit.
            EXPECT_NE(cryptotest::ansiOf(e.description()).find(c.text), std::string::npos);
        }
    }
    ByteBuffer info;
    gen->generateExchKeyPair(AsymKeyParams(kRsa), 4096, blob, &info);
    // 20 bytes of head, 512 each for n and d, and five numbers of 256: 20 + 1024 + 1280 = 2324.
    EXPECT_EQ(blob.size(), 20 + 4096 / 8 * 9 / 2);   // header, RSAPUBKEY, n, p, q, dp, dq, qinv, d

    // A DSA certificate is refused for encryption.
    CertTemplate t;
    t.serialNumber = buf(Bytes{1});
    t.issuerName = u"dsa";
    t.subjectName = u"dsa";
    t.notBefore = DateTime::now();
    t.notAfter = DateTime(DateTime::now().value() + 864000000000LL);
    ByteBuffer cert;
    // 1024 bits lie between the refused 511 and 2048, so the certificate is made and the refusal
    // below is about the kind of key.
    gen->generateSigKeyPairAndCert(AsymKeyParams(kDsa), 1024, blob, nullptr, t, cert);
    auto enc = SmartPtr<IAsymEncryption>::dynamic_from(manager()->getService(kAsymEncryption));
    EXPECT_THROW(enc->asymEncInitWithCert(AsymParams(1, 0), cert), UnsupportedAlgException);
}

TEST_F(AsymmetricTest, GeneratedExchangeKeyRoundTrip) {
    auto gen = SmartPtr<IAsymKeyGeneration>::dynamic_from(manager()->getService(kAsymKeyGeneration));
    CertTemplate t;
    t.serialNumber = buf(Bytes{7});
    t.issuerName = u"me";
    t.subjectName = u"me";
    t.notBefore = DateTime::now();
    t.notAfter = DateTime(DateTime::now().value() + 864000000000LL);
    ByteBuffer blob, cert;
    gen->generateExchKeyPairAndCert(AsymKeyParams(kRsa), 1024, blob, nullptr, t, cert);
    ASSERT_GE(blob.size(), 8);
    EXPECT_EQ(blob.data()[0], 7);   // PRIVATEKEYBLOB

    auto enc = SmartPtr<IAsymEncryption>::dynamic_from(manager()->getService(kAsymEncryption));
    enc->asymEncInitWithCert(AsymParams(2, 0), cert);
    ByteBuffer c;
    // No update before it: final has to split the 150 bytes itself, into 86 and 64, as a 128-byte
    // block leaves 128 - 42 = 86 bytes under OAEP.
    enc->asymEncFinal(c, buf(pattern(150)));
    EXPECT_EQ(c.size(), 256);   // two 128-byte blocks of at most 86 bytes

    // The generated blob alone has to be enough to open the private side; nothing is imported into
    // a store first.
    auto module = CAPIModule::createFromRawKey(blob, Korvath::Profile::MemoryProfile::create(), String(), 1, 0);
    auto dec = SmartPtr<IAsymDecryption>::dynamic_from(module->getService(kAsymDecryption));
    dec->asymDecInit(AsymParams(2, 0));
    ByteBuffer p;
    dec->asymDecFinal(p, c);
    EXPECT_EQ(bytesOf(p), pattern(150));
}

// Reads n from a PRIVATEKEYBLOB (little-endian after the 20-byte head).
Bytes modulusOfBlob(const ByteBuffer& blob) {
    const uint8_t* p = blob.data();
    // The bit length lies at offset 12, after the 8-byte blob header and the 4-byte magic. A value
    // of 2048 makes n the 256 bytes from offset 20 on, so the blob has to reach at least that far.
    const uint32_t bits = p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<uint32_t>(p[15]) << 24);
    Bytes n(p + 20, p + 20 + bits / 8);
    // Turned to most significant byte first, the order BN_bn2bin gives, so that the two can be
    // compared directly.
    std::reverse(n.begin(), n.end());
    return n;
}

TEST_F(AsymmetricTest, ExportedKeyPairsCarryTheirOwnKind) {
    BIGNUM* n = nullptr;
    // The call allocates the number because n is null, so it has to be freed here.
    EVP_PKEY_get_bn_param(pki().signer.key.get(), "n", &n);
    Bytes expectedN(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, expectedN.data());
    BN_free(n);
    struct Case {
        const char* options;
        // The algorithm id the blob must carry: 0x2400 is CryptoAPI's CALG_RSA_SIGN and 0xa400 its
        // CALG_RSA_KEYX.
        uint32_t alg;
    } const cases[] = {{"--exportable --signature", 0x2400}, {"--exportable", 0xa400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto module = moduleFor(pki().signer, c.options);
        auto exp = SmartPtr<IAsymKeyExportation>::dynamic_from(module->getService(kAsymKeyExportation));
        // A null target has to pass without an exception and leave the real export after it
        // unharmed.
        exp->exportKeyPair(nullptr);
        ByteBuffer blob;
        exp->exportKeyPair(&blob);
        ASSERT_GT(blob.size(), 20);
        EXPECT_EQ(blob.data()[0], 7);
        const uint32_t alg = blob.data()[4] | (blob.data()[5] << 8) | (blob.data()[6] << 16) |
                             (static_cast<uint32_t>(blob.data()[7]) << 24);
        EXPECT_EQ(alg, c.alg);
        EXPECT_EQ(modulusOfBlob(blob), expectedN);
        // The blob opens again as a module with the same kind of key.
        auto again = CAPIModule::createFromRawKey(blob, Korvath::Profile::MemoryProfile::create(), String(), 1, 0);
        // 2 is CryptoAPI's AT_SIGNATURE, 1 its AT_KEYEXCHANGE. The key kind is not passed on
        // import, so it can only come from the blob's algorithm id.
        EXPECT_EQ(again->getKeySpec(), c.alg == 0x2400 ? 2 : 1);
    }
    // Imported without the exportable option, so the service is handed out but the export itself
    // is refused.
    auto locked = moduleFor(pki().user, "");
    auto exp = SmartPtr<IAsymKeyExportation>::dynamic_from(locked->getService(kAsymKeyExportation));
    ByteBuffer blob;
    EXPECT_THROW(exp->exportKeyPair(&blob), KeyNotExportableException);
    // A refused export must leave the caller's buffer as it was.
    EXPECT_TRUE(blob.is_empty());
}

// 32 bytes from the middle of a private number of the key, most and least significant byte first.
std::vector<Bytes> privateWindows(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes big(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, big.data());
    BN_clear_free(bn);
    // Needs a number of at least 64 bytes, which a prime of a 1024-bit key just reaches.
    const Bytes window(big.begin() + 32, big.begin() + 64);
    // Both directions are searched because key blobs store numbers with the least significant byte
    // first, while BN_bn2bin writes the most significant first.
    std::vector<Bytes> both{window, Bytes(window.rbegin(), window.rend())};
    // The vector's own release would not clear it, so the full number is wiped here, as
    // BN_clear_free does for the BIGNUM.
    OPENSSL_cleanse(big.data(), big.size());
    return both;
}

TEST_F(AsymmetricTest, RawKeyImportAndBlobExportLeaveNoPrivateNumberInFreedMemory) {
    auto module = moduleFor(pki().signer, "--exportable --signature");
    ByteBuffer blob;
    SmartPtr<IAsymKeyExportation>::dynamic_from(module->getService(kAsymKeyExportation))->exportKeyPair(&blob);
    std::vector<Bytes> patterns = privateWindows(pki().signer.key.get(), OSSL_PKEY_PARAM_RSA_D);
    // Patterns 0 and 1 are now the private exponent in both byte orders, 2 and 3 the first prime;
    // the index in a failure message tells them apart.
    for (Bytes& p : privateWindows(pki().signer.key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)) patterns.push_back(p);
    // Declared outside the watched block so that blob and module are still alive while it runs:
    // the key may be in live memory, and what counts is the memory released in between.
    ByteBuffer again;
    SmartPtr<CAPIModule> imported;
    {
        FreedMemoryWatch watch(patterns);
        imported = CAPIModule::createFromRawKey(blob, Korvath::Profile::MemoryProfile::create(), String(), 1, 0);
        SmartPtr<IAsymKeyExportation>::dynamic_from(imported->getService(kAsymKeyExportation))->exportKeyPair(&again);
        // Stopped before the hits are read, so the checks themselves are not part of what is
        // watched.
        watch.stop();
        for (size_t i = 0; i < patterns.size(); ++i) EXPECT_EQ(watch.hits(i), 0u) << "pattern " << i;
    }
    // Import followed by export has to give the same bytes back, which also shows that the watched
    // calls really handled the key.
    EXPECT_EQ(again, blob);
}

}  // namespace
}  // namespace peritest
