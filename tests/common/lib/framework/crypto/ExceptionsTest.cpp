/*
 * Checks the texts that exceptions and code lookups produce from the language catalog, with their
 * arguments put in. The fixture insists on a loaded library, because without it every text would
 * differ for a reason unrelated to the code under test. Tables of exceptions are held by their
 * base type and read through its accessors; values that belong to one exception class are checked
 * on separate objects. The remaining tests call the lookup functions directly with known, unused
 * and out-of-range codes.
 */
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/CryptoTypes.h"
#include "common/lib/framework/util/Res.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/common/lib/framework/util/LanguageLibrary.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Korvath::Util::Res;

// The texts below are the catalog's, read from the language library beside the test.
class CryptoExceptionsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so an absent library gives one
    // clear failure instead of many wrong texts.
    void SetUp() override { ASSERT_TRUE(Res::isLibraryLoaded()); }
};

TEST_F(CryptoExceptionsTest, DebugExceptionTexts) {
    const String d(u"d");
    const String m(u"CAPI");
    const String f(u"fn");
    struct Row {
        // Storing a derived exception here copies only its base part. The description, function
        // and module must therefore be complete in the base object once the constructor has
        // finished.
        CryptoException made;
        const char* description;
    } const rows[] = {
        {InvalidArgumentException(d, m, f, 1, u"x"), "Invalid argument [d]"},
        {NotImplementedException(d, m, f, 1, u"x"), "Feature d not implemented"},
        {UnsupportedAlgException(d, m, f, 1, u"x"), "Unsupported algorithm: d"},
        {UninitializedException(d, m, f, 1, u"x"), "Uninitialized: d"},
        {InternalFunctionFailedException(d, m, f, 1, u"x"), "Internal function failed: d"},
        {PrivateSessionRequiredException(d, m, f, 1, u"x"), "Private session required: d"},
        {KeyNotExportableException(d, m, f, 1, u"x"), "Key not exportable: d"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ansiOf(r.made.description()), r.description);
        // The function text joins module and function: "CAPI" and "fn" give "CAPI::fn".
        EXPECT_EQ(ansiOf(r.made.function()), "CAPI::fn");
        EXPECT_EQ(ansiOf(r.made.module()), "CAPI");
    }
    // This constructor takes the algorithm code as well and appends it to the name. Without a
    // code, algorithm() answers -1.
    const UnsupportedAlgException withCode(u"alg", 9, u"CAPI", u"f", 1, u"file");
    EXPECT_EQ(ansiOf(withCode.description()), "Unsupported algorithm: alg (9)");
    EXPECT_EQ(withCode.algorithm(), 9);
    EXPECT_EQ(UnsupportedAlgException(u"alg", u"CAPI", u"f", 1, u"file").algorithm(), -1);
    // The error code appears in the text as 0x and eight hex digits, while errorCode() and
    // apiFunction() hand back the parts so that callers need not parse the text. The function name
    // already contains "::" and still gets the module in front.
    const CAPIInternalFunctionFailedException capi(u"CryptGenRandom", 0x80090016u, u"CAPI", u"CAPISecureRandomImpl::getRandData", 7, u"x");
    EXPECT_EQ(ansiOf(capi.description()), "Internal function failed: CryptGenRandom (returned 0x80090016)");
    EXPECT_EQ(ansiOf(capi.function()), "CAPI::CAPISecureRandomImpl::getRandData");
    EXPECT_EQ(capi.errorCode(), 0x80090016u);
    EXPECT_EQ(ansiOf(capi.apiFunction()), "CryptGenRandom");
    const LoginCancelException cancel(u"CAPI");
    EXPECT_EQ(ansiOf(cancel.text()), "User cancelled login into the CAPI module.");
    // A cancelled login has a text but leaves message() empty.
    EXPECT_TRUE(cancel.message().is_empty());
}

