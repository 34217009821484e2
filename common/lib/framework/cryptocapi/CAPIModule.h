#pragma once
// The crypto module over CryptoAPI: one open key container or verification context, handing out the
// CryptoAPI services. Services keep the module alive.
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "common/lib/framework/util/SelfReferencingClass.h"

namespace Korvath::Crypto {

// Signs "sample" with the module's key and verifies it with the certificate: whether the key is the
// certificate's.
template <class Generation, class Verification, class Module>
bool keyBelongsTo(const SmartPtr<Module>& module, const ByteBuffer& certificate) {
    static const uint8_t kSample[] = {'s', 'a', 'm', 'p', 'l', 'e'};
    const ByteBuffer sample(kSample, 6);
    ByteBuffer signature;
    {
        Generation gen(module);
        gen.sigGenInit(SigParams(kSha1, 0));
        gen.sigGenUpdate(sample);
        gen.getSignature(signature);
    }
    Verification ver(module);
    ver.sigVerInitWithCert(SigParams(kSha1, 0), certificate, signature);
    ver.sigVerUpdate(sample);
    return ver.isSigValid();
}

class CAPIModule : public Korvath::Util::SelfReferencingClass<CAPIModule, ICryptoServiceProvider> {
public:
    // A raw private-key blob imported into a temporary container (or a verification context).
    static SmartPtr<CAPIModule> createFromRawKey(const ByteBuffer& rawKey, SmartPtr<IProfileReader> profile,
                                                 const String& providerName, int32_t providerType, uint32_t flags);
    // A named container; with a certificate, the container the "My" store names for it, and the key is
    // checked against the certificate (KeyNotFoundException when it does not belong to it).
    static SmartPtr<CAPIModule> createForContainer(const String& container, int32_t keySpec,
                                                   SmartPtr<IProfileReader> profile, const String& providerName,
                                                   int32_t providerType, uint32_t flags, const ByteBuffer& certificate);
    static SmartPtr<CAPIModule> createForContainer(const String& container, int32_t keySpec,
                                                   SmartPtr<IProfileReader> profile, const String& providerName,
                                                   int32_t providerType, uint32_t flags);
    static SmartPtr<CAPIModule> createVerifyContext(SmartPtr<IProfileReader> profile, const String& providerName,
                                                    int32_t providerType, uint32_t flags);

    SmartPtr<ICryptoService> getService(int32_t serviceId) override;
    bool hasPrivateSession() override { return privateSession_; }
    int32_t getPrivateKeyType() override;
    int32_t getModuleId(int32_t) override { return kCapiModule; }
    virtual ~CAPIModule();

    virtual pc::HCRYPTPROV getProviderHandle() { return prov_.get(); }
    virtual int32_t getKeySpec() { return keySpec_; }
    virtual int32_t getProviderType() { return providerType_; }
    virtual bool isAlgSupported(pc::ALG_ID alg) { return prov_.isAlgSupported(alg); }
    virtual int32_t getKeyAlg() { return providerType_ == static_cast<int32_t>(pc::PROV_DSS) ? kDsa : kRsa; }
    SmartPtr<IProfileReader> getProfile() const { return profile_; }

protected:
    friend class Korvath::Util::SelfReferencingClass<CAPIModule, ICryptoServiceProvider>;
    CAPIModule() = default;

private:
    void initialise(bool wantPrivate, bool fromRawKey, bool deleteOnRelease, const String& container, int32_t keySpec,
                    const ByteBuffer& rawKey, const ByteBuffer& certificate, SmartPtr<IProfileReader> profile,
                    const String& providerName, int32_t providerType, uint32_t flags);
    void checkKeyAgainst(const ByteBuffer& certificate);

protected:
    bool privateSession_ = false;
    CryptProv prov_;
    int32_t keySpec_ = 0;
    int32_t providerType_ = 0;
    SmartPtr<IProfileReader> profile_;
};

}  // namespace Korvath::Crypto
