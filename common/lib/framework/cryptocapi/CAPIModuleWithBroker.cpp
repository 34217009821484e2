/*
 * Opens a provider inside the broker and keeps its handle in remote_, next to a local verification
 * context in the inherited prov_. The factories build and bind the object first, fill in its
 * fields, and then open the provider; given a certificate, they first ask the broker which
 * container belongs to it and afterwards test the key. getService picks the broker form of a
 * service where there is one and otherwise falls back to the base class, whose services work on
 * the local context.
 */
#include "common/lib/framework/cryptocapi/CAPIModuleWithBroker.h"

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIBrokerServices.h"
#include "common/lib/framework/profile/MemoryProfile.h"

namespace Korvath::Crypto {

// The error is fetched from the broker, not from the local last error, so this has to run straight
// after the failed request, before another one can change it.
void throwBrokerFailure(const char* api, const char* function, int line) {
    const uint32_t error = getBrokerCommunicator()->GetLastBrokerError();
    throw CAPIInternalFunctionFailedException(String(api), error, u"CAPI", String(function), line, String(__FILE__));
}

// The object is bound before it is returned because checkKeyWithBroker and getService call self().
// It is held as a CAPIModule, the type self() yields; the factories can cast back statically since
// nothing else is made here.
SmartPtr<CAPIModule> CAPIModuleWithBroker::make() {
    SmartPtr<CAPIModule> m(new CAPIModuleWithBroker());
    bind(m);
    return m;
}

SmartPtr<CAPIModule> CAPIModuleWithBroker::createVerifyContext(SmartPtr<IProfileReader> profile,
                                                               const String& providerName, int32_t providerType,
                                                               uint32_t flags) {
    SmartPtr<CAPIModule> m = make();
    auto* b = static_cast<CAPIModuleWithBroker*>(m.get());
    b->profile_ = profile ? profile : SmartPtr<IProfileReader>(Korvath::Profile::MemoryProfile::create());
    b->providerType_ = providerType;
    // The empty container name and create = true ask for a provider without a particular key.
    // privateSession_ stays false, so getService refuses signature generation.
    b->openProvider(String(), providerName, providerType, flags, true);
    return m;
}

SmartPtr<CAPIModule> CAPIModuleWithBroker::createForContainer(const String& container, int32_t keySpec,
                                                              SmartPtr<IProfileReader> profile,
                                                              const String& providerName, int32_t providerType,
                                                              uint32_t flags, const ByteBuffer& certificate) {
    SmartPtr<CAPIModule> m = make();
    auto* b = static_cast<CAPIModuleWithBroker*>(m.get());
    b->profile_ = profile ? profile : SmartPtr<IProfileReader>(Korvath::Profile::MemoryProfile::create());
    b->privateSession_ = true;
    b->keySpec_ = keySpec;
    b->providerType_ = providerType;
    if (certificate.is_empty()) {
        // Opened by name with create = false, so a missing container is a failure. Without a
        // certificate there is nothing to compare the key with.
        b->openProvider(container, providerName, providerType, flags, false);
        return m;
    }
    // What the broker's store says about the certificate replaces the caller's container,
    // provider, type, flags and key spec. If the later check throws, the module is destroyed on
    // the way out and its destructor releases the remote handle.
    const CertCtxInfo info = b->getProviderInfoWithBroker(certificate);
    b->keySpec_ = info.keySpec;
    b->providerType_ = info.providerType;
    b->openProvider(info.container, info.provider, info.providerType, static_cast<uint32_t>(info.flags), false);
    b->checkKeyWithBroker(certificate);
    return m;
}

CAPIModuleWithBroker::~CAPIModuleWithBroker() {
    // Zero means no remote provider was opened, as when CryptInitProv failed, and there is nothing
    // to release.
    if (!remote_) return;
    try {
        getBrokerCommunicator()->CryptReleaseProv(remote_);
    } catch (...) {
        // A broker that is gone has released it with everything else.
    }
    remote_ = 0;
}

void CAPIModuleWithBroker::openProvider(const String& container, const String& provider, int32_t type, uint32_t flags,
                                        bool create) {
    // The handle goes to remote_ after the request has succeeded and before the local context is
    // opened, so if that second step throws, the destructor still releases the remote provider.
    uint32_t handle = 0;
    if (!getBrokerCommunicator()->CryptInitProv(container, provider, static_cast<uint32_t>(type), flags, create, false,
                                                &handle))
        KORVATH_BROKER_FAIL("CryptInitProv", "CAPIModuleWithBroker::initialise");
    remote_ = handle;
    // The services this module has no broker form of work on a local context of the same type.
    prov_.initVerifyContext(type);
}

// The requests pass no store or certificate handle from one to the next, so the broker keeps the
// current store and certificate between them. Their order is therefore fixed: open the store,
// create the context, find its match in the store, and then read the key information of what was
// found.
CertCtxInfo CAPIModuleWithBroker::getProviderInfoWithBroker(const ByteBuffer& certificate) {
    const char* fn = "CAPIModuleWithBroker::getProviderInfoWithBroker";
    auto broker = getBrokerCommunicator();
    if (!broker->CertOpenSysStore(u"My")) KORVATH_BROKER_FAIL("CertOpenSystemStore", fn);
    BrokerCertificate context;
    if (!broker->CertCreateCertificateContext(pc::kDefaultEncoding, certificate, context))
        KORVATH_BROKER_FAIL("CertCreateCertificateContext", fn);
    BrokerCertificate found;
    // A certificate the store does not hold names no key: opening some default container instead
    // would sign with another key.
    if (!broker->CertFindCertificate(pc::kDefaultEncoding, 0, pc::CERT_FIND_EXISTING, found))
        throw KeyNotFoundException(pc::NTE_BAD_KEYSET);
    BrokerKeyProvInfo info;
    if (!broker->GetCertCtxInfo(pc::CERT_KEY_PROV_INFO_PROP_ID, info))
        KORVATH_BROKER_FAIL("CertGetCertificateContextProperty(size)", fn);
    broker->CertFreeCertificateContext();
    CertCtxInfo out;
    out.container = String(info.container.c_str());
    out.provider = String(info.provider.c_str());
    out.providerType = static_cast<int32_t>(info.providerType);
    out.flags = static_cast<int32_t>(info.flags);
    out.keySpec = static_cast<int32_t>(info.keySpec);
    // Runs on the finished name and type; what stands in `out` afterwards is what
    // createForContainer opens, so the module's provider type agrees with the opened provider.
    useDefaultForSoftwareProvider(out.provider, out.providerType);
    return out;
}

// Uses the broker forms of signing and verifying because the key lives behind remote_. The
// inherited checkKeyAgainst would work on prov_, which is a mere verification context here.
void CAPIModuleWithBroker::checkKeyWithBroker(const ByteBuffer& certificate) {
    if (!keyBelongsTo<CAPISigGenerationImplWithBroker, CAPISigVerificationImplWithBroker>(self(), certificate))
        throw KeyNotFoundException(pc::NTE_BAD_KEYSET);
}

// A request that fails for another reason ends in the same exception as a missing algorithm; the
// broker's error code in it tells them apart.
bool CAPIModuleWithBroker::isAlgSupported(pc::ALG_ID alg) {
    if (!getBrokerCommunicator()->IsAlgSupported(remote_, alg))
        KORVATH_BROKER_FAIL("IsAlgSupported", "CAPIModuleWithBroker::isAlgSupported");
    return true;
}

SmartPtr<ICryptoService> CAPIModuleWithBroker::getService(int32_t id) {
    const SmartPtr<CAPIModule> me = self();
    switch (id) {
    case kHashing: return SmartPtr<ICryptoService>(new CAPIHashingImplWithBroker(me));
    case kSigGeneration:
        if (!privateSession_)
            throw PrivateSessionRequiredException(serviceIdToString(id), u"CAPI", u"CAPIModuleWithBroker::getService",
                                                  KORVATH_CRYPTO_WHERE);
        return SmartPtr<ICryptoService>(new CAPISigGenerationImplWithBroker(me));
    case kSigVerification: return SmartPtr<ICryptoService>(new CAPISigVerificationImplWithBroker(me));
    case kSymDecryption: return SmartPtr<ICryptoService>(new CAPISymDecryptionImplWithBroker(me));
    case kIdListing: return SmartPtr<ICryptoService>(new CAPIIdListingImplWithBroker(me));
    // Made without the module, unlike its neighbours, so it gets neither this provider nor its
    // profile from here.
    case kCertValidation: return SmartPtr<ICryptoService>(new CAPICertValidationImplWithBrokerEx());
    case kCertDecoding: return SmartPtr<ICryptoService>(new CAPICertDecodingImplWithBroker(me));
    // The base class applies its own private-session test to the ids that arrive here, so only
    // signature generation needs one above.
    default: return CAPIModule::getService(id);
    }
}

}  // namespace Korvath::Crypto
