/*
 * Builds a PKCS#7 SignedData message whose content is the hash of the caller's data. Init and
 * update pass through to an inner signature generator, used here only for hashing; getSignature
 * then takes the hash value, picks the signer's certificate and chain, and lets the CryptoAPI
 * message functions sign with the module's provider and key. The certificate and hash algorithm
 * kept by sigMsgGenInit are needed again at that last step.
 */
#include "common/lib/framework/cryptocapi/CAPISigMsgGenerationImpl.h"

#include <memory>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CapiChain.h"
#include "common/lib/framework/cryptocapi/SigningErrors.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/Chain.h"
#include "platform/crypt/Message.h"
#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

namespace {
constexpr const char* kWhere = "CAPISigMsgGenerationImpl::getSignature";

// 0 shares the SHA-1 entry with 1; an algorithm without an entry throws while the message is being
// built.
const char* digestOid(int32_t hashAlg) {
    switch (hashAlg) {
    case 0:
    case 1: return "1.3.14.3.2.26";
    case 2: return "1.2.840.113549.2.5";
    case 5: return "2.16.840.1.101.3.4.2.1";
    case 6: return "2.16.840.1.101.3.4.2.2";
    case 7: return "2.16.840.1.101.3.4.2.3";
    default: throw UnsupportedAlgException(u"alg", hashAlg, u"CAPI", String(kWhere), KORVATH_CRYPTO_WHERE);
    }
}

}  // namespace

CAPISigMsgGenerationImpl::CAPISigMsgGenerationImpl(const SmartPtr<CAPIModule>& module)
    : inner_(new CAPISigGenerationImpl(module)), module_(module) {}

// The certificate is only stored here; it is first parsed in getSignature.
void CAPISigMsgGenerationImpl::sigMsgGenInit(const ByteBuffer& signerCertificate, const SigParams& params) {
    certificate_ = signerCertificate;
    hashAlg_ = params.hashAlg;
    inner_->sigGenInit(params);
}

void CAPISigMsgGenerationImpl::sigMsgGenUpdate(const ByteBuffer& data) { inner_->sigGenUpdate(data); }

void CAPISigMsgGenerationImpl::getSignature(ByteBuffer& message) {
    // Reading the value finishes the hash, so more data needs a new sigMsgGenInit first.
    const ByteBuffer hash = inner_->hashValue(kWhere);
    pc::HCRYPTPROV prov = module_->getProviderHandle();
    if (!prov) throw UninitializedException(u"m_hProv", u"CAPI", String(kWhere), KORVATH_CRYPTO_WHERE);
    const auto keySpec = static_cast<platform::DWORD>(module_->getKeySpec());

    CertContext given;
    given.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate_.data(), static_cast<uint32_t>(certificate_.size()));
    CertStore my;
    my.initOpenSystemStore(prov, u"MY");
    CertContext stored;
    // Looks for the same certificate in the user's MY store. If it is there, that copy becomes the
    // signer and its chain is built; otherwise the certificate given at init is used alone.
    stored.adopt(pc::CertFindCertificateInStore(my.get(), pc::kDefaultEncoding, 0, pc::CERT_FIND_SUBJECT_CERT,
                                                given.get()->info, nullptr));
    pc::PCCERT_CONTEXT signer = stored.get() ? stored.get() : given.get();
    CertChain chain;
    if (stored.get()) {
        pc::PCCERT_CHAIN_CONTEXT built = nullptr;
        pc::CERT_CHAIN_PARA para;
        // A chain that cannot be built is no error: chain stays empty and only the signer's
        // certificate goes into the message.
        if (Crypt32ChainFunctions::instance().getCertificateChain(nullptr, signer, nullptr, nullptr, &para, 0, &built))
            chain.adopt(built);
    }

    uint8_t usage = 0;
    // Bit 0x80 is digitalSignature. A certificate that states no key usage passes; one with usage
    // 0x20 alone is refused.
    if (pc::CertGetIntendedKeyUsage(pc::kDefaultEncoding, signer->info, &usage, 1) && usage != 0 && !(usage & 0x80))
        throw KeyWithNoDigSigUsageException();
    if (signer->info->subjectPublicKeyInfo.algorithm.oid == "1.3.14.3.2.11") throw UnsupportedAlgorithmException();

    pc::CMSG_SIGNED_ENCODE_INFO info;
    pc::CMSG_SIGNER_ENCODE_INFO one;
    // A borrowed pointer: given and stored must outlive the message handle, which they do as msg
    // is declared after them.
    one.cert = signer;
    one.prov = prov;
    one.keySpec = keySpec;
    one.hashAlgorithmOid = digestOid(hashAlg_);
    info.signers.push_back(one);
    if (chain && !chain->chains.empty()) {
        for (const auto& element : chain->chains[0].elements)
            info.certificates.emplace_back(element.pCertContext->encoded,
                                           element.pCertContext->encoded + element.pCertContext->encodedSize);
    } else {
        info.certificates.emplace_back(signer->encoded, signer->encoded + signer->encodedSize);
    }
    CryptMsg msg;
    msg.adopt(pc::CryptMsgOpenToEncode(pc::kDefaultEncoding, 0, pc::CMSG_SIGNED, &info, nullptr, nullptr));
    if (!msg) KORVATH_CAPI_FAIL("CryptMsgOpenToEncode", kWhere);
    // The key signs during these calls: a cancelled PIN or a missing key is reported as such.
    auto failed = [](const char* api) { KORVATH_SIGNING_FAIL(platform::GetLastError(), api, kWhere); };
    // TRUE marks this as the last piece, so the whole content must be in this one call.
    if (!pc::CryptMsgUpdate(msg.get(), hash.data(), static_cast<platform::DWORD>(hash.size()), platform::TRUE_))
        failed("CryptMsgUpdate");
    platform::DWORD size = 0;
    if (!pc::CryptMsgGetParam(msg.get(), pc::CMSG_CONTENT_PARAM, 0, nullptr, &size)) failed("CryptMsgGetParam");
    ByteBuffer out(static_cast<int>(size), 0);
    if (!pc::CryptMsgGetParam(msg.get(), pc::CMSG_CONTENT_PARAM, 0, out.data(), &size)) failed("CryptMsgGetParam");
    out.resize(static_cast<int>(size));
    // Assigned last, so a failure above leaves the caller's buffer as it was.
    message = out;
}

}  // namespace Korvath::Crypto
