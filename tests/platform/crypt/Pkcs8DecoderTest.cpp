#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <vector>

#include "platform/crypt/Ossl.h"
#include "platform/crypt/Pkcs8Decoder.h"

namespace {

using platform::crypt::decodePkcs8;
using platform::crypt::ossl::PkeyPtr;

// The start of the OCTET STRING (two length bytes follow) that holds an RSA-2048 PrivateKeyInfo's key.
constexpr unsigned char kKeyOctets[] = {0x04, 0x82};

std::vector<unsigned char> pkcs8Of(EVP_PKEY* key) {
    platform::crypt::ossl::P8InfoPtr p8(EVP_PKEY2PKCS8(key));
    std::vector<unsigned char> der(static_cast<size_t>(i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr)));
    unsigned char* p = der.data();
    i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p);
    return der;
}

// The kept decoder contexts serve key after key, of several types in any order, and give each key back
// whole; a key that does not decode leaves nothing behind for the next one.
TEST(Pkcs8DecoderTest, KeysOfSeveralTypesComeBackWholeInAnyOrder) {
    PkeyPtr rsaA(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    PkeyPtr rsaB(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    PkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_TRUE(rsaA && rsaB && ec);
    const std::vector<unsigned char> a = pkcs8Of(rsaA.get()), b = pkcs8Of(rsaB.get()), e = pkcs8Of(ec.get());
    const std::vector<unsigned char> truncated(a.begin(), a.begin() + static_cast<long>(a.size() / 2));
    // A whole envelope around a key that does not decode: it reaches the kept RSA context and fails there.
    std::vector<unsigned char> badInner = a;
    const auto octets = std::search(badInner.begin() + 4, badInner.end(), std::begin(kKeyOctets), std::end(kKeyOctets));
    ASSERT_GT(badInner.end() - octets, 4);
    ASSERT_EQ(octets[4], 0x30);
    octets[4] = 0x31;   // a SET where the RSAPrivateKey's SEQUENCE begins
    // Bytes after a whole envelope: the kept contexts take only an envelope that spans the input, and the
    // key still decodes as OpenSSL decodes it on its own.
    std::vector<unsigned char> trailing = b;
    trailing.insert(trailing.end(), {0x05, 0x00});
    const struct {
        const std::vector<unsigned char>* der;
        EVP_PKEY* expected;
        const std::vector<unsigned char>* keyDer;
    } sequence[] = {{&a, rsaA.get(), &a},        {&e, ec.get(), &e},   {&truncated, nullptr, nullptr},
                    {&badInner, nullptr, nullptr}, {&b, rsaB.get(), &b}, {&trailing, rsaB.get(), &b},
                    {&a, rsaA.get(), &a}};
    for (const auto& step : sequence) {
        PkeyPtr decoded = decodePkcs8(step.der->data(), step.der->size());
        if (!step.expected) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded);
        EXPECT_EQ(EVP_PKEY_eq(decoded.get(), step.expected), 1);
        EXPECT_EQ(pkcs8Of(decoded.get()), *step.keyDer);   // the private part too
    }
}

}  // namespace
