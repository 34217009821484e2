/*
 * Opens one CryptoAPI provider and builds services on top of it. The static factories create an
 * empty module and hand it to initialise, which settles key spec, provider type and container
 * name, opens the provider, and then either checks the key against a certificate or imports a raw
 * key. From then on getService makes a new service object per call, and these share the module's
 * provider, key spec and profile. Whether the module was opened for a private key is fixed at that
 * point and decides which services it gives out.
 */
#include "common/lib/framework/cryptocapi/CAPIModule.h"

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/HMACImpl.h"
#include "common/lib/framework/cryptocapi/CAPIAsymEncryptionImpl.h"
#include "common/lib/framework/cryptocapi/CAPIAsymKeyGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPICertDecodingImpl.h"
#include "common/lib/framework/cryptocapi/CAPICertValidationImpl.h"
#include "common/lib/framework/cryptocapi/CAPICertGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPIHashingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIIdListingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/CAPIPkcs7.h"
#include "common/lib/framework/cryptocapi/CAPISecureRandomImpl.h"
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPISigMsgGenerationImpl.h"
#include "common/lib/framework/cryptocapi/CAPISigVerificationImpl.h"
#include "common/lib/framework/cryptocapi/CAPISymmetricImpl.h"
#include "common/lib/framework/profile/MemoryProfile.h"

