/*
 * Sets and reads back the IV of freshly generated session keys: a buffer shorter than the cipher's
 * block fails with NTE_BAD_LEN, a longer one is cut to one block. A KP_MODE value of two bytes is
 * refused with the same error.
 */
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

TEST(KeyParamTest, IvIsOneBlockAndAShortOneIsRefused) {
    ProvPtr prov = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    ASSERT_TRUE(prov);
    const struct {
        ALG_ID alg;
        DWORD block;
    } cases[] = {{CALG_3DES, 8}, {CALG_AES_128, 16}};
    for (const auto& c : cases) {
        HCRYPTKEY raw = nullptr;
        ASSERT_TRUE(CryptGenKey(prov.get(), c.alg, 0, &raw));
        KeyPtr key(raw);
        // Four bytes more than a block, all distinct: for CALG_3DES the buffer holds 1 to 12, and
        // reading the IV back must give exactly 1 to 8.
        Bytes iv(c.block + 4);
        for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<BYTE>(i + 1);
        EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_IV, iv.data(), c.block - 1, 0));
        EXPECT_EQ(platform::GetLastError(), NTE_BAD_LEN);
        ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_IV, iv.data(), static_cast<DWORD>(iv.size()), 0));
        DWORD size = 0;
        ASSERT_TRUE(CryptGetKeyParam(key.get(), KP_IV, nullptr, &size, 0));
        Bytes got(size);
        ASSERT_TRUE(CryptGetKeyParam(key.get(), KP_IV, got.data(), &size, 0));
        EXPECT_EQ(got, Bytes(iv.begin(), iv.begin() + c.block));
    }
    HCRYPTKEY raw = nullptr;
    ASSERT_TRUE(CryptGenKey(prov.get(), CALG_3DES, 0, &raw));
    KeyPtr key(raw);
    const BYTE mode[2] = {CRYPT_MODE_ECB, 0};
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_MODE, mode, sizeof mode, 0));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_LEN);
}

}  // namespace
}  // namespace cryptest
