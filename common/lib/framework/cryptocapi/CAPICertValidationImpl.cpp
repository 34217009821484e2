/*
 * Validates a certificate and reports the result as separate findings in a CertValidationStatus,
 * where 1 records a finding and 2 leaves the question open. validateCert takes the chain engine
 * when the platform's chain functions are complete, and otherwise checks the certificate against
 * an issuer looked up in the system stores. On the engine path the helpers write to one shared
 * status, so their order matters: policy checks may reset it, then come the chain elements, FIPS
 * rules, validity time and the module's own CRL result. The profile and the chain engine are kept
 * between calls.
 */
#include "common/lib/framework/cryptocapi/CAPICertValidationImpl.h"

#include <memory>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/FipsSettings.h"
#include "common/lib/framework/cryptocapi/AdditionalStore.h"
#include "common/lib/framework/cryptocapi/CAPICrlCheck.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/CAPIPolicyCheck.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"
#include "common/lib/framework/cryptocapi/TrustPoints.h"
#include "common/lib/framework/profile/CryptoSettings.h"
#include "common/lib/framework/profile/ProxyProfile.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/FetchBudget.h"
#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

namespace {

constexpr const char16_t* kFunction = u"CAPICertValidationImpl::_callChainEngine";

// Error bits with a row of their own in the element mapping; the offline bit comes with "revocation
// status unknown" and is judged with it.
constexpr platform::DWORD kMappedErrorBits =
    pc::CERT_TRUST_IS_NOT_TIME_VALID | pc::CERT_TRUST_IS_REVOKED | pc::CERT_TRUST_IS_NOT_SIGNATURE_VALID |
    pc::CERT_TRUST_IS_NOT_VALID_FOR_USAGE | pc::CERT_TRUST_IS_UNTRUSTED_ROOT | pc::CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
    pc::CERT_TRUST_IS_CYCLIC | pc::CERT_TRUST_IS_PARTIAL_CHAIN | 0x20000u | 0x40000u | 0x80000u |
    pc::CERT_TRUST_IS_OFFLINE_REVOCATION;

bool fipsRequired() { return FipsSettings::getInstance().isComplianceRequired(); }

// The FIPS verdict on a certificate's signature made with a key of that length; an algorithm the
// policy cannot name is refused, never an error.
bool fipsRefuses(pc::PCCERT_CONTEXT cert, int32_t issuerKeyBits) {
    try {
        const int32_t sigAlg = CAPIMisc::oIDToSigAlg(cert->info->signatureAlgorithm.oid.c_str());
        const std::string name = FipsSettings::sigAlgToFipsAlg(sigAlg);
        return !FipsSettings::getInstance().isAllowedWithKeyLength(name, issuerKeyBits);
    } catch (const CryptoException&) {
        return true;   // ECDSA, RSA-PSS and other algorithms the mapping does not know
    }
}

}  // namespace

// Reads a DER INTEGER or ENUMERATED: one tag byte, a length, then the value. For 0A 01 01 the
// length is 1 and the reason is 1. On false, `reason` is left as it was.
bool decodeReasonCode(const std::vector<uint8_t>& der, int32_t& reason) {
    if (der.size() < 3 || (der[0] != 0x02 && der[0] != 0x0A)) return false;
    size_t pos = 1;
    size_t length = der[pos++];
    // With the top bit set, the low seven bits count the length bytes that follow, so 81 01 also
    // means length 1. The indefinite form 80 gives a count of 0 and is refused.
    if (length & 0x80) {
        const size_t n = length & 0x7F;
        if (n < 1 || n > 4 || pos + n > der.size()) return false;
        length = 0;
        for (size_t i = 0; i < n; ++i) length = length << 8 | der[pos++];
    }
    // The limit of four bytes lets the value fit in 32 bits and keeps the sum from overflowing.
    // Bytes after the value are ignored.
    if (length < 1 || length > 4 || pos + length > der.size()) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) value = value << 8 | der[pos + i];
    reason = static_cast<int32_t>(value);
    return true;
}

CAPICertValidationImpl::CAPICertValidationImpl(const SmartPtr<CAPIModule>& module)
    : module_(module), profile_(module->getProfile()) {}

void CAPICertValidationImpl::setProfile(SmartPtr<IProfileReader> reader) {
    // The given reader is added ahead of the module's profile. A null reader leaves just the
    // module's profile in the proxy.
    SmartPtr<Korvath::Profile::IProxyProfile> proxy = Korvath::Profile::ProxyProfile::create(false);
    if (reader) proxy->addReader(reader);
    proxy->addReader(module_->getProfile());
    profile_ = SmartPtr<IProfileReader>::dynamic_from(proxy);
    if (Crypt32ChainFunctions::instance().isComplete()) _createChainEngine(false);
}