TEST_F(CryptoExceptionsTest, UserExceptionTexts) {
    struct Row {
        // As in the test above, only the base part is kept, so summary, reason and action have to
        // be stored there by the constructors.
        Korvath::Util::UserException made;
        int kind;
        const char* summary;
        const char* reason;   // null: not fixed here, but present in the catalog
    } const rows[] = {
        {CorruptedCipherTextException(), 1, "Unable to complete decryption operation", nullptr},
        {KeyNotFoundException(0x80090016), 2, "Unable to complete the signature",
         "the private key cannot be found or is inaccessible on the system."},
        {KeyWithNoDigSigUsageException(), 2, nullptr, nullptr},
        {UnsupportedAlgorithmException(), 2, "Unsupported algorithm.", nullptr},
        {UnparsableCertificateException(59), 1, "Unable to complete the signature", "the certificate cannot be decoded."},
        {NetworkAccessException(u"CAM", 26, 27), 1, "Unable to validate certificate using CAM", nullptr},
        {NetworkAccessException(u"CAM", 7, 28, 29), 1, "Unable to validate certificate using CAM (code 7)", nullptr},
        {ModuleInitException(u"CML", Korvath::Util::CatalogText{cryptoText(6, 1), true}), 2,
         "Unable to initialize the CML cryptographic module",
         "the SRLConfigLocation key is missing in the CML configuration."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(ansiOf(r.made.summary().text));
        EXPECT_EQ(r.made.kind(), r.kind);
        // All three entries must be in the catalog, even in rows that leave the wording open.
        EXPECT_TRUE(r.made.summary().present);
        EXPECT_TRUE(r.made.reason().present);
        EXPECT_TRUE(r.made.action().present);
        // The null check is needed because comparing a std::string with a null pointer is
        // undefined behaviour.
        if (r.summary) EXPECT_EQ(ansiOf(r.made.summary().text), r.summary);
        if (r.reason) EXPECT_EQ(ansiOf(r.made.reason().text), r.reason);
    }
    // NetworkAccessException comes with or without a code. Given 7, the code is added to the
    // summary as "(code 7)"; with text ids alone, code() is -1 and the summary has no suffix.
    EXPECT_EQ(NetworkAccessException(u"CAM", 26, 27).code(), -1);
    EXPECT_EQ(ModuleInitException(u"CML", Korvath::Util::CatalogText{}).code(), -1);
}

// The same name is passed for all four ids, but only texts 0 and 3 have a place for it. Texts 1
// and 2 spell out CML and CAM themselves, so NSS must not show up there.
TEST_F(CryptoExceptionsTest, ManagerReasonTexts) {
    struct Row {
        int id;
        const char* text;
    } const rows[] = {
        {0, "NSS is not a supported cryptographic library."},
        {1, "the SRLConfigLocation key is missing in the CML configuration."},
        {2, "the server address key is missing in the CAM configuration."},
        {3, "NSS is not a supported certificate validation library."},
    };
    for (const Row& r : rows) EXPECT_EQ(ansiOf(cryptoText(6, r.id, u"NSS")), r.text) << r.id;
}

TEST_F(CryptoExceptionsTest, ServiceAndAlgorithmTexts) {
    // The leading null makes the array index equal to the service id, as ids start at 1. Ids 11
    // and 20 lie inside the range yet have no name.
    const char* const services[] = {
        nullptr, "Hashing Service", "SigGeneration Service", "SigVerification Service", "SymEncryption Service",
        "SymDecryption Service", "AsymEncryption Service", "AsymDecryption Service", "SecureRandom Service",
        "SymKeyGeneration Service", "AsymKeyGeneration Service", "Unknown Service!", "AsymKeyExportation Service",
        "IdListing Service", "CertGeneration Service", "CertValidation Service", "CertDecoding Service",
        "SigMsgGeneration Service", "SigMsgVerification Service", "CryptMsgDecoding Service", "Unknown Service!"};
    for (int id = 1; id <= 20; ++id) EXPECT_EQ(ansiOf(serviceIdToString(id)), services[id]) << id;
    // Zero, a negative id and the first id past the table must fall back to the same text instead
    // of reading outside it.
    for (int id : {0, 21, -3}) EXPECT_EQ(ansiOf(serviceIdToString(id)), "Unknown Service!") << id;
    struct Row {
        // The function pointer lets one loop cover three lookups, which works as long as they
        // share this signature.
        String (*text)(int32_t);
        int32_t code;
        const char* expected;
    } const rows[] = {
        {asymKeyAlgToString, 1, "RSA"},       {asymKeyAlgToString, 2, "DSA"},          {asymKeyAlgToString, 3, "ECDSA"},
        {asymKeyAlgToString, 0, "unknown"},   {paddingToString, 1, "PKCS#1 v1.5"},     {paddingToString, 2, "PKCS#1 OAEP"},
        {paddingToString, 0, "unknown"},      {symAlgToString, 1, "DES"},              {symAlgToString, 2, "TDES"},
        {symAlgToString, 4, "RC2"},           {symAlgToString, 5, "RSE"},              {symAlgToString, 3, "unknown"},
    };
    // The symmetric codes have a gap: 3 is unknown although 2, 4 and 5 have names.
    for (const Row& r : rows) EXPECT_EQ(ansiOf(r.text(r.code)), r.expected) << r.code;
}

}  // namespace
}  // namespace cryptotest
