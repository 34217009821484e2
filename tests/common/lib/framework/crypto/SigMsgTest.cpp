// The signed message over a hash: OpenSSL's CMS reader is the independent check.
#include <openssl/cms.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "platform/crypt/testing/TestHooks.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;

class SigMsgTest : public CryptoTest {
protected:
    // Opens the named container through a new module on each call, so every generator starts
    // without state. The container must have been imported beforehand.
    SmartPtr<ISigMsgGeneration> generator(const char* container) {
        auto module = CAPIModule::createForContainer(String(container), 1, SmartPtr<IProfileReader>(), String(), 24, 0);
        return SmartPtr<ISigMsgGeneration>::dynamic_from(module->getService(kSigMsgGeneration));
    }
};

TEST_F(SigMsgTest, MessageCarriesTheHashSignedByTheCertificate) {
    import(pki().user.cert.get(), pki().user.key.get(), "--container msg");
    auto gen = generator("msg");
    gen->sigMsgGenInit(derOf(pki().user.cert.get()), SigParams(5, 0));
    gen->sigMsgGenUpdate(ByteBuffer("content", 7));
    ByteBuffer message;
    gen->getSignature(message);
    ASSERT_FALSE(message.is_empty());
    const unsigned char* p = message.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, message.size());
    // Stops here on unreadable output, since the calls below need a parsed message.
    ASSERT_TRUE(cms);
    STACK_OF(X509)* certs = sk_X509_new_null();
    // Pushing does not transfer ownership. The certificate still belongs to the test PKI, which is
    // why the stack is freed below with sk_X509_free and not together with its elements.
    sk_X509_push(certs, pki().user.cert.get());
    BIO* out = BIO_new(BIO_s_mem());
    // Only the signature is of interest: the flag that skips verifying the signer's certificate
    // allows a null trust store, and CMS_BINARY keeps the content from being converted as text.
    EXPECT_EQ(CMS_verify(cms, certs, nullptr, nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY), 1);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // The message contains the 32-byte SHA-256 of "content", not the seven bytes themselves. data
    // points into the BIO's own memory, so the comparison has to come before BIO_free.
    EXPECT_EQ(ByteBuffer(data, static_cast<int>(n)), sha256("content"));
    BIO_free(out);
    sk_X509_free(certs);
    CMS_ContentInfo_free(cms);
}

TEST_F(SigMsgTest, FailuresThrowInsteadOfAnEmptyMessage) {
    import(pki().user.cert.get(), pki().user.key.get(), "--container msg");
    for (const char* call : {"CryptMsgOpenToEncode", "CryptMsgUpdate", "CryptMsgGetParam"}) {
        SCOPED_TRACE(call);
        auto gen = generator("msg");
        gen->sigMsgGenInit(derOf(pki().user.cert.get()), SigParams(5, 0));
        gen->sigMsgGenUpdate(ByteBuffer("content", 7));
        // Injected after the generator is opened and fed, so the fault strikes inside
        // getSignature, where the message is built.
        platform::crypt::injectFault(0x80090020, call);
        ByteBuffer message;
        EXPECT_THROW(gen->getSignature(message), CAPIInternalFunctionFailedException);
        // Cleared within the loop, or the fault would still be active when the next call name is
        // tried.
        platform::crypt::clearFaults();
    }
    auto gen = generator("msg");
    ByteBuffer message;
    // This generator never had sigMsgGenInit, so the failure is about its state and not about a
    // platform call.
    EXPECT_THROW(gen->getSignature(message), UninitializedException);
}

TEST_F(SigMsgTest, SigningErrorsMapAsForAPlainSignature) {
    import(pki().user.cert.get(), pki().user.key.get(), "--container msg");
    struct Case {
        uint32_t code;
        int kind;   // 0 login cancel, 1 key not found
    } const cases[] = {{0x4C7, 0}, {0x8010006E, 0}, {0x8009000D, 1}, {0x80090016, 1}, {0x80090019, 1}};
    for (const auto& c : cases) {
        // The trace prints the code in decimal: 0x4C7 shows up as 1223.
        SCOPED_TRACE(c.code);
        auto gen = generator("msg");
        gen->sigMsgGenInit(derOf(pki().user.cert.get()), SigParams(5, 0));
        gen->sigMsgGenUpdate(ByteBuffer("content", 7));
        platform::crypt::injectFault(c.code, "CryptMsgUpdate");
        ByteBuffer message;
        // signFailureOf reduces the exception to a kind, so one table can cover both exception
        // types.
        EXPECT_EQ(signFailureOf([&] { gen->getSignature(message); }).kind, c.kind);
        platform::crypt::clearFaults();
    }
}

TEST_F(SigMsgTest, KeyWithoutDigitalSignatureUsage) {
    import(pki().user.cert.get(), pki().user.key.get(), "--container msg");
    ts::CertSpec spec(std::vector<std::pair<std::string, std::string>>{{"CN", "NonRepOnly"}}, 77);
    spec.keyUsage = "critical,nonRepudiation";
    // The certificate is issued for the same key that the container holds, so its key usage is the
    // reason for refusal, not a mismatched key.
    ts::Cert cert = ts::makeCert(spec, pki().user.key.get(), pki().intermediate.cert.get(), pki().intermediate.key.get());
    auto gen = generator("msg");
    gen->sigMsgGenInit(derOf(cert.get()), SigParams(5, 0));
    ByteBuffer message;
    // sigMsgGenInit accepts the certificate; the usage is reported on getSignature, even though no
    // data was supplied.
    EXPECT_THROW(gen->getSignature(message), KeyWithNoDigSigUsageException);
}

}  // namespace
}  // namespace cryptotest
