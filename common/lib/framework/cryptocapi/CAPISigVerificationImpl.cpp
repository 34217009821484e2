/*
 * Checks a signature against the public key in a certificate. sigVerInitWithCert opens a provider
 * context that suits the key's algorithm, imports the key and starts a hash there; data or a
 * finished digest follows, and isSigValid compares and releases all three handles. Each check
 * therefore needs its own init.
 */
#include "common/lib/framework/cryptocapi/CAPISigVerificationImpl.h"

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/CAPISigGenerationImpl.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

void CAPISigVerificationImpl::sigVerInitWithCert(const SigParams& params, const ByteBuffer& certificate,
                                                 const ByteBuffer& signature) {
    option_ = params.option;
    signature_ = signature;
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(), static_cast<uint32_t>(certificate.size()));
    // Both belong to the context of an earlier init, so they go before prov_ is opened again.
    hash_.uninit();
    key_.uninit();
    // A reference into the certificate context, so cert must live until the key is imported.
    const pc::CERT_PUBLIC_KEY_INFO& spki = cert.get()->info->subjectPublicKeyInfo;
    // The key's OID gives the algorithm, and that gives the provider type able to import it.
    const uint32_t type = CAPIMisc::asymKeyAlgToProviderType(CAPIMisc::oIDToAsymKeyAlg(spki.algorithm.oid.c_str()));
    prov_.initVerifyContext(static_cast<int32_t>(type));
    key_.initImportPubKeyInfo(prov_.get(), pc::kDefaultEncoding, spki);
    const pc::ALG_ID id = supportedHashAlg(
        params.hashAlg, [this](pc::ALG_ID a) { return prov_.isAlgSupported(a); },
        "CAPISigVerificationImpl::sigVerInitWithCert");
    hash_.init(prov_.get(), id, nullptr, 0);
}

void CAPISigVerificationImpl::sigVerUpdate(const ByteBuffer& data) {
    hashBytes(hash_, data, "CAPISigVerificationImpl::sigVerUpdate");
}

void CAPISigVerificationImpl::setDigest(const ByteBuffer& digest) {
    if (!hash_.get()) throw UninitializedException(u"m_hash", u"CAPI", u"CAPISigVerificationImpl::setDigest", KORVATH_CRYPTO_WHERE);
    if (!pc::CryptSetHashParam(hash_.get(), pc::HP_HASHVAL, digest.data(), static_cast<platform::DWORD>(digest.size()), 0))
        KORVATH_CAPI_FAIL("CryptSetHashParam", "CAPISigVerificationImpl::setDigest");
}

bool CAPISigVerificationImpl::isSigValid() {
    if (!hash_.get()) throw UninitializedException(u"m_hash", u"CAPI", u"CAPISigVerificationImpl::isSigValid", KORVATH_CRYPTO_WHERE);
    ByteBuffer sig(signature_.data(), signature_.size());
    // CryptoAPI expects the least significant byte first, the reverse of the usual order; the copy
    // keeps signature_ unchanged.
    if (!(option_ & kSigOptionCapiByteOrder) && sig.size()) std::reverse(sig.data(), sig.data() + sig.size());
    const bool ok = pc::CryptVerifySignatureW(hash_.get(), sig.data(), static_cast<platform::DWORD>(sig.size()), key_.get(),
                                              nullptr, 0);
    // Saved at once, because the release calls below may overwrite the thread's last error.
    const platform::DWORD error = ok ? 0 : platform::GetLastError();
    hash_.uninit();
    key_.uninit();
    prov_.uninit();
    if (ok) return true;
    // These two codes count as a signature that does not match; another error means the check
    // itself failed and throws.
    if (error == pc::NTE_BAD_SIGNATURE || error == pc::NTE_FAIL) return false;
    // Put back so that the failure report sees the error of the verify call.
    platform::SetLastError(error);
    KORVATH_CAPI_FAIL("CryptVerifySignature", "CAPISigVerificationImpl::isSigValid");
}

}  // namespace Korvath::Crypto