CertValidationStatus CAPICertValidationImpl::validateCert(const ByteBuffer& certificate, const DateTime& time) {
    // The chain engine's downloads and those of the module's own CRL check share one deadline.
    pc::FetchBudgetScope budget;
    CertValidationStatus status;
    const bool complete = Crypt32ChainFunctions::instance().isComplete();
    if (complete) _createChainEngine(false);
    bool online = true;
    getSetting(profile_, u"Cryptography/OnlineCertVerification", online, true);
    // The online setting affects the chain engine path only; the fallback is not given it.
    if (complete)
        _callChainEngine(certificate, time, online, status);
    else
        _callValidationFallback(certificate, time, status);
    return status;
}

CertValidationStatus CAPICertValidationImpl::validateCertForSigning(const ByteBuffer&, const DateTime&, int32_t) {
    throw InternalFunctionFailedException(u"Function not implemented", u"CAPI",
                                          u"CAPICertValidationImpl::validateCertForSigning", KORVATH_CRYPTO_WHERE);
}

void CAPICertValidationImpl::_createChainEngine(bool force) {
    // The engine is built once and then reused; `force` is the way to replace it.
    if (chainEngine_.get() && !force) return;
    SmartPtr<JITC::CertStore> trustPoints = JITC::getTrustPointStore();
    int32_t timeout = 15000;
    getSetting(profile_, u"Cryptography/Provider/CAPI/Timeout", timeout, 15000);
    pc::HCERTSTORE additional = buildAdditionalStore(profile_);
    pc::CERT_CHAIN_ENGINE_CONFIG config;
    if (additional) config.additionalStores.push_back(additional);
    config.dwUrlRetrievalTimeout = urlRetrievalTimeoutMs(timeout);
    // With a trust point store, the engine accepts roots from that store alone. Null leaves the
    // system's own roots in force.
    config.hExclusiveRoot = trustPoints ? trustPoints->store : nullptr;
    chainEngine_.init(config, additional);
}

