// The output folder carries a working FIPS set-up: its openssl.cnf and provider modules give SHA-1 from "fips"
// and leave the default provider unavailable.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <memory>
#include <string>

TEST(FipsOutput, ConfigurationAndProvidersServeSha1FromFips) {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    ASSERT_NE(out, nullptr);
    const std::string cnf = std::string(out) + "/openssl.cnf";
    ASSERT_EQ(OSSL_LIB_CTX_load_config(nullptr, cnf.c_str()), 1);
    ASSERT_EQ(OSSL_PROVIDER_set_default_search_path(nullptr, out), 1);
    std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> fips(OSSL_PROVIDER_load(nullptr, "fips"), OSSL_PROVIDER_unload);
    ASSERT_TRUE(fips) << ERR_error_string(ERR_get_error(), nullptr);
    std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> base(OSSL_PROVIDER_load(nullptr, "base"), OSSL_PROVIDER_unload);
    ASSERT_TRUE(base);
    ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "default"), 0);
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA-1", nullptr), EVP_MD_free);
    ASSERT_TRUE(md);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md.get())), "fips");
    // MD5 is not a FIPS algorithm.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md5(EVP_MD_fetch(nullptr, "MD5", nullptr), EVP_MD_free);
    EXPECT_FALSE(md5);
}
