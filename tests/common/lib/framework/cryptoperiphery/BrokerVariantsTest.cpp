// The broker module and its services, installed through the test hook, against the fake broker
// doing its work on the platform's CryptoAPI over the same store: where a service delegates it gives
// what the local module gives; where it asks the broker it gives the broker's answer; the broker's
// failures reach the caller as the framework's exceptions.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIBrokerServices.h"
#include "common/lib/framework/cryptocapi/CAPIModuleWithBroker.h"
#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"
#include "common/lib/framework/cryptocapi/CAPISecureRandomImpl.h"
#include "common/lib/framework/cryptocapi/MakerCaCheck.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/support/memory/FreedMemoryWatch.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;
using Korvath::Profile::IProfileReader;
using Korvath::Profile::MemoryProfile;
namespace ts = testsupport::crypt;
using testsupport::memory::FreedMemoryWatch;

// Tests share one running broker at a time, held in broker_ and also published through the test
// hook. SetUp starts one in "capi" mode, and a test that needs other behaviour calls install
// again, which ends the first. Code under test reaches the broker through the hook, while the
// tests themselves use broker_ directly.
class BrokerVariantsTest : public cryptotest::CryptoTest {
protected:
    // The base fixture is set up first and torn down last, so a broker's life lies inside that of
    // whatever the base prepares, such as root_, which one test uses for a file the broker reads.
    void SetUp() override {
        CryptoTest::SetUp();
        install("capi");
    }
    void TearDown() override {
        // Modules release their broker providers while the broker is still there.
        CryptoManager::resetForTesting();
        // The hook is cleared before Uninit, so nothing can fetch a communicator whose process has
        // already been ended.
        setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>());
        // The pointer is still null when SetUp failed before install assigned it, and TearDown
        // runs in that case too.
        if (broker_) broker_->Uninit();
        broker_.reset();
        ::unsetenv("FAKE_BROKER_MODE");
        ::unsetenv("FAKE_BROKER_SIGN_FAULT");
        CryptoTest::TearDown();
    }
    // A broker whose listing repeats the store's one certificate without end is cut off and reported.
    void expectEndlessListingCutOff(EVP_PKEY* key) {
        import(pki().user.cert.get(), key, "");
        ::setenv("FAKE_BROKER_ENDLESS", "1", 1);
        // SetUp's broker was started without the variable, so another is needed. The child takes
        // its environment when Init starts it, which is why the variable is set before this call
        // and can be removed straight after, leaving later brokers unaffected.
        install("capi");
        ::unsetenv("FAKE_BROKER_ENDLESS");
        auto listing = SmartPtr<IIdListing>::dynamic_from(manager()->getService(kIdListing));
        std::list<SmartPtr<IDigitalId>> ids;
        try {
            listing->listId(SearchCriteria(), ids);
            // Reached when listId returns normally. A listing without any cut-off would not get
            // here either: it would hang the test instead of failing it.
            ADD_FAILURE() << "listed " << ids.size();
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CertEnumCertificates");
        }
        // A listing that fails hands over nothing, not even the certificates it had read before
        // the cut-off.
        EXPECT_TRUE(ids.empty());
    }
    // Replaces the running broker. The order matters: the manager is reset while the old broker
    // can still answer its modules' release calls, then the old broker ends, then the environment
    // and names are set, and then Init starts the new process that reads them. With a null timeout
    // the setting stays absent and the communicator uses its default.
    void install(const char* mode, const char16_t* timeout = nullptr) {
        CryptoManager::resetForTesting();
        if (broker_) broker_->Uninit();
        ::setenv("FAKE_BROKER_MODE", mode, 1);
        // Names of their own for each broker: one still starting would otherwise open the next one's.
        prefix_ = "brokervar" + std::to_string(::getpid()) + "-" + std::to_string(++installs_) + "-";
        ::setenv("FAKE_BROKER_PREFIX", prefix_.c_str(), 1);
        auto p = MemoryProfile::create();
        p->put(u"Directories/InstallDir", String(MERIDANE_FAKE_BROKER_DIR), true);
        if (timeout) p->put(u"ReaderBrokerX/Timeout", timeout, true);
        // The prefix given here has to equal FAKE_BROKER_PREFIX above. Both processes build the
        // names of the shared mapping and events from it, and with different prefixes they would
        // not meet.
        broker_ = SmartPtr<CAPIReaderBrokerCommunicatorImpl>(new CAPIReaderBrokerCommunicatorImpl(p, prefix_));
        broker_->Init();
        // Published after Init has returned, so code that asks the hook gets a communicator that
        // is already started.
        setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>(broker_));
    }
    // Fetched anew at each use instead of being kept in a member, because install and TearDown
    // reset the manager and a stored pointer would still refer to the one from before the reset.
    static SmartPtr<CryptoManager> manager() { return CryptoManager::getInstance(SmartPtr<IProfileReader>()); }
    // Feeds the data in two updates so that state has to be carried between calls. A text of 35
    // bytes goes as 17 and then 18 bytes; for an odd length the second part is the longer one.
    static ByteBuffer digestOf(SmartPtr<ICryptoService> service, int32_t alg, const std::string& data) {
        auto h = SmartPtr<IHashing>::dynamic_from(service);
        h->hashInit(alg);
        h->hashUpdate(buf(data.substr(0, data.size() / 2)));
        h->hashUpdate(buf(data.substr(data.size() / 2)));
        return h->getDigest();
    }
    // Builds a new module at each call, created directly and not through the manager, so its
    // answers do not depend on the installed broker and can serve as the reference for the
    // broker's answers.
    static SmartPtr<CAPIModule> localModule() {
        return CAPIModule::createVerifyContext(SmartPtr<IProfileReader>(), String(), 24, pc::CRYPT_VERIFYCONTEXT);
    }
    // The key of the user's imported certificate, opened as the bridge opens it.
    SmartPtr<ICryptoServiceProvider> keyModule(X509* cert) {
        auto p = MemoryProfile::create();
        auto listing = SmartPtr<IIdListing>::dynamic_from(manager()->getService(kIdListing));
        std::list<SmartPtr<IDigitalId>> ids;
        // The key is reached through the listing because the identity's private info is what
        // creates the module. The certificate must therefore have been imported beforehand,
        // together with its key, since entries without a key are not listed.
        listing->listId(SearchCriteria(), ids);
        for (auto& id : ids)
            if (id->getCertificate() == cryptotest::derOf(cert)) return id->getPrivateInfo()->createModule(cryptotest::derOf(cert));
        // This records a failure but does not stop the test, and the null returned below would be
        // dereferenced by the caller. Callers therefore check the result with ASSERT_TRUE before
        // they use it.
        ADD_FAILURE() << "not listed";
        return SmartPtr<ICryptoServiceProvider>();
    }
    // Runs one complete signature: init, a single update with the whole data, then the result.
    // Because it begins with its own init, the same module can be passed in repeatedly with
    // different parameters.
    static ByteBuffer sign(SmartPtr<ICryptoServiceProvider> module, const SigParams& params, const std::string& data) {
        auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
        gen->sigGenInit(params);
        gen->sigGenUpdate(buf(data));
        ByteBuffer signature;
        gen->getSignature(signature);
        return signature;
    }

    // Must stay equal to the value in FAKE_BROKER_PREFIX for as long as the current broker runs.
    std::string prefix_;
    // Process-wide: a test that installs twice must not reuse the names of the next test's first broker.
    inline static int installs_ = 0;
    // Kept as the concrete type because the fixture needs Init and Uninit, and some tests ask it
    // for modules directly. The hook receives the same object as an interface pointer.
    SmartPtr<CAPIReaderBrokerCommunicatorImpl> broker_;
};