void CAPICertValidationImpl::_callChainEngine(const ByteBuffer& certificate, const DateTime& time, bool online,
                                              CertValidationStatus& status) {
    capiTrace("%s\n", "CAPICertValidationImpl::_callChainEngine -->");
    platform::DWORD flags = 0;
    // Offline, both revocation data and issuer certificates come from the cache alone. The status
    // therefore starts as unknown, and silence from the engine is not read as "not revoked".
    if (!online) {
        flags |= pc::CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY | pc::CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
        status.revoked = 2;
    }
    const bool trustPoints = JITC::isTrustPointStoreEnabled();
    const bool fips = fipsRequired();
    bool caRevocation = false;
    getSetting(profile_, u"Cryptography/Provider/CAPI/CheckCARevocation", caRevocation, false);
    // FIPS mode or a trust point store forces revocation checks on the CA certificates too,
    // whatever the setting says. The root is left out because no issuer above it could revoke it.
    caRevocation = caRevocation || fips || trustPoints;
    flags |= caRevocation ? pc::CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT : pc::CERT_CHAIN_REVOCATION_CHECK_END_CERT;

    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(), static_cast<uint32_t>(certificate.size()));
    // The chain engine, the module's own CRL check and the final validity check share this one
    // time, so they judge the same moment.
    const platform::FILETIME at = time.toFileTime();
    pc::CERT_CHAIN_PARA para;
    pc::PCCERT_CHAIN_CONTEXT raw = nullptr;
    const Crypt32ChainFunctions& table = Crypt32ChainFunctions::instance();
    // Success here means that a chain was built, not that it is good. The verdict is in the trust
    // status bits read further down.
    if (!table.getCertificateChain(chainEngine_.get(), cert.get(), &at, nullptr, &para, flags, &raw))
        throw CAPIInternalFunctionFailedException(u"CertGetCertificateChain", platform::GetLastError(), u"CAPI",
                                                  kFunction, KORVATH_CRYPTO_WHERE);
    // The chain is adopted before any other step, so the early return and the exceptions below
    // still release it.
    CertChain chain;
    chain.adopt(raw);

    // Kept apart from `status` and started as unknown, so the merge at the end can tell whether
    // the CRL check reached a result.
    CertValidationStatus crlStatus;
    crlStatus.setAllUnknown();
    bool checkPolicy = false;
    getSetting(profile_, u"Cryptography/Provider/CAPI/CheckChainPolicy", checkPolicy, false);
    if (checkPolicy || trustPoints) {
        // When the policy step clears this flag, the module's own CRL check runs on the chain in
        // addition to the engine's.
        bool namesExact = true;
        const bool passed = processCertificatePolicies(chain.get(), namesExact);
        if (!namesExact) checkCrlRevocation(chain.get(), at, crlStatus, profile_);
        // A policy failure ends the validation: the other findings are reported as unknown, and
        // the steps below do not run.
        if (!passed) {
            status.setAllUnknown();
            status.policyInvalid = 1;
            capiTrace("%s\n", "Certificate policies validation failed.");
            capiTrace("%s\n", "CAPICertValidationImpl::_callChainEngine <--");
            return;
        }
        // The call's return value says whether the check could be carried out; whether the chain
        // passed is in dwError.
        pc::CERT_CHAIN_POLICY_PARA policyPara;
        pc::CERT_CHAIN_POLICY_STATUS policyStatus;
        if (!table.verifyCertificateChainPolicy(pc::CERT_CHAIN_POLICY_BASIC_CONSTRAINTS, chain.get(), &policyPara,
                                                    &policyStatus))
            throw CAPIInternalFunctionFailedException(u"CertVerifyCertificateChainPolicy", platform::GetLastError(),
                                                      u"CAPI", kFunction, KORVATH_CRYPTO_WHERE);
        // Unlike the policy failure above, this one goes on. The reset wipes earlier findings, and
        // the steps below then fill in what they can determine.
        if (policyStatus.dwError != 0) {
            status.setAllUnknown();
            status.policyInvalid = 1;
        }
    }
    // This must come before the element mapping, whose findings the reset would erase, and before
    // checkFips, which reads pathIncomplete.
    if (chain->TrustStatus.dwErrorStatus & pc::CERT_TRUST_IS_PARTIAL_CHAIN) {
        status.setAllUnknown();
        status.pathIncomplete = 1;
    }
    // The first simple chain is the one that starts at the certificate being validated. at()
    // throws if there is none.
    const pc::CERT_SIMPLE_CHAIN& simple = chain->chains.at(0);
    // Runs from the root end down to element 0, the validated certificate. For three elements the
    // indexes are 2, 1 and 0.
    for (size_t i = simple.elements.size(); i-- > 0;) _mapElementStatus(simple.elements[i], i == 0, status);
    if (fips) checkFips(simple, status);

    // The result is negative before the validity period, positive after it and zero within it. The
    // engine has a single bit for both cases, so _mapElementStatus leaves the end certificate's
    // dates to this check.
    const platform::LONG when = pc::CertVerifyTimeValidity(&at, cert.get()->info);
    if (when < 0) status.notYetValid = 1;
    if (when > 0) status.expired = 1;

    if (online) {
        SmartPtr<ICertDecoding> decoding = SmartPtr<ICertDecoding>::dynamic_from(module_->getService(kCertDecoding));
        const CertInfo info = decoding->decodeCert(certificate, 0);
        // Records where revocation information can be found: mode 0 for a CRL distribution point,
        // mode 1 for an OCSP responder. A certificate that names both is reported with the CRL.
        if (SmartPtr<ICertExtension> cdp = info.getCertExtension(kCrlDistPoint)) {
            status.revocationMode = 0;
            status.revocationSource = cdp->getValue();
        } else if (SmartPtr<ICertExtension> aia = info.getCertExtension(kAuthInfoAccess)) {
            status.revocationMode = 1;
            status.revocationSource = aia->getValue();
        }
    }
    // The module's own CRL finding adds to the engine's, and never clears a revocation the engine saw.
    if (crlStatus.revoked != 2 && status.revoked != 1) {
        // The four fields move together, so that source, mode and reason belong to the same
        // verdict. If the engine left 2 and the CRL check found 1, the result is 1 with the CRL's
        // details; an engine result of 1 stays.
        status.revoked = crlStatus.revoked;
        status.revocationSource = crlStatus.revocationSource;
        status.revocationMode = crlStatus.revocationMode;
        status.validationCode = crlStatus.validationCode;
    }
    // Carried over whether or not the revocation fields were taken.
    if (crlStatus.policyInvalid == 1) status.policyInvalid = 1;
    capiTrace("%s\n", "CAPICertValidationImpl::_callChainEngine <--");
}

