// Symmetric encryption and decryption against published DES and triple-DES vectors, with OpenSSL as
// the independent side for the padding and for keys derived from pass phrases.
#include <openssl/evp.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/CAPISymmetricImpl.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;

// Tests take an encryptor or decryptor from the manager's services, initialise it with a key or a
// pass phrase and pass it to the helpers, which run update and final and join the output. What
// comes out is compared with published vectors or with cipher().
class SymmetricTest : public cryptotest::CryptoTest {
protected:
    SmartPtr<ICryptoServiceProvider> manager() {
        return CryptoManager::getInstance(Korvath::Profile::MemoryProfile::create());
    }
    SmartPtr<ISymEncryption> encryptor() { return SmartPtr<ISymEncryption>::dynamic_from(manager()->getService(kSymEncryption)); }
    SmartPtr<ISymDecryption> decryptor() { return SmartPtr<ISymDecryption>::dynamic_from(manager()->getService(kSymDecryption)); }

    // Feeds the pieces and an empty final; returns everything written.
    static Bytes encryptPieces(ISymEncryption& e, const Bytes& data, const std::vector<size_t>& pieces) {
        Bytes all;
        size_t at = 0;
        ByteBuffer out;
        for (size_t n : pieces) {
            // `out` is reused and appended whole after each call, so this relies on a call leaving
            // only its own output there. The pieces together must not be longer than the data.
            e.symEncUpdate(out, buf(Bytes(data.begin() + at, data.begin() + at + n)));
            all.insert(all.end(), out.begin(), out.end());
            at += n;
        }
        // Whatever the pieces did not cover goes into the final call: {3, 5} over 24 bytes leaves
        // 16 for it, and an empty list leaves everything.
        e.symEncFinal(out, buf(Bytes(data.begin() + at, data.end())));
        all.insert(all.end(), out.begin(), out.end());
        return all;
    }
    // Passes all the data in one update and then an empty final, which has to deliver the block
    // held back and strip the padding.
    static Bytes decryptAll(ISymDecryption& d, const Bytes& data) {
        ByteBuffer out;
        d.symDecUpdate(out, buf(data));
        Bytes all = bytesOf(out);
        // Reuses `out`, so the bytes of the update were copied to `all` beforehand.
        d.symDecFinal(out, ByteBuffer());
        all.insert(all.end(), out.begin(), out.end());
        return all;
    }
};

const std::string kNowIs = "Now is the time for all ";

// One row drives both sides: alg, mode, key and iv set up the service under test, and osslName
// picks the same cipher for the check through cipher(). Key, iv and cipherPrefix are hex text.
struct Vector {
    const char* name;
    int32_t alg;
    // In the table 3 goes with ECB, 2 with CFB in 8-bit steps, and both 1 and 0 with CBC.
    int32_t mode;
    const char* key;
    const char* iv;
    std::string plain;
    const char* cipherPrefix;   // the published ciphertext of the plain text
    const char* osslName;
};