TEST_F(BrokerVariantsTest, HashingThroughTheManagerIsTheBrokersAndMatchesTheLocalModule) {
    auto service = manager()->getService(kHashing);
    // Without this check the comparison below could pass by comparing the local implementation
    // with itself. The same kind of cast opens several later tests for the same reason.
    ASSERT_TRUE(dynamic_cast<CAPIHashingImplWithBroker*>(service.get()));
    const std::string data = "the document that the broker hashes";
    for (int32_t alg : {kSha1, kMd5, kSha256, kSha384, kSha512}) {
        SCOPED_TRACE(alg);
        EXPECT_EQ(digestOf(service, alg, data), digestOf(localModule()->getService(kHashing), alg, data));
    }
    // A digest computed outside both modules. Agreement between the two alone would not show a
    // mistake that they share.
    EXPECT_EQ(digestOf(service, kSha256, data), cryptotest::sha256(data));
    // An algorithm the broker's provider lacks, as the local module refuses it.
    auto h = SmartPtr<IHashing>::dynamic_from(service);
    EXPECT_THROW(h->hashInit(kMd2), UnsupportedAlgException);
}

TEST_F(BrokerVariantsTest, SigningWithTheBrokersKeyVerifiesWithOpenSslAndMatchesTheLocalKey) {
    import(pki().user.cert.get(), pki().user.key.get(), "");
    auto module = keyModule(pki().user.cert.get());
    ASSERT_TRUE(module);
    ASSERT_TRUE(dynamic_cast<CAPIModuleWithBroker*>(module.get()));
    // A module opened on a key reports a private session. The contrast is the verify-context
    // module in OtherServicesAreTheLocalOnes, which refuses to give a signature generator.
    EXPECT_TRUE(module->hasPrivateSession());
    const std::string data = "approve this";
    const ByteBuffer brokerSignature = sign(module, SigParams(kSha256, 0), data);
    EXPECT_TRUE(cryptotest::opensslVerifies(pki().user.cert.get(), "SHA256", cryptotest::sha256(data), brokerSignature));
    const ByteBuffer der = cryptotest::derOf(pki().user.cert.get());
    auto local = CAPIModule::createForContainer(String(), 0, SmartPtr<IProfileReader>(), String(), 24, 0, der);
    // Comparing the bytes works because this signature scheme adds no randomness: the same key,
    // digest and padding give the same signature on both paths.
    EXPECT_EQ(brokerSignature, sign(SmartPtr<ICryptoServiceProvider>(local), SigParams(kSha256, 0), data));
    // CryptoAPI's byte order on request.
    ByteBuffer reversed = sign(module, SigParams(kSha256, kSigOptionCapiByteOrder), data);
    // CryptoAPI keeps the signature as a little-endian number, while OpenSSL and certificates use
    // big-endian order. Turning the whole buffer round, as 01 02 03 becomes 03 02 01, must give
    // back the signature from the default option.
    std::reverse(reversed.data(), reversed.data() + reversed.size());
    EXPECT_EQ(reversed, brokerSignature);
    // A finished digest, set in the broker's hash.
    auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
    // The generator is initialised again before each new signature. Here it receives the finished
    // SHA-256 value through the Digest overload instead of the data, and the signature must come
    // out the same.
    gen->sigGenInit(SigParams(kSha256, 0));
    const ByteBuffer digest = cryptotest::sha256(data);
    gen->sigGenUpdate(Digest(digest));
    ByteBuffer fromDigest;
    gen->getSignature(fromDigest);
    EXPECT_EQ(fromDigest, brokerSignature);
    gen->sigGenInit(SigParams(kSha256, 0));
    // "short" has 5 bytes where SHA-256 needs 32, so the length is refused at the update and no
    // signature is attempted.
    EXPECT_THROW(gen->sigGenUpdate(Digest(buf(std::string("short")))), InvalidArgumentException);
}