void CAPICertValidationImpl::checkFips(const pc::CERT_SIMPLE_CHAIN& chain, CertValidationStatus& status) {
    // From the root end down; each element is judged with the key length of the one above it.
    pc::PCCERT_CONTEXT issuer = nullptr;
    // In a chain of root, intermediate and end certificate, the root at index 2 is skipped as an
    // anchor, the intermediate is judged with the root's key length, and the end certificate with
    // the intermediate's.
    for (size_t i = chain.elements.size(); i-- > 0;) {
        const pc::CERT_CHAIN_ELEMENT& element = chain.elements[i];
        pc::PCCERT_CONTEXT cert = element.pCertContext;
        // `issuer` is null just for the topmost element. With a complete path that element is
        // measured against its own key; with an incomplete one the signing key is missing, so the
        // verdict becomes unknown.
        if (issuer || status.pathIncomplete != 1) {
            // The test on the index keeps a lone self-signed end certificate from counting as an
            // anchor, so its signature is still judged.
            const bool anchorSelfSignature =
                !issuer && (element.TrustStatus.dwInfoStatus & pc::CERT_TRUST_IS_SELF_SIGNED) && i > 0;
            const pc::PCCERT_CONTEXT keyOwner = issuer ? issuer : cert;
            const int32_t bits = static_cast<int32_t>(
                pc::CertGetPublicKeyLength(pc::kDefaultEncoding, &keyOwner->info->subjectPublicKeyInfo));
            // A trust anchor is trusted for itself; its own self-signature proves nothing.
            if (!anchorSelfSignature && fipsRefuses(cert, bits)) status.fipsAlgorithmRejected = 1;
        } else if (status.fipsAlgorithmRejected != 1) {
            status.fipsAlgorithmRejected = 2;
        }
        issuer = cert;
    }
}

// Translates one element's trust bits. Faults of the end certificate have fields of their own,
// while most faults of a CA above it are folded into policyInvalid, because they make the path
// unusable without saying anything about the end certificate itself.
void CAPICertValidationImpl::_mapElementStatus(const pc::CERT_CHAIN_ELEMENT& element, bool isEnd,
                                               CertValidationStatus& status) {
    const platform::DWORD info = element.TrustStatus.dwInfoStatus;
    const platform::DWORD error = element.TrustStatus.dwErrorStatus;
    const bool selfSigned = info & pc::CERT_TRUST_IS_SELF_SIGNED;
    if (selfSigned && isEnd) status.selfSigned = 1;
    if (error == 0) return;
    if ((error & pc::CERT_TRUST_IS_NOT_TIME_VALID) && !isEnd) status.policyInvalid = 1;
    if (error & pc::CERT_TRUST_IS_REVOKED) {
        if (!isEnd) {
            status.policyInvalid = 1;
        } else {
            status.revoked = 1;
            status.validationCode = 0;
            const pc::CERT_REVOCATION_INFO* revocation = element.pRevocationInfo;
            // The engine may report a revocation without a CRL entry. The revocation then stands
            // with validation code 0.
            const pc::CRL_ENTRY* entry =
                revocation && revocation->pCrlInfo ? revocation->pCrlInfo->pCrlEntry : nullptr;
            if (entry) {
                for (const pc::CERT_EXTENSION& ext : entry->extensions) {
                    if (ext.oid == "2.5.29.21") {
                        int32_t reason = 0;
                        if (decodeReasonCode(ext.value, reason)) status.validationCode = mapCrlReason(reason);
                    } else if (ext.oid != "2.5.29.24" && ext.oid != "2.5.29.29") {
                        status.revoked = 2;
                    }
                }
            }
        }
    }
    // The conditional picks the field itself, not its value, and the assignment then sets that
    // field to 1.
    if (error & pc::CERT_TRUST_IS_NOT_SIGNATURE_VALID) (isEnd ? status.signatureInvalid : status.policyInvalid) = 1;
    if (error & pc::CERT_TRUST_IS_NOT_VALID_FOR_USAGE) status.policyInvalid = 1;
    // An untrusted root is reported on the root; a lone self-signed end certificate is its own root.
    if (error & pc::CERT_TRUST_IS_UNTRUSTED_ROOT) status.untrusted = 1;
    // Self-signed elements are passed over, since a missing revocation status is normal for a
    // root.
    if ((error & pc::CERT_TRUST_REVOCATION_STATUS_UNKNOWN) && !selfSigned) {
        if (isEnd) {
            // A revocation already found outweighs an unknown status.
            if (status.revoked != 1) status.revoked = 2;
        } else {
            status.policyInvalid = 1;
        }
    }
    if (error & pc::CERT_TRUST_IS_CYCLIC) status.policyInvalid = 1;
    // An incomplete path also invalidates the policy result, in addition to the pathIncomplete
    // finding set by the caller.
    if (error & (pc::CERT_TRUST_IS_PARTIAL_CHAIN | 0x20000u | 0x40000u | 0x80000u)) status.policyInvalid = 1;
    // Basic constraints, an unhandled critical extension and any finding not mapped above: the chain is
    // not known to be good, so it is not reported valid.
    if (error & ~kMappedErrorBits) status.policyInvalid = 1;
}