namespace Korvath::Crypto {

// The key spec is passed as 0 because initialise takes it from the blob's header. Deletion on
// release is asked for here, and initialise withdraws it when it uses no container.
SmartPtr<CAPIModule> CAPIModule::createFromRawKey(const ByteBuffer& rawKey, SmartPtr<IProfileReader> profile,
                                                  const String& providerName, int32_t providerType, uint32_t flags) {
    SmartPtr<CAPIModule> m = create();
    m->initialise(true, true, true, String(), 0, rawKey, ByteBuffer(), profile, providerName, providerType, flags);
    return m;
}

// With a certificate, the container name, provider name, flags and key spec given here are not
// used to open the provider; the certificate alone leads to the container.
SmartPtr<CAPIModule> CAPIModule::createForContainer(const String& container, int32_t keySpec,
                                                    SmartPtr<IProfileReader> profile, const String& providerName,
                                                    int32_t providerType, uint32_t flags,
                                                    const ByteBuffer& certificate) {
    SmartPtr<CAPIModule> m = create();
    m->initialise(true, false, false, container, keySpec, ByteBuffer(), certificate, profile, providerName,
                  providerType, flags);
    return m;
}

SmartPtr<CAPIModule> CAPIModule::createForContainer(const String& container, int32_t keySpec,
                                                    SmartPtr<IProfileReader> profile, const String& providerName,
                                                    int32_t providerType, uint32_t flags) {
    // An empty certificate makes initialise open the container by name and skip the comparison of
    // key and certificate.
    return createForContainer(container, keySpec, profile, providerName, providerType, flags, ByteBuffer());
}

// Without a private session no key is looked for: the container name stays empty and getService
// refuses the services that need a private key.
SmartPtr<CAPIModule> CAPIModule::createVerifyContext(SmartPtr<IProfileReader> profile, const String& providerName,
                                                     int32_t providerType, uint32_t flags) {
    SmartPtr<CAPIModule> m = create();
    m->initialise(false, false, false, String(), 0, ByteBuffer(), ByteBuffer(), profile, providerName, providerType,
                  flags);
    return m;
}

CAPIModule::~CAPIModule() { profile_.reset(); }

// The order matters: the key spec and provider type must be known before the provider is opened,
// and the provider must be open before a key can be checked or imported. An exception on the way
// leaves the factory without a module to return.
void CAPIModule::initialise(bool wantPrivate, bool fromRawKey, bool deleteOnRelease, const String& container,
                            int32_t keySpec, const ByteBuffer& rawKey, const ByteBuffer& certificate,
                            SmartPtr<IProfileReader> profile, const String& providerName, int32_t providerType,
                            uint32_t flags) {
    String containerName = container;
    providerType_ = providerType;
    // A null profile is replaced by an in-memory one, which getProfile then hands out.
    profile_ = profile ? profile : SmartPtr<IProfileReader>(Korvath::Profile::MemoryProfile::create());
    bool create = true;
    privateSession_ = wantPrivate;
    if (wantPrivate && fromRawKey) {
        uint32_t type = 0;
        CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(rawKey, &keySpec_, &type);
        // The blob's own algorithm overrides the caller's provider type, but the caller's value
        // still decides the next test, so it is kept before being overwritten.
        const int32_t requested = providerType_;
        providerType_ = static_cast<int32_t>(type);
        // No provider name together with PROV_RSA_FULL means the key goes into a verification
        // context, which has no named container and so nothing to delete. An RSA blob then runs
        // with PROV_RSA_AES, an empty container name and CRYPT_VERIFYCONTEXT added to the flags.
        if (providerName.is_empty() && requested == static_cast<int32_t>(pc::PROV_RSA_FULL)) {
            flags |= pc::CRYPT_VERIFYCONTEXT;
            deleteOnRelease = false;
        } else {
            // Each other raw key gets a container under a temporary name; deleteOnRelease stays as
            // passed in, so that the container does not outlive the module.
            containerName = makeTemporaryContainerName();
        }
    } else if (wantPrivate) {
        keySpec_ = keySpec;
        // A named container has to exist already: creating one would give an empty container in
        // place of a missing key.
        create = false;
    }
    if (certificate.is_empty()) {
        prov_.init(containerName, providerName, providerType_, flags, create, deleteOnRelease);
    } else {
        // The key spec found through the certificate replaces the caller's, since the same
        // container can hold a signature key and an exchange key.
        keySpec_ = prov_.init(certificate);
        // Whichever way the container was found, its key must be the certificate's.
        checkKeyAgainst(certificate);
    }
    if (fromRawKey) {
        CryptKey key;
        // The import needs the open provider as its target. CRYPT_EXPORTABLE is set because
        // CryptoAPI otherwise refuses to export the private key again, which the key exportation
        // service depends on.
        key.initImport(prov_.get(), rawKey.data(), static_cast<uint32_t>(rawKey.size()), nullptr, pc::CRYPT_EXPORTABLE);
    }
}

// Proves the match by use instead of comparing key fields: a signature made with the module's key
// must verify under the certificate. It needs the provider open and keySpec_ set. Errors raised
// while signing or verifying pass through as they are; a plain mismatch becomes
// KeyNotFoundException.
void CAPIModule::checkKeyAgainst(const ByteBuffer& certificate) {
    if (!keyBelongsTo<CAPISigGenerationImpl, CAPISigVerificationImpl>(self(), certificate))
        throw KeyNotFoundException(pc::NTE_BAD_KEYSET);
}

// The answer comes from the provider type, not from the key itself: PROV_DSS means DSA and every
// other type counts as RSA.
int32_t CAPIModule::getPrivateKeyType() {
    if (!privateSession_)
        throw PrivateSessionRequiredException(u"no private key", u"CAPI", u"CAPIModule::getPrivateKeyType",
                                              KORVATH_CRYPTO_WHERE);
    return providerType_ == static_cast<int32_t>(pc::PROV_DSS) ? kDsa : kRsa;
}

SmartPtr<ICryptoService> CAPIModule::getService(int32_t id) {
    // Tested before the switch, so a module without a private key fails here with a clear
    // exception and not later inside a service. A new service that uses the private key has to be
    // added to this list as well as to the switch.
    const bool needsPrivate = id == kSigGeneration || id == kAsymDecryption || id == kAsymKeyExportation ||
                              id == kCertGeneration || id == kSigMsgGeneration;
    if (needsPrivate && !privateSession_)
        throw PrivateSessionRequiredException(serviceIdToString(id), u"CAPI", u"CAPIModule::getService",
                                              KORVATH_CRYPTO_WHERE);
    switch (id) {
    case kHashing: return SmartPtr<ICryptoService>(new CAPIHashingImpl(self()));
    case kSigGeneration: return SmartPtr<ICryptoService>(new CAPISigGenerationImpl(self()));
    case kSigVerification: return SmartPtr<ICryptoService>(new CAPISigVerificationImpl(self()));
    case kSecureRandom: return SmartPtr<ICryptoService>(new CAPISecureRandomImpl(self()));
    case kIdListing: return SmartPtr<ICryptoService>(new CAPIIdListingImpl(self()));
    case kCertDecoding: return SmartPtr<ICryptoService>(new CAPICertDecodingImpl(self()));
    case kCertValidation: return SmartPtr<ICryptoService>(new CAPICertValidationImpl(self()));
    case kSigMsgGeneration: return SmartPtr<ICryptoService>(new CAPISigMsgGenerationImpl(self()));
    case kSymEncryption: return SmartPtr<ICryptoService>(new CAPISymEncryptionImpl(self()));
    case kSymDecryption: return SmartPtr<ICryptoService>(new CAPISymDecryptionImpl(self()));
    case kAsymEncryption: return SmartPtr<ICryptoService>(new CAPIAsymEncryptionImpl(self()));
    case kAsymDecryption: return SmartPtr<ICryptoService>(new CAPIAsymDecryptionImpl(self()));
    case kAsymKeyGeneration: return SmartPtr<ICryptoService>(new CAPIAsymKeyGenerationImpl(self()));
    case kAsymKeyGenerationEx: return SmartPtr<ICryptoService>(new CAPIAsymKeyGenerationExImpl(self()));
    case kAsymKeyExportation: return SmartPtr<ICryptoService>(new CAPIAsymKeyExportationImpl(self()));
    case kCertGeneration: return SmartPtr<ICryptoService>(new CAPICertGenerationImpl(self()));
    case kSigMsgVerification: return SmartPtr<ICryptoService>(new CAPISigMsgVerificationImpl(self()));
    case kCryptMsgDecoding: return SmartPtr<ICryptoService>(new CAPICryptMsgDecodingImpl(self()));
    // This service receives a weak reference where the others receive self(), so handing it over
    // does not by itself keep the module alive.
    case kHmac:
        return SmartPtr<ICryptoService>(new HMACImpl(WeakPtr<ICryptoServiceProvider>(SmartPtr<ICryptoServiceProvider>(self()))));
    default:
        // The remaining services (encryption, key generation and export, certificate generation and
        // validation, signed-message verification and decoding) are not offered by this build of the module.
        throw NotImplementedException(serviceIdToString(id), u"CAPI", u"CAPIModule::getService", KORVATH_CRYPTO_WHERE);
    }
}

}  // namespace Korvath::Crypto