TEST_F(BrokerVariantsTest, BrokerSigningErrorsMapAsLocalOnes) {
    // The broker learns the path of this file once, from its environment, but the contents are
    // rewritten for each case below. One broker can so be made to fail with six different codes
    // without a restart.
    const std::string faultFile = root_.path() + "/sign-fault";
    ::setenv("FAKE_BROKER_SIGN_FAULT", faultFile.c_str(), 1);
    // The broker started by SetUp does not know the fault file, so a second one is started now
    // that the variable is set. The import follows, and the key is opened before the file exists,
    // so opening it meets no fault.
    install("capi");
    import(pki().user.cert.get(), pki().user.key.get(), "");
    auto module = keyModule(pki().user.cert.get());
    ASSERT_TRUE(module);
    struct Case {
        uint32_t code;
        int kind;   // 0 login cancel, 1 key not found, 2 internal failure
    } const cases[] = {{0x4C7, 0}, {0x8010006E, 0}, {0x8009000D, 1}, {0x80090016, 1}, {0x80090019, 1}, {0x80090020, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Mode "w" empties the file first, so a shorter code leaves no digits of the previous one
        // behind.
        std::FILE* f = std::fopen(faultFile.c_str(), "w");
        ASSERT_TRUE(f);
        // The code is written as bare hexadecimal without a prefix: 0x4C7 becomes the text 4c7.
        // The fclose that follows flushes it, which has to happen before the signing call makes
        // the broker look.
        std::fprintf(f, "%x", c.code);
        std::fclose(f);
        const auto failure = cryptotest::signFailureOf([&] { sign(module, SigParams(kSha256, 0), "data"); });
        EXPECT_EQ(failure.kind, c.kind);
        // For kinds 0 and 1 the kind of failure is the whole answer. An internal failure must also
        // carry the broker's code unchanged and name the call that failed, here the first of the
        // two signing calls, which asks for the signature's length.
        if (c.kind == 2) {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.api, "CryptSignHash(size)");
        }
    }
}