// "DES CBC" and "DES CBC mode 0" share key, vector and ciphertext, so mode 0 must act exactly as
// mode 1. The CFB row has ten bytes of text, which shows that this mode is padded to whole blocks
// too.
const Vector kVectors[] = {
    {"DES ECB", kDes, 3, "0123456789abcdef", "", kNowIs, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53", "DES-ECB"},
    {"DES CBC", kDes, 1, "0123456789abcdef", "1234567890abcdef", kNowIs,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", "DES-CBC"},
    {"DES CBC mode 0", kDes, 0, "0123456789abcdef", "1234567890abcdef", kNowIs,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", "DES-CBC"},
    {"DES CFB", kDes, 2, "0123456789abcdef", "1234567890abcdef", "Now is the", "f31fda07011462ee187f", "DES-CFB8"},
    {"3DES ECB", kTdes, 3, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "", "The qufck brown fox jump",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", "DES-EDE3-ECB"},
    // Three equal keys make triple DES the single DES of the vector above.
    {"3DES CBC", kTdes, 1, "0123456789abcdef0123456789abcdef0123456789abcdef", "1234567890abcdef", kNowIs,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", "DES-EDE3-CBC"},
};

TEST_F(SymmetricTest, PublishedVectorsPerAlgorithmAndMode) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        const Bytes key = hex(v.key), iv = hex(v.iv), plain(v.plain.begin(), v.plain.end());
        auto e = encryptor();
        e->symEncInit(SymParams(v.alg, v.mode, buf(iv)), buf(key));
        // Three bytes do not fill a block, five more complete the first one, and the rest arrives
        // with the final call, so buffering across calls is tested along with the cipher.
        const Bytes c = encryptPieces(*e, plain, {3, 5});
        const Bytes expected = hex(v.cipherPrefix);
        // 24 bytes of text give 32 and 10 give 16. The size is asserted first because the next
        // line takes a prefix of c.
        ASSERT_EQ(c.size(), (plain.size() / 8 + 1) * 8);   // always a padding block's worth
        // The published vectors have no padding, so they cover only the start of the output. The
        // remainder is checked by letting OpenSSL decrypt it and strip the padding.
        EXPECT_EQ(Bytes(c.begin(), c.begin() + static_cast<long>(expected.size())), expected);
        bool ok = false;
        EXPECT_EQ(cipher(v.osslName, key, iv, c, false, true, &ok), plain);
        EXPECT_TRUE(ok);

        // The service must also read back its own output, so an error made alike on both sides
        // would pass here; the two checks above rule that out.
        auto d = decryptor();
        d->symDecInit(SymParams(v.alg, v.mode, buf(iv)), buf(key));
        EXPECT_EQ(decryptAll(*d, c), plain);
    }
}

// The boundary lengths: texts of 8, 0 and 16 bytes must give 16, 8 and 24 bytes of ciphertext,
// since a text that ends on a block boundary still gets a whole block of padding.
TEST_F(SymmetricTest, ExactlyOneBlockAndEmptyInputAreFinalised) {
    const Bytes key = hex("0123456789abcdef"), iv = hex("1234567890abcdef");
    for (const std::string& text : {std::string("12345678"), std::string(), std::string("1234567812345678")}) {
        SCOPED_TRACE(text.size());
        const Bytes plain(text.begin(), text.end());
        auto e = encryptor();
        e->symEncInit(SymParams(kDes, 1, buf(iv)), buf(key));
        ByteBuffer out;
        e->symEncUpdate(out, buf(plain));
        Bytes c = bytesOf(out);
        e->symEncFinal(out, ByteBuffer());
        c.insert(c.end(), out.begin(), out.end());
        // Padding and CBC are deterministic for a given key and vector, so the complete outputs
        // can be compared.
        EXPECT_EQ(c, cipher("DES-CBC", key, iv, plain, true, true));

        // The whole ciphertext in one update: the padding block waits for the final piece.
        auto d = decryptor();
        d->symDecInit(SymParams(kDes, 1, buf(iv)), buf(key));
        d->symDecUpdate(out, buf(c));
        // Until the final call the decryptor cannot know whether the last block carries the
        // padding, so it must hold it back: 16 bytes in give 8 out, and the 8 bytes of the empty
        // text give none.
        EXPECT_EQ(out.size(), static_cast<int>(c.size()) - 8);
        Bytes p = bytesOf(out);
        d->symDecFinal(out, ByteBuffer());
        p.insert(p.end(), out.begin(), out.end());
        EXPECT_EQ(p, plain);
    }
}

// Twenty bytes arrive as 5, 5 and 10. The first call only stores 5; the second has 10, writes 8
// and keeps 2; the third has 12, writes 8 and keeps 4; the final call pads those 4 to the last
// block. That makes the sizes 0, 8, 8, 8.
TEST_F(SymmetricTest, PiecesShortOfABlockWaitForTheNext) {
    auto e = encryptor();
    e->symEncInit(SymParams(kDes, 3), buf(hex("0123456789abcdef")));
    const std::string text = "twenty bytes of text";
    std::vector<int> sizes;
    ByteBuffer out;
    for (auto [from, n] : {std::pair{0, 5}, {5, 5}, {10, 10}}) {
        e->symEncUpdate(out, buf(text.substr(static_cast<size_t>(from), static_cast<size_t>(n))));
        sizes.push_back(out.size());
    }
    e->symEncFinal(out, ByteBuffer());
    sizes.push_back(out.size());
    EXPECT_EQ(sizes, (std::vector<int>{0, 8, 8, 8}));
}

TEST_F(SymmetricTest, KeysFromPassPhrasesMatchAnIndependentDerivation) {
    // CryptDeriveKey: the SHA-1 of the phrase; longer keys from the 0x36 / 0x5c expansion.
    const std::string phrase = "correct horse";
    unsigned char h[20];
    unsigned int hn = 0;
    // h serves both rules: its first 8 bytes are the DES key, and all 20 go into the expansion
    // below for the longer keys.
    EVP_Digest(phrase.data(), phrase.size(), h, &hn, EVP_sha1(), nullptr);
    Bytes expanded;
    for (unsigned char fill : {0x36, 0x5c}) {
        Bytes block(64, fill);
        // The hash is XORed over the first 20 of the 64 fill bytes; the other 44 keep the fill
        // value.
        for (int i = 0; i < 20; ++i) block[static_cast<size_t>(i)] ^= h[i];
        unsigned char o[20];
        EVP_Digest(block.data(), block.size(), o, &hn, EVP_sha1(), nullptr);
        // Two rounds give 40 bytes, of which triple DES takes the first 24. A single hash of 20
        // would be too short.
        expanded.insert(expanded.end(), o, o + 20);
    }
    // Sizes count the effective key bits: 56 for the 8 bytes of DES and 168 for the 24 of triple
    // DES, whose parity bits do not count. The last row expects alg 0 with 168 bits to select
    // triple DES.
    struct Case {
        int32_t alg;
        int32_t size;
        Bytes key;
        const char* ossl;
    } const cases[] = {{kDes, 56, Bytes(h, h + 8), "DES-CBC"},
                       {kTdes, 168, Bytes(expanded.begin(), expanded.begin() + 24), "DES-EDE3-CBC"},
                       {0, 168, Bytes(expanded.begin(), expanded.begin() + 24), "DES-EDE3-CBC"}};
    const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'd', 'a', 't', 'a'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alg);
        auto e = encryptor();
        e->symEncInitFromPassword(SymParams(c.alg, 1), c.size, String(phrase.c_str()), 0, kSha1);
        const Bytes out = encryptPieces(*e, plain, {});
        // SymParams gets no vector here, and the output must decrypt with eight zero bytes as the
        // vector.
        EXPECT_EQ(cipher(c.ossl, c.key, Bytes(8, 0), out, false, true), plain);
    }
    // RC2 is checked only by a round trip through the service, not against OpenSSL.
    for (int32_t size : {40, 128}) {
        SCOPED_TRACE(size);
        auto e = encryptor();
        e->symEncInitFromPassword(SymParams(kRc2, 1), size, u"pass", 0, kMd5);
        const Bytes out = encryptPieces(*e, plain, {});
        auto d = decryptor();
        d->symDecInitFromPassword(SymParams(kRc2, 1), size, u"pass", 0, kMd5);
        EXPECT_EQ(decryptAll(*d, out), plain);
        // Another phrase gives another key.
        auto other = decryptor();
        other->symDecInitFromPassword(SymParams(kRc2, 1), size, u"Pass", 0, kMd5);
        // A wrong key mostly leaves bad padding and throws, but about one time in 256 the last
        // byte happens to be 1 and the padding passes. Either outcome is accepted as long as the
        // text differs.
        try {
            EXPECT_NE(decryptAll(*other, out), plain);
        } catch (const CorruptedCipherTextException&) {
        }
    }
}

TEST_F(SymmetricTest, RefusedArguments) {
    struct Case {
        const char* name;
        // Wrapped in a function so that the exception arises inside the try block of the loop and
        // not while the table is being built.
        std::function<void()> call;
        std::string text;   // part of the exception's text
    };
    // The lambdas capture this by reference, so it has to outlive the table.
    const ByteBuffer des = buf(hex("0123456789abcdef"));
    // A row breaks one thing and keeps the rest usable, so the text names the argument that caused
    // the refusal. DES takes 56, not the 64 bits its 8 bytes hold, and triple DES 168, not 192.
    // The "no key" rows skip the init call altogether.
    const std::vector<Case> cases = {
        {"3DES 192", [&] { encryptor()->symEncInitFromPassword(SymParams(kTdes, 1), 192, u"p", 0, 1); }, "size 192 for 3DES"},
        {"DES 64", [&] { encryptor()->symEncInitFromPassword(SymParams(kDes, 1), 64, u"p", 0, 1); }, "size 64 for DES"},
        {"RC2 64", [&] { decryptor()->symDecInitFromPassword(SymParams(kRc2, 1), 64, u"p", 0, 1); }, "size 64 for RC2"},
        {"alg 5 derived", [&] { encryptor()->symEncInitFromPassword(SymParams(5, 1), 128, u"p", 0, 1); }, "symAlg"},
        {"hash 3", [&] { encryptor()->symEncInitFromPassword(SymParams(kDes, 1), 56, u"p", 0, 3); }, "hashAlg"},
        {"3DES 16 bytes", [&] { encryptor()->symEncInit(SymParams(kTdes, 1), buf(hex("0123456789abcdef0123456789abcdef"))); }, "key.size"},
        {"DES 7 bytes", [&] { decryptor()->symDecInit(SymParams(kDes, 1), buf(hex("01234567890abc"))); }, "key.size"},
        {"RC2 bytes", [&] { encryptor()->symEncInit(SymParams(kRc2, 1), des); }, "symAlg"},
        {"alg 0 bytes", [&] { encryptor()->symEncInit(SymParams(0, 1), buf(hex("0123456789abcdef0123456789abcdef0123456789abcdef"))); }, "symAlg"},
        {"short iv", [&] { encryptor()->symEncInit(SymParams(kDes, 1, buf(hex("01020304"))), des); }, "iv (too small)"},
        {"mode 4", [&] { decryptor()->symDecInit(SymParams(kDes, 4), des); }, "algParam.mode"},
        {"no key", [&] { ByteBuffer o; encryptor()->symEncUpdate(o, des); }, "m_symKey"},
        {"no key dec", [&] { ByteBuffer o; decryptor()->symDecFinal(o, des); }, "symmetric key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const CryptoException& e) {
            // The text is checked as well, since a call refused for a different reason would
            // otherwise pass.
            EXPECT_NE(cryptotest::ansiOf(e.description()).find(c.text), std::string::npos) << cryptotest::ansiOf(e.description());
        }
    }
}

TEST_F(SymmetricTest, DamagedCipherTextFailsInTheFinalPiece) {
    const Bytes key = hex("0123456789abcdef");
    // Three bytes pad to a single block; "not a block" keeps 5 of its 8 bytes.
    const Bytes good = cipher("DES-CBC", key, Bytes(8, 0), {'a', 'b', 'c'}, true, true);
    // Sixteen bytes pad to 24. The first 8 alone are a whole block that decrypts to eight 'x', and
    // 'x' is 120, far above the largest padding value of 8.
    const Bytes truncated = cipher("DES-CBC", key, Bytes(8, 0), Bytes(16, 'x'), true, true);
    // "empty" must fail as well, because padded ciphertext is never shorter than one block.
    struct Case {
        const char* name;
        Bytes data;
    } const cases[] = {{"truncated", Bytes(truncated.begin(), truncated.begin() + 8)},
                       {"not a block", Bytes(good.begin(), good.begin() + 5)},
                       {"empty", Bytes()},
                       {"wrong key", cipher("DES-CBC", hex("1111111111111111"), Bytes(8, 0), Bytes(5, 'x'), true, true)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decryptor();
        d->symDecInit(SymParams(kDes, 1), buf(key));
        ByteBuffer out;
        // Update and final share one block, so this loop leaves open which of them throws and
        // accepts any exception of the framework.
        EXPECT_THROW(
            {
                d->symDecUpdate(out, buf(c.data));
                d->symDecFinal(out, ByteBuffer());
            },
            Korvath::Util::Exception);
    }
    auto d = decryptor();
    d->symDecInit(SymParams(kDes, 1), buf(key));
    ByteBuffer out;
    // Here the update stands outside the EXPECT_THROW: it must accept the block, and only the
    // final call, which looks at the padding, may refuse it.
    d->symDecUpdate(out, buf(Bytes(truncated.begin(), truncated.begin() + 8)));
    EXPECT_THROW(d->symDecFinal(out, ByteBuffer()), CorruptedCipherTextException);
}

// A module whose provider has no DES decrypts plain DES keys in software.
class SoftwareDesTest : public SymmetricTest {
protected:
    SmartPtr<CAPISymDecryptionImpl> softwareDecryptor() {
        // Made on first use and then shared by the decryptors of the same test. GoogleTest builds
        // a new fixture for each test, so the module does not outlive it.
        if (!module_)
            module_ = CAPIModule::createVerifyContext(Korvath::Profile::MemoryProfile::create(),
                                                      u"Microsoft Base Smart Card Crypto Provider", 1, 0xF0000000u);
        // The premise of these tests: were the algorithm supported here, they would not reach the
        // software path.
        EXPECT_FALSE(module_->isAlgSupported(0x6601));
        return SmartPtr<CAPISymDecryptionImpl>(new CAPISymDecryptionImpl(module_));
    }
    SmartPtr<CAPIModule> module_;
};

TEST_F(SoftwareDesTest, HonoursModeAndVectorPerKey) {
    for (const auto& v : kVectors) {
        // The triple DES rows are left out, as the software path under test is the one for plain
        // DES.
        if (v.alg != kDes) continue;
        SCOPED_TRACE(v.name);
        const Bytes key = hex(v.key), iv = hex(v.iv), plain(v.plain.begin(), v.plain.end());
        // OpenSSL makes the ciphertext, so the software decryptor is not measured against code of
        // its own.
        const Bytes c = cipher(v.osslName, key, iv, plain, true, true);
        auto d = softwareDecryptor();
        d->symDecInit(SymParams(v.alg, v.mode, buf(iv)), buf(key));
        // Without this check a decryption done by the provider would pass unnoticed.
        EXPECT_TRUE(d->usesSoftwareDes());
        EXPECT_EQ(decryptAll(*d, c), plain);
    }
    // Two decryptions with different keys interleaved: each keeps its own schedule.
    const Bytes k1 = hex("0123456789abcdef"), k2 = hex("fedcba9876543210");
    // 20 bytes pad to 24: one block goes through the update and two through the final call.
    const Bytes p1(20, '1'), p2(20, '2');
    const Bytes c1 = cipher("DES-CBC", k1, Bytes(8, 0), p1, true, true);
    const Bytes c2 = cipher("DES-CBC", k2, Bytes(8, 0), p2, true, true);
    auto d1 = softwareDecryptor();
    auto d2 = softwareDecryptor();
    d1->symDecInit(SymParams(kDes, 1), buf(k1));
    d2->symDecInit(SymParams(kDes, 1), buf(k2));
    ByteBuffer o1, o2;
    d1->symDecUpdate(o1, buf(Bytes(c1.begin(), c1.begin() + 8)));
    // Runs between the two calls on d1. Both decryptors use the same module, so a key schedule or
    // chaining value kept there would be overwritten here and spoil r1.
    d2->symDecUpdate(o2, buf(Bytes(c2.begin(), c2.begin() + 8)));
    Bytes r1 = bytesOf(o1), r2 = bytesOf(o2);
    // Unlike in decryptAll(), the final call itself carries ciphertext, two whole blocks of it.
    d1->symDecFinal(o1, buf(Bytes(c1.begin() + 8, c1.end())));
    d2->symDecFinal(o2, buf(Bytes(c2.begin() + 8, c2.end())));
    r1.insert(r1.end(), o1.begin(), o1.end());
    r2.insert(r2.end(), o2.begin(), o2.end());
    EXPECT_EQ(r1, p1);
    EXPECT_EQ(r2, p2);
}

TEST_F(SoftwareDesTest, PaddingChecks) {
    const Bytes key = hex("0123456789abcdef");
    // Plain texts whose last block ends as given, encrypted without padding so the tail is ours.
    Bytes threes(24, 'x');
    // Valid padding of three bytes, so 21 of the 24 remain.
    threes[21] = threes[22] = threes[23] = 3;
    Bytes nine(16, 'x');
    // One more than the block size, so it is refused even though the text is long enough to drop 9
    // bytes.
    nine[15] = 9;
    Bytes zero(8, 'x');
    zero[7] = 0;
    Bytes shortRun(16, 'x');
    // The last byte claims four bytes of padding but only two hold a 4, so the whole run has to be
    // checked, not just its end.
    shortRun[15] = 4;
    shortRun[14] = 4;
    struct Case {
        const char* name;
        Bytes plain;
        int expectLength;   // -1: CorruptedCipherTextException
    } const cases[] = {{"03 03 03", threes, 21}, {"09", nine, -1}, {"00", zero, -1}, {"04 04 of 4", shortRun, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With pad off cipher() encrypts the text as it stands, so its length must be a multiple
        // of 8; otherwise OpenSSL fails and the result is empty.
        const Bytes ct = cipher("DES-CBC", key, Bytes(8, 0), c.plain, true, false);
        auto d = softwareDecryptor();
        d->symDecInit(SymParams(kDes, 1), buf(key));
        if (c.expectLength < 0) {
            EXPECT_THROW(decryptAll(*d, ct), CorruptedCipherTextException);
        } else {
            EXPECT_EQ(decryptAll(*d, ct), Bytes(c.plain.begin(), c.plain.begin() + c.expectLength));
        }
    }
    auto d = softwareDecryptor();
    d->symDecInit(SymParams(kDes, 1), buf(key));
    ByteBuffer out;
    try {
        // Twelve bytes are one and a half blocks. The wrong length must be reported as such by a
        // different exception, not as corrupted padding.
        d->symDecFinal(out, buf(Bytes(12, 1)));
        ADD_FAILURE() << "accepted";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(e.errorCode(), 12u);
        EXPECT_NE(cryptotest::ansiOf(e.description()).find("invalid data length"), std::string::npos);
    }
}

}  // namespace
}  // namespace peritest