void CAPICertValidationImpl::_callValidationFallback(const ByteBuffer& certificate, const DateTime&,
                                                     CertValidationStatus& status) {
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(), static_cast<uint32_t>(certificate.size()));
    // No FIPS check takes place on this path, so its answer is unknown.
    status.fipsAlgorithmRejected = 2;
    // Declared outside the branch because `issuer` may point into it until the root lookup at the
    // end.
    CertContext issuerCert;
    pc::PCCERT_CONTEXT issuer = cert.get();
    ByteBuffer issuerDer;
    // Equal issuer and subject names count as self-signed, and the certificate is then verified
    // with its own key.
    if (pc::CertCompareCertificateName(pc::kDefaultEncoding, &cert.get()->info->issuer, &cert.get()->info->subject)) {
        status.selfSigned = 1;
        issuerDer = certificate;
    } else {
        _getIssuerCert(certificate, issuerDer);
        // An empty buffer means that no store held an issuer. Without the issuer's key the
        // signature cannot be checked, so the method stops here.
        if (issuerDer.is_empty()) {
            status.pathIncomplete = 1;
            return;
        }
        issuerCert.initCertCreateCertificateContext(pc::kDefaultEncoding, issuerDer.data(),
                                                    static_cast<uint32_t>(issuerDer.size()));
        issuer = issuerCert.get();
    }
    // The flags go in as the checks wanted and come back with a bit still set for each check that
    // failed.
    platform::DWORD flags = pc::CERT_STORE_SIGNATURE_FLAG | pc::CERT_STORE_TIME_VALIDITY_FLAG | pc::CERT_STORE_REVOCATION_FLAG;
    if (!pc::CertVerifySubjectCertificateContext(cert.get(), issuer, &flags))
        throw CAPIInternalFunctionFailedException(u"CertVerifySubjectCertificateContext", platform::GetLastError(),
                                                  u"CAPI", u"CAPICertValidationImpl::_callValidationFallback",
                                                  KORVATH_CRYPTO_WHERE);
    if (flags & pc::CERT_STORE_SIGNATURE_FLAG) status.signatureInvalid = 1;
    if (flags & pc::CERT_STORE_REVOCATION_FLAG) {
        // This bit accompanies the revocation bit when the issuer has no CRL in the store, and has
        // to be tested before the certificate is called revoked.
        if (flags & pc::CERT_STORE_NO_CRL_FLAG) {
            status.revoked = 2;   // no CRL: unknown, not "not revoked"
        } else {
            status.revoked = 1;
            status.validationCode = 0;
        }
    }
    if (flags & pc::CERT_STORE_TIME_VALIDITY_FLAG) status.expired = 1;
    // Trusted only when the issuer is one of the user's roots.
    CertStore root;
    root.initOpenSystemStore(nullptr, u"ROOT");
    // Looks for this exact certificate, not merely one with the same name. A match is a context of
    // its own and has to be freed.
    pc::PCCERT_CONTEXT found = pc::CertFindCertificateInStore(root.get(), pc::kDefaultEncoding, 0, pc::CERT_FIND_EXISTING,
                                                              issuer, nullptr);
    if (found)
        pc::CertFreeCertificateContext(found);
    else
        status.untrusted = 2;
}

// Searches the intermediate, root and personal stores in that order and takes the first issuer
// found. With none, `issuer` is left unchanged, which the caller sees as an empty buffer.
void CAPICertValidationImpl::_getIssuerCert(const ByteBuffer& certificate, ByteBuffer& issuer) {
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(), static_cast<uint32_t>(certificate.size()));
    for (const char16_t* name : {u"CA", u"ROOT", u"MY"}) {
        CertStore store;
        store.initOpenSystemStore(nullptr, name);
        // Zero asks for no checks during the lookup; the caller verifies signature, time and
        // revocation afterwards.
        platform::DWORD flags = 0;
        pc::PCCERT_CONTEXT found = pc::CertGetIssuerCertificateFromStore(store.get(), cert.get(), nullptr, &flags);
        if (found) {
            // The encoding is taken before the context that holds it is freed.
            issuer.assign(found->encoded, static_cast<int>(found->encodedSize));
            pc::CertFreeCertificateContext(found);
            return;
        }
    }
}

}  // namespace Korvath::Crypto