TEST_F(BrokerVariantsTest, VerificationThroughTheManagerAsksTheBroker) {
    import(pki().user.cert.get(), pki().user.key.get(), "");
    const std::string data = "verify me";
    const ByteBuffer der = cryptotest::derOf(pki().user.cert.get());
    auto local = CAPIModule::createForContainer(String(), 0, SmartPtr<IProfileReader>(), String(), 24, 0, der);
    // Signed by the local module, so the broker has to judge a signature that it did not make
    // itself.
    const ByteBuffer signature = sign(SmartPtr<ICryptoServiceProvider>(local), SigParams(kSha1, 0), data);
    auto ver = SmartPtr<ISigVerification>::dynamic_from(manager()->getService(kSigVerification));
    ASSERT_TRUE(dynamic_cast<CAPISigVerificationImplWithBroker*>(ver.get()));
    // The data of the second case differs from the signed text in one letter's case and has the
    // same length. The third gives the right data but announces the signature in CryptoAPI byte
    // order, so its bytes are read the wrong way round and it must count as invalid, not as an
    // error.
    struct Case {
        const char* name;
        int32_t option;
        std::string data;
        bool valid;
    } const cases[] = {
        {"as signed", 0, data, true},
        {"other data", 0, "verify mE", false},
        {"other byte order", kSigOptionCapiByteOrder, data, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One verifier serves all cases. The new init has to discard what the previous case
        // hashed, including after a case that ended as invalid.
        ver->sigVerInitWithCert(SigParams(kSha1, c.option), der, signature);
        ver->sigVerUpdate(buf(c.data));
        EXPECT_EQ(ver->isSigValid(), c.valid);
    }
    ver->sigVerInitWithCert(SigParams(kSha1, 0), der, signature);
    // A digest computed locally takes the place of the update calls. The broker then has to check
    // the signature against a hash value that it did not compute.
    ver->setDigest(digestOf(localModule()->getService(kHashing), kSha1, data));
    EXPECT_TRUE(ver->isSigValid());
    // The first answer ends the operation. Asking again without a new init is refused instead of
    // repeating the old result.
    EXPECT_THROW(ver->isSigValid(), UninitializedException);
}

TEST_F(BrokerVariantsTest, NothingIsAskedOfTheBrokersHashBeforeInit) {
    import(pki().user.cert.get(), pki().user.key.get(), "");
    auto module = keyModule(pki().user.cert.get());
    ASSERT_TRUE(module);
    // Another service leaves a hash in the broker: an uninitialised one must not answer from it.
    digestOf(manager()->getService(kHashing), kSha256, "someone else's document");
    // No init is called on these three from here on. The calls below must be stopped by each
    // object's own state, since the broker does have a hash that it could answer from.
    auto hashing = SmartPtr<IHashing>::dynamic_from(manager()->getService(kHashing));
    auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
    auto ver = SmartPtr<ISigVerification>::dynamic_from(manager()->getService(kSigVerification));
    struct Case {
        const char* name;
        std::function<void()> call;
    } const cases[] = {
        {"getDigest", [&] { hashing->getDigest(); }},
        {"hashUpdate", [&] { hashing->hashUpdate(buf(std::string("x"))); }},
        {"sigGenUpdate", [&] { gen->sigGenUpdate(buf(std::string("x"))); }},
        {"sigVerUpdate", [&] { ver->sigVerUpdate(buf(std::string("x"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "answered";
        } catch (const UninitializedException& e) {
            // The exception names the function that raised it. Finding "WithBroker::" there shows
            // that the refusal comes from the broker variant's own check and not from the local
            // implementation underneath.
            EXPECT_NE(cryptotest::ansiOf(e.function()).find("WithBroker::"), std::string::npos);
        }
    }
}

TEST_F(BrokerVariantsTest, ValidationIsTheBrokersVerdict) {
    const ByteBuffer der = cryptotest::derOf(pki().user.cert.get());
    auto validation = SmartPtr<ICertValidation>::dynamic_from(manager()->getService(kCertValidation));
    const CertValidationStatus s = validation->validateCert(der, Korvath::Util::DateTime::now());
    // The fake broker's verdict is recognisable. Its source text includes the number of
    // certificate bytes it received, so the test also shows that the certificate arrived at its
    // full length.
    EXPECT_EQ(s.untrusted, 1);
    EXPECT_EQ(s.validationCode, 500);   // the broker's first validation id
    EXPECT_EQ(cryptotest::ansiOf(s.revocationSource), "broker:" + std::to_string(der.size()));
    auto module = broker_->CreateVerifyContextModule(SmartPtr<IProfileReader>());
    auto direct = SmartPtr<ICertValidation>::dynamic_from(module->getService(kCertValidation));
    ASSERT_TRUE(dynamic_cast<CAPICertValidationImplWithBrokerEx*>(direct.get()));
    EXPECT_NO_THROW(direct->setProfile(SmartPtr<IProfileReader>()));
    // Validation for signing is refused on this path even though plain validation through the
    // broker works.
    EXPECT_THROW(direct->validateCertForSigning(der, Korvath::Util::DateTime::now(), kSha256),
                 InternalFunctionFailedException);
}

// What a decoding gives, as text to compare.
std::string described(const CertInfo& i) {
    std::string out = std::to_string(i.version) + "|";
    // The bytes are read as unsigned, so each prints as 0 to 255. The serial number 4242 is
    // 0x1092, whose two bytes appear as 16 and 146, in the order in which the decoder stored them.
    for (unsigned char c : bytesOf(i.serialNumber)) out += std::to_string(c) + ",";
    out += "|" + std::to_string(i.signatureAlgorithm) + "|" + cryptotest::ansiOf(i.issuer) + "|" +
           cryptotest::ansiOf(i.subject) + "|" + cryptotest::ansiOf(i.subjectDisplayName) + "|" +
           std::to_string(i.notBefore.value()) + "|" + std::to_string(i.notAfter.value()) + "|" +
           std::to_string(i.publicKeyAlgorithm) + "|" + std::to_string(i.publicKeyLength) + "|" +
           std::to_string(i.thumbprint.size());
    // Extensions are written in the order given, with "!" after the identifier of a critical one,
    // so a difference in order or in the critical flag also makes the texts differ. The thumbprint
    // enters above by its size alone, and the test compares its bytes separately.
    for (const auto& e : i.extensions)
        out += "|" + cryptotest::ansiOf(e->getOID()) + (e->isCritical() ? "!" : "") + "=" + cryptotest::ansiOf(e->getValue());
    return out;
}

TEST_F(BrokerVariantsTest, DecodingByTheBrokerGivesWhatTheLocalModuleGives) {
    // The comma inside the common name forces the decoders to quote or escape it when they turn
    // the name into text, and both must do so alike.
    ts::CertSpec spec({{"CN", "Decoded, Person"}, {"O", "Broker"}}, 4242);
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extensions = {{"crlDistributionPoints", "URI:http://127.0.0.1:9/ca.crl"},
                       {"authorityInfoAccess", "OCSP;URI:http://127.0.0.1:9/ocsp,caIssuers;URI:http://127.0.0.1:9/ca.crt"},
                       {"certificatePolicies", "1.2.3.4,1.3.6.1.4.1.99.1"}};
    const ts::Identity id = makeIdentity(spec);
    const ByteBuffer der = cryptotest::derOf(id.cert.get());
    auto module = broker_->CreateVerifyContextModule(SmartPtr<IProfileReader>());
    auto decoding = SmartPtr<ICertDecoding>::dynamic_from(module->getService(kCertDecoding));
    ASSERT_TRUE(dynamic_cast<CAPICertDecodingImplWithBroker*>(decoding.get()));
    auto local = SmartPtr<ICertDecoding>::dynamic_from(localModule()->getService(kCertDecoding));
    const CertInfo fromBroker = decoding->decodeCert(der, 0);
    EXPECT_EQ(described(fromBroker), described(local->decodeCert(der, 0)));
    // The key usage and the three entries of spec.extensions make four. The count guards against
    // both decoders dropping the same extension, which the comparison of texts would not show.
    EXPECT_EQ(fromBroker.extensions.size(), 4u);
    EXPECT_EQ(fromBroker.thumbprint, local->decodeCert(der, 0).thumbprint);
    auto key = SmartPtr<RsaPubKeyStruct>::dynamic_from(decoding->getPubKeyStruct(der));
    auto localKey = SmartPtr<RsaPubKeyStruct>::dynamic_from(local->getPubKeyStruct(der));
    // dynamic_from gives null when the key structure is of another type, so this is checked before
    // the members are read.
    ASSERT_TRUE(key);
    EXPECT_EQ(key->modulus, localKey->modulus);
    EXPECT_EQ(key->exponent, localKey->exponent);
    EXPECT_EQ(cryptotest::ansiOf(key->keyText), cryptotest::ansiOf(localKey->keyText));
    // Bytes that are no certificate: the broker says no, the caller hears it.
    try {
        decoding->decodeCert(buf(std::string("not a certificate")), 0);
        ADD_FAILURE() << "decoded";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CertCreateCertificateContext");
    }
}

TEST_F(BrokerVariantsTest, ListingThroughTheManagerIsTheBrokersStore) {
    import(pki().user.cert.get(), pki().user.key.get(), "--friendly-name Mine");
    import(pki().signer.cert.get(), nullptr, "");   // no key: not listed
    auto listing = SmartPtr<IIdListing>::dynamic_from(manager()->getService(kIdListing));
    ASSERT_TRUE(dynamic_cast<CAPIIdListingImplWithBroker*>(listing.get()));
    SearchCriteria criteria;
    criteria.keyUsageFlags = 2;
    std::list<SmartPtr<IDigitalId>> ids;
    listing->listId(criteria, ids);
    // ASSERT is needed here because front() on an empty list is undefined behaviour.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.front()->getCertificate(), cryptotest::derOf(pki().user.cert.get()));
    EXPECT_EQ(cryptotest::ansiOf(ids.front()->getFriendlyName()), "Mine");
    // The same as the local listing, and its key signs through the broker.
    std::list<SmartPtr<IDigitalId>> local;
    CAPIIdListingImpl(localModule()).listId(criteria, local);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local.front()->getCertificate(), ids.front()->getCertificate());
    auto key = ids.front()->getPrivateInfo()->createModule(ids.front()->getCertificate());
    ASSERT_TRUE(dynamic_cast<CAPIModuleWithBroker*>(key.get()));
    EXPECT_TRUE(cryptotest::opensslVerifies(pki().user.cert.get(), "SHA256", cryptotest::sha256("x"),
                                            sign(key, SigParams(kSha256, 0), "x")));
    // A subject the criteria exclude.
    criteria.subject = u"nobody";
    // The list still holds the entry from the first call. That it is empty afterwards shows that
    // listId replaces the contents instead of appending to them.
    listing->listId(criteria, ids);
    EXPECT_TRUE(ids.empty());
}

TEST_F(BrokerVariantsTest, AListingRefusesCertificatesOverItsByteBudget) {
    // Certificates of the signer's key made exactly `size` bytes long by a comment.
    auto certificateOfSize = [&](size_t size, long serial) {
        auto make = [&](size_t comment) {
            ts::CertSpec spec({{"CN", "Large " + std::to_string(serial)}}, serial);
            spec.extensions = {{"nsComment", std::string(comment, 'c')}};
            return ts::makeCert(spec, pki().signer.key.get(), pki().intermediate.cert.get(), pki().intermediate.key.get());
        };
        // A first guess that leaves 1500 bytes for the rest of the certificate. Each round then
        // adds the difference still missing: for 65536 the comment starts at 64036, and a result
        // of 65400 bytes would make the next one 64036 + 136 = 64172. Several rounds are allowed
        // because DER length fields and the signed content can change size along with the comment.
        size_t comment = size - 1500;
        for (int i = 0; i < 4; ++i) {
            ts::Cert c = make(comment);
            const size_t got = ts::der(c.get()).size();
            if (got == size) return c;
            comment = comment + size - got;
        }
        ADD_FAILURE() << "no certificate of " << size << " bytes";
        return ts::Cert();
    };
    import(pki().user.cert.get(), pki().user.key.get(), "");
    // The limit is tested at its edge: 65536 bytes are still listed and one byte more is not. The
    // last case, 1048576 bytes, is far above it.
    struct Case {
        size_t size;
        bool listed;
    } const cases[] = {{65536, true}, {65537, false}, {1 << 20, false}};
    // Keeps the certificates alive until the end, where their encodings are compared with the
    // listing. Its size also gives the serial numbers 100, 101 and 102, so the certificates differ
    // in serial and in name although they share one key.
    std::vector<ts::Cert> made;
    for (const Case& c : cases) {
        made.push_back(certificateOfSize(c.size, static_cast<long>(100 + made.size())));
        ASSERT_TRUE(made.back());
        import(made.back().get(), pki().signer.key.get(), "");
    }
    auto listing = SmartPtr<IIdListing>::dynamic_from(manager()->getService(kIdListing));
    std::list<SmartPtr<IDigitalId>> ids;
    listing->listId(SearchCriteria(), ids);
    auto listed = [&](X509* cert) {
        const ByteBuffer der = cryptotest::derOf(cert);
        return std::any_of(ids.begin(), ids.end(), [&](const SmartPtr<IDigitalId>& id) { return id->getCertificate() == der; });
    };
    EXPECT_TRUE(listed(pki().user.cert.get()));   // one refused certificate hides no other
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(cases[i].size);
        EXPECT_EQ(listed(made[i].get()), cases[i].listed);
    }
}

TEST_F(BrokerVariantsTest, DecryptionWithTheBrokersKeyReadsWhatOpenSslEncrypted) {
    const Bytes key = hex("0123456789abcdeffedcba987654321089abcdef01234567");
    const Bytes iv = hex("1234567890abcdef");
    const std::string plain = "sixteen bytes...and a few more";
    // The 30 bytes of plain text are padded to 32, four blocks of 8 bytes.
    const Bytes cipherText = cipher("DES-EDE3-CBC", key, iv, Bytes(plain.begin(), plain.end()), true, true);
    auto decryption = SmartPtr<ISymDecryption>::dynamic_from(manager()->getService(kSymDecryption));
    ASSERT_TRUE(dynamic_cast<CAPISymDecryptionImplWithBroker*>(decryption.get()));
    // A verification in between opens and releases a provider of the broker's.
    const ByteBuffer der = cryptotest::derOf(pki().user.cert.get());
    auto ver = SmartPtr<ISigVerification>::dynamic_from(manager()->getService(kSigVerification));
    ver->sigVerInitWithCert(SigParams(kSha1, 0), der, buf(std::string(256, 'x')));
    ver->sigVerUpdate(buf(std::string("x")));
    // 256 bytes of 'x' are no signature by this key, so the answer is false and not an exception.
    // What matters here is that the decryption service obtained earlier still works afterwards.
    EXPECT_FALSE(ver->isSigValid());
    // The first pieces are 32, 5 and 8 bytes long. With 32 the final call gets no data, with 5 the
    // update holds less than one block and has to keep it, and with 8 the cut falls exactly on a
    // block boundary.
    struct Case {
        const char* name;
        size_t split;   // the first piece's length
    } const cases[] = {{"whole", cipherText.size()}, {"pieces", 5}, {"one block then the rest", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decryption->symDecInit(SymParams(kTdes, 1, buf(iv)), buf(key));
        ByteBuffer first, last;
        decryption->symDecUpdate(first, buf(Bytes(cipherText.begin(), cipherText.begin() + static_cast<long>(c.split))));
        decryption->symDecFinal(last, buf(Bytes(cipherText.begin() + static_cast<long>(c.split), cipherText.end())));
        // How the plain text is divided between the two calls is not fixed, because a decryptor
        // may hold back the last block until it can remove the padding. The test therefore
        // compares the joined output.
        first.append(last);
        EXPECT_EQ(bytesOf(first), Bytes(plain.begin(), plain.end()));
    }
    // A broken padding block is the broker's NTE_BAD_DATA, reported as a corrupted cipher text.
    Bytes broken = cipherText;
    // In CBC mode a change to any byte of the last cipher block scrambles that whole block when it
    // is decrypted, and with it the padding.
    broken.back() ^= 0x55;
    decryption->symDecInit(SymParams(kTdes, 1, buf(iv)), buf(key));
    ByteBuffer out;
    EXPECT_THROW(decryption->symDecFinal(out, buf(broken)), CorruptedCipherTextException);
    // A key derived from a pass phrase in the broker reads what the local encryption wrote.
    auto encryption = SmartPtr<ISymEncryption>::dynamic_from(localModule()->getService(kSymEncryption));
    // Both sides must derive the same key, so the IV, length, phrase and hash here are repeated
    // exactly in the decryption below. 168 is three DES keys of 56 bits, counted without parity
    // bits.
    encryption->symEncInitFromPassword(SymParams(kTdes, 1, buf(iv)), 168, u"phrase", 0, kSha1);
    ByteBuffer sealed;
    encryption->symEncFinal(sealed, buf(plain));
    decryption->symDecInitFromPassword(SymParams(kTdes, 1, buf(iv)), 168, u"phrase", 0, kSha1);
    decryption->symDecFinal(out, sealed);
    EXPECT_EQ(bytesOf(out), Bytes(plain.begin(), plain.end()));
    EXPECT_THROW(decryption->symDecInitFromPassword(SymParams(kTdes, 1), 192, u"p", 0, kSha1), InvalidArgumentException);
}

TEST_F(BrokerVariantsTest, DecryptionThroughTheBrokerLeavesNoKeyPhraseOrPlaintextInFreedMemory) {
    const Bytes key = hex("0123456789abcdeffedcba987654321089abcdef01234567");
    const Bytes iv = hex("1234567890abcdef");
    const std::string plain = "the plaintext that must not linger";
    const String phrase(u"correct horse battery staple");
    const Bytes cipherText = cipher("DES-EDE3-CBC", key, iv, Bytes(plain.begin(), plain.end()), true, true);
    auto encryption = SmartPtr<ISymEncryption>::dynamic_from(localModule()->getService(kSymEncryption));
    encryption->symEncInitFromPassword(SymParams(kTdes, 1, buf(iv)), 168, phrase, 0, kSha1);
    ByteBuffer sealed;
    encryption->symEncFinal(sealed, buf(plain));
    auto decryption = SmartPtr<ISymDecryption>::dynamic_from(manager()->getService(kSymDecryption));
    // These buffers are made before the watch begins, so temporaries of the test's own conversions
    // are not freed while it is watching.
    const ByteBuffer keyBuffer = buf(key), ivBuffer = buf(iv), cipherBuffer = buf(cipherText);
    // The key travels reversed in its import blob; the phrase as its text.
    const Bytes keyInBlob(key.rbegin(), key.rend());
    const Bytes phraseText = {'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e', ' ', 'b', 'a'};
    // The first 24 bytes, three cipher blocks, are enough to recognise a copy of the plain text.
    const Bytes plainText(plain.begin(), plain.begin() + 24);
    // Declared outside the watched stretch because they legitimately hold the plain text: they
    // must not be freed before the watch stops.
    ByteBuffer fromKey, fromPhrase;
    // The order of the patterns gives the indexes used with hits below: 0 for the key, 1 for the
    // phrase, 2 for the plain text.
    FreedMemoryWatch watch({keyInBlob, phraseText, plainText});
    decryption->symDecInit(SymParams(kTdes, 1, ivBuffer), keyBuffer);
    decryption->symDecFinal(fromKey, cipherBuffer);
    decryption->symDecInitFromPassword(SymParams(kTdes, 1, ivBuffer), 168, phrase, 0, kSha1);
    decryption->symDecFinal(fromPhrase, sealed);
    // Stopped before the comparisons, since bytesOf and the Bytes built there are copies of the
    // plain text that are freed at once.
    watch.stop();
    EXPECT_EQ(bytesOf(fromKey), Bytes(plain.begin(), plain.end()));
    EXPECT_EQ(bytesOf(fromPhrase), Bytes(plain.begin(), plain.end()));
    EXPECT_EQ(watch.hits(0), 0u) << "key bytes";
    EXPECT_EQ(watch.hits(1), 0u) << "pass phrase";
    EXPECT_EQ(watch.hits(2), 0u) << "plaintext";
}

// With its key or without (one the listing skips, which must count all the same).
TEST_F(BrokerVariantsTest, AListingThatNeverEndsIsCutOffAndReported) { expectEndlessListingCutOff(pki().user.key.get()); }

TEST_F(BrokerVariantsTest, AnEndlessListingOfCertificatesWithoutKeysIsCutOffToo) { expectEndlessListingCutOff(nullptr); }

TEST_F(BrokerVariantsTest, ABlockLengthNoOfferedCipherHasIsRefused) {
    const Bytes key = hex("0123456789abcdeffedcba987654321089abcdef01234567");
    const Bytes iv = hex("1234567890abcdef");
    // -64 as a signed size once made the buffering read past its heap block and send those bytes.
    for (const char* bits : {"0xFFFFFFC0", "128", "8"}) {
        // A DES block has 64 bits. Of the other values, 128 would mean blocks of 16 bytes and 8
        // would mean a single byte, both plausible as numbers but wrong for this cipher.
        SCOPED_TRACE(bits);
        ::setenv("FAKE_BROKER_BLOCKLEN", bits, 1);
        install("capi");
        ::unsetenv("FAKE_BROKER_BLOCKLEN");
        auto decryption = SmartPtr<ISymDecryption>::dynamic_from(manager()->getService(kSymDecryption));
        try {
            // Init and final stand in the same try block, so the test accepts a refusal at either.
            // The name in the exception shows that the length was refused, not the 40 bytes of
            // made-up cipher text.
            decryption->symDecInit(SymParams(kTdes, 1, buf(iv)), buf(key));
            ByteBuffer out;
            decryption->symDecFinal(out, buf(std::string(40, 'c')));
            ADD_FAILURE() << "accepted";
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CryptGetKeyParam(blocklen)");
        }
    }
}

TEST_F(BrokerVariantsTest, TheMakerCaSignatureIsCheckedByTheBroker) {
    // The test PKI's intermediate stands for the maker CA: it signed the user certificate, not the root.
    setMakerCaCertificate(cryptotest::derOf(pki().intermediate.cert.get()));
    const ByteBuffer user = cryptotest::derOf(pki().user.cert.get());
    const ByteBuffer root = cryptotest::derOf(pki().root.cert.get());
    // The pair shows both answers: a certificate signed by the configured CA and one that was not.
    // The free function below must agree with the broker's class on each.
    EXPECT_TRUE(CAPICertValidationImplWithBroker::ValidateCertSignature(user));
    EXPECT_FALSE(CAPICertValidationImplWithBroker::ValidateCertSignature(root));
    EXPECT_EQ(validateCertSignatureFromZyrkCA(user), true);
    EXPECT_EQ(validateCertSignatureFromZyrkCA(root), false);
    // Takes the test certificate out of the setting again, so that it does not outlast this test.
    setMakerCaCertificate(ByteBuffer());
}

TEST_F(BrokerVariantsTest, OtherServicesAreTheLocalOnes) {
    auto module = broker_->CreateVerifyContextModule(SmartPtr<IProfileReader>());
    auto random = SmartPtr<ISecureRandom>::dynamic_from(module->getService(kSecureRandom));
    ASSERT_TRUE(dynamic_cast<CAPISecureRandomImpl*>(random.get()));
    // The size is compared with a signed 32 here, as the buffer's own size is signed, unlike the
    // list sizes elsewhere.
    EXPECT_EQ(random->getRandData(32).size(), 32);
    EXPECT_THROW(module->getService(9), NotImplementedException);
    // The module was opened for verification and has no private key, so asking for a signature
    // generator fails at getService and not later at signing.
    EXPECT_THROW(module->getService(kSigGeneration), PrivateSessionRequiredException);
}

TEST_F(BrokerVariantsTest, AKeyTheBrokersStoreDoesNotHoldIsNotFound) {
    // A certificate the broker's "My" store does not hold names no key there.
    const ByteBuffer der = cryptotest::derOf(pki().user.cert.get());
    EXPECT_THROW(broker_->CreateModuleForKey(String(), 0, SmartPtr<IProfileReader>(), String(), 24, 0, der),
                 KeyNotFoundException);
}

TEST_F(BrokerVariantsTest, BrokerFailuresReachTheCaller) {
    // A short time-out only where no answer is the point: a broker that answers, however slowly
    // it starts on a loaded machine, gets the default.
    struct Case {
        const char* mode;
        // Null leaves the setting out of the profile, so the default time-out applies.
        const char16_t* timeout;
        const char* text;
    } const cases[] = {
        {"silent", u"50", "Failed to receive data from the Broker process."},
        {"exit", u"50", "Failed to receive data from the Broker process."},
        {"wrongcode", nullptr, "Malformed reply from the Broker process."},
        {"oversized", nullptr, "Malformed reply from the Broker process."},
        {"noreply", nullptr, "Malformed reply from the Broker process."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case replaces the previous broker, including one that has exited or stopped
        // answering, so install must cope with ending such a broker.
        install(c.mode, c.timeout);
        try {
            digestOf(manager()->getService(kHashing), kSha1, "data");
            ADD_FAILURE() << "no failure";
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), c.text);
        }
    }
    // A broker module used after the communicator was taken away.
    install("capi");
    // Obtained while the communicator is still installed. The failure below then shows that the
    // service looks the communicator up when it is used and does not keep the earlier one alive
    // for itself.
    auto hashing = SmartPtr<IHashing>::dynamic_from(manager()->getService(kHashing));
    setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>());
    // A null dereference (reported as the missing catalog text where no language library is loaded).
    EXPECT_THROW(hashing->hashInit(kSha1), Korvath::Util::Exception);
    // Put back so that TearDown, which resets the manager first, finds a broker to which the
    // modules can release their providers.
    setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>(broker_));
}

}  // namespace
}  // namespace peritest
