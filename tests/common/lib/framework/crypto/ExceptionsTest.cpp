#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/CryptoTypes.h"
#include "common/lib/framework/util/Res.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;

TEST(CryptoExceptionsTest, TextsComeWithOrWithoutTheLanguageLibrary) {
    // Whether or not the catalog is found, building the exception never raises another.
    const UnsupportedAlgException withCode(u"alg", 9, u"CAPI", u"f", 1, u"file");
    EXPECT_EQ(ansiOf(withCode.description()), "Unsupported algorithm: alg (9)");
    EXPECT_EQ(withCode.algorithm(), 9);
    EXPECT_EQ(UnsupportedAlgException(u"alg", u"CAPI", u"f", 1, u"file").algorithm(), -1);
    const CAPIInternalFunctionFailedException capi(u"CryptGenRandom", 0x80090016u, u"CAPI", u"CAPISecureRandomImpl::getRandData", 7, u"x");
    EXPECT_EQ(ansiOf(capi.description()), "Internal function failed: CryptGenRandom (returned 0x80090016)");
    EXPECT_EQ(ansiOf(capi.function()), "CAPI::CAPISecureRandomImpl::getRandData");
    EXPECT_EQ(capi.errorCode(), 0x80090016u);
    EXPECT_EQ(ansiOf(capi.apiFunction()), "CryptGenRandom");
    const LoginCancelException cancel(u"CAPI");
    EXPECT_EQ(ansiOf(cancel.text()), "User cancelled login into the CAPI module.");
    EXPECT_TRUE(cancel.message().is_empty());
}

TEST(CryptoExceptionsTest, ServiceTexts) {
    for (int id : {11, 20, 0, 21, -3}) EXPECT_EQ(ansiOf(serviceIdToString(id)), "Unknown Service!") << id;
    EXPECT_EQ(ansiOf(serviceIdToString(13)), "IdListing Service");
    EXPECT_EQ(ansiOf(asymKeyAlgToString(3)), "ECDSA");
    EXPECT_EQ(ansiOf(paddingToString(2)), "PKCS#1 OAEP");
    EXPECT_EQ(ansiOf(symAlgToString(3)), "unknown");
}

}  // namespace
}  // namespace cryptotest
